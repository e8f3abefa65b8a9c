#pragma once

#include "app/care_team/problem_review_pilot_gate.h"
#include "app/care_team/problem_review_queue_items_model.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ProblemReviewQueueListController;
struct ProblemReviewQueueListState;
class ProviderContainer;

// The problem review queue list: the pilot's gates, then the assigned
// patients, the filters and one page of the chosen patient's queue. The
// list controller exists only while this screen is open and both gates hold.
class ProblemReviewQueueListViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // "pilotDisabled", "accessRestricted" or "open".
    Q_PROPERTY(QString gate READ gate NOTIFY changed)
    Q_PROPERTY(bool loadingPatients READ loadingPatients NOTIFY changed)
    Q_PROPERTY(bool loadingQueue READ loadingQueue NOTIFY changed)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool capabilityShown READ capabilityShown NOTIFY changed)
    // The patient scope card, and under it the items or the empty state.
    Q_PROPERTY(bool scopeShown READ scopeShown NOTIFY changed)
    Q_PROPERTY(bool emptyShown READ emptyShown NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool paginationShown READ paginationShown NOTIFY changed)
    Q_PROPERTY(bool noPatientsShown READ noPatientsShown NOTIFY changed)
    // The drop-down's entries: each patient's name, or its id without one.
    Q_PROPERTY(QStringList patientNames READ patientNames NOTIFY changed)
    Q_PROPERTY(int selectedPatientIndex READ selectedPatientIndex NOTIFY changed)
    Q_PROPERTY(QStringList statuses READ statuses CONSTANT)
    Q_PROPERTY(QString selectedStatus READ selectedStatus NOTIFY changed)
    Q_PROPERTY(bool includeDeferred READ includeDeferred NOTIFY changed)
    Q_PROPERTY(bool deferredOnly READ deferredOnly NOTIFY changed)
    Q_PROPERTY(QString pageText READ pageText NOTIFY changed)
    Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY changed)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY changed)
    Q_PROPERTY(np::ProblemReviewQueueItemsModel *items READ items CONSTANT)

public:
    explicit ProblemReviewQueueListViewModel(QObject *parent = nullptr);
    ~ProblemReviewQueueListViewModel() override;

    // Follows the gates of the container; componentComplete does it for QML.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    QString gate() const { return m_gate.name(); }
    bool loadingPatients() const;
    bool loadingQueue() const;
    bool errorShown() const;
    QString errorText() const;
    bool capabilityShown() const;
    bool scopeShown() const;
    bool emptyShown() const;
    QString emptyText() const;
    bool paginationShown() const;
    bool noPatientsShown() const;
    QStringList patientNames() const;
    int selectedPatientIndex() const;
    static QStringList statuses();
    QString selectedStatus() const;
    bool includeDeferred() const;
    bool deferredOnly() const;
    QString pageText() const;
    bool canGoPrevious() const;
    bool canGoNext() const;
    ProblemReviewQueueItemsModel *items() const { return m_items; }

    // Null while a gate is shut.
    ProblemReviewQueueListController *controller() const { return m_controller.get(); }

    // The app bar's "Refresh": the queue once there are patients, else the patients.
    Q_INVOKABLE void refresh();
    // The banners' "Retry" and pulling the list down.
    Q_INVOKABLE void refreshQueue();
    Q_INVOKABLE void refreshAssignments();
    Q_INVOKABLE void choosePatient(int index);
    // The chosen chip again changes nothing.
    Q_INVOKABLE void chooseStatus(const QString &status);
    Q_INVOKABLE void setIncludeDeferred(bool includeDeferred);
    // Asking for deferred items only also asks for deferred items.
    Q_INVOKABLE void setDeferredOnly(bool deferredOnly);
    Q_INVOKABLE void nextPage();
    Q_INVOKABLE void previousPage();
    // Opens the item of the row; the page is loaded again once it is closed.
    Q_INVOKABLE void openItem(int row);
    Q_INVOKABLE void goBack();

signals:
    void changed();

private:
    const ProblemReviewQueueListState *state() const;
    void gateChanged();
    void stateChanged();
    static QCoro::Task<void> openAndReload(QPointer<ProblemReviewQueueListViewModel> self, QString itemId);

    ProviderContainer *m_container = nullptr;
    ProblemReviewPilotGate m_gate;
    ProviderSubscription m_controllerSubscription;
    std::shared_ptr<ProblemReviewQueueListController> m_controller;
    ProblemReviewQueueItemsModel *m_items;
};

} // namespace np
