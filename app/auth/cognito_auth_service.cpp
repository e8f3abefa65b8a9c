#include "app/auth/cognito_auth_service.h"

#include "foundation/iso_instant.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/auth_http_client.h"
#include "app/auth/auth_runtime_config.h"
#include "app/auth/auth_url_launcher.h"
#include "app/auth/logout_pending_store.h"
#include "app/auth/pkce_util.h"
#include "app/auth/token_storage_policy_exception.h"
#include "app/net/app_config.h"
#include "app/net/app_platform.h"
#include "app/net/pinned_http_client.h"
#include "app/notes/export_service.h"
#include "app/identity/account_persona_display.h"
#include "app/identity/auth_service.h"
#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "foundation/serial_queue.h"
#include "foundation/spawn.h"
#include "platform/application_support_directory.h"
#include "platform/platform_services.h"

#include <QUrlQuery>

#include <chrono>
#include <coroutine>
#include <functional>
#include <utility>
#include <vector>

namespace np {

// Per instance. Operations hold it by shared_ptr, so they outlive the
// instance that started them.
struct CognitoAuthServiceState {
    // One fetch of the sign-in settings, shared by every resolution that
    // starts while it runs.
    struct ConfigFlight {
        bool settled = false;
        std::optional<AuthRuntimeConfig> config;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        void settle()
        {
            settled = true;
            const auto resumable = std::exchange(waiters, {});
            for (const auto waiter : resumable)
                waiter.resume();
        }
    };

