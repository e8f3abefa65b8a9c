#include "app/signin/login_view_model.h"

#include "app/account/app_version.h"
#include "app/legal/eula_service.h"
#include "app/account/product_website.h"
#include "app/account/user_profile_notifier.h"
#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/cognito_polling_controller.h"
#include "app/net/app_config.h"
#include "app/net/app_platform.h"
#include "app/net/pinned_http_client.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/signin/http_patient_registration_api.h"
#include "app/signin/patient_account_creation_result.h"
#include "app/signin/patient_eligibility_decision.h"
#include "app/signin/patient_registration_continuation_store.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/signin/sign_in_landing.h"
#include "app/ui/app_navigator.h"
#include "app/ui/app_provider_container.h"
#include "foundation/debug_print.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

#include <chrono>
#include <stdexcept>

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
const QString kPreviousSignOutFinished =
    QStringLiteral("The previous sign-out was finished in your browser. Press Sign In to continue.");
const QString kSignInFailedContext = QStringLiteral("Sign-in failed");
const QString kSignUpFailedContext = QStringLiteral("Sign-up failed");
const QString kRelaunchFailed =
    QStringLiteral("Could not open the login page automatically. Copy and paste the URL manually.");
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
const QString kSwitchingUser = QStringLiteral("Switching user...");
const QString kSignedOutLocally =
    QStringLiteral("Signed out locally. Connect to the internet before signing in again.");
const QString kHomeRoute = QStringLiteral("/home");
const QString kLoginRoute = QStringLiteral("/login");
const QString kClosureRoute = QStringLiteral("/patient-account-closure");
const QString kActivationRoute = QStringLiteral("/patient-activation");
const QString kSignInEvent = QStringLiteral("sign_in");
const QString kFailed = QStringLiteral("failed");
const QString kSucceeded = QStringLiteral("succeeded");
const QString kStageStart = QStringLiteral("start");
const QString kStagePolling = QStringLiteral("polling");
const QString kStageComplete = QStringLiteral("complete");
const QString kUnexpected = QStringLiteral("unexpected");
const QString kHandledError = QStringLiteral("handled_error");
const QString kContinuationNotCleared =
    QStringLiteral("Sign-in: the registration continuation could not be cleared");
const QString kSwitchCleanupFailed =
    QStringLiteral("Sign-in: clearing the signed-in state after a switch of user failed");
const QString kStorageUnavailable =
    QStringLiteral("Secure device storage is unavailable. Patient account creation cannot continue "
                   "safely on this device.");
const QString kRegistrationNotAvailable =
    QStringLiteral("Patient account creation is not available for this selection.");
const QString kContinuationNotClearedBeforeSignIn =
    QStringLiteral("Sign-in: the registration continuation could not be cleared before sign-in");
