/*
 * Forwards the service's calls to the flow functions in np::detail, to this object's token storage
 * or to the shared core. Flows receive the instance pointer by value, so a running coroutine has
 * its own hold on the instance and does not depend on the service object. The getters read storage
 * or the core directly, without queuing in the mutation chain, so they can see a mutation that is
 * only half done. The logic that does live here judges persona refreshes: whether a result still
 * fits the current identity, and whether an error only means that the refresh was superseded.
 */
#include "app/auth/cognito_auth_service.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_internal.h"
#include "app/identity/account_persona_display.h"

#include <utility>

namespace np {

namespace {

const QString kSignupHint = QStringLiteral("signup");

} // namespace

// Builds a separate instance around the given core: storage and cached settings belong to this
// object, while the pending sign-in, mutation epoch and chain are common to every object made over
// the same core.
CognitoAuthService::CognitoAuthService(std::shared_ptr<CognitoAuthCore> core)
    : m_state(std::make_shared<detail::CognitoAuthInstance>(std::move(core)))
{
}

CognitoAuthService::~CognitoAuthService() = default;

// The reference points into this object's instance; copy the pointer if it has to outlive the
// service.
const std::shared_ptr<CognitoAuthCore> &CognitoAuthService::core() const
{
    return m_state->core;
}

QCoro::Task<HostedSignInLaunch> CognitoAuthService::launchHostedSignIn(std::optional<QString> screenHint)
{
    return detail::launchHostedFlow(m_state, std::move(screenHint));
}

QCoro::Task<HostedSignInLaunch> CognitoAuthService::launchHostedSignUp()
{
    return detail::launchHostedFlow(m_state, kSignupHint);
}

// A coroutine rather than a plain forward because the result has to be reduced to a bool. After
// the await only the local result is read, not this object. False covers more than failure: it is
// also the answer when just a pending sign-out was finished, or when the session is registered but
// the browser did not open the page.
QCoro::Task<bool> CognitoAuthService::launchAuthUrl(std::optional<QString> screenHint)
{
    const HostedSignInLaunch launch = co_await detail::launchHostedFlow(m_state, std::move(screenHint));
    co_return launch.opened();
}

QCoro::Task<bool> CognitoAuthService::launchSignupUrl()
{
    const HostedSignInLaunch launch = co_await detail::launchHostedFlow(m_state, kSignupHint);
    co_return launch.opened();
}

QCoro::Task<QUrl> CognitoAuthService::buildPasskeyAddUrl()
{
    return detail::passkeyAddUrl(m_state);
}

QCoro::Task<std::optional<TokenResponse>> CognitoAuthService::fetchSessionStatus(QString state)
{
    return detail::sessionStatus(m_state, std::move(state));
}

QCoro::Task<TokenResponse> CognitoAuthService::exchangeCodeForTokens(QString code, QString state)
{
    return detail::exchangeCodeWrapped(m_state, std::move(code), std::move(state));
}

QCoro::Task<bool> CognitoAuthService::storeSessionFromDeepLink(StoredTokens session)
{
    return detail::storeSession(m_state, std::move(session));
}

QCoro::Task<bool> CognitoAuthService::abandonPendingUnauthenticatedSession()
{
    return detail::abandonSignIn(m_state);
}

std::shared_ptr<SecureTokenStorage> CognitoAuthService::tokenStorage() const
{
    return m_state->storage;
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

// Looks in the credential store, not at the identity in memory, and makes no expiry check here: a
// non-empty stored access token is enough.
QCoro::Task<bool> CognitoAuthService::isAuthenticated()
{
    return detail::hasStoredAccessToken(m_state);
}

QCoro::Task<std::optional<TokenResponse>> CognitoAuthService::refreshTokens()
{
    return detail::refreshSession(m_state);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> CognitoAuthService::refreshUserInfoFromBackend()
{
    return detail::refreshUser(m_state);
}

QCoro::Task<AccountPersonaState> CognitoAuthService::refreshAccountPersonaState()
{
    return detail::refreshPersona(m_state);
}

// Counts binding generations to detect any other write since the refresh began. With `before` at
// generation 7, a result that changes the persona or its version must find generation 8, and an
// unchanged result must still find 7; a 9 means something else wrote the identity as well.
bool CognitoAuthService::isCurrentAccountPersonaRefreshResult(const AuthIdentityBinding &before,
                                                              const AccountPersonaState &state) const
{
    const IdentityRegistry &identity = m_state->identity();
    const QString persona = AccountPersonaDisplay::wireText(state.activePersona);
    const bool changesBinding = before.sessionId() != state.npSessionId || before.persona() != persona
                                || before.personaVersion() != state.personaVersion;
    const AuthIdentityBinding current = identity.captureIdentityBinding();
    if (identity.isIdentityTransitionActive())
        return false;
    if (current.generation() != before.generation() + (changesBinding ? 1 : 0))
        return false;
    // The session id must match both before and now, so a result carrying a different session is
    // refused even when the generation fits.
    return current.userId() == before.userId() && before.sessionId() == state.npSessionId
           && current.sessionId() == state.npSessionId && current.persona() == persona
           && current.personaVersion() == state.personaVersion;
}

bool CognitoAuthService::isAccountPersonaRefreshSuperseded(const std::exception &error)
{
    const auto *persona = dynamic_cast<const AccountPersonaApiException *>(&error);
    return persona != nullptr && persona->code() == detail::kPersonaRefreshSupersededCode;
}

// A stored exception can only be examined by rethrowing it. A null pointer, or something not
// derived from std::exception, counts as not superseded.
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

// Drops the SignOutOutcome, so callers learn of trouble only through an exception.
QCoro::Task<> CognitoAuthService::logout(bool logoutHostedUi)
{
    co_await detail::runLogout(m_state, logoutHostedUi);
}

QCoro::Task<AccountPersonaState> CognitoAuthService::switchAccountPersona(AccountPersona persona)
{
    return detail::switchPersona(m_state, persona);
}

std::optional<QString> CognitoAuthService::pendingAuthState() const
{
    return m_state->core->pendingAuthState();
}

std::optional<QString> CognitoAuthService::pendingPollSecret() const
{
    return m_state->core->pendingPollSecret();
}

void CognitoAuthService::clearPendingAuthSession()
{
    m_state->core->clearPendingSignIn();
}

// Operations read this before their first await and compare it later; a changed value means that
// their result must no longer be committed.
qint64 CognitoAuthService::authMutationEpoch() const
{
    return m_state->core->authMutationEpoch();
}

int CognitoAuthService::logoutsInFlight() const
{
    return m_state->core->logoutsInFlight();
}

const Provider<CognitoAuthService> cognitoAuthServiceProvider([](Ref &ref) {
    return std::make_shared<CognitoAuthService>(ref.watch(cognitoAuthCoreProvider));
});

} // namespace np
