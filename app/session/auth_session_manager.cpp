#include "app/session/auth_session_manager.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/logout_pending_store.h"
#include "app/auth/token_storage_policy_exception.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "app/session/refresh_flight.h"
#include "app/session/session_events.h"
#include "foundation/clock.h"
#include "foundation/error_scope.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_services.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

using namespace std::chrono_literals;

// A token is refreshed this long before it expires (see refreshDelay for
// tokens that live about as long or less).
constexpr std::chrono::seconds kRefreshMargin = 300s;
// No background refresh follows another sooner than this, whatever the
// token's life.
constexpr std::chrono::milliseconds kShortestRefreshDelay = 5s;
// A background refresh that got no token is tried again after this, twice as
// long after each further failure, up to the longest delay.
constexpr std::chrono::milliseconds kFirstRetryDelay = 5s;
constexpr std::chrono::milliseconds kLongestRetryDelay = 60s;
constexpr std::chrono::seconds kIdleCheckInterval = 30s;
constexpr std::chrono::seconds kIdleWarningAfter = 780s;
constexpr std::chrono::seconds kIdleSignOutAfter = 900s;
constexpr std::chrono::seconds kSessionAgeLimit = 43200s;

// Kept out here: QStringLiteral does not compile inside a coroutine body.
const QString kStoragePolicyFailureText =
    QStringLiteral("Secure credential storage is unavailable and fallback storage is disabled. "
                   "Contact support or enable token fallback for this release.");
const QString kNoAccessTokenText = QStringLiteral("Token refresh did not return an access token");

QDateTime now()
{
    return Clock::current().now();
}

// Milliseconds from `from` to `to`; negative when `to` lies before.
qint64 millisecondsBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to);
}

bool isEmpty(const std::optional<QString> &text)
{
    return !text || text->isEmpty();
}

// How long after now the background refresh of a token with `remainingMs`
// of life left is due: the refresh margin before it expires, but never
// before half of that life has passed, and never sooner than the shortest
// delay. Without the half, a token that lives no longer than the margin (or
// barely longer) would be due the moment it arrived, and so would each one
// its refresh brought: a refresh without pause, each writing the credential
// store. Half of the life still leaves the other half for the refresh to
// succeed or be retried. The shortest delay covers a token with no life
// left at all (expired, or issued so by the server). The three meet without
// a jump: at twice the margin, the margin and the half agree.
std::chrono::milliseconds refreshDelay(qint64 remainingMs)
{
    const qint64 margin = std::chrono::milliseconds(kRefreshMargin).count();
    return std::chrono::milliseconds(
        std::max({remainingMs - margin, remainingMs / 2, qint64(kShortestRefreshDelay.count())}));
}

// What lastError says about a failure. The credential store's refusal gets a
// sentence of its own; anything else is described by its own text.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TokenStoragePolicyException &) {
        return kStoragePolicyFailureText;
    } catch (const AuthRefreshRejectedException &rejected) {
        return rejected.message();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return errorTypeName(error);
    }
}

bool bindsNoOne(const AuthIdentityBinding &binding)
{
    return isEmpty(binding.userId()) && isEmpty(binding.sessionId()) && isEmpty(binding.persona())
           && !binding.personaVersion();
}

// The binding captured after a refresh that started before any identity was
// bound and whose commit bound only the server session.
bool bindsOnlyASession(const AuthIdentityBinding &binding)
{
    return isEmpty(binding.userId()) && !isEmpty(binding.sessionId()) && isEmpty(binding.persona())
           && !binding.personaVersion();
}

std::optional<int> personaVersionOf(const AuthState &state)
{
    if (!state.personaState())
        return std::nullopt;
    return state.personaState()->personaVersion;
}

} // namespace

namespace detail {

struct AuthSessionCore : std::enable_shared_from_this<AuthSessionCore> {
    // Null once the manager is gone; the state is then announced to no one.
    AuthSessionManager *owner = nullptr;
    std::shared_ptr<IdentityRegistry> identity;
    std::shared_ptr<CognitoAuthService> authService;
    // Why no sign-in service could be made (no credential store): every
    // operation then fails into lastError.
    std::exception_ptr authServiceFailure;
    std::shared_ptr<AuthStateNotifier> authState;
    std::shared_ptr<SessionEvents> events;
    // The application's lifecycle, when the platform reports one.
    QPointer<AppLifecycle> lifecycle;
    bool sharedDeviceMode = true;
    std::chrono::seconds awayThreshold{900};

