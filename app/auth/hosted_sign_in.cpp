// Hosted sign-in: registering a sign-in session and opening its page,
// reading its status, exchanging a code, committing a session completed
// elsewhere and abandoning one that never completed.

#include "app/auth/auth_exceptions.h"
#include "app/auth/auth_url_launcher.h"
#include "app/auth/cognito_auth_internal.h"
#include "app/auth/pkce_util.h"
#include "foundation/debug_print.h"

#include <utility>

namespace np::detail {

namespace {

// Texts of the flows. Kept out here: QStringLiteral does not compile inside a
// coroutine body.
const QString kDefaultScopes[] = {QStringLiteral("openid"), QStringLiteral("email"),
                                  QStringLiteral("profile")};
const QString kOfflineAccessScope = QStringLiteral("offline_access");

const QString kSessionMismatch = QStringLiteral("Authentication session mismatch");
const QString kMissingPollSecret = QStringLiteral("Missing polling secret for authentication session");
const QString kSessionFailed = QStringLiteral("Authentication session failed");
const QString kExchangeFailedPrefix = QStringLiteral("Failed to exchange code for tokens: ");
const QString kSignOutMustFinish =
    QStringLiteral("Sign-out must finish before a new session can be accepted");
const QString kSignOutSupersededExchange = QStringLiteral("Sign-out superseded the token exchange");
const QString kMissingState = QStringLiteral("Missing authentication state. Please restart sign-in.");
const QString kMissingActiveSession =
    QStringLiteral("Missing active authentication session. Please restart sign-in.");
const QString kStateMismatch = QStringLiteral("Authentication state mismatch. Please restart sign-in.");
const QString kVerifierMissing =
    QStringLiteral("Code verifier not found in storage. Please restart the authorization flow.");

const QString kLogSignInLaunchFailed = QStringLiteral("[AUTH] Hosted sign-in could not be started");
const QString kLogPendingSignOutFirst =
    QStringLiteral("[AUTH] A sign-out is still pending; finishing it before sign-in");

// Joins the scopes with spaces, keeping the order of first appearance and dropping repeats. For
// example, openid, email, openid with offline access on gives "openid email offline_access"; an
// empty list with it on gives "openid email profile offline_access".
QString buildScopeValue(const AuthRuntimeConfig &config)
{
    QStringList requested = config.scopes;
    if (requested.isEmpty())
        requested = QStringList(std::begin(kDefaultScopes), std::end(kDefaultScopes));
    QStringList scopes;
    // std::as_const keeps the range loop from detaching the Qt list, which would copy it if it is
    // shared.
    for (const QString &scope : std::as_const(requested)) {
        if (!scopes.contains(scope))
            scopes << scope;
    }
    if (config.offlineAccessDefault && !scopes.contains(kOfflineAccessScope))
        scopes << kOfflineAccessScope;
    return scopes.join(QLatin1Char(' '));
}

// Carries only the S256 challenge, never the verifier it was derived from. The state is the one
// the backend issued at registration, which resolveCodeVerifier later compares with the returned
// one.
QUrl buildAuthorizationUrl(const AuthRuntimeConfig &config, const QString &redirectUri,
                           const std::optional<QString> &screenHint, const QString &challenge,
                           const QString &state)
{
    QList<std::pair<QString, QString>> parameters{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), config.clientId},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("scope"), buildScopeValue(config)},
    };
    // A hint of nothing but spaces is left out altogether, and " signup " is sent as "signup".
    if (screenHint && !screenHint->trimmed().isEmpty())
        parameters.append({QStringLiteral("screen_hint"), screenHint->trimmed()});
    parameters.append({QStringLiteral("code_challenge"), challenge});
    parameters.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
    parameters.append({QStringLiteral("state"), state});
    return withQuery(config.authorizationEndpoint, parameters);
}

QUrl buildPasskeyUrl(const AuthRuntimeConfig &config)
{
    QString base = config.domainUrl;
    // Removes all trailing slashes, not just one, so that the path appended below is joined by
    // exactly one slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return withQuery(base + QStringLiteral("/passkeys/add"),
                     {{QStringLiteral("client_id"), config.clientId},
                      {QStringLiteral("redirect_uri"), config.successUri}});
}

// The code grant requires the exchange to name the same redirect address as the authorisation
// request, so this takes successUri just as launchHostedFlow does. It may have to fetch the
// settings, and lets that failure through.
QCoro::Task<QString> getRedirectUri(StatePtr state)
{
    const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
    co_return config.successUri;
}

