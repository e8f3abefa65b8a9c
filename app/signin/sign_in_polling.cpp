/*
 * Polls the backend for a hosted sign-in the browser is finishing, and completes the session here
 * once it is ready. beginSessionPolling opens a flow and starts a one-second timer; onTick counts
 * the seconds, decides when a poll is due and spawns pollSession; that takes the session over and
 * hands it to completeHostedSignIn, while its exceptions go to applyFailureRule. They share the
 * LoginScreenState, whose flowGeneration and polledSession identify the flow. That state can
 * change during a co_await, so a poll checks the flow again before it acts on the backend's
 * answer.
 */
#include "app/signin/sign_in_polling.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/signin/http_patient_registration_api.h"
#include "app/signin/sign_in_completion.h"
#include "app/ui/route_names.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace np {

namespace {

const QString kStillWaiting =
    QStringLiteral("Still waiting on the browser. If you are setting up an authenticator "
                   "app, finish there and this will continue automatically.");
const QString kStoppedWaiting =
    QStringLiteral("We stopped waiting for the browser sign-in. If you finished setting up "
                   "your authenticator app, sign in again and enter a code from it.");
const QString kFinalizing = QStringLiteral("Finalizing sign-in...");
const QString kMissingAccessToken = QStringLiteral("Authentication session missing access token");
const QString kUnableToWrite = QStringLiteral("Unable to write session tokens to local storage");
const QString kNoUserDetails = QStringLiteral("User details not available after authentication");
const QString kNotVerified =
    QStringLiteral("Your account session could not be verified. Please sign in again.");
const QString kSessionErrorContext = QStringLiteral("Sign-in session error");
const QString kFailed = QStringLiteral("failed");
const QString kSucceeded = QStringLiteral("succeeded");
const QString kStagePolling = QStringLiteral("polling");
const QString kStageComplete = QStringLiteral("complete");
const QString kContinuationNotCleared =
    QStringLiteral("Sign-in: the registration continuation could not be cleared");

// Words for pollingFailureClass: server, timeout, transport, invalid_response and unexpected are
// failure classes; server_rejected, transport_unavailable and handled_error are causes.
const QString kServer = QStringLiteral("server");
const QString kServerRejected = QStringLiteral("server_rejected");
const QString kTimeout = QStringLiteral("timeout");
const QString kTransport = QStringLiteral("transport");
const QString kTransportUnavailable = QStringLiteral("transport_unavailable");
const QString kInvalidResponse = QStringLiteral("invalid_response");
const QString kUnexpected = QStringLiteral("unexpected");
const QString kHandledError = QStringLiteral("handled_error");

// Both are counted in ticks of the one-second timer, so 90 is a minute and a half and 900 is 15
// minutes.
constexpr int kWaitingNoticeSecond = 90;
constexpr int kGiveUpSecond = 900;

// The seconds a poll waits after the previous one, by the seconds waited so far.
int pollSpacing(int secondsElapsed)
{
    // With quick answers, polls fall at seconds 2, 4 and so on up to 28. From second 30 the
    // spacing is 5, so the next one comes at 33, then 38 and on to 118; from 120 it is 10, which
    // gives 128.
    if (secondsElapsed < 30)
        return 2;
    if (secondsElapsed < 120)
        return 5;
    return 10;
}

void onTick(const std::weak_ptr<LoginScreenState> &weak)
{
    const LoginScreenStatePtr state = weak.lock();
    if (!state)
        return;
    // A screen that is gone gives up its timer before any second is counted or any poll started.
    if (!state->mounted()) {
        state->pollTimer.reset();
        return;
    }
    ++state->secondsElapsed;
    // Equality sets the notice on a single tick, so a status text set later is not overwritten
    // every second.
    if (state->secondsElapsed == kWaitingNoticeSecond) {
        state->statusText = kStillWaiting;
        state->notify();
    }
    // This comes before the in-flight check, so a poll still waiting for its answer cannot put off
    // the limit.
    if (state->secondsElapsed >= kGiveUpSecond) {
        state->finishHostedUiFailure(state->flowGeneration, kStoppedWaiting,
                                     state->polledSession.value_or(QString()));
        return;
    }
    // One poll at a time: ticks during a slow poll still count their second but start nothing.
    if (state->pollInFlight || !state->polledSession)
        return;
    if (state->secondsElapsed - state->lastPollSecond < pollSpacing(state->secondsElapsed))
        return;
    // Spacing runs from the start of a poll, not from its answer. If the poll of second 43 is
    // answered just after second 50, the tick at 51 polls again, since 8 seconds already exceed
    // the spacing of 5.
    state->lastPollSecond = state->secondsElapsed;
    state->pollInFlight = true;
    // Session and generation are copied so that the poll keeps the flow it was started for, even
    // when a restart changes the state's own values.
    const QString session = *state->polledSession;
    const qint64 generation = state->flowGeneration;
    spawn([state, session, generation]() -> QCoro::Task<void> {
        co_await pollSession(state, session, generation);
        // Only this flow's poll may clear the marker: a restarted flow has its own.
        if (state->isCurrentHostedUiFlow(generation, session))
            state->pollInFlight = false;
    });
}

// Whether a deep link of this sign-in took it over while the poll waited:
// that completion lands or fails the sign-in, and whatever this poll got
// meanwhile (a ready answer, a failure) is not the poll's to act on.
bool takenOverElsewhere(const LoginScreenState &state, const QString &session)
{
    return state.auth && state.auth->core()->isSignInTakenOver(session);
}

// Decides how an exception from a poll ends the flow. It leaves quietly when the persona refresh
// was superseded, when a link took the session over before storing began, or when the identity or
// the flow is no longer current. Otherwise it removes whatever session may exist, records the
// failure class if there is one, and shows the sanitized error.
QCoro::Task<void> applyFailureRule(LoginScreenStatePtr state, std::exception_ptr error, QString session,
                                   qint64 generation, AuthIdentityBinding binding, bool storeBegun)
{
    if (CognitoAuthService::isAccountPersonaRefreshSuperseded(error))
        co_return;
    // Once storing has begun, the take-over was this poll's own, so the failure has to be handled
    // here.
    if (!storeBegun && takenOverElsewhere(*state, session))
        co_return;
    const auto identity = state->identity;
    if (!identity->isCurrentIdentity(binding) || !state->isCurrentHostedUiFlow(generation, session))
        co_return;
    // A session may exist if storing began, an access token is held, or the identity says it is
    // authenticated. Only when none of these holds is abandoning the pending sign-in tried; if
    // that returns false or throws, the full logout below follows.
    const bool sessionMayExist =
        storeBegun || !identity->accessToken().value_or(QString()).isEmpty() || identity->isAuthenticated();
    bool abandoned = false;
    if (!sessionMayExist) {
        try {
            abandoned = co_await state->authService()->abandonPendingUnauthenticatedSession();
        } catch (...) {
            abandoned = false;
        }
    }
    if (!abandoned) {
        try {
            co_await state->authService()->logout(false);
        } catch (...) {
            // The sign-out stays pending and the next sign-in finishes it.
        }
        // The logout was awaited, and a new flow may have started meanwhile; its signed-in state
        // must not be cleared.
        if (!state->isCurrentHostedUiFlow(generation, session))
            co_return;
        if (state->authState)
            state->authState->logout();
    }
    // The pair is (failure class, cause), hence second before first below. Without a class nothing
    // is recorded, but the flow still ends with the error shown.
    if (const auto failureClass = pollingFailureClass(error))
        state->record(kFailed, kStagePolling,
                      {.cause = failureClass->second, .failure = failureClass->first});
    state->finishHostedUiFailure(generation, sanitizeErrorForDisplay(error, kSessionErrorContext), session);
}

// A patient registration waiting for this sign-in is completed now; a closed
// patient account signs in for its closure alone.
QCoro::Task<SignInLandingChoice> settleRegistration(LoginScreenStatePtr state, QString accessToken)
{
    SignInLandingChoice choice;
    // A registration held in memory wins; the store is read only when there is none, and a failed
    // read counts as no registration.
    std::optional<PatientRegistrationContinuation> continuation = state->pendingRegistration;
    const std::shared_ptr<PatientRegistrationContinuationStore> continuations = state->continuations;
    if (!continuation && continuations) {
        try {
            continuation = co_await continuations->read();
        } catch (...) {
            continuation.reset();
        }
    }
    const auto registration =
        std::make_shared<HttpPatientRegistrationApi>(AppConfig::apiBaseUrl(), accessToken);
    if (continuation && continuation->emailConfirmed) {
        const QString eligibilityToken = continuation->eligibilityToken;
        // Empty version texts are passed on as none, not as empty strings.
        const std::optional<QString> termsVersion =
            continuation->patientTermsVersion.isEmpty()
                ? std::nullopt
                : std::optional<QString>(continuation->patientTermsVersion);
        const std::optional<QString> privacyVersion =
            continuation->privacyVersion.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(continuation->privacyVersion);
        // An exception here is left to fail the sign-in. The continuation is dropped only after
        // this call succeeded, so a failed activation does not lose it.
        co_await registration->beginActivation(eligibilityToken, true, termsVersion, privacyVersion);
        state->pendingRegistration.reset();
        try {
            co_await continuations->clear();
        } catch (...) {
            debugPrint(kContinuationNotCleared);
        }
        choice.route = QString(route::patientActivation);
        co_return choice;
    }
    // Reached without a registration or with one whose email is unconfirmed. A closure status that
    // cannot be fetched counts as no closure: the choice stays empty and the sign-in lands as
    // usual.
    std::optional<PatientAccountClosureStatus> closure;
    try {
        closure = co_await registration->fetchClosure();
    } catch (...) {
        closure.reset();
    }
    if (closure && closure->requiresLifecycleOnlyLogin()) {
        choice.route = QString(route::patientAccountClosure);
        choice.withoutPersona = true;
    }
    co_return choice;
}

} // namespace

