#pragma once

#include "app/auth/auth_http_client.h"
#include "app/auth/secure_token_storage.h"
#include "app/identity/account_persona.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_identity_binding.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace np {

class CognitoAuthCore;

namespace detail {
struct CognitoAuthInstance;
}

// How an attempt to open the hosted sign-in (or sign-up) page ended.
struct HostedSignInLaunch {
    enum class Outcome {
        Opened,                 // the page is open in the browser; the session is pending
        AddressNotOpened,       // the session is pending, but the browser did not open `address`
        FinishedPendingSignOut, // only an earlier sign-out was finished; nothing failed
        Failed,                 // nothing is pending
    };
    Outcome outcome = Outcome::Failed;
    // The sign-in page, for the user to open by hand.
    std::optional<QUrl> address;
    // FinishedPendingSignOut: whether that sign-out owed the hosted
    // sign-out page, and whether the browser showed it.
    bool hostedSignOutOwed = false;
    bool hostedSignOutOpened = false;
    // Failed: why the sign-in settings could not be had, when that is what
    // stopped the launch.
    std::exception_ptr settingsFailure;

    bool opened() const { return outcome == Outcome::Opened; }
};

// Hosted sign-in (authorisation code with PKCE in the system browser), token
// commits, refresh, sign-out and the account-persona switch.
//
// Service objects are cheap: each has its own token storage, logout-pending
// marker and five-minute cache of the sign-in settings, and all of them
// share the application's CognitoAuthCore. An object may be destroyed while
// one of its operations runs: the operation keeps what it needs alive.
//
// Everything that writes the signed-in identity runs in the core's one
// chain, strictly one after another, and re-checks before every write that
// no sign-out, rejected refresh or newer flow has replaced the identity it
// started from. A sign-out advances the mutation epoch at once, so no commit
// begun earlier can land after it.
class CognitoAuthService {
public:
    explicit CognitoAuthService(std::shared_ptr<CognitoAuthCore> core);
    ~CognitoAuthService();
    CognitoAuthService(const CognitoAuthService &) = delete;
    CognitoAuthService &operator=(const CognitoAuthService &) = delete;

    const std::shared_ptr<CognitoAuthCore> &core() const;

    // --- Hosted sign-in -----------------------------------------------------

    // Registers a sign-in session with the backend and opens the hosted page.
    // Never raises. With a sign-out still pending, only finishes that
    // sign-out: the user then starts sign-in again. When only the browser
    // could not open the page, the session stays pending (the address can be
    // opened by hand and polled as usual); every other failure clears it.
    QCoro::Task<HostedSignInLaunch> launchHostedSignIn(std::optional<QString> screenHint = std::nullopt);
    QCoro::Task<HostedSignInLaunch> launchHostedSignUp();
    // The same, answering only whether the page was opened.
    QCoro::Task<bool> launchAuthUrl(std::optional<QString> screenHint = std::nullopt);
    QCoro::Task<bool> launchSignupUrl();
    // The hosted page that adds a passkey (not opened).
    QCoro::Task<QUrl> buildPasskeyAddUrl();

    // The token answer once the pending session is ready; none while it is
    // still pending. Nothing is stored: the caller commits.
    QCoro::Task<std::optional<TokenResponse>> fetchSessionStatus(QString state);
    // Exchanges a code from a deep link and commits the tokens. Raises
    // AuthFlowException "Failed to exchange code for tokens: ..." on failure.
    QCoro::Task<TokenResponse> exchangeCodeForTokens(QString code, QString state);
    // Stores and binds a session completed elsewhere; true when committed.
    QCoro::Task<bool> storeSessionFromDeepLink(StoredTokens session);
    // Discards a sign-in that never completed. True when nobody is signed in
    // and nothing is left to undo; false when a session exists.
    QCoro::Task<bool> abandonPendingUnauthenticatedSession();

    // --- What is stored -----------------------------------------------------

    // The storage the session reads the access token from.
    std::shared_ptr<SecureTokenStorage> tokenStorage() const;
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<std::optional<QString>> getIdToken();
    QCoro::Task<std::optional<QString>> getSessionId();
    QCoro::Task<std::optional<QDateTime>> getAccessTokenExpiry();
    QCoro::Task<std::optional<QDateTime>> getSessionIssuedAt();
    QCoro::Task<std::optional<nlohmann::ordered_json>> getUserInfo();
    // False on any storage failure.
    QCoro::Task<bool> isAuthenticated();

    // --- Refreshes ----------------------------------------------------------

    // The committed token answer, or none (nothing stored, superseded,
    // refused, unreachable). Raises AuthRefreshRejectedException only when
    // the server refused the session for good and this refresh was the first
    // to see it: the identity is then already gone from memory and its
    // cleanup queued.
    QCoro::Task<std::optional<TokenResponse>> refreshTokens();
    // The fresh user document, or none on every failure.
    QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUserInfoFromBackend();
    // Raises AccountPersonaApiException (superseded, session required, or the
    // server's refusal) and lets transport failures through.
    QCoro::Task<AccountPersonaState> refreshAccountPersonaState();
    // Whether a persona refresh result still belongs to the identity that
    // was current when the refresh began (binding captured then).
    bool isCurrentAccountPersonaRefreshResult(const AuthIdentityBinding &before,
                                              const AccountPersonaState &state) const;
    // The superseded refresh, which callers drop without a message.
    static bool isAccountPersonaRefreshSuperseded(const std::exception &error);
    static bool isAccountPersonaRefreshSuperseded(const std::exception_ptr &error);

    // --- Ending or replacing the identity -----------------------------------

    // Forgets the identity in memory at once, then (in the chain) revokes the
    // server session, opens the hosted sign-out page when owed, clears the
    // credential store. A sign-out that fails on a transient step stays
    // pending and raises; the next sign-in attempt finishes it first. A
    // hosted page the browser cannot open does not hold the sign-out back:
    // its address is left on the core for the user to open by hand.
    QCoro::Task<> logout(bool logoutHostedUi = false);
    // Moves the server session to another persona and checks that the server
    // really rotated it; fails closed (no local authentication left, the new
    // session revoked where one may exist) whenever the outcome is in doubt.
    QCoro::Task<AccountPersonaState> switchAccountPersona(AccountPersona persona);

    // --- The application's shared state, through the core --------------------

    // The sign-in session being completed and its poll secret.
    std::optional<QString> pendingAuthState() const;
    std::optional<QString> pendingPollSecret() const;
    // The sign-in screen calls this whenever it stops or pauses polling.
    void clearPendingAuthSession();
    // Advanced by every sign-out, claimed refresh rejection and abandon.
    qint64 authMutationEpoch() const;
    // Sign-outs and rejection cleanups begun and not yet finished.
    int logoutsInFlight() const;

private:
    std::shared_ptr<detail::CognitoAuthInstance> m_state;
};

// The application's shared service object, made on first use. The session
// manager holds one of its own, and the guard's sign-out, deep links and the
// sign-in and legal screens make one for their work on the core: every
// object shares the core's state either way.
extern const Provider<CognitoAuthService> cognitoAuthServiceProvider;

} // namespace np
