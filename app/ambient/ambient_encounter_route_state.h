#pragma once

#include "app/ambient/ambient_encounter_screen_model.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/patients/patient.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "app/workspace/encounter_route_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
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
// The base named in full: the QML type registration finds it only so.
class AmbientEncounterRouteState : public np::EncounterRouteState, public AmbientEncounterHost {
    Q_OBJECT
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

    AmbientEncounterController *controller() const { return m_active; }
    QObject *controllerObject() const;
    AmbientEncounterController *pendingController() const { return m_pending; }
    // The patient's stored name: the heading names the chart it came from.
    QString patientName() const;
    ClinicalReferencePanelsModel *referencePanels() const { return m_panels; }
    bool hasReferencePanels() const { return m_context != nullptr; }
    bool isOpeningDraft() const { return m_openingDraft; }

    // The frame's back button, and the screen's leave action.
    Q_INVOKABLE void leave();

    QCoro::Task<void> openDraft(QString noteId) override;
    void leaveEncounter() override { leave(); }

protected:
    void storeArgs(const QVariant &args) override;
    QVariant argsValue() const override;
    bool permitted() const override;
    bool isShown() const override { return m_active && m_patient; }
    bool mayRetry() const override { return hasFailed(); }
    QCoro::Task<void> open() override;
    void closeWork() override;
    void disposeWork() override { disposeEncounter(); }

private:
    using ArgsPtr = std::shared_ptr<const ClinicalEncounterRouteArgs>;

    bool isCurrent(const ArgsPtr &args, quint64 generation) const;
    static QCoro::Task<void> openFor(QPointer<AmbientEncounterRouteState> self);
    void flowChanged();
    void refreshLists();
    void disposeEncounter();

    ArgsPtr m_args;
    QPointer<AmbientEncounterController> m_active;
    QPointer<AmbientEncounterController> m_pending;
    std::shared_ptr<AmbientOperationGateway> m_gateway;
    std::shared_ptr<ClinicalNoteContextController> m_context;
    ClinicalReferencePanelsModel *m_panels = nullptr;
    std::optional<Patient> m_patient;
    bool m_openingDraft = false;
    QMetaObject::Connection m_flowListening;
};

} // namespace np