    std::shared_ptr<SecureTokenStorage> storage = SecureTokenStorage::create();
    SharedPreferencesLogoutPendingStore logoutPending;
    std::shared_ptr<AuthHttpClient> client;
    std::optional<AuthRuntimeConfig> runtimeConfig;
    std::optional<std::chrono::milliseconds> fetchedAt; // Clock::current().elapsed()
    std::shared_ptr<ConfigFlight> configInFlight;
    // How the last launch of this object ended, for the screen that started it.
    std::optional<QUrl> unopenedLaunchUrl;
    bool launchFinishedPendingSignOut = false;
};

namespace {

using State = CognitoAuthServiceState;
using StatePtr = std::shared_ptr<State>;
using CommitCheck = std::function<bool()>;

constexpr std::chrono::milliseconds kRuntimeConfigMaxAge = std::chrono::seconds(300);

// Texts of the flows. Kept out here: QStringLiteral does not compile inside a
// coroutine body.
const QString kDefaultScopes[] = {QStringLiteral("openid"), QStringLiteral("email"),
                                  QStringLiteral("profile")};
const QString kOfflineAccessScope = QStringLiteral("offline_access");
const QString kSignupHint = QStringLiteral("signup");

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
const QString kHostedSignOutNotOpened = QStringLiteral("The hosted sign-out page could not be opened");
const QString kUnknownFailure = QStringLiteral("Unknown error");

const QString kPersonaRefreshSupersededMessage =
    QStringLiteral("A newer authentication flow superseded this request.");
const QString kPersonaRefreshSupersededCode = QStringLiteral("account_persona_refresh_superseded");
const QString kSessionRequiredMessage = QStringLiteral("A current application session is required.");
const QString kSessionRequiredCode = QStringLiteral("account_persona_session_required");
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

const QString kLogSignInLaunchFailed = QStringLiteral("[AUTH] Hosted sign-in could not be started");
const QString kLogPendingSignOutFirst =
    QStringLiteral("[AUTH] A sign-out is still pending; finishing it before sign-in");
const QString kLogSessionAlreadyGone =
    QStringLiteral("[AUTH] Sign-out: the server no longer knows the session (status %1)");
const QString kLogNoRevocationCredential =
    QStringLiteral("[AUTH] Sign-out: no refresh credential is bound to the session; clearing it locally");

// --- Process-wide state ------------------------------------------------------

struct ProcessState {
    std::optional<QString> pendingAuthState;
    std::optional<QString> pendingPollSecret;
    qint64 authMutationEpoch = 0;
    int logoutsInFlight = 0;
};

// Both live for the whole process and are never destroyed: a mutation still
// waiting at exit must not be torn down after the event loop is gone.
ProcessState &process()
{
    static auto *state = new ProcessState;
    return *state;
}

SerialQueue &authMutationChain()
{
    static auto *chain = new SerialQueue;
    return *chain;
}

// Runs after every mutation queued before it, whatever their outcome; its
// own failure reaches only its own caller.
template<TaskFactory Job>
std::invoke_result_t<Job &> withSerializedAuthMutation(Job job)
{
    return authMutationChain().enqueue(std::move(job));
}

void clearPendingSignIn()
{
    process().pendingAuthState.reset();
    process().pendingPollSecret.reset();
}

// Counts a sign-out for as long as it runs, whichever way it ends.
class LogoutInFlight {
public:
    LogoutInFlight() { ++process().logoutsInFlight; }
    ~LogoutInFlight() { --process().logoutsInFlight; }
    LogoutInFlight(const LogoutInFlight &) = delete;
    LogoutInFlight &operator=(const LogoutInFlight &) = delete;
};

// --- Small helpers -----------------------------------------------------------

bool isBlank(const std::optional<QString> &value)
{
    return !value || value->trimmed().isEmpty();
}

bool isEmptyText(const std::optional<QString> &value)
{
    return !value || value->isEmpty();
}

nlohmann::ordered_json textOrNull(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

// The text of a failure as the flows pass it on inside their own errors.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthFlowException &failure) {
        return failure.message();
    } catch (const AuthHttpException &failure) {
        return failure.message();
    } catch (const AuthSessionUnavailableException &failure) {
        return failure.message();
    } catch (const AuthSessionRejectedException &failure) {
        return failure.message();
    } catch (const AuthRuntimeConfigException &failure) {
        return failure.message();
    } catch (const AccountPersonaApiException &failure) {
        return failure.message();
    } catch (const TokenStoragePolicyException &failure) {
        return failure.toString();
    } catch (const FormatException &failure) {
        return failure.message();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return kUnknownFailure;
    }
}

// The address with its query replaced by these parameters, in this order.
// Values are percent-encoded whole, so no value can add a parameter.
QUrl withQuery(const QString &address, const QList<std::pair<QString, QString>> &parameters)
{
    QUrl url(address);
    QUrlQuery query;
    for (const auto &[key, value] : parameters)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

QString buildScopeValue(const AuthRuntimeConfig &config)
{
    QStringList requested = config.scopes;
    if (requested.isEmpty())
        requested = QStringList(std::begin(kDefaultScopes), std::end(kDefaultScopes));
    QStringList scopes;
    for (const QString &scope : std::as_const(requested)) {
        if (!scopes.contains(scope))
            scopes << scope;
    }
    if (config.offlineAccessDefault && !scopes.contains(kOfflineAccessScope))
        scopes << kOfflineAccessScope;
    return scopes.join(QLatin1Char(' '));
}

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
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return withQuery(base + QStringLiteral("/passkeys/add"),
                     {{QStringLiteral("client_id"), config.clientId},
                      {QStringLiteral("redirect_uri"), config.successUri}});
}

QUrl buildHostedSignOutUrl(const AuthRuntimeConfig &config)
{
    const QString returnTo =
        config.logoutRedirectUri.trimmed().isEmpty() ? config.successUri : config.logoutRedirectUri;
    return withQuery(config.logoutEndpoint, {{QStringLiteral("client_id"), config.clientId},
                                             {QStringLiteral("logout_uri"), returnTo}});
}

std::optional<QDateTime> parseIssueInstant(const std::optional<QString> &text)
{
    if (isBlank(text))
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

// A revocation refused with one of these means the server has no such
// session (already revoked, expired or never known): there is nothing left to
// end there, and refusing to finish the local sign-out would keep the device
// from ever signing in again.
bool sessionAlreadyGone(int status)
{
    return status == 400 || status == 401 || status == 403 || status == 404;
}

TokenPayload buildTokenPayload(const TokenResponse &response)
{
    TokenPayload payload = response.raw.is_object() ? response.raw : TokenPayload::object();
    const nlohmann::ordered_json expiresIn =
        response.expiresIn ? nlohmann::ordered_json(*response.expiresIn) : nlohmann::ordered_json(nullptr);
    const nlohmann::ordered_json accessToken = response.accessToken.toStdString();
    const nlohmann::ordered_json tokenType = response.tokenType.toStdString();
    payload["access_token"] = accessToken;
    payload["refresh_token"] = textOrNull(response.refreshToken);
    payload["id_token"] = textOrNull(response.idToken);
    payload["expires_in"] = expiresIn;
    payload["token_type"] = tokenType;
    payload["np_session_id"] = textOrNull(response.npSessionId);
    payload["session_issued_at"] = textOrNull(response.sessionIssuedAt);
    if (response.user)
        payload["user"] = *response.user;
    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    tokens["accessToken"] = accessToken;
    tokens["refreshToken"] = textOrNull(response.refreshToken);
    tokens["idToken"] = textOrNull(response.idToken);
    tokens["expiresIn"] = expiresIn;
    tokens["tokenType"] = tokenType;
    tokens["npSessionId"] = textOrNull(response.npSessionId);
    tokens["sessionIssuedAt"] = textOrNull(response.sessionIssuedAt);
    payload["tokens"] = std::move(tokens);
    return payload;
}

AccountPersonaApiException personaRefreshSuperseded()
{
    return AccountPersonaApiException(kPersonaRefreshSupersededMessage, 409, kPersonaRefreshSupersededCode,
                                      false);
}

AccountPersonaApiException sessionRequired()
{
    return AccountPersonaApiException(kSessionRequiredMessage, 401, kSessionRequiredCode, true);
}

// --- Commit checks -------------------------------------------------------------

bool authMayCommit(const State &state, qint64 epoch)
{
    if (epoch != process().authMutationEpoch || process().logoutsInFlight != 0)
        return false;
    bool signOutPending = true;
    try {
        signOutPending = state.logoutPending.read().has_value();
    } catch (...) {
        return false; // an unreadable marker may be hiding a pending sign-out
    }
    return epoch == process().authMutationEpoch && process().logoutsInFlight == 0 && !signOutPending;
}

bool refreshMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding)
{
    if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(binding))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    return !AuthService::isIdentityTransitionActive() && AuthService::isCurrentIdentity(binding);
}

