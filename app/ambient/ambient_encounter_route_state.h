#pragma once

#include "app/ambient/ambient_encounter_screen_model.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/identity/identity_change_watch.h"
#include "app/patients/patient.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class AmbientEncounterController;
class AmbientOperationGateway;
class AuthState;
class ClinicalNoteContextController;
class ProviderContainer;

// The page of one ambient encounter, for the clinician its arguments were
// captured for: it loads the patient, builds the encounter's controller,
// verifies the encounter on the server and builds the note context, then
// shows the encounter screen. It closes for good (invalidation) once the
// identity, persona, session or arguments that opened it are gone. Every
// wait is followed by a check that the page, its arguments, the opening it
// belongs to and the session are all still the same, so a late answer never
// reaches another clinician's encounter.
class AmbientEncounterRouteState : public QObject, public QQmlParserStatus, public AmbientEncounterHost {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A ClinicalEncounterRouteArgs, or nothing.
    Q_PROPERTY(QVariant args READ args WRITE setArgs NOTIFY argsChanged)
    // "screen", "loading", "failed" or "unavailable".
    Q_PROPERTY(QString pageState READ pageState NOTIFY changed)
    // The AmbientEncounterController on screen, or nothing.
    Q_PROPERTY(QObject *controller READ controllerObject NOTIFY changed)
    Q_PROPERTY(QString patientName READ patientName NOTIFY changed)
    Q_PROPERTY(np::ClinicalReferencePanelsModel *referencePanels READ referencePanels CONSTANT)
    Q_PROPERTY(bool hasReferencePanels READ hasReferencePanels NOTIFY changed)

public:
    explicit AmbientEncounterRouteState(QObject *parent = nullptr);
    ~AmbientEncounterRouteState() override;

    QVariant args() const;
    void setArgs(const QVariant &args);

    QString pageState() const;
    AmbientEncounterController *controller() const { return m_active; }
    QObject *controllerObject() const;
    AmbientEncounterController *pendingController() const { return m_pending; }
    // The patient's stored name: the heading names the chart it came from.
    QString patientName() const;
    ClinicalReferencePanelsModel *referencePanels() const { return m_panels; }
    bool hasReferencePanels() const { return m_context != nullptr; }
    bool isClosed() const { return m_closed; }
    bool isOpeningDraft() const { return m_openingDraft; }

    // For a state made outside QML: attaches to the container and schedules
    // the opening, as the page does when it completes.
    void start(ProviderContainer &container);

    // "Try again" after a failed opening.
    Q_INVOKABLE void retry();
    // The frame's back button, and the screen's leave action.
    Q_INVOKABLE void leave();

    QCoro::Task<void> openDraft(QString noteId) override;
    void leaveEncounter() override { leave(); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argsChanged();
    void changed();

private:
    using ArgsPtr = std::shared_ptr<const ClinicalEncounterRouteArgs>;

    bool permitted() const;
    bool isCurrent(const ArgsPtr &args, quint64 generation) const;
    void scheduleOpen();
    static QCoro::Task<void> open(QPointer<AmbientEncounterRouteState> self);
    void authChanged();
    void flowChanged();
    void invalidate();
    void refreshLists();
    void disposeEncounter();

    ProviderContainer *m_container = nullptr;
    ArgsPtr m_args;
    QPointer<AmbientEncounterController> m_active;
    QPointer<AmbientEncounterController> m_pending;
    std::shared_ptr<AmbientOperationGateway> m_gateway;
    std::shared_ptr<ClinicalNoteContextController> m_context;
    ClinicalReferencePanelsModel *m_panels = nullptr;
    std::optional<Patient> m_patient;
    bool m_started = false;
    bool m_closed = false;
    bool m_failed = false;
    bool m_openingDraft = false;
    quint64 m_generation = 0;
    IdentityChangeWatch m_identityWatch;
    QMetaObject::Connection m_flowListening;
};

} // namespace np
