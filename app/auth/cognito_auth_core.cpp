/*
 * Holds the sign-in state shared across the application and builds token storages, the sign-out
 * marker store and the browser launcher on one set of stores. A hosted sign-in is set as pending,
 * taken over by one completion, and then finished, released or cleared; optional fields record
 * which stage it has reached. Work that must not overlap a sign-out awaits signOutsSettled, which
 * takes turns in the mutation chain until the in-flight count is zero.
 */
#include "app/auth/cognito_auth_core.h"

#include "app/auth/auth_url_launcher.h"
#include "app/auth/logout_pending_store.h"
#include "app/auth/secure_token_storage.h"
#include "app/auth/token_session_cache.h"
#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "platform/preference_store.h"
#include "platform/secure_key_value_store.h"
#include "platform/url_launcher.h"

#include <stdexcept>
#include <utility>

namespace np {

// The session cache is built from the member, because the parameter has already been moved from by
// then.
CognitoAuthCore::CognitoAuthCore(std::shared_ptr<IdentityRegistry> identity, SecureKeyValueStore &secureStore,
                                 PreferenceStore &preferences, UrlLauncher *urlLauncher)
    : m_identity(std::move(identity))
    , m_secureStore(secureStore)
    , m_preferences(preferences)
    , m_urlLauncher(urlLauncher)
    , m_sessionCache(std::make_shared<TokenSessionCache>(m_identity))
{
}

CognitoAuthCore::~CognitoAuthCore() = default;

std::shared_ptr<SecureTokenStorage> CognitoAuthCore::createTokenStorage() const
{
    return SecureTokenStorage::create(m_secureStore, m_preferences, m_sessionCache);
}

SharedPreferencesLogoutPendingStore CognitoAuthCore::logoutPendingStore() const
{
    return SharedPreferencesLogoutPendingStore(m_preferences);
}

AuthUrlLauncher CognitoAuthCore::urlLauncher() const
{
    return AuthUrlLauncher(m_urlLauncher);
}

QCoro::Task<> CognitoAuthCore::signOutsSettled()
{
    // A sign-out runs its clearing in the chain: a turn of the chain taken
    // now comes after every one already queued. One that counted itself
    // before queuing (a refresh rejection's clean-up) is met by the next turn.
    while (m_logoutsInFlight > 0) {
        auto turn = []() -> QCoro::Task<> { co_return; };
        co_await m_mutationChain.enqueue(std::move(turn));
    }
}

void CognitoAuthCore::setPendingSignIn(QString state, QString pollSecret)
{
    m_pendingAuthState = std::move(state);
    m_pendingPollSecret = std::move(pollSecret);
    // A record left from the previous sign-in would make takeOverPendingSignIn refuse this one.
    m_takenOverSignIn.reset();
}

void CognitoAuthCore::clearPendingSignIn()
{
    m_pendingAuthState.reset();
    m_pendingPollSecret.reset();
    m_takenOverSignIn.reset();
}

bool CognitoAuthCore::takeOverPendingSignIn(const QString &state)
{
    // With no sign-in pending the comparison is false, so that case needs no test of its own. A
    // second call with the same state also fails, since the first filled m_takenOverSignIn.
    if (state.isEmpty() || m_pendingAuthState != state || m_takenOverSignIn)
        return false;
    m_takenOverSignIn = state;
    return true;
}

bool CognitoAuthCore::isSignInTakenOver(const QString &state) const
{
    return !state.isEmpty() && m_takenOverSignIn == state;
}

void CognitoAuthCore::releaseSignInTakeOver(const QString &state)
{
    // A late release naming an older state leaves the take-over of the current sign-in alone.
    if (isSignInTakenOver(state))
        m_takenOverSignIn.reset();
}

void CognitoAuthCore::finishPendingSignIn()
{
    m_pendingAuthState.reset();
    m_pendingPollSecret.reset();
}

void CognitoAuthCore::setUnopenedSignOutAddress(QUrl address)
{
    m_unopenedSignOutAddress = std::move(address);
    emit unopenedSignOutAddressChanged();
}

void CognitoAuthCore::clearUnopenedSignOutAddress()
{
    if (!m_unopenedSignOutAddress)
        return;
    m_unopenedSignOutAddress.reset();
    emit unopenedSignOutAddressChanged();
}

const Provider<CognitoAuthCore> cognitoAuthCoreProvider([](Ref &ref) {
    const auto services = ref.watch(platformServicesProvider);
    // The launcher is not required: a null one is passed on, and launches then fail instead of
    // construction.
    if (!services->secureStore || !services->preferences)
        throw std::logic_error("the platform services lack a credential or preference store");
    // The services outlive every container; the core keeps them by reference.
    return std::make_shared<CognitoAuthCore>(ref.watch(identityRegistryProvider), *services->secureStore,
                                             *services->preferences, services->urlLauncher.get());
});

} // namespace np