std::optional<qint64> beginSessionPolling(const LoginScreenStatePtr &state)
{
    const std::optional<QString> pending = state->auth ? state->auth->pendingAuthState() : std::nullopt;
    if (!pending)
        return std::nullopt;
    state->pollTimer.reset();
    state->pollInFlight = false;
    // The new generation makes polls of the earlier flow stale: their isCurrentHostedUiFlow check
    // fails, so they can neither clear the new flow's in-flight marker nor end it.
    ++state->flowGeneration;
    state->polledSession = pending;
    state->secondsElapsed = 0;
    state->lastPollSecond = 0;
    // The state owns the timer, so a strong pointer in the timer's callback would form a cycle and
    // keep both alive.
    std::weak_ptr<LoginScreenState> weak = state;
    state->pollTimer =
        TimerFactory::current().startPeriodic(std::chrono::seconds(1), [weak] { onTick(weak); });
    state->notify();
    return state->flowGeneration;
}

QCoro::Task<void> pollSession(LoginScreenStatePtr state, QString session, qint64 generation)
{
    const auto identity = state->identity;
    // Shared with completeHostedSignIn, which updates it as the identity changes. The checks after
    // that call, and the failure rule, therefore compare against the identity captured last.
    const auto binding = std::make_shared<AuthIdentityBinding>(identity->captureIdentityBinding());
    bool storeBegun = false;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<CognitoAuthService> auth = state->authService();
        const CognitoAuthCore &core = *auth->core();
        // Completed the other way, by a link: nothing more to ask the backend.
        if (core.isSignInTakenOver(session))
            co_return;
        // Dropped elsewhere (a sign-out, or a link's failed completion that
        // has told the user): there is nothing left to wait for.
        if (core.pendingAuthState() != session) {
            state->endHostedUiFlow(generation, session);
            co_return;
        }
        std::optional<TokenResponse> status;
        bool ranOut = false;
        try {
            status = co_await auth->fetchSessionStatus(session);
        } catch (const HttpTransportException &transport) {
            // Only a time-out is a missed poll; other transport errors go on to the outer handler
            // and the failure rule.
            if (transport.kind() != HttpTransportException::Kind::Timeout)
                throw;
            ranOut = true;
        }
        // A poll the backend took and never answered says nothing about the
        // session: the browser may finish at any moment, so the schedule
        // goes on and the next tick polls again.
        if (ranOut)
            co_return;
        if (!state->isCurrentHostedUiFlow(generation, session) || !identity->isCurrentIdentity(*binding))
            co_return;
        // No status means the session is not ready yet; a later tick asks again.
        if (!status)
            co_return;
        // The ready session is this poll's to complete only when no link of
        // it got there first.
        if (!auth->core()->takeOverPendingSignIn(session))
            co_return;
        if (!state->pauseSessionPolling(generation, session))
            co_return;
        if (status->accessToken.trimmed().isEmpty())
            throw AuthFlowException(kMissingAccessToken);
        if (!state->mounted())
            co_return;
        state->statusText = kFinalizing;
        state->notify();

        // Set before the call because an exception from anywhere inside it may leave tokens
        // stored. The failure rule then skips abandoning and signs out fully.
        storeBegun = true;
        SignInCompletionContext context{auth, identity, state->authState, state->eulaService(),
                                        state->diagnostics};
        SignInCompletionRequest request;
        request.tokens = *status;
        request.afterStore = [state](QString accessToken) {
            return settleRegistration(state, std::move(accessToken));
        };
        // Both callbacks share ownership of the state, so it outlives a closed screen; mounted()
        // is what tells that the screen is gone.
        request.stillWanted = [state] { return state->mounted(); };
        request.storeFailedMessage = kUnableToWrite;
        request.userUnavailableMessage = kNoUserDetails;
        const SignInCompletion completion =
            co_await completeHostedSignIn(std::move(context), std::move(request), binding);
        if (completion.reportingAllowed)
            state->record(kSucceeded, kStageComplete);
        // The notice appears only while the identity is still the one this sign-in bound; after a
        // change the flow is left alone.
        if (completion.outcome == SignInCompletion::Outcome::PersonaNotVerified) {
            if (identity->isCurrentIdentity(*binding))
                state->finishHostedUiFailure(generation, kNotVerified, session);
            co_return;
        }
        if (completion.outcome != SignInCompletion::Outcome::SignedIn)
            co_return;
        state->stopSessionPolling(session, generation);
        state->dismissHostedUiDialog(generation);
        Landing landing;
        landing.route = completion.route;
        state->land(landing);
        // Landing may have taken the screen away, so it is asked again before its fields are
        // reset.
        if (state->mounted()) {
            state->busy = false;
            state->statusText.reset();
            state->notify();
            state->stopPollingController();
        }
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept and the awaiting
        // failure rule runs after the block.
        failure = std::current_exception();
    }
    co_await applyFailureRule(state, failure, session, generation, *binding, storeBegun);
}

