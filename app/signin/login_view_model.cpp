/*
 * Backs the sign-in screen: QML reads properties computed from one shared LoginScreenState, and
 * the buttons spawn coroutines that change this state and then notify. The state is held by shared
 * pointer, so a coroutine can resume after the view model is gone; the ones here check mounted()
 * before they write the status or navigate. attach() fills the state from the provider container
 * and has to come before a flow is started; componentComplete() sees to it for instances made by
 * QML. Hosted sign-in and registration are only started here, while switching user and finishing a
 * cancel are carried out here.
 */
#include "app/signin/login_view_model.h"

#include "app/account/app_version.h"
#include "app/account/product_website.h"
#include "app/account/user_profile_notifier.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/cognito_polling_controller.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "app/session/authorized_client.h"
#include "app/signin/hosted_sign_in_flow.h"
#include "app/signin/login_screen_state.h"
#include "app/signin/patient_registration_flow.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QClipboard>
#include <QGuiApplication>

namespace np {

namespace {

const QString kSwitchingUser = QStringLiteral("Switching user...");
const QString kSignedOutLocally =
    QStringLiteral("Signed out locally. Connect to the internet before signing in again.");
const QString kSwitchCleanupFailed =
    QStringLiteral("Sign-in: clearing the signed-in state after a switch of user failed");
const QString kCouldNotOpen = QStringLiteral("Could not open ");
const QString kVersionUnavailable = QStringLiteral("Version unavailable");

// "v2.4.0+57 Beta"; "Version unavailable" when the build cannot say.
QString appVersionLabel(const PlatformServices *services)
{
    // A throw from the version source ends as the fallback label, so it cannot abort attach(),
    // which calls this halfway through. The helper takes the build number first and the version
    // second.
    try {
        const AppVersionInfo *info = services ? services->versionInfo.get() : nullptr;
        if (!info)
            return kVersionUnavailable;
        return QStringLiteral("v") + formatAppVersionFromPackageInfo(info->buildNumber(), info->version())
               + QStringLiteral(" Beta");
    } catch (...) {
        return kVersionUnavailable;
    }
}

void copyToClipboard(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// Signs the current user out and returns to a fresh login route. The state is taken by value, so
// the coroutine's frame keeps it alive across the waits. A logout that throws still clears the
// app's own signed-in state; only the message and the navigation differ.
QCoro::Task<void> runSwitchUser(LoginScreenStatePtr state)
{
    auto clearing = clearLimitedSignInChoice(state);
    co_await std::move(clearing);
    if (!state->mounted())
        co_return;
    // Both kinds of polling stop before the logout, so neither keeps looking for a session while
    // the user is being signed out.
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
    // container is a raw pointer, so it is used only after this check has shown that the screen is
    // still there.
    if (!state->mounted())
        co_return;
    // This cleanup has its own try so that a failure is only printed. Without it busy would stay
    // set and the buttons would go on refusing to start a flow.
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
    // Success replaces the whole route stack with a new login route. After a failed logout the
    // screen stays, because the error text just set has to be read on it.
    if (succeeded) {
        if (AppNavigator *navigator = appNavigatorKey())
            spawn(navigator->pushNamedAndRemoveUntil(route::login, AppNavigator::removeAll()));
    }
}

// The flow is no longer waited for; the rest of the cancel follows once the
// limited reporting choice is off.
QCoro::Task<void> finishCancelledFlow(LoginScreenStatePtr state, qint64 flow)
{
    auto clearing = clearLimitedSignInChoice(state);
    co_await std::move(clearing);
    // These two steps run even when the screen has gone; only the busy flag, the status text and
    // the notification depend on it.
    state->dismissHostedUiDialog(flow);
    state->stopPollingController();
    if (!state->mounted())
        co_return;
    // A busy flag set by the flow stays up until here, so startSignIn() and its siblings are
    // refused while the limited choice is being cleared.
    state->busy = false;
    state->statusText.reset();
    state->notify();
}

// Where the screen's flows lead, on the application's navigator as it is
// when they get there.
void landOnNavigator(const Landing &landing)
{
    if (AppNavigator *navigator = appNavigatorKey())
        land(*navigator, landing);
}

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
        // An invalid QVariant matches no result type, so resultOf() in the registration flow reads
        // it as no answer and the flow ends quietly.
        co_return QVariant();
    }
}

} // namespace

// Gives the state a raw pointer back to this object and the two functions through which the flows
// reach the navigator. The services stay unset until attach().
LoginViewModel::LoginViewModel(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<LoginScreenState>())
{
    m_state->owner = this;
    m_state->land = landOnNavigator;
    m_state->showStep = showRegistrationScreen;
}