const QString kCouldNotOpen = QStringLiteral("Could not open ");
const QUrl kEligibilityScreen(
    QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/PatientRegistrationEligibilityScreen.qml"));
const QUrl kAccountCreationScreen(
    QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/PatientAccountCreationScreen.qml"));
const QString kEnableFailed =
    QStringLiteral("Limited reporting could not be enabled. Sign-in is still available.");
const QString kClearFailed =
    QStringLiteral("Pending reports could not be cleared. Retry turning reporting off.");

constexpr int kWaitingNoticeSecond = 90;
constexpr int kGiveUpSecond = 900;

QVariantMap eventFields(const QString &outcome, const QString &stage, const QString &failure = {},
                        const QString &cause = {})
{
    QVariantMap fields{{QStringLiteral("operation"), kSignInEvent},
                       {QStringLiteral("outcome"), outcome},
                       {QStringLiteral("stage"), stage}};
    if (!failure.isEmpty())
        fields.insert(QStringLiteral("failure"), failure);
    if (!cause.isEmpty())
        fields.insert(QStringLiteral("cause"), cause);
    return fields;
}

// "v2.4.0+57 Beta"; "Version unavailable" when the build cannot say.
QString loadAppVersionLabel()
{
    try {
        const AppVersionInfo *info = appPlatformServices().versionInfo.get();
        if (!info)
            return QStringLiteral("Version unavailable");
        return QStringLiteral("v") + formatAppVersionFromPackageInfo(info->buildNumber(), info->version())
               + QStringLiteral(" Beta");
    } catch (...) {
        return QStringLiteral("Version unavailable");
    }
}

bool isFilled(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

// Account creation goes on only with an eligible decision that names the
// token and the document versions the user accepted.
bool isUsable(const PatientEligibilityDecision &decision)
{
    return decision.eligible && isFilled(decision.eligibilityToken) && isFilled(decision.termsVersion)
           && isFilled(decision.privacyVersion);
}

template<typename T>
std::optional<T> resultOf(const QVariant &answer)
{
    if (answer.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return answer.value<T>();
}

// The seconds a poll waits after the previous one, by the seconds waited so far.
int pollSpacing(int secondsElapsed)
{
    if (secondsElapsed < 30)
        return 2;
    if (secondsElapsed < 120)
        return 5;
    return 10;
}

std::optional<QString> textValue(const TokenPayload &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A top-level value, or its camel-case twin inside "tokens".
const TokenPayload *tokenValue(const TokenPayload &status, const char *key, const char *camelKey)
{
    if (const auto it = status.find(key); it != status.end())
        return &*it;
    if (const auto tokens = status.find("tokens"); tokens != status.end() && tokens->is_object()) {
        if (const auto it = tokens->find(camelKey); it != tokens->end())
            return &*it;
    }
    return nullptr;
}

std::optional<QString> tokenText(const TokenPayload &status, const char *key, const char *camelKey)
{
    const TokenPayload *value = tokenValue(status, key, camelKey);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> lifetimeOf(const TokenPayload &status)
{
    const TokenPayload *value = tokenValue(status, "expires_in", "expiresIn");
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float())
        return static_cast<qint64>(value->get<double>());
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

StoredTokens storedTokensOf(const TokenPayload &status)
{
    StoredTokens tokens;
    tokens.accessToken = tokenText(status, "access_token", "accessToken").value_or(QString());
    tokens.expiresIn = lifetimeOf(status);
    tokens.idToken = tokenText(status, "id_token", "idToken");
    tokens.refreshToken = tokenText(status, "refresh_token", "refreshToken");
    if (auto session = textValue(status, "np_session_id")) {
        const QString trimmed = session->trimmed();
        if (!trimmed.isEmpty())
            tokens.sessionId = trimmed;
    }
    if (auto issued = textValue(status, "session_issued_at")) {
        const QDateTime parsed = QDateTime::fromString(*issued, Qt::ISODateWithMs);
        if (parsed.isValid())
            tokens.sessionIssuedAt = parsed;
    }
    if (const auto it = status.find("user"); it != status.end() && it->is_object())
        tokens.user = *it;
    return tokens;
}

// What a polling failure is recorded as; none for the answers that are the
// backend's word on the session rather than a fault.
std::optional<std::pair<QString, QString>> pollingFailureClass(const std::exception_ptr &error)
{
    const QString server = QStringLiteral("server");
    const QString serverRejected = QStringLiteral("server_rejected");
    try {
        std::rethrow_exception(error);
    } catch (const AuthSessionRejectedException &) {
        return std::nullopt;
    } catch (const AuthSessionUnavailableException &) {
        return std::nullopt;
    } catch (const AuthHttpException &http) {
        if (http.statusCode() < 500)
            return std::nullopt;
        return std::pair{server, serverRejected};
    } catch (const AccountPersonaApiException &persona) {
        if (persona.statusCode() < 500)
            return std::nullopt;
        return std::pair{server, serverRejected};
    } catch (const nlohmann::json::exception &) {
        return std::pair{QStringLiteral("invalid_response"), QStringLiteral("handled_error")};
    } catch (...) {
        return std::pair{QStringLiteral("unexpected"), QStringLiteral("handled_error")};
    }
}

} // namespace

struct LoginViewModel::State {
    QPointer<LoginViewModel> owner;
    // Taken from the state container when the screen attaches, so work that
    // outlives the screen never reaches into a container that may be gone.
    std::shared_ptr<AuthStateNotifier> authState;
    // Read only while the screen is there; the container outlives it.
    ProviderContainer *container = nullptr;
    std::shared_ptr<SignInDiagnostics> diagnostics;
    std::shared_ptr<CognitoPollingController> polling;
    std::shared_ptr<PatientRegistrationContinuationStore> continuations =
        std::make_shared<PatientRegistrationContinuationStore>();
    // Made on first use: it needs the platform services, which a screen
    // built before start-up finished may not have yet.
    std::shared_ptr<CognitoAuthService> auth;

    std::shared_ptr<CognitoAuthService> authService()
    {
        if (!auth)
            auth = std::make_shared<CognitoAuthService>();
        return auth;
    }
    std::shared_ptr<EulaService> eula;

    bool busy = false;
    std::optional<QString> errorText;
    std::optional<QString> statusText;
    QString versionLabel = QStringLiteral("Version loading...");
    std::unique_ptr<Timer> pollTimer;
    bool pollInFlight = false;
    std::optional<QString> polledSession;
    qint64 flowGeneration = 0;
    std::optional<qint64> dialogFlow;
    bool dialogForSignUp = false;
    // Set when the flow's dialog shows the address the browser did not open.
    std::optional<QString> dialogAddress;
    bool registrationRunning = false;
    bool switchConfirmOpen = false;
    int secondsElapsed = 0;
    int lastPollSecond = 0;
    std::optional<PatientRegistrationContinuation> pendingRegistration;
    bool savingChoice = false;
    bool ownChoice = false;
    std::optional<QString> choiceMessage;

    bool reportingActive() const { return diagnostics && diagnostics->preSignInReportingEnabled(); }

    // Asks for the choice; true when it now holds.
    bool applyReportingChoice(bool enabled) const
    {
        if (!diagnostics)
            return !enabled;
        try {
            diagnostics->setPreSignInReportingEnabled(enabled);
            return diagnostics->preSignInReportingEnabled() == enabled;
        } catch (...) {
            return false;
        }
    }

    void clearLimitedSignInChoice()
    {
        ownChoice = false;
        const bool cleared = applyReportingChoice(false);
        savingChoice = false;
        choiceMessage = cleared ? std::nullopt : std::optional<QString>(kClearFailed);
        notify();
    }

    bool mounted() const { return !owner.isNull(); }
    void notify() const
    {
        if (owner)
            emit owner->changed();
    }

    void record(const QVariantMap &fields) const
    {
        if (diagnostics)
            diagnostics->record(kSignInEvent, fields);
    }

    void stopPollingController() const
    {
        if (polling)
            polling->stopPolling();
    }

    bool isCurrentHostedUiFlow(qint64 generation, const QString &session) const
    {
        return generation == flowGeneration && polledSession == session;
    }

    std::shared_ptr<PatientRegistrationContinuationStore> continuationStore() const { return continuations; }

    bool stopSessionPolling(const std::optional<QString> &expectedSessionId = std::nullopt,
                            std::optional<qint64> expectedFlowGeneration = std::nullopt)
    {
        if (expectedSessionId && polledSession != expectedSessionId)
            return false;
        if (expectedFlowGeneration && *expectedFlowGeneration != flowGeneration)
            return false;
        pollTimer.reset();
        pollInFlight = false;
        polledSession.reset();
        CognitoAuthService::clearPendingAuthSession();
        notify();
        return true;
    }

    bool pauseSessionPolling(qint64 generation, const QString &session)
    {
        if (!isCurrentHostedUiFlow(generation, session))
            return false;
        pollTimer.reset();
        pollInFlight = false;
        CognitoAuthService::clearPendingAuthSession();
        notify();
        return true;
    }

    void dismissHostedUiDialog(qint64 generation)
    {
        if (dialogFlow != generation)
            return;
        dialogFlow.reset();
        dialogAddress.reset();
        notify();
    }

    void finishHostedUiFailure(qint64 generation, const QString &message, const QString &session)
    {
        if (!stopSessionPolling(session, generation))
            return;
        stopPollingController();
        dismissHostedUiDialog(generation);
        if (!mounted())
            return;
        busy = false;
        statusText.reset();
        errorText = message;
        notify();
    }
};

namespace {

using StatePtr = std::shared_ptr<LoginViewModel::State>;

QCoro::Task<void> pollSession(StatePtr state, QString session, qint64 generation);

void onTick(const std::weak_ptr<LoginViewModel::State> &weak)
{
    const StatePtr state = weak.lock();
    if (!state)
        return;
    if (!state->mounted()) {
        state->pollTimer.reset();
        return;
    }
    ++state->secondsElapsed;
    if (state->secondsElapsed == kWaitingNoticeSecond) {
        state->statusText = kStillWaiting;
        state->notify();
    }
    if (state->secondsElapsed >= kGiveUpSecond) {
        state->finishHostedUiFailure(state->flowGeneration, kStoppedWaiting,
                                     state->polledSession.value_or(QString()));
        return;
    }
    if (state->pollInFlight || !state->polledSession)
        return;
    if (state->secondsElapsed - state->lastPollSecond < pollSpacing(state->secondsElapsed))
        return;
    state->lastPollSecond = state->secondsElapsed;
    state->pollInFlight = true;
    const QString session = *state->polledSession;
    const qint64 generation = state->flowGeneration;
    spawn([state, session, generation]() -> QCoro::Task<void> {
        co_await pollSession(state, session, generation);
        // Only this flow's poll may clear the marker: a restarted flow has its own.
        if (state->isCurrentHostedUiFlow(generation, session))
            state->pollInFlight = false;
    });
}

std::optional<qint64> beginSessionPolling(const StatePtr &state)
{
    const std::optional<QString> pending = CognitoAuthService::pendingAuthState();
    if (!pending)
        return std::nullopt;
    state->pollTimer.reset();
    state->pollInFlight = false;
    ++state->flowGeneration;
    state->polledSession = pending;
    state->secondsElapsed = 0;
    state->lastPollSecond = 0;
    std::weak_ptr<LoginViewModel::State> weak = state;
    state->pollTimer =
        TimerFactory::current().startPeriodic(std::chrono::seconds(1), [weak] { onTick(weak); });
    state->notify();
    return state->flowGeneration;
}

QCoro::Task<void> applyFailureRule(StatePtr state, std::exception_ptr error, QString session,
                                   qint64 generation, AuthIdentityBinding binding, bool storeBegun)
{
    if (CognitoAuthService::isAccountPersonaRefreshSuperseded(error))
        co_return;
    if (!AuthService::isCurrentIdentity(binding) || !state->isCurrentHostedUiFlow(generation, session))
        co_return;
    const bool sessionMayExist = storeBegun || !AuthService::accessToken().value_or(QString()).isEmpty()
                                 || AuthService::isAuthenticated();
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
        if (!state->isCurrentHostedUiFlow(generation, session))
            co_return;
        if (state->authState)
            state->authState->logout();
    }
    if (const auto failureClass = pollingFailureClass(error))
        state->record(eventFields(kFailed, kStagePolling, failureClass->first, failureClass->second));
    state->finishHostedUiFailure(generation, sanitizeErrorForDisplay(error, kSessionErrorContext), session);
}

QCoro::Task<QString> chooseFirstScreen(StatePtr state, QString accessToken, AuthIdentityBinding binding)
{
    if (!state->eula)
        state->eula = std::make_shared<EulaService>(PinnedHttpClient::create());
    const SignInLanding landing =
        co_await chooseSignInLanding(state->eula, state->diagnostics, accessToken, binding.generation());
    if (landing.covered && state->diagnostics)
        state->record(eventFields(kSucceeded, kStageComplete));
    co_return landing.route;
}

QCoro::Task<void> pollSession(StatePtr state, QString session, qint64 generation)
{
    AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    bool storeBegun = false;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<CognitoAuthService> auth = state->authService();
        const std::optional<TokenPayload> status = co_await auth->fetchSessionStatus(session);
        if (!state->isCurrentHostedUiFlow(generation, session) || !AuthService::isCurrentIdentity(binding))
            co_return;
        if (!status)
            co_return;
        if (!state->pauseSessionPolling(generation, session))
            co_return;
        const StoredTokens tokens = storedTokensOf(*status);
        if (tokens.accessToken.isEmpty())
            throw std::runtime_error(kMissingAccessToken.toStdString());
        if (!state->mounted())
            co_return;
        state->statusText = kFinalizing;
        state->notify();

        storeBegun = true;
        if (!co_await auth->storeSessionFromDeepLink(tokens))
            throw std::runtime_error(kUnableToWrite.toStdString());
        binding = AuthService::captureIdentityBinding();

        // A patient registration waiting for this sign-in is completed now.
        std::optional<PatientRegistrationContinuation> continuation = state->pendingRegistration;
        const std::shared_ptr<PatientRegistrationContinuationStore> continuations =
            state->continuationStore();
        if (!continuation) {
            try {
                continuation = co_await continuations->read();
            } catch (...) {
                continuation.reset();
            }
        }
        const auto registration =
            std::make_shared<HttpPatientRegistrationApi>(AppConfig::apiBaseUrl(), tokens.accessToken);
        bool activationBegun = false;
        if (continuation && continuation->emailConfirmed) {
            const QString eligibilityToken = continuation->eligibilityToken;
            const std::optional<QString> termsVersion =
                continuation->patientTermsVersion.isEmpty()
                    ? std::nullopt
                    : std::optional<QString>(continuation->patientTermsVersion);
            const std::optional<QString> privacyVersion =
                continuation->privacyVersion.isEmpty() ? std::nullopt
                                                       : std::optional<QString>(continuation->privacyVersion);
            co_await registration->beginActivation(eligibilityToken, true, termsVersion, privacyVersion);
            state->pendingRegistration.reset();
            try {
                co_await continuations->clear();
            } catch (...) {
                debugPrint(kContinuationNotCleared);
            }
            activationBegun = true;
        }
        std::optional<PatientAccountClosureStatus> closure;
        if (!activationBegun) {
            try {
                closure = co_await registration->fetchClosure();
            } catch (...) {
                closure.reset();
            }
        }
        const bool lifecycleOnly = closure && closure->requiresLifecycleOnlyLogin();

        std::optional<AccountPersonaState> persona;
        if (!lifecycleOnly) {
            persona = co_await auth->refreshAccountPersonaState();
            if (!CognitoAuthService::isCurrentAccountPersonaRefreshResult(binding, *persona)) {
                if (AuthService::isCurrentIdentity(binding))
                    state->finishHostedUiFailure(generation, kNotVerified, session);
                co_return;
            }
            binding = AuthService::captureIdentityBinding();
        }

        std::optional<nlohmann::ordered_json> userJson = co_await auth->getUserInfo();
        if (!userJson)
            userJson = co_await auth->refreshUserInfoFromBackend();
        if (!userJson)
            throw std::runtime_error(kNoUserDetails.toStdString());
        nlohmann::ordered_json userCopy = *userJson;
        if (!userCopy.contains("isActive") || !userCopy["isActive"].is_boolean())
            userCopy["isActive"] = true;
        User user = User::fromJson(userCopy);

        if (!state->mounted() || !AuthService::isCurrentIdentity(binding))
            co_return;
        if (state->authState)
            state->authState->loginSuccess(user, tokens.accessToken, tokens.idToken, persona,
                                           tokens.refreshToken);
        binding = AuthService::captureIdentityBinding();
        const AuthIdentityBinding signedIn = binding;

        QString route = kHomeRoute;
        if (lifecycleOnly)
            route = kClosureRoute;
        else if (activationBegun)
            route = kActivationRoute;
        else
            route = co_await chooseFirstScreen(state, tokens.accessToken, signedIn);
        if (!AuthService::isCurrentIdentity(signedIn))
            co_return;
        state->stopSessionPolling(session, generation);
        state->dismissHostedUiDialog(generation);
        if (AppNavigator *navigator = appNavigatorKey())
            spawn(navigator->pushNamedAndRemoveUntil(route, AppNavigator::removeAll()));
        if (state->mounted()) {
            state->busy = false;
            state->statusText.reset();
            state->notify();
            state->stopPollingController();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await applyFailureRule(state, failure, session, generation, binding, storeBegun);
}

QCoro::Task<void> startHostedUiFlow(StatePtr state, bool signUp, bool relaunch)
{
    const QString context = signUp ? kSignUpFailedContext : kSignInFailedContext;
    const QVariantMap failed = eventFields(kFailed, kStageStart, kUnexpected, kHandledError);
    if (!relaunch) {
        state->busy = true;
        state->errorText.reset();
        state->statusText = signUp ? kStartingSignUp : kStartingSignIn;
        state->notify();
    }
    const auto endWithError = [state](const QString &message) {
        state->busy = false;
        state->statusText.reset();
        state->errorText = message;
        state->stopSessionPolling();
        state->stopPollingController();
        state->notify();
    };
    try {
        const std::shared_ptr<CognitoAuthService> auth = state->authService();
        const bool launched = signUp ? co_await auth->launchSignupUrl() : co_await auth->launchAuthUrl();
        if (!state->mounted())
            co_return;
        if (!launched && auth->lastLaunchFinishedPendingSignOut()) {
            // This attempt only finished the sign-out an earlier run left
            // owed; nothing failed, and the next Sign In starts afresh.
            state->busy = false;
            state->statusText = kPreviousSignOutFinished;
            state->stopSessionPolling();
            state->stopPollingController();
            state->notify();
            co_return;
        }
        // A page the browser did not open is still waited for: the user can
        // open its address by hand.
        const std::optional<QUrl> unopened = launched ? std::nullopt : auth->unopenedLaunchUrl();
        if (!launched) {
            state->record(failed);
            if (relaunch) {
                if (AppNavigator *navigator = appNavigatorKey())
                    navigator->showSnackBar(kRelaunchFailed, AppNavigator::SnackBarKind::Error);
            }
            if (!unopened) {
                if (!relaunch)
                    endWithError(kLaunchFailed);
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
            state->record(failed);
            endWithError(kSessionNotStarted);
            co_return;
        }
        if (unopened) {
            state->dialogFlow = generation;
            state->dialogForSignUp = signUp;
            state->dialogAddress = unopened->toString(QUrl::FullyEncoded);
            state->notify();
        } else if (!relaunch) {
            state->dialogFlow = generation;
            state->dialogForSignUp = signUp;
            state->dialogAddress.reset();
            state->notify();
        }
    } catch (...) {
        state->record(failed);
        if (state->mounted())
            endWithError(sanitizeErrorForDisplay(std::current_exception(), context));
    }
}

// Ends the registration flow's guard however the flow ends.
class RegistrationRunning {
public:
    explicit RegistrationRunning(StatePtr state)
        : m_state(std::move(state))
    {
        m_state->registrationRunning = true;
    }
    ~RegistrationRunning() { m_state->registrationRunning = false; }
    RegistrationRunning(const RegistrationRunning &) = delete;
    RegistrationRunning &operator=(const RegistrationRunning &) = delete;

private:
    StatePtr m_state;
};

// Pushes one registration screen and waits for what it closes with; an
// empty answer when it could not be shown (already reported by the navigator).
QCoro::Task<QVariant> showRegistrationScreen(QUrl page, QVariantMap properties)
{
    AppNavigator *navigator = appNavigatorKey();
    if (!navigator)
        co_return QVariant();
    properties.insert(QStringLiteral("navigator"), QVariant::fromValue<QObject *>(navigator));
    try {
        const QVariant answer = co_await navigator->push(page, properties);
        co_return answer;
    } catch (...) {
        co_return QVariant();
    }
}

// The patient registration screens of the portal, then the hosted sign-in.
// No busy flag while the screens are open: they cover the sign-in screen.
QCoro::Task<void> runSignUpFlow(StatePtr state)
{
    const RegistrationRunning running(state);
    const std::shared_ptr<PatientRegistrationContinuationStore> continuations = state->continuationStore();
    std::optional<PatientRegistrationContinuation> continuation;
    try {
        continuation = co_await continuations->read();
    } catch (...) {
        if (state->mounted()) {
            state->errorText = kStorageUnavailable;
            state->notify();
        }
        co_return;
    }
    if (!state->mounted())
        co_return;
    for (;;) {
        std::optional<PatientEligibilityDecision> decision;
        if (!continuation) {
            const QVariantMap form{{QStringLiteral("addPatientAccess"), false}};
            const QVariant answer = co_await showRegistrationScreen(kEligibilityScreen, form);
            if (!state->mounted())
                co_return;
            decision = resultOf<PatientEligibilityDecision>(answer);
            if (!decision)
                co_return;
            if (!isUsable(*decision)) {
                state->errorText = kRegistrationNotAvailable;
                state->notify();
                co_return;
            }
        }
        QVariantMap properties;
        if (decision)
            properties.insert(QStringLiteral("decision"), QVariant::fromValue(*decision));
        if (continuation)
            properties.insert(QStringLiteral("continuation"), QVariant::fromValue(*continuation));
        const QVariant answer = co_await showRegistrationScreen(kAccountCreationScreen, properties);
        if (!state->mounted())
            co_return;
        const std::optional<PatientAccountCreationResult> result =
            resultOf<PatientAccountCreationResult>(answer);
        if (!result)
            co_return;
        switch (result->outcome) {
        case PatientAccountCreationOutcome::restartEligibility:
            continuation.reset();
            continue;
        case PatientAccountCreationOutcome::secureSignIn:
            state->pendingRegistration.reset();
            try {
                co_await continuations->clear();
            } catch (...) {
                debugPrint(kContinuationNotClearedBeforeSignIn);
            }
            if (!state->mounted())
                co_return;
            break;
        case PatientAccountCreationOutcome::emailConfirmed:
            state->pendingRegistration = result->continuation;
            break;
        }
        co_await startHostedUiFlow(state, false, false);
        co_return;
    }
}

QCoro::Task<void> runSwitchUser(StatePtr state)
{
    state->clearLimitedSignInChoice();
    state->stopSessionPolling();
    state->stopPollingController();
    state->busy = true;
    state->statusText = kSwitchingUser;
    state->errorText.reset();
    state->notify();
    bool succeeded = true;
    try {
        const std::shared_ptr<CognitoAuthService> auth = state->authService();
        co_await auth->logout(true);
    } catch (...) {
        succeeded = false;
    }
    if (!state->mounted())
        co_return;
    try {
        if (state->authState)
            state->authState->logout();
        if (state->container)
            state->container->invalidate(userProfileProvider);
    } catch (...) {
        debugPrint(kSwitchCleanupFailed);
    }
    state->busy = false;
    state->statusText.reset();
    if (!succeeded)
        state->errorText = kSignedOutLocally;
    state->notify();
    if (succeeded) {
        if (AppNavigator *navigator = appNavigatorKey())
            spawn(navigator->pushNamedAndRemoveUntil(kLoginRoute, AppNavigator::removeAll()));
    }
}

} // namespace

LoginViewModel::LoginViewModel(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->owner = this;
    if (ProviderContainer *container = appProviderContainer())
        attach(*container);
    m_state->versionLabel = loadAppVersionLabel();
}

LoginViewModel::~LoginViewModel()
{
    m_state->owner = nullptr;
    m_state->pollTimer.reset();
    // The limited choice never outlives the screen.
    if (m_state->ownChoice || m_state->reportingActive())
        m_state->applyReportingChoice(false);
}

void LoginViewModel::attach(ProviderContainer &container)
{
    m_state->container = &container;
    m_state->authState = container.read(authStateProvider);
    m_state->diagnostics = container.read(signInDiagnosticsProvider);
    m_state->polling = container.read(cognitoPollingProvider);
    m_state->continuations = container.read(patientRegistrationContinuationStoreProvider);
}

bool LoginViewModel::busy() const
{
    return m_state->busy;
}

QString LoginViewModel::errorText() const
{
    return m_state->errorText.value_or(QString());
}

QString LoginViewModel::statusText() const
{
    return m_state->statusText.value_or(QString());
}

bool LoginViewModel::waitingForBrowser() const
{
    return m_state->pollTimer != nullptr;
}

bool LoginViewModel::instructionsOpen() const
{
    return m_state->dialogFlow.has_value() && !m_state->dialogAddress.has_value();
}

bool LoginViewModel::instructionsForSignUp() const
{
    return m_state->dialogForSignUp;
}

bool LoginViewModel::switchUserConfirmOpen() const
{
    return m_state->switchConfirmOpen;
}

bool LoginViewModel::launchAddressOpen() const
{
    return m_state->dialogFlow.has_value() && m_state->dialogAddress.has_value();
}

QString LoginViewModel::launchAddress() const
{
    return m_state->dialogAddress.value_or(QString());
}

QString LoginViewModel::versionLabel() const
{
    return m_state->versionLabel;
}

bool LoginViewModel::limitedReportingShown() const
{
    // The diagnostics seam offers the choice only once it is on.
    return m_state->reportingActive();
}

bool LoginViewModel::limitedReportingActive() const
{
    return m_state->reportingActive();
}

bool LoginViewModel::savingChoice() const
{
    return m_state->savingChoice;
}

QString LoginViewModel::choiceMessage() const
{
    return m_state->choiceMessage.value_or(QString());
}

void LoginViewModel::setLimitedSignInChoice(bool enabled)
{
    if (m_state->savingChoice || (enabled && m_state->busy))
        return;
    m_state->savingChoice = true;
    m_state->ownChoice = enabled;
    m_state->choiceMessage.reset();
    m_state->notify();
    const bool tookEffect = m_state->applyReportingChoice(enabled);
    m_state->savingChoice = false;
    m_state->ownChoice = enabled && tookEffect && m_state->reportingActive();
    if (!tookEffect)
        m_state->choiceMessage = enabled ? kEnableFailed : kClearFailed;
    m_state->notify();
}

qint64 LoginViewModel::flowGeneration() const
{
    return m_state->flowGeneration;
}

bool LoginViewModel::pollInFlight() const
{
    return m_state->pollInFlight;
}

void LoginViewModel::startSignIn()
{
    if (!m_state->busy)
        spawn(startHostedUiFlow(m_state, false, false));
}

void LoginViewModel::startProfessionalSignUp()
{
    if (!m_state->busy)
        spawn(startHostedUiFlow(m_state, true, false));
}

void LoginViewModel::startSignUp()
{
    if (!m_state->busy && !m_state->registrationRunning)
        spawn(runSignUpFlow(m_state));
}

void LoginViewModel::cancelHostedFlow()
{
    const std::optional<qint64> flow = m_state->dialogFlow;
    if (!flow || !m_state->stopSessionPolling(std::nullopt, *flow))
        return;
    m_state->clearLimitedSignInChoice();
    m_state->dismissHostedUiDialog(*flow);
    m_state->busy = false;
    m_state->statusText.reset();
    m_state->stopPollingController();
    m_state->notify();
}

void LoginViewModel::reopenHostedPage()
{
    const std::optional<qint64> flow = m_state->dialogFlow;
    if (!flow)
        return;
    const bool signUp = m_state->dialogForSignUp;
    m_state->dismissHostedUiDialog(*flow);
    spawn(startHostedUiFlow(m_state, signUp, true));
}

void LoginViewModel::copyLaunchAddress()
{
    if (!m_state->dialogAddress)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(*m_state->dialogAddress);
}

void LoginViewModel::closeLaunchAddress()
{
    if (m_state->dialogAddress)
        cancelHostedFlow();
}

void LoginViewModel::openPrivacyPolicy()
{
    openExternalUrl(privacyPolicyUrl());
}

void LoginViewModel::openTermsOfService()
{
    openExternalUrl(termsOfServiceUrl());
}

void LoginViewModel::openExternalUrl(const QUrl &address)
{
    bool opened = false;
    try {
        UrlLauncher *launcher = hasAppPlatformServices() ? appPlatformServices().urlLauncher.get() : nullptr;
        opened = launcher && launcher->open(address, UrlLauncher::LaunchMode::ExternalApplication);
    } catch (...) {
        opened = false;
    }
    if (opened || !m_state->mounted())
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(kCouldNotOpen + address.toString(), AppNavigator::SnackBarKind::Error);
}

void LoginViewModel::confirmSwitchUser()
{
    m_state->switchConfirmOpen = true;
    m_state->notify();
}

void LoginViewModel::dismissSwitchUser()
{
    m_state->switchConfirmOpen = false;
    m_state->notify();
}

void LoginViewModel::switchUser()
{
    m_state->switchConfirmOpen = false;
    spawn(runSwitchUser(m_state));
}

} // namespace np
