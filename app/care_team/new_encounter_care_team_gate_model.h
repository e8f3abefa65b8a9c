#pragma once

#include "app/care_team/patient_care_team_records.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class PatientCareTeamGateway;
class ProviderContainer;

// The question before a new encounter: may this clinician start a new
// treatment encounter under the patient's care team? An active member, or a
// chart without a care team yet, goes on at once; a clinician who left a
// team that allows it is asked to rejoin, and goes on once the rejoin is
// seen on the server; everyone else is stopped with a message. It answers
// once: true only when the encounter may be created and the chart, the
// caller and the signed-in identity are still the ones it started for.
class NewEncounterCareTeamGateModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool rejoinOffered READ rejoinOffered NOTIFY changed)
    // The blocking or failure text; empty while there is none.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString firstLabel READ firstLabel NOTIFY changed)
    // False only while a rejoin runs: then neither button nor the system
    // back action closes the dialog.
    Q_PROPERTY(bool closable READ closable NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY changed)

public:
    explicit NewEncounterCareTeamGateModel(QObject *parent = nullptr);
    ~NewEncounterCareTeamGateModel() override;

    void attach(ProviderContainer &container);
    // Once, right after the dialog was made; the check starts as soon as
    // the event loop is back.
    void begin(PatientNotesWorkspaceRouteArgs::Ptr args, std::function<bool()> sourceStillCurrent);

    QString title() const;
    bool busy() const { return m_busy; }
    bool rejoinOffered() const { return m_presentation.has_value(); }
    QString message() const { return m_message.value_or(QString()); }
    QString firstLabel() const;
    bool closable() const { return !(m_presentation && m_busy); }
    bool finished() const { return m_finished; }

    void classBegin() override {}
    void componentComplete() override;

    // The first button: "Cancel" or "Close".
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void rejoin();

    // Shows the gate over the current page and answers what it decided;
    // false when it was dismissed or could not be shown. The shell makes
    // this the chart's care-team check.
    static QCoro::Task<bool> show(PatientNotesWorkspaceRouteArgs::Ptr args,
                                  std::function<bool()> stillCurrent);
    static QUrl dialogUrl();

signals:
    void changed();
    // The dialog closes with this result.
    void answered(bool result);

private:
    using Self = QPointer<NewEncounterCareTeamGateModel>;

    bool callerCurrent() const;
    bool current() const;
    void finish(bool proceed);
    void failed();
    void authChanged();
    static QCoro::Task<void> runLoad(Self self);
    static QCoro::Task<void> runRejoin(Self self, PatientCareTeamRejoinRequest request);

    ProviderContainer *m_container = nullptr;
    PatientNotesWorkspaceRouteArgs::Ptr m_args;
    std::function<bool()> m_sourceStillCurrent;
    std::shared_ptr<PatientCareTeamGateway> m_gateway;
    std::optional<PatientCareTeamTabPresentation> m_presentation;
    std::optional<QString> m_message;
    QMetaObject::Connection m_authWatch;
    QMetaObject::Connection m_invalidationWatch;
    bool m_busy = true;
    bool m_finished = false;
    bool m_begun = false;
};

} // namespace np
