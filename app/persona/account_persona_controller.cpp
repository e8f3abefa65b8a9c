#include "app/persona/account_persona_controller.h"

#include "app/account/available_roles_notifier.h"
#include "app/account/feature_flags_notifier.h"
#include "app/account/local_caches.h"
#include "app/account/user_profile_notifier.h"
#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/app_state_holders.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_events.h"
#include "foundation/clean_up_event.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace np {

namespace {

const QString kSessionRequiredCode = QStringLiteral("account_persona_session_required");
const QString kRotationInvalidCode = QStringLiteral("account_persona_rotation_invalid");

bool needsSignInAgain(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountPersonaApiException &error) {
        return error.reauthRequired();
    } catch (...) {
        return false;
    }
}

// What the state shows: the texts made for the user as they are, anything
// else as a general text that leaks no detail.
QString switchErrorText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountPersonaApiException &error) {
        return error.message();
    } catch (const AccountPersonaSwitchBlockedException &error) {
        return error.message();
    } catch (...) {
        return AccountPersonaController::temporarilyUnavailableMessage;
    }
}

// Why the user finds the sign-in screen after a switch failed closed: the
// text made for the user when the failure carries one, else that the change
// could not be verified (the server may have moved the session already).
QString signOutReason(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountPersonaApiException &error) {
        if (!error.message().isEmpty())
            return error.message();
    } catch (...) {
    }
    return AccountPersonaController::rotationInvalidMessage;
}

QCoro::Task<> ensureSessionInitialized(ProviderContainer *container)
{
    const std::shared_ptr<AuthSessionManager> manager = container->read(authSessionManagerProvider);
    co_await manager->ensureInitialized();
}

} // namespace

