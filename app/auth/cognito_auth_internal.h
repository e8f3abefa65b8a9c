#pragma once

// Shared by the sign-in service's transactions (hosted sign-in, refresh,
// sign-out, persona switch); not for use outside the sign-in module.

#include "app/auth/auth_http_client.h"
#include "app/auth/auth_runtime_config.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/logout_pending_store.h"
#include "app/auth/secure_token_storage.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/identity_registry.h"
#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace np::detail {

// One service object's own part. Operations hold it by shared_ptr, so they
// outlive the object that started them; it holds the shared core.
struct CognitoAuthInstance {
    // One fetch of the sign-in settings, shared by every resolution that
    // starts while it runs.
    struct ConfigFlight {
        bool settled = false;
        std::optional<AuthRuntimeConfig> config;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        void settle();
    };

    explicit CognitoAuthInstance(std::shared_ptr<CognitoAuthCore> sharedCore);

    IdentityRegistry &identity() const { return core->identity(); }

    std::shared_ptr<CognitoAuthCore> core;
    std::shared_ptr<SecureTokenStorage> storage;
    SharedPreferencesLogoutPendingStore logoutPending;
    std::shared_ptr<AuthHttpClient> client;
    std::optional<AuthRuntimeConfig> runtimeConfig;
    std::optional<std::chrono::milliseconds> fetchedAt; // Clock::current().elapsed()
    std::shared_ptr<ConfigFlight> configInFlight;
};

using State = CognitoAuthInstance;
using StatePtr = std::shared_ptr<State>;
using CommitCheck = std::function<bool()>;

// --- Small helpers -----------------------------------------------------------

bool isBlank(const std::optional<QString> &value);
bool isEmptyText(const std::optional<QString> &value);
// The text of a failure as the flows pass it on inside their own errors.
QString errorText(const std::exception_ptr &error);
// The address with its query replaced by these parameters, in this order.
// Values are percent-encoded whole, so no value can add a parameter.
QUrl withQuery(const QString &address, const QList<std::pair<QString, QString>> &parameters);

// Runs after every mutation queued before it in the application's chain.
template<TaskFactory Job>
std::invoke_result_t<Job &> withSerializedAuthMutation(State &state, Job job)
{
    return state.core->mutationChain().enqueue(std::move(job));
}

// Counts a sign-out for as long as it runs, whichever way it ends.
class LogoutInFlight {
public:
    explicit LogoutInFlight(std::shared_ptr<CognitoAuthCore> core);
    ~LogoutInFlight();
    LogoutInFlight(const LogoutInFlight &) = delete;
    LogoutInFlight &operator=(const LogoutInFlight &) = delete;

private:
    std::shared_ptr<CognitoAuthCore> m_core;
};

// --- Commit checks -------------------------------------------------------------

// No sign-out has begun since `epoch` and none is pending.
bool authMayCommit(const State &state, qint64 epoch);
// That, and the identity is still the one of `binding` with no persona
// switch under way.
bool refreshMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding);
bool refreshCommitMayContinue(const State &state, qint64 epoch, const AuthIdentityBinding &commitBinding);
bool personaTransitionMayCommit(const State &state, qint64 epoch, const AuthIdentityBinding &binding,
                                qint64 transition);

// --- Sign-in client and settings ------------------------------------------------

std::shared_ptr<AuthHttpClient> resolveHttpClient(State &state);
// The sign-in settings, at most five minutes old (monotonic time).
QCoro::Task<AuthRuntimeConfig> resolveRuntimeConfig(StatePtr state);

// --- Token persistence ------------------------------------------------------------

// Stores a token answer and binds it in memory, while `mayCommit` holds.
QCoro::Task<bool> persistTokenResponse(StatePtr state, TokenResponse response, CommitCheck mayCommit,
                                       std::optional<QString> fallbackRefreshToken,
                                       std::optional<QString> fallbackSessionId);

// --- Transactions ------------------------------------------------------------------

QCoro::Task<HostedSignInLaunch> launchHostedFlow(StatePtr state, std::optional<QString> screenHint);
QCoro::Task<QUrl> passkeyAddUrl(StatePtr state);
QCoro::Task<std::optional<TokenResponse>> sessionStatus(StatePtr state, QString stateText);
QCoro::Task<TokenResponse> exchangeCodeWrapped(StatePtr state, QString code, QString stateText);
QCoro::Task<bool> storeSession(StatePtr state, StoredTokens session);
QCoro::Task<bool> abandonSignIn(StatePtr state);
QCoro::Task<bool> hasStoredAccessToken(StatePtr state);

QCoro::Task<std::optional<TokenResponse>> refreshSession(StatePtr state);
QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUser(StatePtr state);
QCoro::Task<AccountPersonaState> refreshPersona(StatePtr state);
AccountPersonaApiException personaRefreshSuperseded();
// A persona operation without a current application session.
AccountPersonaApiException sessionRequired();
extern const QString kPersonaRefreshSupersededCode;

// How a sign-out went for the browser's part of it.
struct SignOutOutcome {
    bool hostedPageOwed = false;
    bool hostedPageOpened = false;
    // The page could not even be prepared (no sign-in settings): the
    // sign-out stays pending for its sake alone.
    bool hostedPageStillOwed = false;
};
QCoro::Task<SignOutOutcome> runLogout(StatePtr state, bool logoutHostedUi);

QCoro::Task<AccountPersonaState> switchPersona(StatePtr state, AccountPersona persona);

} // namespace np::detail
