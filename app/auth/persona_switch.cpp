// The account-persona switch: the server moves the session to another
// persona and must visibly rotate it; whenever the outcome is in doubt the
// switch fails closed, with no local authentication left and the new session
// revoked where one may exist.

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_internal.h"
#include "app/identity/account_persona_display.h"

#include <utility>

namespace np::detail {

namespace {

const QString kPersonaNotAvailableMessage = QStringLiteral("The requested account mode is not available.");
const QString kPersonaInvalidCode = QStringLiteral("account_persona_invalid");
const QString kPersonaNotEligibleCode = QStringLiteral("account_persona_not_eligible");
const QString kSwitchSupersededRetryMessage =
    QStringLiteral("The account mode change was superseded. Please try again.");
const QString kSwitchSupersededSignInMessage =
    QStringLiteral("The account mode change was superseded. Sign in again before continuing.");
const QString kSwitchSupersededCode = QStringLiteral("account_persona_switch_superseded");
const QString kSessionMismatchMessage =
    QStringLiteral("The current account mode could not be verified. Sign in again.");
const QString kSessionMismatchCode = QStringLiteral("account_persona_session_mismatch");
const QString kSwitchUnverifiedMessage =
    QStringLiteral("The account mode change could not be verified. Sign in again.");
const QString kSwitchOutcomeUnknownCode = QStringLiteral("account_persona_switch_outcome_unknown");
const QString kResponseInvalidCode = QStringLiteral("account_persona_response_invalid");
const QString kRotationInvalidCode = QStringLiteral("account_persona_rotation_invalid");
const QString kPersistenceFailedMessage =
    QStringLiteral("Account mode changed, but secure storage failed. Sign in again.");
const QString kPersistenceFailedCode = QStringLiteral("account_persona_persistence_failed");

QCoro::Task<void> clearLocalAuthAfterUncertainPersonaSwitch(StatePtr state)
{
    bool cleared = true;
    try {
        co_await state->storage->clearAll();
    } catch (...) {
        cleared = false;
    }
    if (!cleared) {
        // A storage instance that failed once refuses everything after; a
        // fresh one still clears the store when the failure has passed.
        try {
            const auto fresh = state->core->createTokenStorage();
            co_await fresh->clearAll();
        } catch (...) {
            // The caller signs out next because reauthRequired is set.
        }
    }
    state->identity().clearAuth();
    state->core->clearPendingSignIn();
}

// Never returns normally. `knownRefreshToken` is the refresh token read when
// the switch began (inside the chain, so still the stored one): it revokes
// the new session when the store can no longer be read, as after a failed
// write, instead of leaving that session alive on the server.
QCoro::Task<void> failClosedAfterPersonaSwitch(StatePtr state, QString code,
                                               std::shared_ptr<AuthHttpClient> client, QString message,
                                               QString newSessionId, std::optional<QString> knownRefreshToken)
{
    std::optional<QString> refreshToken;
    bool readable = true;
    try {
        refreshToken = co_await state->storage->getRefreshToken();
    } catch (...) {
        readable = false;
    }
    if (!readable)
        refreshToken = knownRefreshToken;
    if (!isEmptyText(refreshToken)) {
        try {
            co_await client->revokeSession(*refreshToken, newSessionId);
        } catch (...) {
            // The local side is cleared regardless.
        }
    }
    co_await clearLocalAuthAfterUncertainPersonaSwitch(state);
    throw AccountPersonaApiException(message, 401, code, true);
}

QCoro::Task<AccountPersonaState> switchWithinTransition(StatePtr state, AccountPersona persona, qint64 epoch,
                                                        AuthIdentityBinding binding, qint64 transition)
{
    const auto requireTransition = [&] {
        if (!personaTransitionMayCommit(*state, epoch, binding, transition))
            throw AccountPersonaApiException(kSwitchSupersededRetryMessage, 409, kSwitchSupersededCode,
                                             false);
    };
    const auto transitionHolds = [&] {
        return personaTransitionMayCommit(*state, epoch, binding, transition);
    };

    requireTransition();
    const auto storage = state->storage;
    const std::optional<QString> accessToken = co_await storage->getAccessToken();
    const std::optional<AccountPersonaState> stored = co_await storage->getAccountPersonaState();
    const std::optional<QString> sessionId = co_await storage->getSessionId();
    requireTransition();
    std::optional<QString> refreshToken;
    try {
        refreshToken = co_await storage->getRefreshToken();
    } catch (...) {
        // Only a fallback for revoking a new session; its absence changes nothing else.
    }
    if (isBlank(accessToken) || isBlank(sessionId) || !stored)
        throw sessionRequired();
    if (stored->npSessionId != *sessionId) {
        co_await clearLocalAuthAfterUncertainPersonaSwitch(state);
        throw AccountPersonaApiException(kSessionMismatchMessage, 401, kSessionMismatchCode, true);
    }
    if (stored->activePersona == persona)
        co_return *stored;
    if (!stored->availablePersonas.contains(persona))
        throw AccountPersonaApiException(kPersonaNotAvailableMessage, 403, kPersonaNotEligibleCode, false);

    const auto client = resolveHttpClient(*state);
    std::optional<AccountPersonaState> switched;
    bool outcomeUnknown = false;
    try {
        switched = co_await client->switchPersona(*accessToken, *sessionId, persona);
    } catch (const AccountPersonaApiException &failure) {
        if (failure.code() != kResponseInvalidCode)
            throw; // the server refused with its own reason; nothing changed
        outcomeUnknown = true;
    } catch (...) {
        outcomeUnknown = true;
    }
    if (outcomeUnknown) {
        // The server may or may not have moved the session; we cannot tell
        // which one to revoke, so nothing local may stay.
        co_await clearLocalAuthAfterUncertainPersonaSwitch(state);
        throw AccountPersonaApiException(kSwitchUnverifiedMessage, 401, kSwitchOutcomeUnknownCode, true);
    }

    const AccountPersonaState next = *switched;
    if (!transitionHolds())
        co_await failClosedAfterPersonaSwitch(state, kSwitchSupersededCode, client,
                                              kSwitchSupersededSignInMessage, next.npSessionId, refreshToken);
    const bool rotated = next.activePersona == persona && next.personaVersion == stored->personaVersion + 1
                         && next.npSessionId != stored->npSessionId && next.changed
                         && next.cacheResetRequired;
    if (!rotated)
        co_await failClosedAfterPersonaSwitch(state, kRotationInvalidCode, client, kSwitchUnverifiedMessage,
                                              next.npSessionId, refreshToken);
    bool persisted = true;
    try {
        co_await storage->storeAccountPersonaState(next);
    } catch (...) {
        persisted = false;
    }
    if (!persisted)
        co_await failClosedAfterPersonaSwitch(state, kPersistenceFailedCode, client,
                                              kPersistenceFailedMessage, next.npSessionId, refreshToken);
    if (!transitionHolds())
        co_await failClosedAfterPersonaSwitch(state, kSwitchSupersededCode, client,
                                              kSwitchSupersededSignInMessage, next.npSessionId, refreshToken);
    state->identity().setSessionBinding(AccountPersonaDisplay::wireText(next.activePersona),
                                        next.personaVersion, next.npSessionId);
    co_return next;
}

// The identity transition opens only once the switch holds the chain, and
// closes before it lets go. A token refresh committing ahead of the switch
// thus lands whole: a transition opened meanwhile would stop it between
// storing the new tokens and taking them into memory, and every later token
// check would take that mismatch for a session that ended. A refresh
// committing after the switch sees the new session and drops its answer.
QCoro::Task<AccountPersonaState> switchHoldingTheChain(StatePtr state, AccountPersona persona, qint64 epoch,
                                                       AuthIdentityBinding requester)
{
    IdentityRegistry &identity = state->identity();
    // A sign-out, a sign-in or a persona refresh came first.
    if (!identity.isCurrentIdentity(requester))
        throw AccountPersonaApiException(kSwitchSupersededRetryMessage, 409, kSwitchSupersededCode, false);
    const qint64 transition = identity.beginIdentityTransition();
    const AuthIdentityBinding binding = identity.captureIdentityBinding();
    std::optional<AccountPersonaState> result;
    std::exception_ptr failure;
    try {
        result = co_await switchWithinTransition(state, persona, epoch, binding, transition);
    } catch (...) {
        failure = std::current_exception();
    }
    state->identity().endIdentityTransition(transition);
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

} // namespace

QCoro::Task<AccountPersonaState> switchPersona(StatePtr state, AccountPersona persona)
{
    if (persona == AccountPersona::pending)
        throw AccountPersonaApiException(kPersonaNotAvailableMessage, 400, kPersonaInvalidCode, false);
    const qint64 epoch = state->core->authMutationEpoch();
    const AuthIdentityBinding requester = state->identity().captureIdentityBinding();
    auto holdingTheChain = [state, persona, epoch, requester] {
        return switchHoldingTheChain(state, persona, epoch, requester);
    };
    co_return co_await withSerializedAuthMutation(*state, std::move(holdingTheChain));
}

} // namespace np::detail
