#include "app/signin/hosted_sign_in_flow.h"

#include "app/auth/cognito_auth_service.h"
#include "app/net/http_transport_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/signin/sign_in_polling.h"

namespace np {

namespace {

const QString kStartingSignIn = QStringLiteral("Starting sign-in process...");
const QString kStartingSignUp = QStringLiteral("Starting account creation...");
const QString kCompleteSignIn = QStringLiteral("Please complete sign-in in your browser...");
const QString kCompleteSignUp = QStringLiteral("Please complete account creation in your browser...");
const QString kSessionNotStarted =
    QStringLiteral("The sign-in session could not be started. Please try again.");
const QString kLaunchFailed = QStringLiteral("Failed to launch the sign-in flow. Please try again.");
const QString kLaunchFailedCopyAddress =
    QStringLiteral("Failed to launch the sign-in flow. Copy the sign-in address into your browser.");
const QString kPreviousSignOutFinishedInBrowser =
    QStringLiteral("The previous sign-out was finished in your browser. Press Sign In to continue.");
const QString kPreviousSignOutFinished =
    QStringLiteral("The previous sign-out was finished. Press Sign In to continue.");
const QString kSignInFailedContext = QStringLiteral("Sign-in failed");
const QString kSignUpFailedContext = QStringLiteral("Sign-up failed");
const QString kRelaunchFailed =
    QStringLiteral("Could not open the login page automatically. Copy and paste the URL manually.");
const QString kFailed = QStringLiteral("failed");
const QString kStageStart = QStringLiteral("start");
const QString kUnexpected = QStringLiteral("unexpected");
const QString kHandledError = QStringLiteral("handled_error");

// Why a launch that opened nothing failed, in the user's words: a sign-in
// service that could not be reached for its settings is a connection
// problem, told as every screen tells one; anything else is a failed launch.
QString launchFailureText(const HostedSignInLaunch &launch)
{
    if (launch.settingsFailure) {
        try {
            std::rethrow_exception(launch.settingsFailure);
        } catch (const HttpTransportException &) {
            return sanitizeErrorForDisplay(launch.settingsFailure);
        } catch (...) {
        }
    }
    return kLaunchFailed;
}

void recordStartFailure(const LoginScreenStatePtr &state)
{
    state->record(kFailed, kStageStart, {.cause = kHandledError, .failure = kUnexpected});
}

// Ends the flow with an error, leaving the screen usable.
void endWithError(const LoginScreenStatePtr &state, const QString &message)
{
    state->busy = false;
    state->statusText.reset();
    state->errorText = message;
    state->stopSessionPolling();
    state->stopPollingController();
    state->notify();
}

} // namespace

QCoro::Task<void> startHostedUiFlow(LoginScreenStatePtr state, bool signUp, bool relaunch)
{
    const QString context = signUp ? kSignUpFailedContext : kSignInFailedContext;
    if (!relaunch) {
        state->busy = true;
        state->errorText.reset();
        state->statusText = signUp ? kStartingSignUp : kStartingSignIn;
        state->notify();
    }
    // A relaunch opens the page again for the flow being waited for; the
    // wait may be stopped, given up or completed while the page opens.
    const qint64 relaunchedFlow = state->flowGeneration;
    try {
        const std::shared_ptr<CognitoAuthService> auth = state->authService();
        HostedSignInLaunch launch;
        if (signUp)
            launch = co_await auth->launchHostedSignUp();
        else
            launch = co_await auth->launchHostedSignIn();
        if (!state->mounted())
            co_return;
        if (relaunch && !state->isWaitingOnFlow(relaunchedFlow)) {
            // Nobody waits for the session this launch registered: it goes
            // rather than be polled behind a screen that has moved on.
            if (launch.outcome == HostedSignInLaunch::Outcome::Opened
                || launch.outcome == HostedSignInLaunch::Outcome::AddressNotOpened)
                auth->clearPendingAuthSession();
            co_return;
        }
        if (launch.outcome == HostedSignInLaunch::Outcome::FinishedPendingSignOut) {
            // This attempt only finished the sign-out an earlier run left
            // owed; nothing failed, and the next Sign In starts afresh. The
            // browser is mentioned only when it showed the sign-out page.
            state->busy = false;
            state->statusText =
                launch.hostedSignOutOpened ? kPreviousSignOutFinishedInBrowser : kPreviousSignOutFinished;
            state->stopSessionPolling();
            state->stopPollingController();
            state->notify();
            co_return;
        }
        // A page the browser did not open is still waited for: the user can
        // open its address by hand.
        const bool addressOnly = launch.outcome == HostedSignInLaunch::Outcome::AddressNotOpened;
        if (!launch.opened()) {
            recordStartFailure(state);
            if (relaunch) {
                Landing notice;
                notice.message = kRelaunchFailed;
                notice.messageKind = AppNavigator::SnackBarKind::Error;
                state->land(notice);
            }
            if (!addressOnly) {
                // No session is pending: the flow (a relaunch's too) ends at
                // once rather than polling a session that is gone.
                endWithError(state, relaunch ? kSessionNotStarted : launchFailureText(launch));
                co_return;
            }
            if (!relaunch)
                state->errorText = kLaunchFailedCopyAddress;
        }
        if (!relaunch) {
            state->statusText = signUp ? kCompleteSignUp : kCompleteSignIn;
            state->notify();
        }
        const std::optional<qint64> generation = beginSessionPolling(state);
        if (!generation) {
            recordStartFailure(state);
            endWithError(state, kSessionNotStarted);
            co_return;
        }
        if (addressOnly) {
            state->dialogFlow = generation;
            state->dialogForSignUp = signUp;
            state->dialogAddress = launch.address->toString(QUrl::FullyEncoded);
            state->notify();
        } else if (!relaunch) {
            state->dialogFlow = generation;
            state->dialogForSignUp = signUp;
            state->dialogAddress.reset();
            state->notify();
        }
    } catch (...) {
        recordStartFailure(state);
        if (state->mounted())
            endWithError(state, sanitizeErrorForDisplay(std::current_exception(), context));
    }
}

} // namespace np
