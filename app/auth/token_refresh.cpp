// Refreshes of the signed-in session: its tokens, its user document and its
// account persona state, each committed in the chain only while the identity
// it began for is still the current one.

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_internal.h"
#include "app/identity/account_persona_display.h"
#include "foundation/spawn.h"

#include <utility>

namespace np::detail {

// Three coroutines share one pattern: record the mutation epoch and identity binding before the
// first wait, read credentials from the store, make the network request outside the mutation
// chain, then hand a commit step to withSerializedAuthMutation. The commit step tests the same
// epoch and binding again, because a sign-out or another sign-in may have run while it waited.
// They differ in how they report trouble: the user refresh turns every failure into an empty
// result, the persona refresh throws, and the token refresh throws only when it claims a refused
// refresh token, which also clears the identity and starts a local sign-out.
const QString kPersonaRefreshSupersededCode = QStringLiteral("account_persona_refresh_superseded");

namespace {

const QString kPersonaRefreshSupersededMessage =
    QStringLiteral("A newer authentication flow superseded this request.");
const QString kInvalidGrant = QStringLiteral("invalid_grant");

// Only the first refresh refused for an identity claims: it moves the epoch,
// which every later one then sees. Synchronous, so nothing interleaves.
bool claimRefreshRejection(State &state, const std::optional<QString> &sessionId,
                           const AuthIdentityBinding &binding, qint64 epoch)
{
    CognitoAuthCore &core = *state.core;
    IdentityRegistry &identity = state.identity();
    // Two refreshes begun at epoch 7 may both be refused. The first moves the epoch off 7, so the
    // second, still holding 7, stops here and its caller gets an empty result instead of a second
    // rejection.
    if (epoch != core.authMutationEpoch() || core.logoutsInFlight() != 0)
        return false;
    if (identity.isIdentityTransitionActive())
        return false;
    if (!identity.isCurrentIdentity(binding))
        return false;
    const std::optional<QString> bound = identity.sessionId();
    // The sessions are compared only when both are known; a blank one on either side does not
    // block the claim, since the binding has already matched.
    if (!isBlank(bound) && !isBlank(sessionId) && bound->trimmed() != sessionId->trimmed())
        return false;
    core.advanceAuthMutationEpoch();
    // Stays in force until endLogout in finishRefreshRejectionCleanup, so the claim must be
    // followed by startRefreshRejectionCleanup.
    core.beginLogout();
    identity.clearAuth();
    core.clearPendingSignIn();
    return true;
}

// Runs inside the mutation chain after a successful claim. The marker is set before the store is
// cleared and removed last, so an interruption in between leaves the sign-out pending. It is
// marked with false because this path opens no hosted page.
QCoro::Task<void> finishRefreshRejectionCleanup(StatePtr state)
{
    try {
        state->logoutPending.mark(false);
        co_await state->storage->clearAll();
        state->identity().clearAuth();
        state->core->clearPendingSignIn();
        state->logoutPending.clear();
    } catch (...) {
        // The marker stays set; the next sign-in attempt finishes the sign-out.
    }
    // Placed after the handler so that it balances beginLogout whether the clearing succeeded or
    // threw.
    state->core->endLogout();
}

void startRefreshRejectionCleanup(StatePtr state)
{
    // The caller does not wait for this task. Both lambdas hold their own copy of the state
    // pointer, and the coroutine takes it by value, so its frame keeps the state alive across its
    // waits.
    spawn([state] {
        auto cleanup = [state] { return finishRefreshRejectionCleanup(state); };
        return withSerializedAuthMutation(*state, std::move(cleanup));
    });
}

QCoro::Task<std::optional<TokenResponse>> commitRefresh(StatePtr state, qint64 epoch,
                                                        AuthIdentityBinding binding, TokenResponse response,
                                                        std::optional<QString> refreshToken,
                                                        std::optional<QString> sessionId)
{
    if (!refreshMayCommit(*state, epoch, binding))
        co_return std::nullopt;
    // No wait separates this capture from the check above, so it describes the very identity that
    // was just approved. The later checks during persisting compare against this binding, not the
    // one from when the refresh began.
    const AuthIdentityBinding commitBinding = state->identity().captureIdentityBinding();
    const CommitCheck mayContinue = [state, epoch, commitBinding] {
        return refreshCommitMayContinue(*state, epoch, commitBinding);
    };
    // A false result means the commit did not go through, and the new tokens are then withheld
    // from the caller.
    if (co_await persistTokenResponse(state, response, mayContinue, refreshToken, sessionId))
        co_return response;
    co_return std::nullopt;
}

QCoro::Task<std::optional<nlohmann::ordered_json>>
commitUserInfo(StatePtr state, qint64 epoch, AuthIdentityBinding binding, QString accessToken,
               std::optional<QString> sessionId, std::optional<nlohmann::ordered_json> user)
{
    const auto current = [&] { return refreshMayCommit(*state, epoch, binding); };
    const auto storage = state->storage;
    if (!current())
        co_return std::nullopt;
    const std::optional<QString> storedAccess = co_await storage->getAccessToken();
    const std::optional<QString> storedSession = co_await storage->getSessionId();
    if (!current())
        co_return std::nullopt;
    // The document belongs to the exact token and session it was fetched with. Both must still be
    // stored; two absent session ids count as equal.
    if (storedAccess != accessToken || storedSession != sessionId)
        co_return std::nullopt;
    co_await storage->storeUserInfo(user);
    if (current())
        co_return user;
    // Superseded while writing: take the document back unless the session
    // it belonged to has already been replaced.
    const std::optional<QString> accessNow = co_await storage->getAccessToken();
    const std::optional<QString> sessionNow = co_await storage->getSessionId();
    if (accessNow == accessToken && sessionNow == sessionId) {
        const std::optional<nlohmann::ordered_json> none;
        co_await storage->storeUserInfo(none);
    }
    co_return std::nullopt;
}

QCoro::Task<AccountPersonaState> commitPersonaRefresh(StatePtr state, qint64 epoch,
                                                      AuthIdentityBinding binding,
                                                      std::optional<QString> sessionId,
                                                      AccountPersonaState fetched)
{
    const auto requireCurrent = [&] {
        if (!refreshMayCommit(*state, epoch, binding))
            throw personaRefreshSuperseded();
    };
    const auto storage = state->storage;
    requireCurrent();
    const std::optional<QString> storedAccess = co_await storage->getAccessToken();
    const std::optional<QString> storedSession = co_await storage->getSessionId();
    requireCurrent();
    // Unlike commitUserInfo, this asks only that some access token is stored, not that it equals
    // the one used for the fetch. A token renewed under the same session therefore does not
    // discard the fetched state.
    if (isBlank(storedAccess) || storedSession != sessionId)
        throw personaRefreshSuperseded();
    co_await storage->storeAccountPersonaState(fetched);
    requireCurrent();
    // The binding in memory follows the store write, so a failed write leaves the old binding in
    // place.
    state->identity().setSessionBinding(AccountPersonaDisplay::wireText(fetched.activePersona),
                                        fetched.personaVersion, fetched.npSessionId);
    co_return fetched;
}

} // namespace

AccountPersonaApiException personaRefreshSuperseded()
{
    return AccountPersonaApiException(kPersonaRefreshSupersededMessage, 409, kPersonaRefreshSupersededCode,
                                      false);
}

QCoro::Task<std::optional<TokenResponse>> refreshSession(StatePtr state)
{
    const qint64 epoch = state->core->authMutationEpoch();
    const AuthIdentityBinding binding = state->identity().captureIdentityBinding();
    if (!refreshMayCommit(*state, epoch, binding))
        co_return std::nullopt;

    // Declared outside the try block because the rejection claim below needs it after the handlers
    // have run.
    std::optional<QString> sessionIdRead;
    bool refused = false;
    try {
        const auto storage = state->storage;
        const std::optional<QString> refreshToken = co_await storage->getRefreshToken();
        const std::optional<QString> sessionId = co_await storage->getSessionId();
        if (!refreshMayCommit(*state, epoch, binding))
            co_return std::nullopt;
        // Having no refresh token is not a rejection: the result is empty and the identity stays.
        if (isEmptyText(refreshToken))
            co_return std::nullopt;
        sessionIdRead = sessionId;
        const auto client = resolveHttpClient(*state);
        TokenResponse response = co_await client->refreshTokens(*refreshToken, sessionId);
        // The lambda is not a coroutine itself; it copies its captures into the by-value
        // parameters of commitRefresh, whose frame then owns them across its waits.
        auto commit = [state, epoch, binding, response = std::move(response), refreshToken, sessionId] {
            return commitRefresh(state, epoch, binding, response, refreshToken, sessionId);
        };
        co_return co_await withSerializedAuthMutation(*state, std::move(commit));
    } catch (const AuthHttpException &failure) {
        // A token endpoint refuses a refresh token that no longer works with
        // "invalid_grant", whatever status its proxy gives that.
        refused = failure.statusCode() == 401 || failure.statusCode() == 403
                  || failure.errorCode() == kInvalidGrant;
    } catch (...) {
        // Unreachable, refused otherwise or unreadable: the session manager decides.
    }
    // The claim has side effects, so it is tried only after a refusal. A 400 carrying
    // invalid_grant gets here as refused; a 503 without that code does not and ends in the empty
    // result below.
    if (refused && claimRefreshRejection(*state, sessionIdRead, binding, epoch)) {
        startRefreshRejectionCleanup(state);
        throw AuthRefreshRejectedException();
    }
    co_return std::nullopt;
}

// An empty result covers a missing token, a superseded refresh and any exception alike, so callers
// cannot tell these apart.
QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUser(StatePtr state)
{
    const qint64 epoch = state->core->authMutationEpoch();
    const AuthIdentityBinding binding = state->identity().captureIdentityBinding();
    const auto current = [&] { return refreshMayCommit(*state, epoch, binding); };
    try {
        if (!current())
            co_return std::nullopt;
        const auto storage = state->storage;
        const std::optional<QString> accessToken = co_await storage->getAccessToken();
        if (isEmptyText(accessToken))
            co_return std::nullopt;
        const std::optional<QString> sessionId = co_await storage->getSessionId();
        if (!current())
            co_return std::nullopt;
        const auto client = resolveHttpClient(*state);
        if (!current())
            co_return std::nullopt;
        std::optional<nlohmann::ordered_json> user = co_await client->refreshUserInfo(*accessToken);
        if (!current())
            co_return std::nullopt;
        // Carries the token and session used for the request, so that commitUserInfo can compare
        // them with what is stored when its turn comes.
        auto commit = [state, epoch, binding, accessToken = *accessToken, sessionId, user = std::move(user)] {
            return commitUserInfo(state, epoch, binding, accessToken, sessionId, user);
        };
        co_return co_await withSerializedAuthMutation(*state, std::move(commit));
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<AccountPersonaState> refreshPersona(StatePtr state)
{
    const qint64 epoch = state->core->authMutationEpoch();
    const AuthIdentityBinding binding = state->identity().captureIdentityBinding();
    const auto requireCurrent = [&] {
        if (!refreshMayCommit(*state, epoch, binding))
            throw personaRefreshSuperseded();
    };
    requireCurrent();
    const auto storage = state->storage;
    const std::optional<QString> accessToken = co_await storage->getAccessToken();
    const std::optional<QString> sessionId = co_await storage->getSessionId();
    requireCurrent();
    if (isBlank(accessToken) || isBlank(sessionId))
        throw sessionRequired();
    const auto client = resolveHttpClient(*state);
    requireCurrent();
    std::optional<AccountPersonaState> fetched;
    std::exception_ptr failure;
    try {
        fetched = co_await client->getCurrentPersonaState(*accessToken);
    } catch (...) {
        // Kept rather than rethrown at once, so that currency is judged first. If the server
        // answers 401 because a sign-out overtook the request, the caller sees the 409 superseded
        // error, not the 401.
        failure = std::current_exception();
    }
    if (failure) {
        requireCurrent(); // a superseded refresh reports as superseded
        std::rethrow_exception(failure);
    }
    requireCurrent();
    // Dereferencing is valid here: the try block either filled the value or set failure, which has
    // already been rethrown.
    auto commit = [state, epoch, binding, sessionId, fetched = *fetched] {
        return commitPersonaRefresh(state, epoch, binding, sessionId, fetched);
    };
    co_return co_await withSerializedAuthMutation(*state, std::move(commit));
}

} // namespace np::detail
