#pragma once

#include "app/chart/patient_detail_args.h"
#include "app/chart/patient_detail_notifier.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// One page's hold on a patient's chart: it watches the chart notifier of its
// arguments for as long as it lives and passes the state on. Every chart
// page and section reads the chart through one of these; pages opened with
// equal arguments share the chart. The arguments are set once, before the
// component completes. Without a state container (a page built outside the
// application) it holds the initial state and loads nothing.
class PatientChartModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(PatientChart)
    // The route's entries, as the page received them.
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant user READ user WRITE setUser NOTIFY argumentsChanged)
    // The record the chart holds now: refreshed or edited since the route.
    Q_PROPERTY(QVariant statePatient READ statePatient NOTIFY stateChanged)
    // The route's or the chart's record limits access to the past.
    Q_PROPERTY(bool accessRestricted READ accessRestricted NOTIFY stateChanged)
    Q_PROPERTY(bool loadingNotes READ loadingNotes NOTIFY stateChanged)
    Q_PROPERTY(bool loadingMedical READ loadingMedical NOTIFY stateChanged)
    Q_PROPERTY(bool loadingClinical READ loadingClinical NOTIFY stateChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY stateChanged)
    // A load runs and nothing has loaded yet: the page shows only progress.
    Q_PROPERTY(bool firstLoading READ firstLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

public:
    explicit PatientChartModel(QObject *parent = nullptr);
    ~PatientChartModel() override;

    QVariant patient() const { return QVariant::fromValue(m_args.patient); }
    void setPatient(const QVariant &patient);
    QVariant user() const { return QVariant::fromValue(m_args.user); }
    void setUser(const QVariant &user);

    QVariant statePatient() const { return QVariant::fromValue(state().patient); }
    bool accessRestricted() const;
    bool loadingNotes() const { return state().isLoadingNotes; }
    bool loadingMedical() const { return state().isLoadingMedical; }
    bool loadingClinical() const { return state().isLoadingClinical; }
    bool hasLoaded() const { return state().hasLoaded; }
    bool firstLoading() const { return state().isLoading(); }
    QString errorMessage() const { return state().errorMessage.value_or(QString()); }

    // The arguments the page was opened with.
    const PatientDetailArgs &args() const { return m_args; }
    // What the page hands its sections and runs: the record the chart holds
    // now with the route's user. Equal to args(), so it reaches this chart.
    PatientDetailArgs bodyArgs() const;
    const PatientDetailState &state() const;
    // Null until attached.
    const std::shared_ptr<PatientDetailNotifier> &notifier() const { return m_notifier; }
    ProviderContainer *container() const { return m_container; }

    Q_INVOKABLE void refreshAll();
    Q_INVOKABLE void refreshNotes();
    Q_INVOKABLE void refreshMedicalSections();
    Q_INVOKABLE void refreshClinicalSummary();
    Q_INVOKABLE void clearError();
    // Sections by their key: "problemList", "vitalSigns" and so on.
    Q_INVOKABLE void toggleSection(const QString &section, bool expanded);
    Q_INVOKABLE bool isExpanded(const QString &section) const;

    // Starts watching the chart; componentComplete does it for QML pages.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

signals:
    void argumentsChanged();
    // After every new chart state, and when the chart was rebuilt.
    void stateChanged();

private:
    PatientDetailArgs m_args;
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    std::shared_ptr<PatientDetailNotifier> m_notifier;
    // The state shown before attaching: the route's patient, nothing loaded.
    mutable std::optional<PatientDetailState> m_detached;
};

// "problemList" and the like to the section; none for an unknown key.
std::optional<PatientDetailSection> patientDetailSectionFromKey(const QString &key);

} // namespace np