// Rethrows the stored exception so that the catch clauses can sort it by type. The pointer must
// not be null, since rethrowing a null exception_ptr is undefined behaviour.
std::optional<std::pair<QString, QString>> pollingFailureClass(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthSessionRejectedException &) {
        return std::nullopt;
    } catch (const AuthSessionUnavailableException &) {
        return std::nullopt;
    } catch (const AuthHttpException &http) {
        // A 401 gives none, while a 503 gives server and server_rejected; persona errors below
        // follow the same limit.
        if (http.statusCode() < 500)
            return std::nullopt;
        return std::pair{kServer, kServerRejected};
    } catch (const AccountPersonaApiException &persona) {
        if (persona.statusCode() < 500)
            return std::nullopt;
        return std::pair{kServer, kServerRejected};
    } catch (const HttpTransportException &transport) {
        if (transport.kind() == HttpTransportException::Kind::Timeout)
            return std::pair{kTimeout, kTransportUnavailable};
        return std::pair{kTransport, kTransportUnavailable};
    } catch (const FormatException &) {
        return std::pair{kInvalidResponse, kHandledError};
    } catch (const nlohmann::json::exception &) {
        return std::pair{kInvalidResponse, kHandledError};
    } catch (...) {
        return std::pair{kUnexpected, kHandledError};
    }
}

} // namespace np