bool refreshCommitMayContinue(const State &state, qint64 epoch, const AuthIdentityBinding &commitBinding)
{
    if (!commitBinding.sameOwner(AuthService::captureIdentityBinding()))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    return commitBinding.sameOwner(AuthService::captureIdentityBinding());
}

bool personaTransitionMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding,
                                qint64 transition)
{
    const auto transitionIsCurrent = [transition] {
        return AuthService::isIdentityTransitionActive()
               && AuthService::identityTransitionSequence() == transition;
    };
    if (!transitionIsCurrent() || !AuthService::isCurrentIdentity(binding))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    if (!transitionIsCurrent())
        return false;
    return AuthService::isCurrentIdentity(binding);
}

// Only the first refresh refused for an identity claims: it moves the epoch,
// which every later one then sees. Synchronous, so nothing interleaves.
bool claimRefreshRejection(const std::optional<QString> &sessionId, const AuthIdentityBinding &binding,
                           qint64 epoch)
{
    if (epoch != process().authMutationEpoch || process().logoutsInFlight != 0)
        return false;
    if (AuthService::isIdentityTransitionActive())
        return false;
    if (!AuthService::isCurrentIdentity(binding))
        return false;
    const std::optional<QString> bound = AuthService::sessionId();
    if (!isBlank(bound) && !isBlank(sessionId) && bound->trimmed() != sessionId->trimmed())
        return false;
    ++process().authMutationEpoch;
    ++process().logoutsInFlight;
    AuthService::clearAuth();
    clearPendingSignIn();
    return true;
}

// --- Sign-in client and settings ------------------------------------------------

std::shared_ptr<AuthHttpClient> resolveHttpClient(State &state)
{
    if (!state.client)
        state.client =
            std::make_shared<AuthHttpClient>(PinnedHttpClient::create(), AppConfig::cognitoAuthBaseUrl());
    return state.client;
}

class ConfigFlightResult {
public:
    explicit ConfigFlightResult(std::shared_ptr<State::ConfigFlight> flight)
        : m_flight(std::move(flight))
    {
    }
    bool await_ready() const noexcept { return m_flight->settled; }
    void await_suspend(std::coroutine_handle<> waiter) { m_flight->waiters.push_back(waiter); }
    AuthRuntimeConfig await_resume() const
    {
        if (m_flight->error)
            std::rethrow_exception(m_flight->error);
        return *m_flight->config;
    }

private:
    std::shared_ptr<State::ConfigFlight> m_flight;
};

QCoro::Task<AuthRuntimeConfig> fetchAndAcceptRuntimeConfig(StatePtr state)
{
    const auto client = resolveHttpClient(*state);
    AuthRuntimeConfig config = co_await client->fetchRuntimeConfig();
    // Settings served for another API than the one that answered are refused.
    AuthRuntimeConfig::validateRuntimeConfigApiBase(config, client->baseUrl());
    state->runtimeConfig = config;
    state->fetchedAt = Clock::current().elapsed();
    state->storage->applyRuntimeFallbackPolicy(config.tokenStorageFallbackAllowDisable,
                                               config.tokenStorageFallbackDefaultEnabled);
    if (!state->client || state->client->baseUrl() != config.apiBaseUrl)
        state->client = std::make_shared<AuthHttpClient>(PinnedHttpClient::create(), config.apiBaseUrl);
    co_return config;
}

QCoro::Task<void> runConfigFlight(StatePtr state, std::shared_ptr<State::ConfigFlight> flight)
{
    try {
        flight->config = co_await fetchAndAcceptRuntimeConfig(state);
    } catch (...) {
        flight->error = std::current_exception();
    }
    if (state->configInFlight == flight)
        state->configInFlight.reset();
    flight->settle();
}

QCoro::Task<AuthRuntimeConfig> resolveRuntimeConfig(StatePtr state)
{
    // Monotonic time: a clock set back must not keep stale settings alive.
    if (state->runtimeConfig && state->fetchedAt
        && Clock::current().elapsed() - *state->fetchedAt <= kRuntimeConfigMaxAge) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return,
        // which would empty the cache.
        const AuthRuntimeConfig cached = *state->runtimeConfig;
        co_return cached;
    }
    std::shared_ptr<State::ConfigFlight> flight = state->configInFlight;
    if (!flight) {
        flight = std::make_shared<State::ConfigFlight>();
        state->configInFlight = flight;
        spawn(runConfigFlight(state, flight));
    }
    co_return co_await ConfigFlightResult(flight);
}

