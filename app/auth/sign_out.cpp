// Signing out: the identity leaves memory at once; in the chain the server
// session is revoked, the hosted sign-out page is opened when it is owed and
// the credential store is cleared, under a marker that keeps an unfinished
// sign-out pending for the next sign-in attempt.

#include "app/auth/auth_exceptions.h"
#include "app/auth/auth_url_launcher.h"
#include "app/auth/cognito_auth_internal.h"
#include "foundation/debug_print.h"

#include <utility>

namespace np::detail {

namespace {

const QString kLogSessionAlreadyGone =
    QStringLiteral("[AUTH] Sign-out: the server no longer knows the session (status %1)");
const QString kLogNoRevocationCredential =
    QStringLiteral("[AUTH] Sign-out: no refresh credential is bound to the session; clearing it locally");
const QString kLogHostedSignOutNotOpened =
    QStringLiteral("[AUTH] Sign-out: the browser did not open the hosted sign-out page; "
                   "the address is offered to copy");
const QString kLogHostedSignOutUnavailable =
    QStringLiteral("[AUTH] Sign-out: the hosted sign-out page could not be prepared; it stays owed");

// A revocation refused with one of these means the server has no such
// session (already revoked, expired or never known): there is nothing left to
// end there, and refusing to finish the local sign-out would keep the device
// from ever signing in again.
bool sessionAlreadyGone(int status)
{
    return status == 400 || status == 401 || status == 403 || status == 404;
}

QUrl buildHostedSignOutUrl(const AuthRuntimeConfig &config)
{
    const QString returnTo =
        config.logoutRedirectUri.trimmed().isEmpty() ? config.successUri : config.logoutRedirectUri;
    return withQuery(config.logoutEndpoint, {{QStringLiteral("client_id"), config.clientId},
                                             {QStringLiteral("logout_uri"), returnTo}});
}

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

enum class HostedPage { Opened, NotOpened, Unavailable };

// The hosted sign-out page in the browser. A browser that cannot open it
// leaves the address for the user to open by hand: retrying would fail the
// same way and lock the device out of every later sign-in. Settings that
// cannot be fetched (offline) leave the page owed for the next attempt.
QCoro::Task<HostedPage> openHostedSignOut(StatePtr state)
{
    std::optional<QUrl> address;
    try {
        const AuthRuntimeConfig config = co_await resolveRuntimeConfig(state);
        address = buildHostedSignOutUrl(config);
    } catch (...) {
        debugPrint(kLogHostedSignOutUnavailable);
        co_return HostedPage::Unavailable;
    }
    if (state->core->urlLauncher().launchWithFallback(*address)) {
        state->core->clearUnopenedSignOutAddress();
        co_return HostedPage::Opened;
    }
    debugPrint(kLogHostedSignOutNotOpened);
    state->core->setUnopenedSignOutAddress(*address);
    co_return HostedPage::NotOpened;
}

QCoro::Task<SignOutOutcome> signOutMutation(StatePtr state, bool logoutHostedUi)
{
    const std::optional<LogoutPendingState> marker = state->logoutPending.read();
    const bool hostedOwed = logoutHostedUi || (marker && marker->logoutHostedUi);
    state->logoutPending.mark(hostedOwed);

    const auto storage = state->storage;
    const SessionRevocation stored = co_await storage->getSessionRevocation();
    const std::optional<QString> &sessionId = stored.sessionId;
    const std::optional<QString> &refreshToken = stored.refreshToken;
    if (!isEmptyText(sessionId)) {
        if (!isEmptyText(refreshToken))
            co_await revokeForSignOut(state, *refreshToken, *sessionId);
        else
            // Without its refresh token the session cannot be revoked by us;
            // it ends on the server by itself. Refusing here would leave the
            // pair stored and block every later sign-in.
            debugPrint(kLogNoRevocationCredential);
    }
    SignOutOutcome outcome;
    outcome.hostedPageOwed = hostedOwed;
    HostedPage page = HostedPage::Opened;
    if (hostedOwed) {
        page = co_await openHostedSignOut(state);
        outcome.hostedPageOpened = page == HostedPage::Opened;
    }
    co_await storage->clearAll();
    state->identity().clearAuth();
    state->core->clearPendingSignIn();
    if (page == HostedPage::Unavailable) {
        // Everything local is done; only the page stays owed, so the next
        // sign-in attempt opens it first.
        state->logoutPending.mark(true);
        outcome.hostedPageStillOwed = true;
        co_return outcome;
    }
    state->logoutPending.clear();
    co_return outcome;
}

} // namespace

QCoro::Task<SignOutOutcome> runLogout(StatePtr state, bool logoutHostedUi)
{
    // Immediate part, before any wait: no commit begun earlier can land.
    state->core->advanceAuthMutationEpoch();
    const LogoutInFlight inFlight(state->core);
    std::exception_ptr failure;
    try {
        state->identity().clearAuth();
        state->core->clearPendingSignIn();
        auto mutation = [state, logoutHostedUi] { return signOutMutation(state, logoutHostedUi); };
        co_return co_await withSerializedAuthMutation(*state, std::move(mutation));
    } catch (...) {
        failure = std::current_exception();
    }
    // The marker stays set; whatever happened, the identity is gone from
    // memory (and with it every decrypted export).
    state->identity().clearAuth();
    state->core->clearPendingSignIn();
    std::rethrow_exception(failure);
}

} // namespace np::detail
