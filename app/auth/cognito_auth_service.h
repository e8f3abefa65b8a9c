#pragma once

#include "app/auth/secure_token_storage.h"
#include "app/identity/account_persona.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_identity_binding.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace np {

struct CognitoAuthServiceState;

// What sign-in and refresh hand back: the decoded token answer with the
// normalised tokens, session id, issue instant and user document on top,
// and the same values again under "tokens" in camel case.
using TokenPayload = nlohmann::ordered_json;

// Hosted sign-in (authorisation code with PKCE in the system browser), token
// commits, refresh, sign-out and the account-persona switch.
//
// Instances are cheap and many callers make their own; each owns its token
// storage, its logout-pending marker and a five-minute cache of the sign-in
// settings. An instance may be destroyed while one of its operations runs:
// the operation keeps what it needs alive.
//
// Everything that writes the signed-in identity runs in one process-wide
// chain, strictly one after another, and re-checks before every write that
// no sign-out, rejected refresh or newer flow has replaced the identity it
// started from. A sign-out advances the mutation epoch at once, so no commit
// begun earlier can land after it.
class CognitoAuthService {
public:
    // Creates the token storage and the logout-pending marker on the
    // application's platform services; fetches nothing.
    CognitoAuthService();
    ~CognitoAuthService();
    CognitoAuthService(const CognitoAuthService &) = delete;
    CognitoAuthService &operator=(const CognitoAuthService &) = delete;

    // --- Hosted sign-in -----------------------------------------------------

    // Registers a sign-in session with the backend and opens the hosted page.
    // True when the page was opened; false on every failure (nothing is
    // raised). With a sign-out still pending, only finishes that sign-out and
    // answers false: the user then starts sign-in again. When only the
    // browser could not be opened, the session stays pending (the address
    // can be opened by hand and polled as usual) and unopenedLaunchUrl()
    // gives the address; every other failure clears the pending session.
    QCoro::Task<bool> launchAuthUrl(std::optional<QString> screenHint = std::nullopt);
    QCoro::Task<bool> launchSignupUrl();
    // The address of this object's last launch when the browser could not
    // open it; none after any other outcome.
    std::optional<QUrl> unopenedLaunchUrl() const;
    // The last launch of this object only finished a sign-out left pending
    // by an earlier attempt: nothing failed.
    bool lastLaunchFinishedPendingSignOut() const;
    // The hosted page that adds a passkey (not opened).
    QCoro::Task<QUrl> buildPasskeyAddUrl();

    // The token payload once the pending session is ready; none while it is
    // still pending. Nothing is stored: the caller commits.
    QCoro::Task<std::optional<TokenPayload>> fetchSessionStatus(QString state);
    // Exchanges a code from a deep link and commits the tokens. Raises
    // AuthFlowException "Failed to exchange code for tokens: ..." on failure.
    QCoro::Task<TokenPayload> exchangeCodeForTokens(QString code, QString state);
    // Stores and binds a session completed elsewhere; true when committed.
    QCoro::Task<bool> storeSessionFromDeepLink(StoredTokens session);
    // Discards a sign-in that never completed. True when nobody is signed in
    // and nothing is left to undo; false when a session exists.
    QCoro::Task<bool> abandonPendingUnauthenticatedSession();

    // --- What is stored -----------------------------------------------------

    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<std::optional<QString>> getIdToken();
    QCoro::Task<std::optional<QString>> getSessionId();
    QCoro::Task<std::optional<QDateTime>> getAccessTokenExpiry();
    QCoro::Task<std::optional<QDateTime>> getSessionIssuedAt();
    QCoro::Task<std::optional<nlohmann::ordered_json>> getUserInfo();
    // False on any storage failure.
    QCoro::Task<bool> isAuthenticated();

    // --- Refreshes ----------------------------------------------------------

    // The new token payload, or none (nothing stored, superseded, refused,
    // unreachable). Raises AuthRefreshRejectedException only when the server
    // refused the session for good and this refresh was the first to see it:
    // the identity is then already gone from memory and its cleanup queued.
    QCoro::Task<std::optional<TokenPayload>> refreshTokens();
    // The fresh user document, or none on every failure.
    QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUserInfoFromBackend();
    // Raises AccountPersonaApiException (superseded, session required, or the
    // server's refusal) and lets transport failures through.
    QCoro::Task<AccountPersonaState> refreshAccountPersonaState();
    // Whether a persona refresh result still belongs to the identity that
    // was current when the refresh began (binding captured then).
    static bool isCurrentAccountPersonaRefreshResult(const AuthIdentityBinding &before,
                                                     const AccountPersonaState &state);
    // The superseded refresh, which callers drop without a message.
    static bool isAccountPersonaRefreshSuperseded(const std::exception &error);
    static bool isAccountPersonaRefreshSuperseded(const std::exception_ptr &error);

    // --- Ending or replacing the identity -----------------------------------

    // Forgets the identity in memory at once, then (in the chain) revokes the
    // server session, opens the hosted sign-out page when owed, clears the
    // credential store and deletes local exports. A sign-out that fails on a
    // transient step stays pending and raises; the next sign-in attempt
    // finishes it first.
    QCoro::Task<> logout(bool logoutHostedUi = false);
    // Moves the server session to another persona and checks that the server
    // really rotated it; fails closed (no local authentication left, the new
    // session revoked where one may exist) whenever the outcome is in doubt.
    QCoro::Task<AccountPersonaState> switchAccountPersona(AccountPersona persona);

    // --- Process-wide state -------------------------------------------------

    // The sign-in session being completed and its poll secret.
    static std::optional<QString> pendingAuthState();
    static std::optional<QString> pendingPollSecret();
    // The sign-in screen calls this whenever it stops or pauses polling.
    static void clearPendingAuthSession();
    // Advanced by every sign-out, claimed refresh rejection and abandon.
    static qint64 authMutationEpoch();
    // Sign-outs and rejection cleanups begun and not yet finished.
    static int logoutsInFlight();

private:
    std::shared_ptr<CognitoAuthServiceState> m_state;
};

} // namespace np