QCoro::Task<QString> getRedirectUri(StatePtr state)
{
    const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
    co_return config.successUri;
}

QCoro::Task<void> deleteLocalExports()
{
    ApplicationSupportDirectory *directory = nullptr;
    if (hasAppPlatformServices())
        directory = appPlatformServices().applicationSupportDirectory.get();
    if (directory == nullptr)
        co_return;
    try {
        co_await ExportService::cleanupAllExports(*directory);
    } catch (...) {
        // Export clean-up never decides whether a sign-out succeeded.
    }
}

// --- Token persistence ------------------------------------------------------------

QCoro::Task<bool> persistTokenResponse(StatePtr state, TokenResponse response, CommitCheck mayCommit,
                                       std::optional<QString> fallbackRefreshToken,
                                       std::optional<QString> fallbackSessionId)
{
    const auto storage = state->storage;
    const std::optional<QString> storedSessionId = co_await storage->getSessionId();
    std::optional<nlohmann::ordered_json> storedUser;
    try {
        storedUser = co_await storage->getUserInfo();
    } catch (const FormatException &) {
        // An unreadable stored user document is simply not carried forward;
        // it must not make every later refresh fail.
    }

    std::optional<QString> sessionId = response.npSessionId;
    if (!sessionId)
        sessionId = fallbackSessionId;
    if (!sessionId)
        sessionId = storedSessionId;
    std::optional<QDateTime> issuedAt = parseIssueInstant(response.sessionIssuedAt);
    if (!issuedAt)
        issuedAt = co_await storage->getSessionIssuedAt();

    if (!mayCommit())
        co_return false;

    std::optional<nlohmann::ordered_json> user = response.user;
    if (!user && !isBlank(storedSessionId) && sessionId && storedSessionId->trimmed() == sessionId->trimmed())
        user = storedUser;
    std::optional<QString> refreshToken = response.refreshToken;
    if (!refreshToken)
        refreshToken = fallbackRefreshToken;

    StoredTokens tokens;
    tokens.accessToken = response.accessToken;
    tokens.expiresIn = response.expiresIn;
    tokens.idToken = response.idToken;
    tokens.refreshToken = refreshToken;
    tokens.sessionId = sessionId;
    tokens.sessionIssuedAt = issuedAt;
    tokens.user = user;
    co_await storage->storeTokens(std::move(tokens));

    // What was written stays when this fails: the sign-out that caused it
    // runs later in the chain and clears the store.
    if (!mayCommit())
        co_return false;
    AuthService::setTokens(response.accessToken, response.idToken, refreshToken);
    AuthService::setSessionBinding(AuthService::persona(), AuthService::personaVersion(), sessionId);
    co_return true;
}

// --- Hosted sign-in ------------------------------------------------------------------

QCoro::Task<void> runLogout(StatePtr state, bool logoutHostedUi);

QCoro::Task<bool> launchAuth(StatePtr state, std::optional<QString> screenHint)
{
    state->unopenedLaunchUrl.reset();
    state->launchFinishedPendingSignOut = false;
    try {
        const std::optional<LogoutPendingState> pendingSignOut = state->logoutPending.read();
        if (pendingSignOut) {
            // This attempt only finishes the earlier sign-out; the user then
            // starts sign-in again.
            debugPrint(kLogPendingSignOutFirst);
            co_await runLogout(state, pendingSignOut->logoutHostedUi);
            state->launchFinishedPendingSignOut = true;
            co_return false;
        }
        const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
        const QString verifier = PkceUtil::generateCodeVerifier();
        const QString challenge = PkceUtil::generateCodeChallenge(verifier);
        co_await state->storage->storeCodeVerifier(verifier);
        const QString redirectUri = config.successUri;
        const auto client = resolveHttpClient(*state);
        const AuthSessionRegistration registration =
            co_await client->registerAuthSession(verifier, redirectUri);
        process().pendingAuthState = registration.state;
        process().pendingPollSecret = registration.pollSecret;
        const QUrl url =
            buildAuthorizationUrl(config, redirectUri, screenHint, challenge, registration.state);
        if (AuthUrlLauncher::instance().launchWithFallback(url))
            co_return true;
        // The session stays registered: the user can open the address by
        // hand and the screen waits for it as for an opened page. The
        // address carries no secret (the verifier and poll secret stay here).
        debugPrint(kLogSignInLaunchFailed);
        state->unopenedLaunchUrl = url;
        co_return false;
    } catch (...) {
        debugPrint(kLogSignInLaunchFailed);
    }
    // The stored verifier stays; the server-side registration lapses by itself.
    clearPendingSignIn();
    co_return false;
}

QCoro::Task<QUrl> passkeyAddUrl(StatePtr state)
{
    const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
    co_return buildPasskeyUrl(config);
}