LoginViewModel::~LoginViewModel()
{
    // The connections go first, so a change of diagnostics caused by dropping the choice below
    // cannot come back as changed() from an object being destroyed.
    QObject::disconnect(m_signOutAddressConnection);
    QObject::disconnect(m_diagnosticsConnection);
    // Coroutines may still hold the state; clearing the pointer keeps them from reaching this
    // object once it is destroyed.
    m_state->owner = nullptr;
    m_state->pollTimer.reset();
    // The limited choice never outlives the screen.
    if (m_state->ownChoice || m_state->preAuthSignInChoiceActive())
        m_state->dropLimitedSignInChoice();
}

// Reads the services into the state, then listens for the two kinds of change that arise outside
// the screen. It may be called again: each old connection is dropped before its replacement is
// made, so one event does not emit changed() twice.
void LoginViewModel::attach(ProviderContainer &container)
{
    m_state->container = &container;
    m_state->identity = container.read(identityRegistryProvider);
    m_state->authState = container.read(authStateProvider);
    m_state->diagnostics = container.read(signInDiagnosticsProvider);
    m_state->polling = container.read(cognitoPollingProvider);
    // This read fails when the platform services lack a credential store. What follows is then not
    // reached, so auth and platform stay null, which is why later methods test them.
    m_state->continuations = container.read(patientRegistrationContinuationStoreProvider);
    m_state->platform = container.read(platformServicesProvider);
    m_state->api = container.read(authorizedClientProvider);
    const auto core = container.read(cognitoAuthCoreProvider);
    m_state->auth = std::make_shared<CognitoAuthService>(core);
    m_state->versionLabel = appVersionLabel(m_state->platform.get());
    QObject::disconnect(m_signOutAddressConnection);
    m_signOutAddressConnection =
        connect(core.get(), &CognitoAuthCore::unopenedSignOutAddressChanged, this, &LoginViewModel::changed);
    // Whether the limited reporting switch is offered, and how it stands,
    // follow the diagnostics as they start, change consent or coverage.
    QObject::disconnect(m_diagnosticsConnection);
    if (m_state->diagnostics)
        m_diagnosticsConnection = m_state->diagnostics->onChanged(this, [this] { emit changed(); });
    // One signal serves the whole screen, since each property names changed() as its NOTIFY
    // signal.
    emit changed();
}

// Required by QQmlParserStatus. The work waits for componentComplete(), which the engine calls
// once the properties have been set.
void LoginViewModel::classBegin() {}

void LoginViewModel::componentComplete()
{
    // A container attached by hand earlier wins over the engine's.
    if (m_state->container != nullptr)
        return;
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    // The screen shows even where the platform offers no credential store;
    // nothing can start from it then, and the failure is reported once.
    try {
        attach(*container);
    } catch (...) {
        reportToolkitError(std::current_exception(), QStringLiteral("attaching the sign-in screen"));
    }
}

bool LoginViewModel::busy() const
{
    return m_state->busy;
}

QString LoginViewModel::errorText() const
{
    return m_state->errorText.value_or(QString());
}

QString LoginViewModel::signOutReason() const
{
    return m_signOutReason;
}

void LoginViewModel::setSignOutReason(const QString &reason)
{
    if (reason == m_signOutReason)
        return;
    // Setting the reason back to empty changes only this property; a text already copied into
    // errorText stays there.
    m_signOutReason = reason;
    // It stands where every failure of this screen does, until a flow
    // starts; a failure of the screen's own is never covered by it.
    if (!reason.isEmpty() && !m_state->errorText)
        m_state->errorText = reason;
    emit changed();
}

QString LoginViewModel::statusText() const
{
    return m_state->statusText.value_or(QString());
}

bool LoginViewModel::waitingForBrowser() const
{
    // The timer's existence is itself the waiting flag, so whatever resets pollTimer also ends the
    // wait as the screen sees it.
    return m_state->pollTimer != nullptr;
}

bool LoginViewModel::instructionsOpen() const
{
    // Two fields encode three cases: no dialogFlow means no dialog, a dialogFlow alone means the
    // instructions, and a dialogFlow with a dialogAddress means the address dialog. The two
    // dialogs can therefore never be open together.
    return m_state->dialogFlow.has_value() && !m_state->dialogAddress.has_value();
}

bool LoginViewModel::instructionsForSignUp() const
{
    return m_state->dialogForSignUp;
}

