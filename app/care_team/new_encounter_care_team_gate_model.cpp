/*
 * Decides whether a new encounter may start by loading the patient's care-team state and, when
 * needed, running a rejoin. show() opens the dialog, finds the model inside it and calls begin(),
 * which starts runLoad() from the event loop; rejoin() starts runRejoin(). Both coroutines hold
 * the model through a QPointer and, after each wait, check first that it still exists and then
 * that current() holds. Each way out passes through finish(), which answers once, or through
 * failed(), which leaves a message for the user to close.
 */
#include "app/care_team/new_encounter_care_team_gate_model.h"

#include "app/care_team/patient_care_team_gateway.h"
#include "app/identity/auth_service.h"
#include "app/identity/identity_registry.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QTimer>

#include <exception>
#include <stdexcept>
#include <utility>

namespace np {

NewEncounterCareTeamGateModel::NewEncounterCareTeamGateModel(QObject *parent)
    : QObject(parent)
{
}

NewEncounterCareTeamGateModel::~NewEncounterCareTeamGateModel()
{
    QObject::disconnect(m_authWatch);
    QObject::disconnect(m_invalidationWatch);
    // Set before the gateway is closed, so a currency check it makes while closing is answered
    // with false.
    m_finished = true;
    if (const std::shared_ptr<PatientCareTeamGateway> gateway = std::exchange(m_gateway, nullptr))
        gateway->close();
}

void NewEncounterCareTeamGateModel::attach(ProviderContainer &container)
{
    m_container = &container;
}

void NewEncounterCareTeamGateModel::componentComplete()
{
    // A container given earlier through attach() wins over the one found through QML.
    if (m_container == nullptr) {
        if (ProviderContainer *container = qmlProviderContainer(this))
            attach(*container);
    }
}

void NewEncounterCareTeamGateModel::begin(PatientNotesWorkspaceRouteArgs::Ptr args,
                                          std::function<bool()> sourceStillCurrent)
{
    // A second call is ignored, so the watches are connected once and one load runs.
    if (m_begun)
        return;
    m_begun = true;
    m_args = std::move(args);
    m_sourceStillCurrent = std::move(sourceStillCurrent);
    m_authWatch = connect(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                          &NewEncounterCareTeamGateModel::authChanged);
    m_invalidationWatch = connect(&AuthService::events(), &IdentityRegistry::localAuthInvalidation, this,
                                  &NewEncounterCareTeamGateModel::authChanged);
    // The zero timer lets show() reach its wait for the dialog before any answer can be emitted.
    // With this as context, the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this] { spawn(runLoad(Self(this))); });
}

QString NewEncounterCareTeamGateModel::title() const
{
    return m_presentation ? tr("Continue treatment and rejoin Care Team?") : tr("New encounter");
}

QString NewEncounterCareTeamGateModel::firstLabel() const
{
    return m_message ? tr("Close") : tr("Cancel");
}

bool NewEncounterCareTeamGateModel::callerCurrent() const
{
    // Also false before begin(), when there are no arguments yet, and when the caller passed an
    // empty function.
    return !m_finished && m_args && m_args->isCurrent() && m_sourceStillCurrent && m_sourceStillCurrent();
}

bool NewEncounterCareTeamGateModel::current() const
{
    // Until runLoad() has made the gateway, the caller's state alone decides.
    return callerCurrent() && (!m_gateway || m_gateway->isCurrent());
}

void NewEncounterCareTeamGateModel::authChanged()
{
    if (!current())
        finish(false);
}

void NewEncounterCareTeamGateModel::dismiss()
{
    // Closing is allowed during the first load, since m_presentation is still empty then. The
    // coroutine that wakes later finds the model finished, and its own finish(false) does nothing.
    if (!closable())
        return;
    finish(false);
}

void NewEncounterCareTeamGateModel::finish(bool proceed)
{
    if (m_finished)
        return;
    // Worked out before the next two statements, because current() is false once m_finished is
    // set.
    const bool result = proceed && current();
    m_finished = true;
    // The member is emptied before close(), so a nested call finds no gateway to close again.
    if (const std::shared_ptr<PatientCareTeamGateway> gateway = std::exchange(m_gateway, nullptr))
        gateway->close();
    emit changed();
    // Emitted last, since a receiver may close the dialog and with it end this model.
    emit answered(result);
}

void NewEncounterCareTeamGateModel::failed()
{
    if (!current()) {
        finish(false);
        return;
    }
    m_busy = false;
    // Withdraws the rejoin offer, so a failed attempt cannot be repeated in this dialog; the title
    // returns to "New encounter" and the button to "Close".
    m_presentation.reset();
    m_message = tr("Care Team could not be confirmed. The new encounter has not been started. Close and try "
                   "again.");
    emit changed();
}

QCoro::Task<void> NewEncounterCareTeamGateModel::runLoad(Self self)
{
    try {
        ProviderContainer *container = self->m_container;
        // Caught below like any other error, so the user sees the failure message instead of a
        // dialog that stays busy.
        if (container == nullptr)
            throw std::logic_error("the care-team gate has no state container");
        const std::shared_ptr<PatientNotesWorkspaceBaseUri> baseUri =
            container->read(patientNotesWorkspaceBaseUriProvider);
        QCoro::Task<QUrl> resolving = (*baseUri)();
        const QUrl origin = co_await std::move(resolving);
        if (!self)
            co_return;
        if (!self->current()) {
            self->finish(false);
            co_return;
        }
        const std::shared_ptr<PatientCareTeamGatewayFactory> factory =
            container->read(patientCareTeamGatewayFactoryProvider);
        const PatientNotesWorkspaceRouteArgs &args = *self->m_args;
        // The gateway is given callerCurrent() and not current(), because current() asks the
        // gateway in turn and the two could call each other without end.
        self->m_gateway =
            (*factory)(*container, origin, args.patientId(), args.organizationId(), args.workspaceBinding(),
                       [self] { return self && self->callerCurrent(); });
        // finish() may empty m_gateway during the wait; this copy keeps the gateway alive until
        // the load returns.
        const std::shared_ptr<PatientCareTeamGateway> gateway = self->m_gateway;
        QCoro::Task<PatientCareTeamTabPresentation> loading = gateway->loadPresentation();
        PatientCareTeamTabPresentation presentation = co_await std::move(loading);
        if (!self)
            co_return;
        if (!self->current()) {
            self->finish(false);
            co_return;
        }
        const auto &membership = presentation.membership;
        if (membership && membership->status == PatientCareTeamMembershipStatus::active) {
            self->finish(true);
        } else if (!membership && presentation.canBootstrap) {
            // No membership, but a team can be set up: the encounter goes on without a question.
            self->finish(true);
        } else if (membership && membership->status == PatientCareTeamMembershipStatus::departed
                   && presentation.canRejoin && presentation.identity) {
            // Stored only with a membership and an identity present, which rejoin() relies on when
            // it dereferences both. The membership reference points into the moved object and must
            // not be read after this.
            self->m_presentation = std::move(presentation);
            self->m_busy = false;
            emit self->changed();
        } else {
            self->m_busy = false;
            self->m_message =
                tr("This Care Team membership cannot be rejoined here. The new encounter has not "
                   "been started.");
            emit self->changed();
        }
        co_return;
    } catch (...) {
    }
    // Reached only after an exception; the outcomes above have all returned.
    if (self)
        self->failed();
}

void NewEncounterCareTeamGateModel::rejoin()
{
    // m_busy stops a second press from sending a second request while one runs.
    if (m_busy || !current() || !m_presentation)
        return;
    m_busy = true;
    emit changed();
    // Identity and membership reference are copied into the request, where they serve as the
    // baseline for the check after the rejoin.
    spawn(runRejoin(Self(this), {*m_presentation->identity, m_presentation->membership->ref}));
}

QCoro::Task<void> NewEncounterCareTeamGateModel::runRejoin(Self self, PatientCareTeamRejoinRequest request)
{
    try {
        const std::shared_ptr<PatientCareTeamGateway> gateway = self->m_gateway;
        if (!gateway)
            throw std::logic_error("the care-team gate has no gateway");
        QCoro::Task<> rejoining = gateway->rejoin(request);
        co_await std::move(rejoining);
        if (!self)
            co_return;
        if (!self->current()) {
            self->finish(false);
            co_return;
        }
        // A rejoin that returns without an error is not taken as proof, so the state is loaded
        // again.
        QCoro::Task<PatientCareTeamTabPresentation> loading = gateway->loadPresentation();
        const PatientCareTeamTabPresentation fresh = co_await std::move(loading);
        if (!self)
            co_return;
        if (!self->current()) {
            self->finish(false);
            co_return;
        }
        // Only what the server now shows counts: the same identity at the
        // same version, and the same membership active at a later version.
        const auto &membership = fresh.membership;
        // If the clinician left at version 4, active at version 5 passes, while active at version
        // 4 does not count as the result of this rejoin.
        const bool verified = membership && membership->status == PatientCareTeamMembershipStatus::active
                              && fresh.identity && *fresh.identity == request.identity
                              && membership->ref.id == request.membership.id
                              && membership->ref.version > request.membership.version;
        if (verified) {
            // Requested before finish(), whose answer may end the model. An unverified rejoin
            // skips this and falls through to failed().
            if (self->m_container != nullptr)
                self->m_container->read(patientRosterRefreshProvider)->requestRefresh();
            self->finish(true);
            co_return;
        }
    } catch (...) {
    }
    if (self)
        self->failed();
}

QUrl NewEncounterCareTeamGateModel::dialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/NewEncounterCareTeamGate.qml"));
}

QCoro::Task<bool> NewEncounterCareTeamGateModel::show(PatientNotesWorkspaceRouteArgs::Ptr args,
                                                      std::function<bool()> stillCurrent)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || !args || !args->isCurrent() || !stillCurrent())
        co_return false;
    // Started but not yet awaited: the dialog has to be on top while the code below looks for its
    // model and begins the check.
    QCoro::Task<QVariant> shown = navigator->showDialog(dialogUrl());
    const Route *top = navigator->currentRoute();
    QObject *dialog = top != nullptr && top->kind() == Route::Kind::Dialog ? top->item() : nullptr;
    auto *gate = dialog != nullptr
                     ? dialog->findChild<NewEncounterCareTeamGateModel *>(QStringLiteral("careTeamGateModel"))
                     : nullptr;
    if (gate != nullptr)
        gate->begin(args, stillCurrent);
    const QVariant result = co_await std::move(shown);
    // Only a real bool counts: a text "true" would pass toBool() but not the type test, and an
    // invalid value from a dismissed dialog gives false. Chart and caller are asked again because
    // they may have changed before this coroutine resumed.
    co_return result.typeId() == QMetaType::Bool &&result.toBool() && args->isCurrent() && stillCurrent();
}

} // namespace np