    // The next background refresh: the one planned for the token, or the
    // retry of one that failed.
    std::unique_ptr<Timer> refreshTimer;
    // The plan for the current token: the expiry it was made for and when
    // the refresh is due (wall clock, as the expiry is).
    std::optional<QDateTime> plannedExpiry;
    QDateTime refreshDueAt;
    // The wait before the retry of a failed background refresh; zero until
    // one failed since the last success.
    std::chrono::milliseconds retryDelay{0};
    std::unique_ptr<Timer> idleTimer;
    bool disposed = false;
    bool forcingSignOut = false;
    QDateTime lastActivity = QDateTime::fromSecsSinceEpoch(0);
    std::optional<QDateTime> leftAt;
    std::shared_ptr<RefreshFlight> flight;
    std::optional<AuthIdentityBinding> managedBinding;
    AuthSessionState state;
    QMetaObject::Connection lifecycleConnection;

    std::shared_ptr<CognitoAuthService> service() const
    {
        if (!authService)
            std::rethrow_exception(authServiceFailure);
        return authService;
    }

    void setState(AuthSessionState next)
    {
        if (next == state)
            return;
        state = std::move(next);
        if (owner)
            emit owner->stateChanged();
    }
    void update(const AuthSessionStateChanges &changes) { setState(state.copyWith(changes)); }
    void setLastError(const std::exception_ptr &error) { update({.lastError = failureText(error)}); }

    bool tokenSnapshotIsCurrent(const AuthIdentityBinding &binding, const std::optional<QString> &token) const
    {
        if (disposed || !identity->isCurrentIdentity(binding))
            return false;
        const std::optional<SecretText> &current = identity->accessToken();
        return !current || current == token;
    }

    bool managedStateIsCurrent(const AuthIdentityBinding &binding) const
    {
        return managedBinding && managedBinding->matches(binding);
    }

    // Whether the token expiring at `expiry`, which still works, should be
    // renewed now that a call asks for it: by the same plan as the timed
    // refresh (once half of its life has passed, at the latest the refresh
    // margin before it expires), so that a token that lives no longer than
    // the margin is not renewed by every call. A token seen for the first
    // time is not (its plan is made from there), nor one whose failed
    // refresh waits for its retry.
    bool refreshIsDueFor(const QDateTime &expiry) const
    {
        return plannedExpiry == expiry && retryDelay.count() == 0 && now() >= refreshDueAt;
    }

    // A refresh by another caller has replaced the token this one read, for
    // the same identity: the change is no end of the session.
    bool renewedUnder(const AuthIdentityBinding &binding, const std::optional<QString> &token) const
    {
        if (disposed || !identity->isCurrentIdentity(binding))
            return false;
        const std::optional<SecretText> &current = identity->accessToken();
        return current && !current->isEmpty() && current != token;
    }

    // The token a call read still works after its refresh brought nothing:
    // the same identity still holds it, no sign-out is under way and it has
    // not expired.
    bool tokenStillServes(const AuthIdentityBinding &binding, const std::optional<QString> &token,
                          const std::optional<QDateTime> &expiry) const
    {
        if (disposed || !identity->isCurrentIdentity(binding) || isEmpty(token) || !expiry)
            return false;
        if (authService && authService->logoutsInFlight() > 0)
            return false;
        const std::optional<SecretText> &current = identity->accessToken();
        return current && current == token && now() < *expiry;
    }

    // The flight is still the one that speaks for the session.
    bool flightMayMutate(const std::shared_ptr<RefreshFlight> &candidate) const
    {
        return flight == candidate && !disposed && identity->isCurrentIdentity(candidate->binding());
    }

    void forgetFlight(const std::shared_ptr<RefreshFlight> &candidate)
    {
        if (flight == candidate)
            flight.reset();
    }

    void cancelTimers()
    {
        refreshTimer.reset();
        idleTimer.reset();
    }

    // The session the plan was for is over: a retry pending for it is gone
    // with the timers, and the next session starts without a backoff.
    void forgetRefreshPlan()
    {
        refreshTimer.reset();
        plannedExpiry.reset();
        retryDelay = std::chrono::milliseconds(0);
    }

    void clearManagedSessionState()
    {
        cancelTimers();
        forgetRefreshPlan();
        managedBinding.reset();
        lastActivity = now();
        if (!disposed)
            setState(AuthSessionState{});
    }