AccountPersonaSwitchBlockedException::AccountPersonaSwitchBlockedException(QString message,
                                                                           np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
{
}

// --- The device's side -------------------------------------------------------------

const QString DefaultAccountPersonaClientBoundary::activeClinicalWorkMessage =
    QStringLiteral("Finish or close active clinical work before switching account modes.");
const QString DefaultAccountPersonaClientBoundary::pendingClinicalUploadsMessage =
    QStringLiteral("Resolve pending clinical uploads before switching account modes.");

DefaultAccountPersonaClientBoundary::DefaultAccountPersonaClientBoundary(
    std::shared_ptr<const CleanUpEvent> switchCleanUp)
    : m_switchCleanUp(std::move(switchCleanUp))
{
    if (!m_switchCleanUp)
        throw std::invalid_argument("the persona boundary needs the switch's clean-up event");
}

bool DefaultAccountPersonaClientBoundary::guardsClinicalWork(AccountPersona current)
{
    return current == AccountPersona::hcp || current == AccountPersona::admin;
}

QCoro::Task<> DefaultAccountPersonaClientBoundary::assertCanSwitch(AccountPersona current,
                                                                   bool clinicalWorkActive) const
{
    if (!guardsClinicalWork(current))
        co_return;
    if (clinicalWorkActive)
        throw AccountPersonaSwitchBlockedException(activeClinicalWorkMessage);
    // Held for the wait: the checks belong to the event, not to this call.
    const std::shared_ptr<const CleanUpEvent> cleanUp = m_switchCleanUp;
    const bool uploadsPending = co_await cleanUp->anyPending();
    if (uploadsPending)
        throw AccountPersonaSwitchBlockedException(pendingClinicalUploadsMessage);
}

QCoro::Task<> DefaultAccountPersonaClientBoundary::clearPersistentClinicalState() const
{
    // The caches first, then the features in the order they subscribed; all
    // start before the first wait.
    std::vector<CleanUpEvent::Deletion> deletions{[] { return OfflineCacheService::clearAllCache(); },
                                                  [] { return TranscriptCacheService::clearAllCache(); }};
    for (const CleanUpEvent::Deletion &deletion : m_switchCleanUp->deletions())
        deletions.push_back(deletion);
    co_await CleanUpEvent::deleteAll(std::move(deletions));
}

// --- The controller ------------------------------------------------------------------

const QString AccountPersonaController::sessionRequiredMessage =
    QStringLiteral("Sign in again before changing account mode.");
const QString AccountPersonaController::switchInProgressMessage =
    QStringLiteral("An account mode change is already in progress.");
const QString AccountPersonaController::personaUnavailableMessage =
    QStringLiteral("That account mode is not available for this account.");
const QString AccountPersonaController::rotationInvalidMessage =
    QStringLiteral("The account mode change could not be verified. Sign in again.");
const QString AccountPersonaController::temporarilyUnavailableMessage =
    QStringLiteral("Account mode is temporarily unavailable.");

AccountPersonaController::AccountPersonaController(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // A missing piece would only show in the middle of a switch, after data
    // was already deleted.
    if (!m_deps.auth || !m_deps.boundary || !m_deps.readAuthState || !m_deps.notifier
        || !m_deps.hasActiveClinicalWork || !m_deps.resetPersonaScopedState
        || !m_deps.ensureSessionInitialized || !m_deps.returnToSignIn)
        throw std::invalid_argument("the persona controller needs every one of its dependencies");
}

QCoro::Task<AccountPersonaState> AccountPersonaController::switchTo(AccountPersona target)
{
    const AuthState before = m_deps.readAuthState();
    if (!before.isAuthenticated() || !before.personaState())
        throw AccountPersonaApiException(sessionRequiredMessage, 401, kSessionRequiredCode, true);
    if (before.isPersonaSwitching())
        throw AccountPersonaSwitchBlockedException(switchInProgressMessage);
    const AccountPersonaState current = *before.personaState();
    if (target == current.activePersona)
        co_return current;
    if (!current.availablePersonas.contains(target))
        throw AccountPersonaSwitchBlockedException(personaUnavailableMessage);
    // Its provider may drop it while the server is asked; the sign-out a
    // failure owes must still happen.
    const std::shared_ptr<AccountPersonaController> self = weak_from_this().lock();
    m_deps.notifier->beginPersonaSwitch();
    const AccountPersonaState next = co_await switchUnderFailureRule(before, target);
    co_return next;
}

QCoro::Task<AccountPersonaState> AccountPersonaController::switchUnderFailureRule(AuthState before,
                                                                                  AccountPersona target)
{
    const AccountPersonaState previous = *before.personaState();
    bool serverSwitched = false;
    std::optional<AccountPersonaState> switched;
    std::exception_ptr failure;
    try {
        const bool workActive = m_deps.hasActiveClinicalWork();
        co_await m_deps.boundary->assertCanSwitch(previous.activePersona, workActive);
        // The check above waited on the stores; a capture started meanwhile
        // would lose its recording to the clearing. Asked again in the same
        // turn as the deletions start, nothing can slip in between.
        if (DefaultAccountPersonaClientBoundary::guardsClinicalWork(previous.activePersona)
            && m_deps.hasActiveClinicalWork())
            throw AccountPersonaSwitchBlockedException(
                DefaultAccountPersonaClientBoundary::activeClinicalWorkMessage);
        co_await m_deps.boundary->clearPersistentClinicalState();
        const AccountPersonaState next = co_await m_deps.auth->switchAccountPersona(target);
        serverSwitched = true;
        if (!isVerifiedRotation(previous, next, target))
            throw AccountPersonaApiException(rotationInvalidMessage, 401, kRotationInvalidCode, true);
        m_deps.notifier->completePersonaSwitch(next);
        resetPersonaScopedState();
        co_await m_deps.ensureSessionInitialized();
        switched = next;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        const AccountPersonaState result = *switched;
        co_return result;
    }
    // Once the server moved the session, or it asks for a new sign-in, no
    // local state can be trusted to match it any more.
    if (serverSwitched || needsSignInAgain(failure)) {
        co_await failClosed(signOutReason(failure));
        std::rethrow_exception(failure);
    }
    m_deps.notifier->failPersonaSwitch(switchErrorText(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<> AccountPersonaController::failClosed(QString reason)
{
    try {
        co_await m_deps.auth->logout(false);
    } catch (...) {
        // Memory is cleared whatever the server and the store said; a
        // sign-out left pending is finished by the next sign-in.
    }
    try {
        resetPersonaScopedState();
    } catch (...) {
        // The sign-out below must happen regardless.
        reportUnhandledError(std::current_exception());
    }
    m_deps.notifier->logout();
    m_deps.returnToSignIn(reason);
}

bool AccountPersonaController::isVerifiedRotation(const AccountPersonaState &previous,
                                                  const AccountPersonaState &next, AccountPersona target)
{
    return next.activePersona == target && qint64(next.personaVersion) == qint64(previous.personaVersion) + 1
           && next.npSessionId != previous.npSessionId && next.changed && next.cacheResetRequired;
}

void AccountPersonaController::resetPersonaScopedState() const
{
    m_deps.resetPersonaScopedState();
}

void resetPersonaScopedProviders(ProviderContainer &container)
{
    container.read(patientStateProvider)->reset();
    container.read(noteStateProvider)->reset();
    container.read(audioStateProvider)->reset();
    container.read(verificationStateProvider)->reset();
    container.invalidate(userProfileProvider);
    container.invalidate(availableRolesProvider);
    container.read(personaSwitchCleanUpProvider)->resetAll();
    container.invalidate(featureFlagsProvider);
}

const Provider<AccountPersonaClientBoundary> accountPersonaClientBoundaryProvider([](Ref &ref) {
    return std::make_shared<DefaultAccountPersonaClientBoundary>(ref.read(personaSwitchCleanUpProvider));
});

const Provider<AccountPersonaController> accountPersonaControllerProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    const std::shared_ptr<AuthStateNotifier> notifier = ref.read(authStateProvider);
    const std::shared_ptr<SessionEvents> events = ref.read(sessionEventsProvider);
    return std::make_shared<AccountPersonaController>(AccountPersonaController::Dependencies{
        .auth = ref.watch(cognitoAuthServiceProvider),
        .boundary = ref.watch(accountPersonaClientBoundaryProvider),
        .readAuthState = [notifier] { return notifier->state(); },
        .notifier = notifier,
        .hasActiveClinicalWork = [] { return ClinicalWorkActivityRegistry::hasActiveWork(); },
        .resetPersonaScopedState = [container] { resetPersonaScopedProviders(*container); },
        .ensureSessionInitialized = [container] { return ensureSessionInitialized(container); },
        // The shell's session observer puts the sign-in screen in place of
        // every route; nothing here drives the navigator itself.
        .returnToSignIn = [events](const QString &reason) { events->endSession(false, reason); },
    });
});

} // namespace np
