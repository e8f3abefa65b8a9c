#pragma once

#include "app/care_team/problem_review_action_sheet.h"
#include "app/care_team/problem_review_pilot_gate.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ProblemReviewQueueDetailController;
struct ProblemReviewQueueDetailState;
class ProviderContainer;

// One queue item's review page: the pilot's gates, then the item's summary,
// the review actions open to the reviewer, the specificity suggestions, the
// pipeline run and the action history. Each new action message is shown
// once in a snack bar and then cleared.
class ProblemReviewQueueDetailViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Set once, before the component completes.
    Q_PROPERTY(QString queueItemId READ queueItemId WRITE setQueueItemId NOTIFY changed)
    // "pilotDisabled", "accessRestricted" or "open".
    Q_PROPERTY(QString gate READ gate NOTIFY changed)
    // With the gates open: "loading", "failed" or "loaded".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)

    Q_PROPERTY(QString displayLabel READ displayLabel NOTIFY changed)
    Q_PROPERTY(QString statusUpper READ statusUpper NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    // "Code: …", "Severity: …" and the other lines, in order.
    Q_PROPERTY(QStringList summaryLines READ summaryLines NOTIFY changed)
    Q_PROPERTY(QStringList reasonLabels READ reasonLabels NOTIFY changed)

    // "unavailable", "actionable" or "closed".
    Q_PROPERTY(QString actionsMode READ actionsMode NOTIFY changed)
    Q_PROPERTY(QString closedText READ closedText NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)

    // "unavailable", "loading", "notLoaded" or "loaded".
    Q_PROPERTY(QString specificityMode READ specificityMode NOTIFY changed)
    // Empty unless the backend fell back to its deterministic suggestions.
    Q_PROPERTY(QString fallbackText READ fallbackText NOTIFY changed)
    // Maps with "title", "recommendation" and "lines" (the small texts).
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY changed)
    // Shown when the answer holds no suggestion.
    Q_PROPERTY(QString noSuggestionText READ noSuggestionText NOTIFY changed)

    Q_PROPERTY(bool runContextShown READ runContextShown NOTIFY changed)
    Q_PROPERTY(QStringList runContextLines READ runContextLines NOTIFY changed)
    // Maps with "title" and "subtitle", in the order of the answer.
    Q_PROPERTY(QVariantList historyEntries READ historyEntries NOTIFY changed)

public:
    explicit ProblemReviewQueueDetailViewModel(QObject *parent = nullptr);
    ~ProblemReviewQueueDetailViewModel() override;

    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    const QString &queueItemId() const { return m_queueItemId; }
    void setQueueItemId(const QString &id);
    QString gate() const { return m_gate.name(); }
    QString phase() const;
    QString failureText() const;
    QString displayLabel() const;
    QString statusUpper() const;
    QString statusTone() const;
    QStringList summaryLines() const;
    QStringList reasonLabels() const;
    QString actionsMode() const;
    QString closedText() const;
    bool submitting() const;
    QString specificityMode() const;
    QString fallbackText() const;
    QVariantList suggestions() const;
    QString noSuggestionText() const;
    bool runContextShown() const;
    QStringList runContextLines() const;
    QVariantList historyEntries() const;

    // Null while a gate is shut.
    ProblemReviewQueueDetailController *controller() const { return m_controller.get(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadSpecificity();
    Q_INVOKABLE void back();
    // "Open Review Actions": the sheet, then the chosen action submitted.
    Q_INVOKABLE void openActions();
    // Submits what the sheet returned, unless the screen has gone.
    QCoro::Task<void> submitSelection(ProblemReviewActionSelection selection);

signals:
    void changed();

private:
    const ProblemReviewQueueDetailState &state() const;
    void gateChanged();
    void stateChanged();
    void showTransientMessages();
    static QCoro::Task<void> runActionSheet(QPointer<ProblemReviewQueueDetailViewModel> self);

    QString m_queueItemId;
    ProviderContainer *m_container = nullptr;
    ProblemReviewPilotGate m_gate;
    ProviderSubscription m_controllerSubscription;
    std::shared_ptr<ProblemReviewQueueDetailController> m_controller;
    // The messages of the state seen last: only a new one is shown.
    std::optional<QString> m_lastActionMessage;
    std::optional<QString> m_lastActionError;
    bool m_sheetOpen = false;
};

} // namespace np