    // Signed out locally and the end of the session announced, at once; the
    // server and browser steps of a sign-out may follow.
    // `sayWhy`: the application ended the session (the server refused it,
    // or it ran out), and whoever was using it should learn why the
    // sign-in screen appeared; false when the user asked for it.
    void lockProtectedUi(bool sayWhy)
    {
        if (disposed)
            return;
        const bool wasSignedIn = authState->state().isAuthenticated();
        cancelTimers();
        forgetRefreshPlan();
        authState->logout();
        setState(AuthSessionState{});
        managedBinding.reset();
        try {
            events->endSession(sayWhy && wasSignedIn);
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    }

    void startIdleTimer();
    void refreshBesideCalls();
    void armRefreshTimer(std::chrono::milliseconds delay);
    void planRefresh(const QDateTime &expiry);
    void resumeRefreshPlan(const QDateTime &expiry);
    void scheduleRetry(const AuthIdentityBinding &binding);
    void recordActivity();
    void handleAuthStateChange(const AuthState &previous, const AuthState &next);
    void didChangeAppLifecycleState(AppLifecycleState lifecycleState);
    void dispose();
};

} // namespace detail

namespace {

using Core = detail::AuthSessionCore;
using CorePtr = std::shared_ptr<Core>;

QCoro::Task<std::optional<QString>> refreshNow(CorePtr d, std::optional<QString> replacing);
QCoro::Task<bool> checkAndHandleSessionLimits(CorePtr d, std::optional<AuthIdentityBinding> expectedBinding);
// `sayWhy`: the application decided it (see lockProtectedUi).
QCoro::Task<void> forceLogout(CorePtr d, std::optional<AuthIdentityBinding> expectedBinding, bool sayWhy);

// The token with which a check ends, when the identity it was read for is
// still the one signed in.
std::optional<QString> tokenIfCurrent(const Core &d, const AuthIdentityBinding &binding,
                                      const std::optional<QString> &token)
{
    return d.tokenSnapshotIsCurrent(binding, token) ? token : std::nullopt;
}

// How one look at the stored token ended.
struct TokenCheck {
    std::optional<QString> token;
    // Another caller's refresh replaced the token while it was looked at.
    bool renewedMeanwhile = false;
};

QCoro::Task<TokenCheck> checkToken(CorePtr d, bool force)
{
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    const auto service = d->service();
    const auto storage = service->tokenStorage();
    const std::optional<QString> token = co_await storage->getAccessToken();
    // What the look answers once the token it read is no longer the one
    // signed in.
    const auto lost = [&] {
        TokenCheck check;
        check.renewedMeanwhile = d->renewedUnder(binding, token);
        return check;
    };
    if (!d->tokenSnapshotIsCurrent(binding, token))
        co_return lost();
    if (isEmpty(token))
        co_return TokenCheck{};

    const std::optional<AuthIdentityBinding> expected = binding;
    if (co_await checkAndHandleSessionLimits(d, expected))
        co_return TokenCheck{};
    if (!d->tokenSnapshotIsCurrent(binding, token))
        co_return lost();

    const std::optional<QDateTime> expiry = co_await service->getAccessTokenExpiry();
    if (!d->tokenSnapshotIsCurrent(binding, token))
        co_return lost();
    // A token that still works serves the call; when its renewal is due it
    // is renewed beside the call, which does not wait for a refresh that
    // may be slow or fail.
    if (!force && (!expiry || now() < *expiry)) {
        if (expiry && d->refreshIsDueFor(*expiry))
            d->refreshBesideCalls();
        co_return TokenCheck{tokenIfCurrent(*d, binding, token)};
    }

    // Forced (the server refused the token) or expired: the call needs a
    // new token first.
    const std::optional<QString> refreshToken = co_await service->getRefreshToken();
    if (!d->tokenSnapshotIsCurrent(binding, token))
        co_return lost();
    // Nothing to refresh with: the token is all there is, forced or not.
    if (isEmpty(refreshToken))
        co_return TokenCheck{token};
    if (!d->identity->isCurrentIdentity(binding))
        co_return TokenCheck{};

    std::optional<QString> refreshed;
    std::exception_ptr failure;
    try {
        refreshed = co_await refreshNow(d, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (refreshed)
        co_return TokenCheck{refreshed};
    // The refresh brought nothing, and the session it would have ended (a
    // refusal, a sign-out) is still there: it failed for a passing reason.
    // While the token has not expired the call goes on with it and the
    // background retry renews it; only an expired one leaves nothing to use.
    if (d->tokenStillServes(binding, token, expiry)) {
        d->scheduleRetry(binding);
        co_return TokenCheck{token};
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return TokenCheck{};
}

QCoro::Task<std::optional<QString>> ensureValidToken(CorePtr d, bool force)
{
    // Another caller's refresh may commit while this one reads the store:
    // the token it read is then replaced, not gone, and the look starts
    // again with the new one. A token that keeps changing under every look
    // is given up on.
    constexpr int kLooks = 3;
    for (int look = 0; look < kLooks; ++look) {
        if (d->disposed)
            co_return std::nullopt;
        const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
        try {
            const TokenCheck check = co_await checkToken(d, force);
            if (!check.renewedMeanwhile)
                co_return check.token;
        } catch (...) {
            if (!d->disposed && d->identity->isCurrentIdentity(binding))
                d->setLastError(std::current_exception());
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

// The refresh as started by a timer or by recorded activity: nobody waits
// for it, and a failure shared from a joined flight is already in lastError.
// One that got no token is tried again later while the session lasts.
QCoro::Task<void> refreshInBackground(CorePtr d)
{
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    std::optional<QString> token;
    try {
        const std::optional<QString> replacing;
        token = co_await refreshNow(d, replacing);
    } catch (...) {
    }
    if (!token)
        d->scheduleRetry(binding);
}

// `replacing`: the token the caller found due, when a call asks.
QCoro::Task<std::optional<QString>> refreshNow(CorePtr d, std::optional<QString> replacing)
{
    if (d->disposed)
        co_return std::nullopt;
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    if (d->flight && d->flight->binding().matches(binding)) {
        const std::shared_ptr<RefreshFlight> joined = d->flight;
        co_return co_await joined->outcome();
    }

    const std::optional<AuthIdentityBinding> noExpectation;
    if (co_await checkAndHandleSessionLimits(d, noExpectation))
        co_return std::nullopt;
    if (!d->identity->isCurrentIdentity(binding))
        co_return std::nullopt;
    // Callers of one identity share one refresh, also those that reached
    // this point together: one may have started it, or already finished
    // it, while the limits were checked.
    if (d->flight && d->flight->binding().matches(binding)) {
        const std::shared_ptr<RefreshFlight> joined = d->flight;
        co_return co_await joined->outcome();
    }
    if (replacing && d->renewedUnder(binding, replacing))
        co_return d->identity->accessToken()->reveal();
    if (!d->managedStateIsCurrent(binding)) {
        d->clearManagedSessionState();
        d->managedBinding = binding;
    }

    const auto flight = std::make_shared<RefreshFlight>(binding);
    d->flight = flight;
    d->update({.isRefreshing = true, .clearError = true});

    try {
        const auto service = d->service();
        const std::optional<TokenResponse> result = co_await service->refreshTokens();
        if (d->disposed) {
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }
        if (!result) {
            if (d->flightMayMutate(flight))
                d->update({.isRefreshing = false, .isActive = d->identity->isAuthenticated()});
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }
        // A sign-out began while the answer was on its way: it wins.
        if (service->logoutsInFlight() > 0) {
            if (d->flightMayMutate(flight))
                d->update({.isRefreshing = false, .isActive = false});
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }

        const std::optional<QString> accessToken = result->accessToken;
        const std::optional<QString> idToken = result->idToken;
        const std::optional<QString> refreshToken = result->refreshToken;
        if (isEmpty(accessToken))
            throw std::runtime_error(kNoAccessTokenText.toStdString());

        bool accepted = d->flightMayMutate(flight);
        if (!accepted && bindsNoOne(flight->binding())) {
            // Started before anyone was bound, and the refresh's own commit
            // bound the server session: still this refresh's session.
            const AuthIdentityBinding fresh = d->identity->captureIdentityBinding();
            if (bindsOnlyASession(fresh) && d->flight == flight && !d->disposed
                && d->identity->accessToken() == accessToken) {
                flight->rebind(fresh);
                accepted = true;
            }
        }
        if (!accepted) {
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }

        d->authState->updateTokens(*accessToken, idToken, refreshToken);
        const std::optional<QDateTime> expiry = co_await service->getAccessTokenExpiry();
        const std::optional<QDateTime> issuedAt = co_await service->getSessionIssuedAt();
        if (!d->flightMayMutate(flight)) {
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }
        d->managedBinding = flight->binding();
        // A success starts the retries' pause afresh, with or without an expiry.
        d->retryDelay = std::chrono::milliseconds(0);
        if (expiry)
            d->planRefresh(*expiry);
        d->startIdleTimer();
        d->update({.accessTokenExpiry = expiry,
                   .isRefreshing = false,
                   .isActive = true,
                   .sessionIssuedAt = issuedAt,
                   .clearError = true});
        d->forgetFlight(flight);
        flight->complete(accessToken);
        co_return accessToken;
    } catch (const AuthRefreshRejectedException &) {
        // The server ended the session for good; the sign-in layer has
        // already cleared what was stored.
        if (!d->identity->isAuthenticated() || d->identity->isCurrentIdentity(binding)) {
            d->lockProtectedUi(true);
            d->forgetFlight(flight);
            flight->complete(std::nullopt);
            co_return std::nullopt;
        }
        if (d->flightMayMutate(flight))
            d->update({.isRefreshing = false, .lastError = failureText(std::current_exception())});
        d->forgetFlight(flight);
        flight->fail(std::current_exception());
    } catch (...) {
        if (d->flightMayMutate(flight))
            d->update({.isRefreshing = false, .lastError = failureText(std::current_exception())});
        d->forgetFlight(flight);
        flight->fail(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<bool> checkAndHandleSessionLimits(CorePtr d, std::optional<AuthIdentityBinding> expectedBinding)
{
    if (d->disposed || d->forcingSignOut)
        co_return false;
    const AuthIdentityBinding binding =
        expectedBinding ? *expectedBinding : d->identity->captureIdentityBinding();
    const auto stillManaged = [&] {
        return !d->disposed && d->identity->isCurrentIdentity(binding) && d->managedStateIsCurrent(binding);
    };
    if (!stillManaged())
        co_return false;
    if (!d->authState->state().isAuthenticated() && !d->state.isActive && !d->identity->isAuthenticated())
        co_return false;

    const QDateTime checkedAt = now();
    const qint64 idle = millisecondsBetween(d->lastActivity, checkedAt);
    const std::optional<AuthIdentityBinding> expected = binding;
    if (idle >= std::chrono::milliseconds(kIdleSignOutAfter).count()) {
        co_await forceLogout(d, expected, true);
        co_return true;
    }
    const std::optional<AccountPersonaState> personaState = d->authState->state().personaState();
    if (personaState && personaState->sessionExpiresAt && checkedAt >= *personaState->sessionExpiresAt) {
        co_await forceLogout(d, expected, true);
        co_return true;
    }

    std::optional<QDateTime> issuedAt = d->state.sessionIssuedAt;
    if (!issuedAt) {
        const auto service = d->service();
        issuedAt = co_await service->getSessionIssuedAt();
    }
    if (!stillManaged())
        co_return false;
    if (issuedAt) {
        if (!d->state.sessionIssuedAt)
            d->update({.sessionIssuedAt = issuedAt});
        if (millisecondsBetween(*issuedAt, checkedAt)
            >= std::chrono::milliseconds(kSessionAgeLimit).count()) {
            co_await forceLogout(d, expected, true);
            co_return true;
        }
    }

    const bool warningDue = idle >= std::chrono::milliseconds(kIdleWarningAfter).count();
    if (stillManaged() && warningDue != d->state.idleWarningVisible)
        d->update({.idleWarningVisible = warningDue});
    co_return false;
}

// The periodic idle check: its answer is not needed, and a storage failure
// must not escape the timer.
QCoro::Task<void> runIdleCheck(CorePtr d)
{
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    try {
        const std::optional<AuthIdentityBinding> noExpectation;
        co_await checkAndHandleSessionLimits(d, noExpectation);
    } catch (...) {
        if (!d->disposed && d->identity->isCurrentIdentity(binding))
            d->setLastError(std::current_exception());
    }
}

QCoro::Task<void> forceLogout(CorePtr d, std::optional<AuthIdentityBinding> expectedBinding, bool sayWhy)
{
    if (d->disposed || d->forcingSignOut)
        co_return;
    if (expectedBinding && !d->identity->isCurrentIdentity(*expectedBinding))
        co_return;
    d->forcingSignOut = true;
    d->lockProtectedUi(sayWhy);
    try {
        const auto service = d->service();
        co_await service->logout(true);
    } catch (...) {
        // The local lock has happened; an unfinished sign-out stays pending
        // and the next sign-in attempt finishes it.
    }
    d->forcingSignOut = false;
}

QCoro::Task<void> bootstrap(CorePtr d)
{
    // What a sign-out is still clearing from the store (the launch's, while
    // the first pages are built) is no session to take up.
    try {
        const std::shared_ptr<CognitoAuthCore> core = d->service()->core();
        co_await core->signOutsSettled();
    } catch (...) {
        // No sign-in service: the look below reports that.
    }
    if (d->disposed)
        co_return;
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    try {
        const auto service = d->service();
        const auto storage = service->tokenStorage();
        const std::optional<QString> token = co_await storage->getAccessToken();
        if (!d->tokenSnapshotIsCurrent(binding, token))
            co_return;
        if (isEmpty(token)) {
            d->cancelTimers();
            d->forgetRefreshPlan();
            d->setState(AuthSessionState{});
            d->managedBinding.reset();
            co_return;
        }

        const bool signedInWithOtherToken =
            d->authState->state().isAuthenticated() && d->authState->state().token() != token;
        if (signedInWithOtherToken) {
            // Newer tokens were stored than the signed-in state holds.
            const std::optional<QString> idToken = co_await service->getIdToken();
            if (!d->tokenSnapshotIsCurrent(binding, token))
                co_return;
            const std::optional<QString> refreshToken = co_await service->getRefreshToken();
            if (!d->tokenSnapshotIsCurrent(binding, token))
                co_return;
            d->authState->updateTokens(*token, idToken, refreshToken);
        }

        const std::optional<QDateTime> expiry = co_await service->getAccessTokenExpiry();
        if (!d->tokenSnapshotIsCurrent(binding, token))
            co_return;
        const std::optional<QDateTime> issuedAt = co_await service->getSessionIssuedAt();
        if (!d->tokenSnapshotIsCurrent(binding, token))
            co_return;

        const bool managed = d->managedStateIsCurrent(binding);
        const AuthSessionState base = managed ? d->state : AuthSessionState{};
        const QDateTime activityAt = managed && base.lastActivityAt ? *base.lastActivityAt : now();
        d->lastActivity = activityAt;
        d->managedBinding = binding;
        d->setState(base.copyWith({.accessTokenExpiry = expiry,
                                   .lastActivityAt = activityAt,
                                   .isActive = true,
                                   .sessionIssuedAt = issuedAt,
                                   .idleWarningVisible = false,
                                   .clearError = true}));

        d->startIdleTimer();
        const std::optional<AuthIdentityBinding> expected = binding;
        if (co_await checkAndHandleSessionLimits(d, expected))
            co_return;
        if (expiry && d->identity->isCurrentIdentity(binding))
            d->resumeRefreshPlan(*expiry);
    } catch (...) {
        if (!d->disposed && d->identity->isCurrentIdentity(binding))
            d->setLastError(std::current_exception());
    }
}

// Whether a return after a long absence has anything to end: somebody
// signed in (in memory or in the credential store) or a sign-out that still
// owes the hosted sign-out page. Where the store cannot be read, somebody
// may be signed in.
QCoro::Task<bool> signOutIsOwed(CorePtr d)
{
    if (d->authState->state().isAuthenticated() || d->identity->isAuthenticated())
        co_return true;
    try {
        const auto service = d->service();
        const std::optional<LogoutPendingState> pending = service->core()->logoutPendingStore().read();
        if (pending && pending->logoutHostedUi)
            co_return true;
    } catch (...) {
    }
    try {
        const auto storage = d->service()->tokenStorage();
        const std::optional<QString> stored = co_await storage->getAccessToken();
        co_return !isEmpty(stored);
    } catch (...) {
    }
    co_return true;
}

QCoro::Task<void> handleResumedState(CorePtr d)
{
    const AuthIdentityBinding binding = d->identity->captureIdentityBinding();
    if (d->sharedDeviceMode && d->leftAt) {
        const qint64 away = millisecondsBetween(*d->leftAt, now());
        if (away >= 0 && away >= std::chrono::milliseconds(d->awayThreshold).count()) {
            d->leftAt.reset();
            // Nobody to sign out and no hosted sign-out owed: opening the
            // sign-out page in the browser would only puzzle the next user.
            if (co_await signOutIsOwed(d)) {
                const std::optional<AuthIdentityBinding> noExpectation;
                co_await forceLogout(d, noExpectation, true);
            }
            co_return;
        }
    }
    d->leftAt.reset();
    try {
        const std::optional<AuthIdentityBinding> expected = binding;
        if (co_await checkAndHandleSessionLimits(d, expected))
            co_return;
    } catch (...) {
        if (!d->disposed && d->identity->isCurrentIdentity(binding))
            d->setLastError(std::current_exception());
        co_return;
    }
    if (d->disposed || !d->identity->isCurrentIdentity(binding))
        co_return;
    d->recordActivity();
    spawn(ensureValidToken(d, false));
}

QCoro::Task<void> signOutOnDetach(CorePtr d, AppLifecycle::ExitHold hold)
{
    // `hold` lives in this frame: the process waits until the sign-out ends.
    [[maybe_unused]] const AppLifecycle::ExitHold kept = std::move(hold);
    // Closing the application with nobody signed in must not open the hosted
    // sign-out page in the browser on every exit.
    const bool owed = co_await signOutIsOwed(d);
    if (!owed)
        co_return;
    try {
        const auto service = d->service();
        co_await service->logout(true);
    } catch (...) {
        // Left pending; the next sign-in attempt finishes it.
    }
}

} // namespace

void detail::AuthSessionCore::startIdleTimer()
{
    if (disposed || !managedBinding || !identity->isCurrentIdentity(*managedBinding))
        return;
    idleTimer = TimerFactory::current().startPeriodic(kIdleCheckInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            spawn(runIdleCheck(self));
    });
}

// One background refresh for all the calls that find the token due;
// none while one runs.
void detail::AuthSessionCore::refreshBesideCalls()
{
    if (disposed || flight)
        return;
    spawn(refreshInBackground(shared_from_this()));
}

void detail::AuthSessionCore::armRefreshTimer(std::chrono::milliseconds delay)
{
    refreshTimer = TimerFactory::current().startSingleShot(delay, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            spawn(refreshInBackground(self));
    });
}

// A token that was just issued or taken over: its refresh is planned from
// what is left of its life, and earlier failures no longer count.
void detail::AuthSessionCore::planRefresh(const QDateTime &expiry)
{
    if (disposed)
        return;
    const std::chrono::milliseconds delay = refreshDelay(millisecondsBetween(now(), expiry));
    plannedExpiry = expiry;
    refreshDueAt = now().addMSecs(delay.count());
    retryDelay = std::chrono::milliseconds(0);
    armRefreshTimer(delay);
    update({.accessTokenExpiry = expiry});
}

// The token already planned keeps its plan (and a retry that is waiting):
// looking at the session again must not move the refresh closer. Timers
// stopped while the application was away are started again; a refresh whose
// time came meanwhile runs now.
void detail::AuthSessionCore::resumeRefreshPlan(const QDateTime &expiry)
{
    if (disposed)
        return;
    if (plannedExpiry != expiry) {
        planRefresh(expiry);
        return;
    }
    update({.accessTokenExpiry = expiry});
    if (refreshTimer && refreshTimer->isActive())
        return;
    const qint64 wait = millisecondsBetween(now(), refreshDueAt);
    if (wait > 0)
        armRefreshTimer(std::chrono::milliseconds(wait));
    else
        spawn(refreshInBackground(shared_from_this()));
}

// Only while the session is the one the failed refresh was for and its token
// still works: a session that is over has nothing to keep alive, and an
// expired token is refreshed when the next request asks for one. Several
// callers that shared one failed flight schedule one retry; a planned
// refresh that comes sooner makes a retry needless.
void detail::AuthSessionCore::scheduleRetry(const AuthIdentityBinding &binding)
{
    if (disposed || !identity->isCurrentIdentity(binding) || !managedStateIsCurrent(binding))
        return;
    if (!state.accessTokenExpiry || *state.accessTokenExpiry <= now())
        return;
    const bool timerSet = refreshTimer && refreshTimer->isActive();
    if (timerSet && retryDelay.count() > 0)
        return;
    const std::chrono::milliseconds next =
        retryDelay.count() == 0 ? kFirstRetryDelay : std::min(retryDelay * 2, kLongestRetryDelay);
    if (timerSet && millisecondsBetween(now(), refreshDueAt) <= next.count())
        return;
    retryDelay = next;
    armRefreshTimer(retryDelay);
}

void detail::AuthSessionCore::recordActivity()
{
    if (disposed)
        return;
    const AuthIdentityBinding binding = identity->captureIdentityBinding();
    if (!managedStateIsCurrent(binding)) {
        if (identity->isAuthenticated() || authState->state().isAuthenticated())
            spawn(bootstrap(shared_from_this()));
        return;
    }
    const QDateTime activityAt = now();
    lastActivity = activityAt;
    const bool active = state.isActive || identity->isAuthenticated();
    update({.lastActivityAt = activityAt, .isActive = active, .idleWarningVisible = false});
    startIdleTimer();
    if (state.accessTokenExpiry)
        resumeRefreshPlan(*state.accessTokenExpiry);
}

void detail::AuthSessionCore::handleAuthStateChange(const AuthState &previous, const AuthState &next)
{
    if (disposed)
        return;
    const bool wasSignedIn = previous.isAuthenticated();
    const bool isSignedIn = next.isAuthenticated();
    const bool managed = managedStateIsCurrent(identity->captureIdentityBinding());
    if (!isSignedIn || !managed)
        clearManagedSessionState();
    if (wasSignedIn && !isSignedIn) {
        cancelTimers();
        setState(AuthSessionState{});
        return;
    }
    if (!isSignedIn)
        return;
    if (wasSignedIn && managed && previous.token() == next.token()
        && personaVersionOf(previous) == personaVersionOf(next))
        return;
    spawn(bootstrap(shared_from_this()));
}

void detail::AuthSessionCore::didChangeAppLifecycleState(AppLifecycleState lifecycleState)
{
    if (disposed)
        return;
    switch (lifecycleState) {
    case AppLifecycleState::Inactive:
    case AppLifecycleState::Hidden:
    case AppLifecycleState::Paused:
        cancelTimers();
        leftAt = now();
        return;
    case AppLifecycleState::Resumed:
        spawn(handleResumedState(shared_from_this()));
        return;
    case AppLifecycleState::Detached: {
        cancelTimers();
        leftAt.reset();
        // A shared device's session must not outlive the process: the host
        // lets this work finish before it exits.
        if (sharedDeviceMode)
            spawn(signOutOnDetach(shared_from_this(), lifecycle ? lifecycle->holdExit() : nullptr));
        return;
    }
    }
}

void detail::AuthSessionCore::dispose()
{
    if (disposed)
        return;
    disposed = true;
    QObject::disconnect(lifecycleConnection);
    cancelTimers();
    if (const auto running = std::exchange(flight, nullptr))
        running->complete(std::nullopt);
}

AuthSessionManager::AuthSessionManager(Ref &ref, QObject *parent)
    : AuthSessionManager(ref, Options{}, parent)
{
}

AuthSessionManager::AuthSessionManager(Ref &ref, Options options, QObject *parent)
    : QObject(parent)
    , d(std::make_shared<detail::AuthSessionCore>())
{
    d->owner = this;
    d->identity = ref.watch(identityRegistryProvider);
    d->events = ref.watch(sessionEventsProvider);
    d->authService = std::move(options.authService);
    if (!d->authService) {
        try {
            d->authService = std::make_shared<CognitoAuthService>(ref.watch(cognitoAuthCoreProvider));
        } catch (...) {
            d->authServiceFailure = std::current_exception();
        }
    }
    d->sharedDeviceMode = options.sharedDeviceMode;
    d->awayThreshold = options.sharedDeviceResumeReauthThreshold;
    d->authState = ref.watch(authStateProvider);
    d->lastActivity = now();

    const std::weak_ptr<detail::AuthSessionCore> weak = d;
    d->lifecycle = ref.watch(platformServicesProvider)->lifecycle.get();
    if (d->lifecycle) {
        d->lifecycleConnection =
            connect(d->lifecycle, &AppLifecycle::stateChanged, this, [weak](AppLifecycleState state) {
                if (const auto self = weak.lock())
                    self->didChangeAppLifecycleState(state);
            });
    }
    ref.onDispose([weak] {
        if (const auto self = weak.lock())
            self->dispose();
    });
    spawn(bootstrap(d));
    ref.listen(authStateProvider, [weak](const AuthState &previous, const AuthState &next) {
        if (const auto self = weak.lock())
            self->handleAuthStateChange(previous, next);
    });
}

AuthSessionManager::~AuthSessionManager()
{
    d->dispose();
    d->owner = nullptr;
}

const AuthSessionState &AuthSessionManager::state() const
{
    return d->state;
}

QCoro::Task<std::optional<QString>> AuthSessionManager::ensureValidToken(bool force)
{
    return np::ensureValidToken(d, force);
}

void AuthSessionManager::recordActivity()
{
    d->recordActivity();
}

QCoro::Task<> AuthSessionManager::ensureInitialized()
{
    return bootstrap(d);
}

QCoro::Task<> AuthSessionManager::forceLogout()
{
    const std::optional<AuthIdentityBinding> noExpectation;
    return np::forceLogout(d, noExpectation, false);
}

void AuthSessionManager::didChangeAppLifecycleState(AppLifecycleState state)
{
    d->didChangeAppLifecycleState(state);
}

const Provider<AuthSessionManager> authSessionManagerProvider([](Ref &ref) {
    return std::make_shared<AuthSessionManager>(ref);
});

} // namespace np