// Checks the state before touching storage. The verifier is stored without its state, so the match
// with the pending session is what ties it to this sign-in. Only the incoming text is trimmed; the
// pending state is compared as it stands.
QCoro::Task<QString> resolveCodeVerifier(StatePtr state, QString stateText)
{
    const QString trimmed = stateText.trimmed();
    if (trimmed.isEmpty())
        throw AuthFlowException(kMissingState);
    const std::optional<QString> pending = state->core->pendingAuthState();
    if (isEmptyText(pending))
        throw AuthFlowException(kMissingActiveSession);
    if (*pending != trimmed)
        throw AuthFlowException(kStateMismatch);
    const std::optional<QString> verifier = co_await state->storage->getCodeVerifier();
    if (isEmptyText(verifier))
        throw AuthFlowException(kVerifierMissing);
    co_return *verifier;
}

// Runs as a job in the mutation chain and checks the epoch again first, because a sign-out may
// have begun while the job waited. If the exchange started at epoch 4 and a sign-out has moved it
// to 5, this throws before anything is written.
QCoro::Task<TokenResponse> commitExchange(StatePtr state, qint64 epoch, TokenResponse response)
{
    if (!authMayCommit(*state, epoch))
        throw AuthFlowException(kSignOutSupersededExchange);
    const CommitCheck mayCommit = [state, epoch] { return authMayCommit(*state, epoch); };
    // A new sign-in must not take over the refresh token or session id of an earlier one, so no
    // fallback is offered for either.
    const std::optional<QString> noFallback;
    const bool persisted = co_await persistTokenResponse(state, response, mayCommit, noFallback, noFallback);
    // Each await gives a sign-out the chance to start, hence one check after persisting and
    // another after the verifier is cleared. A false from persistTokenResponse takes the same way
    // out as a failed check.
    if (persisted && mayCommit()) {
        co_await state->storage->clearCodeVerifier();
        if (mayCommit())
            co_return response;
    }
    // A sign-out overtook the commit: whatever reached memory goes at once,
    // and its mutation, queued behind this one, clears the store.
    state->identity().clearAuth();
    throw AuthFlowException(kSignOutSupersededExchange);
}

// Does the slow network work outside the chain and queues only the commit, so a hanging request
// does not hold up a sign-out. The epoch is read before the first await; read later, it could
// already include the sign-out it is meant to detect.
QCoro::Task<TokenResponse> exchangeCode(StatePtr state, QString code, QString stateText)
{
    const qint64 epoch = state->core->authMutationEpoch();
    if (!authMayCommit(*state, epoch))
        throw AuthFlowException(kSignOutMustFinish);
    const QString redirectUri = co_await getRedirectUri(state);
    const QString verifier = co_await resolveCodeVerifier(state, stateText);
    const auto client = resolveHttpClient(*state);
    TokenResponse response = co_await client->exchangeCodeForTokens(code, verifier, redirectUri, stateText);
    // The job runs when its turn comes, so it owns copies of all it needs. commitExchange takes
    // its arguments by value, so its coroutine does not depend on the lambda staying alive.
    auto commit = [state, epoch, response = std::move(response)] {
        return commitExchange(state, epoch, response);
    };
    co_return co_await withSerializedAuthMutation(*state, std::move(commit));
}

// Writes the store first and memory last, with a check after every await. Returning false partway
// leaves what has been stored in place; memory is set only once all storage steps have passed.
QCoro::Task<bool> commitSession(StatePtr state, qint64 epoch, StoredTokens session)
{
    // Capturing `state` by reference works because it is a parameter kept in this coroutine's
    // frame and the lambda never leaves the function.
    const auto mayCommit = [&state, epoch] { return authMayCommit(*state, epoch); };
    const auto storage = state->storage;
    if (!mayCommit())
        co_return false;
    // storeTokens consumes its argument, while the tokens are needed again below to fill the
    // identity in memory.
    StoredTokens stored = session;
    co_await storage->storeTokens(std::move(stored));
    if (!mayCommit())
        co_return false;
    co_await storage->clearCodeVerifier();
    if (!mayCommit())
        co_return false;
    // A session that brings no refresh token takes the one the store returns after the write, so
    // that memory agrees with the store.
    std::optional<QString> refreshToken = session.refreshToken;
    if (!refreshToken)
        refreshToken = co_await storage->getRefreshToken();
    if (!mayCommit())
        co_return false;
    IdentityRegistry &identity = state->identity();
    identity.setTokens(session.accessToken, session.idToken, refreshToken);
    // Only the session id is new; persona and persona version are carried over from the current
    // identity.
    identity.setSessionBinding(identity.persona(), identity.personaVersion(), session.sessionId);
    // Catches a sign-out that began while the setters ran; the tokens just put in memory are then
    // withdrawn.
    if (!mayCommit()) {
        identity.clearAuth();
        co_return false;
    }
    // Reached only after a full commit, so the early returns above do not end the pending sign-in.
    state->core->finishPendingSignIn();
    co_return true;
}

