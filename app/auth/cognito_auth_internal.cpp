/*
 * Fetches and caches the runtime sign-in settings, decides whether an auth step may still commit,
 * and writes token responses to the storage and then to the identity registry. Callers that need
 * settings share one fetch: the first starts a flight, later ones suspend on it, and settling it
 * resumes them. The commit checks compare the caller's epoch with the core's, so a sign-out begun
 * in between makes them fail. Small helpers turn exceptions into text and build query addresses.
 */
#include "app/auth/cognito_auth_internal.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/token_storage_policy_exception.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"

#include <QUrlQuery>

#include <utility>

namespace np::detail {

namespace {

// Compared with <=, so settings exactly 300 seconds old are still reused and older ones are
// fetched again.
constexpr std::chrono::milliseconds kRuntimeConfigMaxAge = std::chrono::seconds(300);

const QString kUnknownFailure = QStringLiteral("Unknown error");
const QString kSessionRequiredMessage = QStringLiteral("A current application session is required.");
const QString kSessionRequiredCode = QStringLiteral("account_persona_session_required");

std::optional<QDateTime> parseIssueInstant(const std::optional<QString> &text)
{
    if (isBlank(text))
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

// Lets a coroutine wait on a shared flight. A settled flight is read without suspending; otherwise
// the handle joins the waiters until settle resumes it. The shared pointer keeps the result alive
// after the state has dropped the flight.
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
        // The error goes first, because a failed flight has no config to dereference. Each waiter
        // gets the same exception.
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
    // Reached only after the check has passed, so a refused document leaves the cached settings,
    // the storage policy and the client as they were.
    state->runtimeConfig = config;
    state->fetchedAt = Clock::current().elapsed();
    state->storage->applyRuntimeFallbackPolicy(config.tokenStorageFallbackAllowDisable,
                                               config.tokenStorageFallbackDefaultEnabled);
    // The comparison is exact text, so a base differing only by a trailing "/" also brings a new
    // client.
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
    // Cleared before the waiters resume, so one that asks again after a failure starts a new fetch
    // instead of joining the finished flight.
    if (state->configInFlight == flight)
        state->configInFlight.reset();
    flight->settle();
}

} // namespace

void State::ConfigFlight::settle()
{
    settled = true;
    // The list is emptied first because a resumed waiter runs inside this loop. With settled
    // already true, a new await on this flight passes straight through and adds no handle.
    const auto resumable = std::exchange(waiters, {});
    for (const auto waiter : resumable)
        waiter.resume();
}

CognitoAuthInstance::CognitoAuthInstance(std::shared_ptr<CognitoAuthCore> sharedCore)
    : core(std::move(sharedCore))
    , storage(core->createTokenStorage())
    , logoutPending(core->logoutPendingStore())
{
}

AccountPersonaApiException sessionRequired()
{
    return AccountPersonaApiException(kSessionRequiredMessage, 401, kSessionRequiredCode, true);
}

// Whitespace counts as blank: a value of two spaces gives true here but false in isEmptyText.
bool isBlank(const std::optional<QString> &value)
{
    return !value || value->trimmed().isEmpty();
}

bool isEmptyText(const std::optional<QString> &value)
{
    return !value || value->isEmpty();
}

QString errorText(const std::exception_ptr &error)
{
    // Rethrowing recovers the concrete type, so the pointer must hold an exception. The
    // std::exception handler has to stay below the specific ones, or it would catch those derived
    // from it first.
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

QUrl withQuery(const QString &address, const QList<std::pair<QString, QString>> &parameters)
{
    QUrl url(address);
    QUrlQuery query;
    // Values are encoded beforehand so that reserved characters cannot split or alter the query:
    // "a+b&c" becomes "a%2Bb%26c". Keys go in as they are.
    for (const auto &[key, value] : parameters)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // Replaces any query the address already had.
    url.setQuery(query);
    return url;
}

// The count stays raised for as long as this object lives, so leaving the scope by an exception
// lowers it too. The shared pointer keeps the core there for the destructor.
LogoutInFlight::LogoutInFlight(std::shared_ptr<CognitoAuthCore> core)
    : m_core(std::move(core))
{
    m_core->beginLogout();
}

LogoutInFlight::~LogoutInFlight()
{
    m_core->endLogout();
}

// True only if the epoch is unchanged, no sign-out is in flight and no marker is stored. With
// epoch 4 captured and a sign-out advancing it to 5, the answer stays false even after the
// in-flight count is back to 0.
bool authMayCommit(const State &state, qint64 epoch)
{
    const CognitoAuthCore &core = *state.core;
    if (epoch != core.authMutationEpoch() || core.logoutsInFlight() != 0)
        return false;
    bool signOutPending = true;
    try {
        signOutPending = state.logoutPending.read().has_value();
    } catch (...) {
        return false; // an unreadable marker may be hiding a pending sign-out
    }
    // Epoch and count are compared again in case they changed during the marker read.
    return epoch == core.authMutationEpoch() && core.logoutsInFlight() == 0 && !signOutPending;
}

// Refuses during an identity transition or once the binding is no longer current. Both are tested
// on either side of authMayCommit, whose store read comes in between.
bool refreshMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding)
{
    const IdentityRegistry &identity = state.identity();
    if (identity.isIdentityTransitionActive() || !identity.isCurrentIdentity(binding))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    return !identity.isIdentityTransitionActive() && identity.isCurrentIdentity(binding);
}

// Looser than refreshMayCommit: only the owner of the binding has to match, and an active
// transition does not stop it.
bool refreshCommitMayContinue(const State &state, qint64 epoch, const AuthIdentityBinding &commitBinding)
{
    const IdentityRegistry &identity = state.identity();
    if (!commitBinding.sameOwner(identity.captureIdentityBinding()))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    return commitBinding.sameOwner(identity.captureIdentityBinding());
}

// Here a transition must be active, and it must be the caller's own: if sequence 7 was captured
// and 8 is now running, the commit is refused.
bool personaTransitionMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding,
                                qint64 transition)
{
    const IdentityRegistry &identity = state.identity();
    const auto transitionIsCurrent = [&identity, transition] {
        return identity.isIdentityTransitionActive() && identity.identityTransitionSequence() == transition;
    };
    if (!transitionIsCurrent() || !identity.isCurrentIdentity(binding))
        return false;
    if (!authMayCommit(state, epoch))
        return false;
    if (!transitionIsCurrent())
        return false;
    return identity.isCurrentIdentity(binding);
}

