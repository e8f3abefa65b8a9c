/*
 * Renews the sign-in for clinician setup and moves a pending account into clinical mode, reporting
 * errors of that work as ClinicianEnrollmentFailure. Both operations first capture an identity
 * binding and test the live state against it with isCurrent. refresh repeats the test after each
 * wait, while openClinicalMode tests once and then hands over to the persona controller. The dead
 * flag is shared between an adapter and the probes in its running coroutines, so releasing the
 * provider also reaches work under way.
 */
#include "app/clinician/clinician_enrollment_session.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/identity/account_persona_display.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/persona/account_persona_controller.h"
#include "app/session/auth_session_manager.h"
#include "foundation/provider_container.h"

#include <exception>
#include <optional>
#include <utility>

namespace np {

namespace {

using Kind = ClinicianEnrollmentFailureKind;

// What a failure of the adapter's work is to clinician setup: an enrollment
// failure as it is; anything met by an identity that is gone meanwhile ends
// the session; a refusal of the account-mode service is final when it signed
// the user out (or must) and passing otherwise, like every other error.
ClinicianEnrollmentFailure adapterFailure(const std::exception_ptr &error, bool stillCurrent)
{
    try {
        // This first pass looks only for an enrollment failure, ahead of the identity test, so a
        // kind that was already chosen survives even when the identity is gone.
        std::rethrow_exception(error);
    } catch (const ClinicianEnrollmentFailure &failure) {
        return failure;
    } catch (...) {
    }
    if (!stillCurrent)
        return ClinicianEnrollmentFailure(Kind::session);
    try {
        // Rethrown a second time to learn the type of an ordinary error. It becomes session only
        // when reauthRequired() is true and temporary in the other cases.
        std::rethrow_exception(error);
    } catch (const AccountPersonaApiException &persona) {
        return ClinicianEnrollmentFailure(persona.reauthRequired() ? Kind::session : Kind::temporary);
    } catch (...) {
        return ClinicianEnrollmentFailure(Kind::temporary);
    }
}

} // namespace

ClinicianEnrollmentSession::~ClinicianEnrollmentSession() = default;

CurrentClinicianEnrollmentSession::CurrentClinicianEnrollmentSession(ProviderContainer &container)
    : m_container(&container)
{
}

// Writes through the shared pointer, so the probe of a running refresh sees the change at its next
// isCurrent.
void CurrentClinicianEnrollmentSession::markDead()
{
    *m_dead = true;
}

bool CurrentClinicianEnrollmentSession::isCurrent(const AuthIdentityBinding &binding) const
{
    // Tested before the container is touched, so a released adapter answers without reading a
    // provider.
    if (*m_dead)
        return false;
    const auto identity = m_container->read(identityRegistryProvider);
    if (identity->isIdentityTransitionActive() || !identity->isCurrentIdentity(binding))
        return false;
    const AuthState &state = m_container->read(authStateProvider)->state();
    if (!state.isAuthenticated() || !state.personaState())
        return false;
    const AccountPersonaState &persona = *state.personaState();
    // The registry's answer is not enough: the auth state must agree too. A binding with persona
    // version 4 fails once the state holds 5, even in the same session.
    return binding.sessionId() == persona.npSessionId && binding.personaVersion() == persona.personaVersion
           && binding.persona() == AccountPersonaDisplay::wireText(persona.activePersona);
}

QCoro::Task<> CurrentClinicianEnrollmentSession::refresh()
{
    ProviderContainer *const container = m_container;
    const std::shared_ptr<bool> dead = m_dead;
    // Checks go through a copy of the adapter's state, never `this`: the
    // provider may drop the adapter while a wait runs.
    CurrentClinicianEnrollmentSession probe(*container);
    // The pointer is shared, not the value: with its own fresh flag the probe would never notice a
    // markDead() during a wait.
    probe.m_dead = dead;
    // Captured before the first wait, so that every later check compares with the identity that
    // started the work.
    const AuthIdentityBinding binding = container->read(identityRegistryProvider)->captureIdentityBinding();
    const auto requireCurrent = [&probe, &binding] {
        if (!probe.isCurrent(binding))
            throw ClinicianEnrollmentFailure(Kind::session);
    };
    std::exception_ptr error;
    try {
        requireCurrent();
        const std::shared_ptr<AuthSessionManager> session = container->read(authSessionManagerProvider);
        const std::optional<QString> token = co_await session->ensureValidToken(true);
        if (!token || token->isEmpty())
            throw ClinicianEnrollmentFailure(Kind::session);
        requireCurrent();
        const std::shared_ptr<CognitoAuthService> auth = container->read(cognitoAuthServiceProvider);
        const AccountPersonaState state = co_await auth->refreshAccountPersonaState();
        requireCurrent();
        // The answer must describe the captured binding exactly and report no change. A new
        // persona or version is refused as session, so a mode switch is not taken in along this
        // path.
        const bool accepted = auth->isCurrentAccountPersonaRefreshResult(binding, state)
                              && binding.sessionId() == state.npSessionId
                              && binding.personaVersion() == state.personaVersion
                              && binding.persona() == AccountPersonaDisplay::wireText(state.activePersona)
                              && !state.changed && !state.cacheResetRequired;
        if (!accepted)
            throw ClinicianEnrollmentFailure(Kind::session);
        // No wait lies between the checks and this call, so what passed them is what gets
        // published.
        container->read(authStateProvider)->completePersonaSwitch(state);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        throw adapterFailure(error, probe.isCurrent(binding));
}

QCoro::Task<> CurrentClinicianEnrollmentSession::openClinicalMode()
{
    ProviderContainer *const container = m_container;
    CurrentClinicianEnrollmentSession probe(*container);
    probe.m_dead = m_dead;
    const AuthIdentityBinding binding = container->read(identityRegistryProvider)->captureIdentityBinding();
    if (!probe.isCurrent(binding))
        throw ClinicianEnrollmentFailure(Kind::session);
    // This reference into the live state is used only before the wait below; the switch may
    // replace what it refers to.
    const std::optional<AccountPersonaState> &persona =
        container->read(authStateProvider)->state().personaState();
    // Both halves are needed: a pending account without hcp among its personas is restricted, and
    // so is one that has already left pending.
    const bool eligible = binding.persona() == AccountPersonaDisplay::wireText(AccountPersona::pending)
                          && persona && persona->availablePersonas.contains(AccountPersona::hcp);
    if (!eligible)
        throw ClinicianEnrollmentFailure(Kind::restricted);
    std::exception_ptr error;
    try {
        const std::shared_ptr<AccountPersonaController> controller =
            container->read(accountPersonaControllerProvider);
        co_await controller->switchTo(AccountPersona::hcp);
    } catch (...) {
        error = std::current_exception();
    }
    // A successful or partial switch can change the persona in the binding, so isCurrent could
    // fail for that reason alone. Passing true keeps an ordinary error temporary.
    if (error)
        throw adapterFailure(error, true);
}

const Provider<ClinicianEnrollmentSession> clinicianEnrollmentSessionProvider(
    [](Ref &ref) {
        ref.watch(cognitoAuthServiceProvider);
        const auto session = std::make_shared<CurrentClinicianEnrollmentSession>(ref.container());
        // The callback holds the shared pointer, so the adapter still exists when it is marked.
        ref.onDispose([session] { session->markDead(); });
        return session;
    },
    ProviderLifetime::autoDispose);

} // namespace np