// Decides whether anyone is signed in from memory and store together; a refresh token alone
// already counts as a session. The verifier is cleared only when all of them are empty. A failed
// read escapes to abandonSignIn, which turns it into false.
QCoro::Task<bool> abandonJob(StatePtr state)
{
    const auto storage = state->storage;
    const std::optional<QString> accessToken = co_await storage->getAccessToken();
    const std::optional<QString> refreshToken = co_await storage->getRefreshToken();
    if (state->identity().isAuthenticated() || !isEmptyText(accessToken) || !isEmptyText(refreshToken))
        co_return false;
    co_await storage->clearCodeVerifier();
    co_return true;
}

} // namespace

// Keeps all steps inside one try, so that any exception ends in the same cleanup below: the
// pending session is cleared and Failed returned. The returns inside the try skip that cleanup,
// which is how a session whose page did not open stays pending.
QCoro::Task<HostedSignInLaunch> launchHostedFlow(StatePtr state, std::optional<QString> screenHint)
{
    HostedSignInLaunch launch;
    try {
        // A sign-out still running (the launch's, or one the user just
        // asked for) finishes first: this sign-in then starts on a cleared
        // store, instead of meeting its marker and only finishing it.
        co_await state->core->signOutsSettled();
        const std::optional<LogoutPendingState> pendingSignOut = state->logoutPending.read();
        if (pendingSignOut) {
            // This attempt only finishes the earlier sign-out; the user then
            // starts sign-in again.
            debugPrint(kLogPendingSignOutFirst);
            // Repeats the hosted-page choice saved with the marker, so a page owed by the earlier
            // sign-out is not forgotten. If that page could not even be prepared, the launch
            // reports Failed, with no settingsFailure set.
            const SignOutOutcome signOut = co_await runLogout(state, pendingSignOut->logoutHostedUi);
            launch.outcome = signOut.hostedPageStillOwed
                                 ? HostedSignInLaunch::Outcome::Failed
                                 : HostedSignInLaunch::Outcome::FinishedPendingSignOut;
            launch.hostedSignOutOwed = signOut.hostedPageOwed;
            launch.hostedSignOutOpened = signOut.hostedPageOpened;
            co_return launch;
        }
        // A new sign-in leaves any earlier sign-out page behind.
        state->core->clearUnopenedSignOutAddress();
        AuthRuntimeConfig config;
        // Records the cause for settings failures alone, then rethrows to the outer handler so
        // that the cleanup stays in one place.
        try {
            config = co_await resolveRuntimeConfig(state);
        } catch (...) {
            launch.settingsFailure = std::current_exception();
            throw;
        }
        const QString verifier = PkceUtil::generateCodeVerifier();
        const QString challenge = PkceUtil::generateCodeChallenge(verifier);
        // Stored before the page can open, because a returning code is useless unless
        // resolveCodeVerifier finds this verifier.
        co_await state->storage->storeCodeVerifier(verifier);
        const QString redirectUri = config.successUri;
        const auto client = resolveHttpClient(*state);
        const AuthSessionRegistration registration =
            co_await client->registerAuthSession(verifier, redirectUri);
        // Set before the browser is started, so that a quick return or a first poll already finds
        // the matching state and poll secret.
        state->core->setPendingSignIn(registration.state, registration.pollSecret);
        const QUrl url =
            buildAuthorizationUrl(config, redirectUri, screenHint, challenge, registration.state);
        if (state->core->urlLauncher().launchWithFallback(url)) {
            launch.outcome = HostedSignInLaunch::Outcome::Opened;
            co_return launch;
        }
        // The session stays registered: the user can open the address by
        // hand and the screen waits for it as for an opened page. The
        // address carries no secret (the verifier and poll secret stay here).
        debugPrint(kLogSignInLaunchFailed);
        launch.outcome = HostedSignInLaunch::Outcome::AddressNotOpened;
        launch.address = url;
        co_return launch;
    } catch (...) {
        debugPrint(kLogSignInLaunchFailed);
    }
    // The stored verifier stays; the server-side registration lapses by itself.
    state->core->clearPendingSignIn();
    launch.outcome = HostedSignInLaunch::Outcome::Failed;
    co_return launch;
}