QCoro::Task<std::optional<TokenPayload>> sessionStatus(StatePtr state, QString stateText)
{
    const QString trimmed = stateText.trimmed();
    const ProcessState &shared = process();
    if (shared.pendingAuthState && *shared.pendingAuthState != trimmed)
        throw AuthFlowException(kSessionMismatch);
    // No session has an empty state; asking for one would only reach another path.
    if (trimmed.isEmpty())
        throw AuthFlowException(kSessionMismatch);
    if (isEmptyText(shared.pendingPollSecret))
        throw AuthFlowException(kMissingPollSecret);
    const QString secret = *shared.pendingPollSecret;

    const auto client = resolveHttpClient(*state);
    const std::optional<AuthSessionStatus> status = co_await client->fetchSessionStatus(trimmed, secret);
    if (!status)
        co_return std::nullopt;
    if (status->isError())
        throw AuthSessionRejectedException(isBlank(status->message) ? kSessionFailed : *status->message);
    if (status->isReady() && status->tokens)
        co_return buildTokenPayload(*status->tokens);
    co_return std::nullopt;
}

QCoro::Task<QString> resolveCodeVerifier(StatePtr state, QString stateText)
{
    const QString trimmed = stateText.trimmed();
    if (trimmed.isEmpty())
        throw AuthFlowException(kMissingState);
    const std::optional<QString> pending = process().pendingAuthState;
    if (isEmptyText(pending))
        throw AuthFlowException(kMissingActiveSession);
    if (*pending != trimmed)
        throw AuthFlowException(kStateMismatch);
    const std::optional<QString> verifier = co_await state->storage->getCodeVerifier();
    if (isEmptyText(verifier))
        throw AuthFlowException(kVerifierMissing);
    co_return *verifier;
}

QCoro::Task<TokenPayload> commitExchange(StatePtr state, qint64 epoch, TokenResponse response)
{
    if (!authMayCommit(*state, epoch))
        throw AuthFlowException(kSignOutSupersededExchange);
    const CommitCheck mayCommit = [state, epoch] { return authMayCommit(*state, epoch); };
    const std::optional<QString> noFallback;
    const bool persisted = co_await persistTokenResponse(state, response, mayCommit, noFallback, noFallback);
    if (persisted && mayCommit()) {
        co_await state->storage->clearCodeVerifier();
        if (mayCommit())
            co_return buildTokenPayload(response);
    }
    // A sign-out overtook the commit: whatever reached memory goes at once,
    // and its mutation, queued behind this one, clears the store.
    AuthService::clearAuth();
    throw AuthFlowException(kSignOutSupersededExchange);
}

QCoro::Task<TokenPayload> exchangeCode(StatePtr state, QString code, QString stateText)
{
    const qint64 epoch = process().authMutationEpoch;
    if (!authMayCommit(*state, epoch))
        throw AuthFlowException(kSignOutMustFinish);
    const QString redirectUri = co_await getRedirectUri(state);
    const QString verifier = co_await resolveCodeVerifier(state, stateText);
    const auto client = resolveHttpClient(*state);
    TokenResponse response = co_await client->exchangeCodeForTokens(code, verifier, redirectUri, stateText);
    auto commit = [state, epoch, response = std::move(response)] {
        return commitExchange(state, epoch, response);
    };
    co_return co_await withSerializedAuthMutation(std::move(commit));
}

QCoro::Task<TokenPayload> exchangeCodeWrapped(StatePtr state, QString code, QString stateText)
{
    std::exception_ptr failure;
    try {
        co_return co_await exchangeCode(std::move(state), std::move(code), std::move(stateText));
    } catch (...) {
        failure = std::current_exception();
    }
    throw AuthFlowException(kExchangeFailedPrefix + errorText(failure));
}

QCoro::Task<bool> commitSession(StatePtr state, qint64 epoch, StoredTokens session)
{
    const auto mayCommit = [&state, epoch] { return authMayCommit(*state, epoch); };
    const auto storage = state->storage;
    if (!mayCommit())
        co_return false;
    StoredTokens stored = session;
    co_await storage->storeTokens(std::move(stored));
    if (!mayCommit())
        co_return false;
    co_await storage->clearCodeVerifier();
    if (!mayCommit())
        co_return false;
    std::optional<QString> refreshToken = session.refreshToken;
    if (!refreshToken)
        refreshToken = co_await storage->getRefreshToken();
    if (!mayCommit())
        co_return false;
    AuthService::setTokens(session.accessToken, session.idToken, refreshToken);
    AuthService::setSessionBinding(AuthService::persona(), AuthService::personaVersion(), session.sessionId);
    if (!mayCommit()) {
        AuthService::clearAuth();
        co_return false;
    }
    clearPendingSignIn();
    co_return true;
}

QCoro::Task<bool> storeSession(StatePtr state, StoredTokens session)
{
    const qint64 epoch = process().authMutationEpoch;
    if (!authMayCommit(*state, epoch))
        co_return false;
    try {
        auto commit = [state, epoch, session = std::move(session)] {
            return commitSession(state, epoch, session);
        };
        co_return co_await withSerializedAuthMutation(std::move(commit));
    } catch (...) {
        // Whatever was written stays for the next sign-out to clear.
    }
    co_return false;
}