bool LoginViewModel::waitingCancelOffered() const
{
    return waitingForBrowser() && !m_state->dialogFlow.has_value();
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

bool LoginViewModel::signOutAddressOpen() const
{
    return m_state->auth && m_state->auth->core()->unopenedSignOutAddress().has_value();
}

QString LoginViewModel::signOutAddress() const
{
    if (!m_state->auth)
        return {};
    const std::optional<QUrl> &address = m_state->auth->core()->unopenedSignOutAddress();
    // The fully encoded form keeps the percent-encoding, since copySignOutAddress() puts this very
    // text on the clipboard.
    return address ? address->toString(QUrl::FullyEncoded) : QString();
}

QString LoginViewModel::versionLabel() const
{
    return m_state->versionLabel;
}

bool LoginViewModel::limitedReportingShown() const
{
    // Still shown while it is on, so it can always be turned off.
    return m_state->preAuthSignInChoiceAvailable() || m_state->preAuthSignInChoiceActive();
}

bool LoginViewModel::limitedReportingActive() const
{
    return m_state->preAuthSignInChoiceActive();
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
    // While a flow runs the choice can only be turned off.
    if (m_state->savingChoice || (enabled && m_state->busy)) {
        // The switch shows what holds, not what was asked.
        emit changed();
        return;
    }
    // The np:: is needed: inside the class the bare name finds this member, which hides the free
    // function.
    spawn(np::setLimitedSignInChoice(m_state, enabled));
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
    // The flags are sign-up first, then whether the page is being opened again. Only
    // reopenHostedPage() passes true for the second.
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
    // Registration leaves busy unset while its screens are open, so a second press has to be
    // caught by registrationRunning, which the coroutine sets as its first step.
    if (!m_state->busy && !m_state->registrationRunning)
        spawn(runPatientRegistrationFlow(m_state));
}

void LoginViewModel::cancelHostedFlow()
{
    // The flow of the open dialog; with none open, the flow being waited for.
    std::optional<qint64> flow = m_state->dialogFlow;
    // For example, with the instructions closed and generation 4 being polled, flow becomes 4.
    // With neither a dialog nor a timer it stays empty and the cancel does nothing.
    if (!flow && waitingForBrowser())
        flow = m_state->flowGeneration;
    // When stopSessionPolling() answers false for this flow, nothing else is undone, so busy and
    // the status text are left alone.
    if (!flow || !m_state->stopSessionPolling(std::nullopt, *flow))
        return;
    spawn(finishCancelledFlow(m_state, *flow));
}

void LoginViewModel::reopenHostedPage()
{
    const std::optional<qint64> flow = m_state->dialogFlow;
    if (!flow)
        return;
    // The flow number and the sign-up flag are copied before the dismissal, so the restart does
    // not depend on what that leaves in the state. An open dialog is the condition here, not an
    // idle screen as in the other starts.
    const bool signUp = m_state->dialogForSignUp;
    m_state->dismissHostedUiDialog(*flow);
    spawn(startHostedUiFlow(m_state, signUp, true));
}

void LoginViewModel::copyLaunchAddress()
{
    if (m_state->dialogAddress)
        copyToClipboard(*m_state->dialogAddress);
}

void LoginViewModel::closeLaunchAddress()
{
    // Without this test a stray call could cancel a flow that is showing its instructions instead
    // of an address.
    if (m_state->dialogAddress)
        cancelHostedFlow();
}

void LoginViewModel::copySignOutAddress()
{
    if (signOutAddressOpen())
        copyToClipboard(signOutAddress());
}

void LoginViewModel::closeSignOutAddress()
{
    // Nothing is emitted here; the screen follows the core's unopenedSignOutAddressChanged signal,
    // which attach() connects to changed().
    if (m_state->auth)
        m_state->auth->core()->clearUnopenedSignOutAddress();
}

void LoginViewModel::openPrivacyPolicy()
{
    openExternalUrl(privacyPolicyUrl());
}

void LoginViewModel::openTermsOfService()
{
    openExternalUrl(termsOfServiceUrl());
}

// A missing platform, a missing launcher, a refusal and an exception all count as not opened, and
// lead to the same error message while the screen is there.
void LoginViewModel::openExternalUrl(const QUrl &address)
{
    bool opened = false;
    try {
        UrlLauncher *launcher = m_state->platform ? m_state->platform->urlLauncher.get() : nullptr;
        opened = launcher && launcher->open(address, UrlLauncher::LaunchMode::ExternalApplication);
    } catch (...) {
        opened = false;
    }
    if (opened || !m_state->mounted())
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(kCouldNotOpen + address.toString(), AppNavigator::SnackBarKind::Error);
}

// Only opens the question. The switch itself begins in switchUser(), which also closes it.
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
    // No notify() follows, because runSwitchUser() sends one when it sets the busy state.
    m_state->switchConfirmOpen = false;
    spawn(runSwitchUser(m_state));
}

} // namespace np