QCoro::Task<QUrl> passkeyAddUrl(StatePtr state)
{
    const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
    co_return buildPasskeyUrl(config);
}

// Has three results: tokens when the session is ready, none to keep polling, and an exception when
// polling cannot succeed. With no pending state the first comparison is skipped, but a poll secret
// is still demanded before any request goes out.
QCoro::Task<std::optional<TokenResponse>> sessionStatus(StatePtr state, QString stateText)
{
    const QString trimmed = stateText.trimmed();
    const CognitoAuthCore &core = *state->core;
    if (core.pendingAuthState() && *core.pendingAuthState() != trimmed)
        throw AuthFlowException(kSessionMismatch);
    // No session has an empty state; asking for one would only reach another path.
    if (trimmed.isEmpty())
        throw AuthFlowException(kSessionMismatch);
    if (isEmptyText(core.pendingPollSecret()))
        throw AuthFlowException(kMissingPollSecret);
    // Copied before the await, as the pending session may be cleared or replaced while the request
    // runs.
    const QString secret = *core.pendingPollSecret();

    const auto client = resolveHttpClient(*state);
    const std::optional<AuthSessionStatus> status = co_await client->fetchSessionStatus(trimmed, secret);
    if (!status)
        co_return std::nullopt;
    // A refusal raises its own exception type with the server's message, or with the general text
    // when that message is blank.
    if (status->isError())
        throw AuthSessionRejectedException(isBlank(status->message) ? kSessionFailed : *status->message);
    // A ready status without tokens falls through to none, so the caller treats it like a session
    // still pending.
    if (status->isReady() && status->tokens)
        co_return *status->tokens;
    co_return std::nullopt;
}

// Turns every failure of exchangeCode, whether a state mismatch, a network error or an overtaking
// sign-out, into one AuthFlowException whose text is the fixed prefix followed by errorText's
// wording. The original exception type is lost to callers.
QCoro::Task<TokenResponse> exchangeCodeWrapped(StatePtr state, QString code, QString stateText)
{
    std::exception_ptr failure;
    try {
        co_return co_await exchangeCode(std::move(state), std::move(code), std::move(stateText));
    } catch (...) {
        failure = std::current_exception();
    }
    throw AuthFlowException(kExchangeFailedPrefix + errorText(failure));
}

QCoro::Task<bool> storeSession(StatePtr state, StoredTokens session)
{
    // Read here and not in the queued job: if a sign-out moves the epoch from 4 to 5 while the job
    // waits, commitSession still compares with 4 and refuses. Reading it inside the job would
    // accept the 5.
    const qint64 epoch = state->core->authMutationEpoch();
    if (!authMayCommit(*state, epoch))
        co_return false;
    try {
        auto commit = [state, epoch, session = std::move(session)] {
            return commitSession(state, epoch, session);
        };
        co_return co_await withSerializedAuthMutation(*state, std::move(commit));
    } catch (...) {
        // Whatever was written stays for the next sign-out to clear.
    }
    co_return false;
}

// Advances the epoch and clears the pending session at once, before queuing. A commit already in
// the chain then stops at its next check, and abandonJob runs after it. If that commit had already
// stored tokens, abandonJob finds them and answers false, which tells the caller that a session
// still has to be signed out.
QCoro::Task<bool> abandonSignIn(StatePtr state)
{
    // Nothing begun before this may commit any more.
    state->core->advanceAuthMutationEpoch();
    state->core->clearPendingSignIn();
    try {
        auto job = [state] { return abandonJob(state); };
        co_return co_await withSerializedAuthMutation(*state, std::move(job));
    } catch (...) {
        // A store we cannot read may hold a session: let the caller sign out.
    }
    co_return false;
}

// Treats a store that cannot be read as having no token, so callers get false instead of an
// exception.
QCoro::Task<bool> hasStoredAccessToken(StatePtr state)
{
    try {
        const std::optional<QString> accessToken = co_await state->storage->getAccessToken();
        co_return !isEmptyText(accessToken);
    } catch (...) {
    }
    co_return false;
}

} // namespace np::detail
