/*
 * Drives the page of one ambient encounter through opening, showing, closing and disposal. An
 * opening loads the patient, builds the controller, verifies the encounter through the gateway and
 * builds the note context, checking after each wait that it still stands. Until then the
 * controller is held as pending; it becomes active together with the gateway, context and patient.
 * Closing invalidates these objects, while disposal releases them. From the shown page, the user
 * either leaves or moves on to the generated draft.
 */
#include "app/ambient/ambient_encounter_route_state.h"

#include "app/ambient/ambient_encounter_controller.h"
#include "app/ambient/ambient_encounter_factory.h"
#include "app/ambient/ambient_operation_controller.h"
#include "app/ambient/ambient_operation_gateway.h"
#include "app/ambient/open_ambient_attempts.h"
#include "app/encounters/clinical_note_context_controller.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/provider_container.h"

#include <QUrl>

#include <exception>
#include <stdexcept>

namespace np {
namespace {

// Accepts null, since the guarded pointers passed in may already have cleared. Disposal takes
// effect at once, but deletion waits for the event loop, so a controller still on the call stack,
// for instance while emitting a signal, is not destroyed beneath itself.
void disposeController(AmbientEncounterController *controller)
{
    if (controller == nullptr)
        return;
    controller->dispose();
    controller->deleteLater();
}

} // namespace

AmbientEncounterRouteState::AmbientEncounterRouteState(QObject *parent)
    // Other arguments are another encounter or another identity: this page
    // does not follow them, it closes.
    : EncounterRouteState(QStringLiteral("screen"), OnNewArgs::close, parent)
    , m_panels(new ClinicalReferencePanelsModel(this))
{
}

AmbientEncounterRouteState::~AmbientEncounterRouteState()
{
    retire();
    // Must run in this destructor body: the panels model it detaches is a child object, which the
    // QObject base destroys later.
    disposeEncounter();
    // The opening that built it disposes of it when its wait ends.
    if (m_pending)
        m_pending->invalidate();
}

QVariant AmbientEncounterRouteState::argsValue() const
{
    return valueOfArgs(m_args);
}

void AmbientEncounterRouteState::storeArgs(const QVariant &args)
{
    m_args = argsOfKind<ClinicalEncounterRouteArgs>(args);
}

// The active controller can still be held after closeWork(), so the page state decides whether QML
// gets it.
QObject *AmbientEncounterRouteState::controllerObject() const
{
    return pageState() == QLatin1String("screen") ? m_active.data() : nullptr;
}

QString AmbientEncounterRouteState::patientName() const
{
    return m_patient ? m_patient->name : QString();
}

bool AmbientEncounterRouteState::permitted() const
{
    if (container() == nullptr || !m_args || !m_args->isCurrent())
        return false;
    return permitsClinicalWork(container()->read(authStateProvider)->state(),
                               m_args->workspaceBinding().get());
}

// Compares the argument pointers, not their contents: equal arguments stored as a new object still
// end the earlier opening.
bool AmbientEncounterRouteState::isCurrent(const ArgsPtr &args, quint64 generation) const
{
    return EncounterRouteState::isCurrent(generation) && args == m_args;
}

QCoro::Task<void> AmbientEncounterRouteState::open()
{
    // The work runs in a static coroutine holding a guarded pointer, because the page may be
    // destroyed during a wait and a member coroutine would resume with a dangling this.
    return openFor(QPointer(this));
}

QCoro::Task<void> AmbientEncounterRouteState::openFor(QPointer<AmbientEncounterRouteState> self)
{
    // A pending controller also blocks a second opening, so two cannot be built side by side once
    // the first has got that far.
    if (!self || !self->isStarted() || self->isClosed() || self->m_active || self->m_pending)
        co_return;
    if (!self->permitted()) {
        self->invalidate();
        co_return;
    }
    ProviderContainer *const container = self->container();
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->beginOpening();
    // Tests the guarded pointer first, so it answers false after the page is destroyed. The
    // factory and the note context receive this same check.
    const std::function<bool()> stillCurrent = [self, args, generation] {
        return self && self->isCurrent(args, generation);
    };
    QPointer<AmbientEncounterController> built;
    bool failed = false;
    try {
        const auto loader = container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(args->patientId());
        Patient patient = co_await std::move(loading);
        if (!stillCurrent())
            co_return;
        // A wrong or restricted patient closes the page, whereas an exception leads to the failure
        // view, from which a retry is allowed.
        if (patient.id != args->patientId() || patient.isAccessRestricted()) {
            self->invalidate();
            co_return;
        }
        // A value without a scheme, such as "/api", counts as relative and is refused here; the
        // throw lands in the catch below and shows the failure view.
        const QUrl origin(AppConfig::apiBaseUrl());
        if (!origin.isValid() || origin.isRelative())
            throw std::invalid_argument("The API origin is not an absolute URL");
        const auto factory = container->read(ambientEncounterFactoryProvider);
        AmbientEncounterParts parts = (*factory)(*args, origin, stillCurrent);
        built = parts.controller;
        // Recorded before the wait, so that closeWork() or the destructor can invalidate the
        // controller while verification is still running.
        self->m_pending = parts.controller;
        QCoro::Task<void> verifying = parts.gateway->verifyEncounter(args->patientId());
        co_await std::move(verifying);
        if (stillCurrent() && parts.gateway->isCurrent()) {
            const auto contextFactory = container->read(clinicalNoteContextFactoryProvider);
            std::shared_ptr<ClinicalNoteContextController> context =
                (*contextFactory)(origin, args->encounterId(), stillCurrent, std::nullopt,
                                  args->workspaceBinding(), args->patientId());
            // Building the context may itself have ended this opening, in which case the context
            // is disposed here and the controller at the end.
            if (!stillCurrent()) {
                context->dispose();
            } else {
                // No wait occurs between here and the signal, and the signal comes last, so
                // listeners see the controller, gateway, context and patient together.
                self->m_active = built;
                self->m_pending = nullptr;
                self->m_gateway = std::move(parts.gateway);
                self->m_context = std::move(context);
                self->m_panels->setController(self->m_context);
                self->m_patient = std::move(patient);
                self->m_flowListening = connect(built.data(), &AmbientEncounterController::changed,
                                                self.data(), &AmbientEncounterRouteState::flowChanged);
                emit self->changed();
            }
        }
    } catch (...) {
        failed = true;
    }
    // An error from an opening that no longer stands is dropped, so it cannot replace the state of
    // a newer one.
    if (failed && stillCurrent())
        self->showFailure();
    // A controller that did not become active is still owned by this coroutine and is disposed
    // here, even when the page is gone. The pending pointer is cleared only if it still refers to
    // this controller.
    if (built && (!self || self->m_active != built)) {
        if (self && self->m_pending == built)
            self->m_pending = nullptr;
        disposeController(built);
    }
}

void AmbientEncounterRouteState::flowChanged()
{
    if (m_active && m_active->state() == AmbientEncounterState::closed)
        invalidate();
}

void AmbientEncounterRouteState::closeWork()
{
    // Dropped first, so isShown() is already false if the invalidations below send notifications.
    m_patient.reset();
    if (m_active)
        m_active->invalidate();
    if (m_pending)
        m_pending->invalidate();
    if (m_context)
        m_context->invalidate();
}

void AmbientEncounterRouteState::disposeEncounter()
{
    // Disconnects before disposal so the controller can no longer reach flowChanged(), and
    // detaches the panels before their context is disposed. Repeated calls are harmless here
    // because each member is cleared or checked for null; a pending controller is left to its
    // opening.
    QObject::disconnect(m_flowListening);
    disposeController(m_active);
    m_active = nullptr;
    m_gateway.reset();
    m_panels->setController(nullptr);
    if (m_context)
        m_context->dispose();
    m_context.reset();
    m_patient.reset();
}

void AmbientEncounterRouteState::refreshLists()
{
    container()->invalidate(openAmbientAttemptsProvider);
    container()->invalidate(openNoteDraftSummariesProvider);
    container()->invalidate(openNoteDraftsProvider);
}

void AmbientEncounterRouteState::leave()
{
    // Only an open page with an active controller can refuse to leave; a closed or still loading
    // page may go.
    if (m_active && !isClosed() && !m_active->canLeave())
        return;
    // permitted() also ensures that the container exists, which refreshLists() dereferences
    // unchecked.
    if (isStarted() && permitted())
        refreshLists();
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop(true);
}

QCoro::Task<void> AmbientEncounterRouteState::openDraft(QString noteId)
{
    // Replacing the route can destroy this page during the wait, so members are touched afterwards
    // only through this guard.
    const QPointer<AmbientEncounterRouteState> self(this);
    if (m_openingDraft || !m_active || !m_active->canLeave() || !isCurrent(m_args, currentGeneration())
        || !m_gateway || !m_gateway->isCurrent())
        co_return;
    const AmbientOperationController *operations = m_active->operationController();
    // The requested note must be the one the current operation reports, so a stale or foreign id
    // opens nothing.
    if (operations == nullptr || !operations->operation() || operations->operation()->noteId() != noteId)
        co_return;
    const CanonicalWorkspaceRouteArgs workspace =
        CanonicalWorkspaceRouteArgs::forEncounterNote(*m_args, noteId);
    if (!workspace.isCurrent())
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        throw std::logic_error("Opening the draft needs the navigator");
    m_openingDraft = true;
    refreshLists();
    // The exception is kept until the flag is cleared; otherwise one failed navigation would make
    // every later attempt return at the first check.
    std::exception_ptr failure;
    try {
        const QString workspaceRoute(route::noteWorkspace);
        QCoro::Task<QVariant> shown =
            navigator->pushReplacementNamed(workspaceRoute, QVariant::fromValue(workspace), QVariant(true));
        co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->m_openingDraft = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace np