QCoro::Task<bool> abandonJob(StatePtr state)
{
    const auto storage = state->storage;
    const std::optional<QString> accessToken = co_await storage->getAccessToken();
    const std::optional<QString> refreshToken = co_await storage->getRefreshToken();
    if (!isEmptyText(AuthService::accessToken()) || !isEmptyText(accessToken) || !isEmptyText(refreshToken))
        co_return false;
    co_await storage->clearCodeVerifier();
    co_return true;
}

QCoro::Task<bool> abandonSignIn(StatePtr state)
{
    // Nothing begun before this may commit any more.
    ++process().authMutationEpoch;
    clearPendingSignIn();
    try {
        auto job = [state] { return abandonJob(state); };
        co_return co_await withSerializedAuthMutation(std::move(job));
    } catch (...) {
        // A store we cannot read may hold a session: let the caller sign out.
    }
    co_return false;
}

QCoro::Task<bool> hasStoredAccessToken(StatePtr state)
{
    try {
        const std::optional<QString> accessToken = co_await state->storage->getAccessToken();
        co_return !isEmptyText(accessToken);
    } catch (...) {
    }
    co_return false;
}

// --- Refreshes --------------------------------------------------------------------------

QCoro::Task<void> finishRefreshRejectionCleanup(StatePtr state)
{
    try {
        state->logoutPending.mark(false);
        co_await state->storage->clearAll();
        AuthService::clearAuth();
        clearPendingSignIn();
        co_await deleteLocalExports();
        state->logoutPending.clear();
    } catch (...) {
        // The marker stays set; the next sign-in attempt finishes the sign-out.
    }
    --process().logoutsInFlight;
}

void startRefreshRejectionCleanup(StatePtr state)
{
    spawn([state] {
        auto cleanup = [state] { return finishRefreshRejectionCleanup(state); };
        return withSerializedAuthMutation(std::move(cleanup));
    });
}

QCoro::Task<std::optional<TokenPayload>> commitRefresh(StatePtr state, qint64 epoch,
                                                       AuthIdentityBinding binding, TokenResponse response,
                                                       std::optional<QString> refreshToken,
                                                       std::optional<QString> sessionId)
{
    if (!refreshMayCommit(*state, epoch, binding))
        co_return std::nullopt;
    const AuthIdentityBinding commitBinding = AuthService::captureIdentityBinding();
    const CommitCheck mayContinue = [state, epoch, commitBinding] {
        return refreshCommitMayContinue(*state, epoch, commitBinding);
    };
    if (co_await persistTokenResponse(state, response, mayContinue, refreshToken, sessionId))
        co_return buildTokenPayload(response);
    co_return std::nullopt;
}

QCoro::Task<std::optional<TokenPayload>> refreshSession(StatePtr state)
{
    const qint64 epoch = process().authMutationEpoch;
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    if (!refreshMayCommit(*state, epoch, binding))
        co_return std::nullopt;

    std::optional<QString> sessionIdRead;
    bool refused = false;
    try {
        const auto storage = state->storage;
        const std::optional<QString> refreshToken = co_await storage->getRefreshToken();
        const std::optional<QString> sessionId = co_await storage->getSessionId();
        if (!refreshMayCommit(*state, epoch, binding))
            co_return std::nullopt;
        if (isEmptyText(refreshToken))
            co_return std::nullopt;
        sessionIdRead = sessionId;
        const auto client = resolveHttpClient(*state);
        TokenResponse response = co_await client->refreshTokens(*refreshToken, sessionId);
        auto commit = [state, epoch, binding, response = std::move(response), refreshToken, sessionId] {
            return commitRefresh(state, epoch, binding, response, refreshToken, sessionId);
        };
        co_return co_await withSerializedAuthMutation(std::move(commit));
    } catch (const AuthHttpException &failure) {
        refused = failure.statusCode() == 401 || failure.statusCode() == 403;
    } catch (...) {
        // Unreachable, refused otherwise or unreadable: the session manager decides.
    }
    if (refused && claimRefreshRejection(sessionIdRead, binding, epoch)) {
        startRefreshRejectionCleanup(state);
        throw AuthRefreshRejectedException();
    }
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

QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUser(StatePtr state)
{
    const qint64 epoch = process().authMutationEpoch;
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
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
        auto commit = [state, epoch, binding, accessToken = *accessToken, sessionId, user = std::move(user)] {
            return commitUserInfo(state, epoch, binding, accessToken, sessionId, user);
        };
        co_return co_await withSerializedAuthMutation(std::move(commit));
    } catch (...) {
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
    if (isBlank(storedAccess) || storedSession != sessionId)
        throw personaRefreshSuperseded();
    co_await storage->storeAccountPersonaState(fetched);
    requireCurrent();
    AuthService::setSessionBinding(AccountPersonaDisplay::wireText(fetched.activePersona),
                                   fetched.personaVersion, fetched.npSessionId);
    co_return fetched;
}

QCoro::Task<AccountPersonaState> refreshPersona(StatePtr state)
{
    const qint64 epoch = process().authMutationEpoch;
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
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
        failure = std::current_exception();
    }
    if (failure) {
        requireCurrent(); // a superseded refresh reports as superseded
        std::rethrow_exception(failure);
    }
    requireCurrent();
    auto commit = [state, epoch, binding, sessionId, fetched = *fetched] {
        return commitPersonaRefresh(state, epoch, binding, sessionId, fetched);
    };
    co_return co_await withSerializedAuthMutation(std::move(commit));
}