// The first client uses the configured base; an accepted settings document may later replace it
// with one for its own apiBaseUrl.
std::shared_ptr<AuthHttpClient> resolveHttpClient(State &state)
{
    if (!state.client)
        state.client =
            std::make_shared<AuthHttpClient>(PinnedHttpClient::create(), AppConfig::cognitoAuthBaseUrl());
    return state.client;
}

// Expired settings are not a fallback: when the new fetch fails, the caller gets its exception.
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
        // Stored before the spawn, because a fetch that ends without suspending clears this field
        // itself; storing it afterwards would leave a finished flight behind.
        state->configInFlight = flight;
        spawn(runConfigFlight(state, flight));
    }
    co_return co_await ConfigFlightResult(flight);
}

// Runs mayCommit twice, before and after the storage write, and returns false if either refuses.
// The registry changes only after the second check, so a failed write leaves its tokens alone.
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

    // Only an absent id moves on to the next source: the response, the caller's fallback, then the
    // store.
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
    // The stored user is kept only for the same session. With "s1" stored and "s2" chosen above,
    // the user is left empty rather than attached to another session.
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
    IdentityRegistry &identity = state->identity();
    identity.setTokens(response.accessToken, response.idToken, refreshToken);
    // Persona and version are passed back unchanged, so only the session id differs.
    identity.setSessionBinding(identity.persona(), identity.personaVersion(), sessionId);
    co_return true;
}

} // namespace np::detail