// --- Sign-out -------------------------------------------------------------------------------

QCoro::Task<void> revokeForSignOut(StatePtr state, QString refreshToken, QString sessionId)
{
    const auto client = resolveHttpClient(*state);
    std::optional<int> goneStatus;
    try {
        co_await client->revokeSession(refreshToken, sessionId);
    } catch (const AuthHttpException &failure) {
        if (!sessionAlreadyGone(failure.statusCode()))
            throw; // transient: the sign-out stays pending and is retried
        goneStatus = failure.statusCode();
    }
    if (goneStatus)
        debugPrint(kLogSessionAlreadyGone.arg(*goneStatus));
}

QCoro::Task<void> openHostedSignOut(StatePtr state)
{
    const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
    if (!AuthUrlLauncher::instance().launchWithFallback(buildHostedSignOutUrl(config)))
        throw AuthFlowException(kHostedSignOutNotOpened);
}

QCoro::Task<void> signOutMutation(StatePtr state, bool logoutHostedUi)
{
    const std::optional<LogoutPendingState> marker = state->logoutPending.read();
    const bool hostedOwed = logoutHostedUi || (marker && marker->logoutHostedUi);
    state->logoutPending.mark(hostedOwed);

    const auto storage = state->storage;
    const std::optional<QString> sessionId = co_await storage->getSessionId();
    const std::optional<QString> refreshToken = co_await storage->getRefreshToken();
    if (!isEmptyText(sessionId)) {
        if (!isEmptyText(refreshToken))
            co_await revokeForSignOut(state, *refreshToken, *sessionId);
        else
            // Without its refresh token the session cannot be revoked by us;
            // it ends on the server by itself. Refusing here would leave the
            // pair stored and block every later sign-in.
            debugPrint(kLogNoRevocationCredential);
    }
    if (hostedOwed)
        co_await openHostedSignOut(state);
    co_await storage->clearAll();
    AuthService::clearAuth();
    clearPendingSignIn();
    co_await deleteLocalExports();
    state->logoutPending.clear();
}

QCoro::Task<void> runLogout(StatePtr state, bool logoutHostedUi)
{
    // Immediate part, before any wait: no commit begun earlier can land.
    ++process().authMutationEpoch;
    const LogoutInFlight inFlight;
    std::exception_ptr failure;
    try {
        AuthService::clearAuth();
        clearPendingSignIn();
        auto mutation = [state, logoutHostedUi] { return signOutMutation(state, logoutHostedUi); };
        co_await withSerializedAuthMutation(std::move(mutation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The marker stays set; whatever happened, the identity is gone from
    // memory and no decrypted export outlives the attempt.
    AuthService::clearAuth();
    clearPendingSignIn();
    co_await deleteLocalExports();
    std::rethrow_exception(failure);
}

// --- Persona switch ----------------------------------------------------------------------------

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
            const auto fresh = SecureTokenStorage::create();
            co_await fresh->clearAll();
        } catch (...) {
            // The caller signs out next because reauthRequired is set.
        }
    }
    AuthService::clearAuth();
    clearPendingSignIn();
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
    AuthService::setSessionBinding(AccountPersonaDisplay::wireText(next.activePersona), next.personaVersion,
                                   next.npSessionId);
    co_return next;
}

QCoro::Task<AccountPersonaState> switchPersona(StatePtr state, AccountPersona persona)
{
    if (persona == AccountPersona::pending)
        throw AccountPersonaApiException(kPersonaNotAvailableMessage, 400, kPersonaInvalidCode, false);
    const qint64 epoch = process().authMutationEpoch;
    const qint64 transition = AuthService::beginIdentityTransition();
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    std::optional<AccountPersonaState> result;
    std::exception_ptr failure;
    try {
        auto inner = [state, persona, epoch, binding, transition] {
            return switchWithinTransition(state, persona, epoch, binding, transition);
        };
        result = co_await withSerializedAuthMutation(std::move(inner));
    } catch (...) {
        failure = std::current_exception();
    }
    AuthService::endIdentityTransition(transition);
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

} // namespace

// --- CognitoAuthService ------------------------------------------------------------------------

CognitoAuthService::CognitoAuthService()
    : m_state(std::make_shared<CognitoAuthServiceState>())
{
}

CognitoAuthService::~CognitoAuthService() = default;

QCoro::Task<bool> CognitoAuthService::launchAuthUrl(std::optional<QString> screenHint)
{
    return launchAuth(m_state, std::move(screenHint));
}

QCoro::Task<bool> CognitoAuthService::launchSignupUrl()
{
    return launchAuth(m_state, kSignupHint);
}

std::optional<QUrl> CognitoAuthService::unopenedLaunchUrl() const
{
    return m_state->unopenedLaunchUrl;
}

bool CognitoAuthService::lastLaunchFinishedPendingSignOut() const
{
    return m_state->launchFinishedPendingSignOut;
}

QCoro::Task<QUrl> CognitoAuthService::buildPasskeyAddUrl()
{
    return passkeyAddUrl(m_state);
}

QCoro::Task<std::optional<TokenPayload>> CognitoAuthService::fetchSessionStatus(QString state)
{
    return sessionStatus(m_state, std::move(state));
}

QCoro::Task<TokenPayload> CognitoAuthService::exchangeCodeForTokens(QString code, QString state)
{
    return exchangeCodeWrapped(m_state, std::move(code), std::move(state));
}

QCoro::Task<bool> CognitoAuthService::storeSessionFromDeepLink(StoredTokens session)
{
    return storeSession(m_state, std::move(session));
}

QCoro::Task<bool> CognitoAuthService::abandonPendingUnauthenticatedSession()
{
    return abandonSignIn(m_state);
}

QCoro::Task<std::optional<QString>> CognitoAuthService::getAccessToken()
{
    return m_state->storage->getAccessToken();
}

QCoro::Task<std::optional<QString>> CognitoAuthService::getRefreshToken()
{
    return m_state->storage->getRefreshToken();
}

QCoro::Task<std::optional<QString>> CognitoAuthService::getIdToken()
{
    return m_state->storage->getIdToken();
}

QCoro::Task<std::optional<QString>> CognitoAuthService::getSessionId()
{
    return m_state->storage->getSessionId();
}

QCoro::Task<std::optional<QDateTime>> CognitoAuthService::getAccessTokenExpiry()
{
    return m_state->storage->getAccessTokenExpiry();
}

QCoro::Task<std::optional<QDateTime>> CognitoAuthService::getSessionIssuedAt()
{
    return m_state->storage->getSessionIssuedAt();
}

QCoro::Task<std::optional<nlohmann::ordered_json>> CognitoAuthService::getUserInfo()
{
    return m_state->storage->getUserInfo();
}

QCoro::Task<bool> CognitoAuthService::isAuthenticated()
{
    return hasStoredAccessToken(m_state);
}

QCoro::Task<std::optional<TokenPayload>> CognitoAuthService::refreshTokens()
{
    return refreshSession(m_state);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> CognitoAuthService::refreshUserInfoFromBackend()
{
    return refreshUser(m_state);
}

QCoro::Task<AccountPersonaState> CognitoAuthService::refreshAccountPersonaState()
{
    return refreshPersona(m_state);
}

bool CognitoAuthService::isCurrentAccountPersonaRefreshResult(const AuthIdentityBinding &before,
                                                              const AccountPersonaState &state)
{
    const QString persona = AccountPersonaDisplay::wireText(state.activePersona);
    const bool changesBinding = before.sessionId() != state.npSessionId || before.persona() != persona
                                || before.personaVersion() != state.personaVersion;
    const AuthIdentityBinding current = AuthService::captureIdentityBinding();
    if (AuthService::isIdentityTransitionActive())
        return false;
    if (current.generation() != before.generation() + (changesBinding ? 1 : 0))
        return false;
    return current.userId() == before.userId() && before.sessionId() == state.npSessionId
           && current.sessionId() == state.npSessionId && current.persona() == persona
           && current.personaVersion() == state.personaVersion;
}

bool CognitoAuthService::isAccountPersonaRefreshSuperseded(const std::exception &error)
{
    const auto *persona = dynamic_cast<const AccountPersonaApiException *>(&error);
    return persona != nullptr && persona->code() == kPersonaRefreshSupersededCode;
}

bool CognitoAuthService::isAccountPersonaRefreshSuperseded(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return isAccountPersonaRefreshSuperseded(failure);
    } catch (...) {
        return false;
    }
}

QCoro::Task<> CognitoAuthService::logout(bool logoutHostedUi)
{
    return runLogout(m_state, logoutHostedUi);
}

QCoro::Task<AccountPersonaState> CognitoAuthService::switchAccountPersona(AccountPersona persona)
{
    return switchPersona(m_state, persona);
}

std::optional<QString> CognitoAuthService::pendingAuthState()
{
    return process().pendingAuthState;
}

std::optional<QString> CognitoAuthService::pendingPollSecret()
{
    return process().pendingPollSecret;
}

void CognitoAuthService::clearPendingAuthSession()
{
    clearPendingSignIn();
}

qint64 CognitoAuthService::authMutationEpoch()
{
    return process().authMutationEpoch;
}

int CognitoAuthService::logoutsInFlight()
{
    return process().logoutsInFlight;
}

} // namespace np
