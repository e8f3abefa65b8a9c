/*
 * Feeds the About page its version texts and carries out its actions. Completing the component
 * obtains the EULA service and queues one read of the application information; the text getters
 * fall back until m_info is filled, and infoChanged makes QML read them again. The legal
 * addresses, the EULA and the licences open on request, with results and failures shown through
 * the app navigator when there is one.
 */
#include "app/updates/about_screen_model.h"

#include "app/account/product_website.h"
#include "app/legal/eula_service.h"
#include "app/net/platform_services_provider.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QVariantMap>

#include <exception>

namespace np {

namespace {

const QUrl kViewerDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/EulaViewerDialog.qml"));
const QUrl kLicensesPage(QStringLiteral("qrc:/qt/qml/NolderParvex/Updates/LicensesPage.qml"));
const QString kEulaTitle = QStringLiteral("End User License Agreement (EULA)");
const QString kEulaFailed = QStringLiteral("Unable to load EULA");
const QString kUnableToOpen = QStringLiteral("Unable to open ");

} // namespace

const QString AboutScreenModel::loadingText = QStringLiteral("Loading...");

AboutScreenModel::AboutScreenModel(QObject *parent)
    : QObject(parent)
{
}

AboutScreenModel::~AboutScreenModel() = default;

QString AboutScreenModel::targetPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    // Any target that is neither Windows nor macOS reports this name.
    return QStringLiteral("linux");
#endif
}

void AboutScreenModel::classBegin() {}

void AboutScreenModel::componentComplete()
{
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    // Without a container m_eula stays null, and openEula() then does nothing.
    m_eula = EulaService::forScreen(*container->read(platformServicesProvider)->preferences);
    // Asked once, after the page is built, so that a slow platform never
    // holds up the first frame of the screen.
    scheduleMicrotask([self = QPointer<AboutScreenModel>(this)] {
        if (self)
            self->readAppInfo();
    });
}

void AboutScreenModel::readAppInfo()
{
    ProviderContainer *container = qmlProviderContainer(this);
    const AppVersionInfo *info =
        container != nullptr ? container->read(platformServicesProvider)->versionInfo.get() : nullptr;
    if (info == nullptr)
        return;
    try {
        // All three values are read before m_info is assigned, so a throw from any of them leaves
        // it empty rather than half filled.
        m_info = AppInfo{info->version(), info->buildNumber(), info->buildSignature()};
    } catch (...) {
        return; // never arrives: the rows keep saying so
    }
    emit infoChanged();
}

QString AboutScreenModel::releaseVersion() const
{
    return m_info ? m_info->version : loadingText;
}

QString AboutScreenModel::buildNumber() const
{
    return m_info ? m_info->buildNumber : loadingText;
}

QString AboutScreenModel::platform() const
{
    // An empty build signature counts as missing, so the row falls back to the compile-time name,
    // as it does before the information is in.
    if (m_info && !m_info->buildSignature.isEmpty())
        return m_info->buildSignature;
    return targetPlatformName();
}

QString AboutScreenModel::versionWithBuild() const
{
    // Version 1.2.3 with build number 45 gives "1.2.3+45".
    return m_info ? m_info->version + QLatin1Char('+') + m_info->buildNumber : loadingText;
}

QString AboutScreenModel::privacyPolicyAddress() const
{
    return privacyPolicyUrl().toString();
}

QString AboutScreenModel::termsOfServiceAddress() const
{
    return termsOfServiceUrl().toString();
}

void AboutScreenModel::openEula()
{
    // A second press during a load is dropped, so one load at most runs per screen.
    if (m_eulaLoading || !m_eula)
        return;
    m_eulaLoading = true;
    emit eulaLoadingChanged();
    // The coroutine gets a weak pointer to the screen and shared ownership of the service, so
    // closing the page mid-load leaves the service alive until the read ends.
    spawn(loadEula(QPointer<AboutScreenModel>(this), m_eula));
}

QCoro::Task<> AboutScreenModel::loadEula(QPointer<AboutScreenModel> screen,
                                         std::shared_ptr<EulaService> service)
{
    std::exception_ptr failure;
    QString markdown;
    try {
        markdown = co_await service->loadBundledEulaMarkdown();
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the page is gone, neither the document nor the error is shown, and there is no flag
    // left to reset.
    if (screen.isNull())
        co_return;
    if (AppNavigator *navigator = appNavigatorKey()) {
        if (failure) {
            navigator->showSnackBar(sanitizeErrorForDisplay(failure, kEulaFailed),
                                    AppNavigator::SnackBarKind::Error);
        } else {
            const QVariantMap properties{{QStringLiteral("title"), kEulaTitle},
                                         {QStringLiteral("markdown"), markdown}};
            // The dialog is not awaited here, so the loading flag clears without waiting for the
            // user to close it.
            spawn(navigator->showDialog(kViewerDialog, properties));
        }
    }
    // Reached after success and failure alike, and without a navigator too; otherwise the guard in
    // openEula() would block later presses.
    screen->m_eulaLoading = false;
    emit screen->eulaLoadingChanged();
}

void AboutScreenModel::openPrivacyPolicy()
{
    openAddress(privacyPolicyUrl());
}

void AboutScreenModel::openTermsOfService()
{
    openAddress(termsOfServiceUrl());
}

void AboutScreenModel::openAddress(const QUrl &address)
{
    ProviderContainer *container = qmlProviderContainer(this);
    bool opened = false;
    try {
        UrlLauncher *launcher =
            container != nullptr ? container->read(platformServicesProvider)->urlLauncher.get() : nullptr;
        // A missing launcher, an invalid address and a refused launch all give false, and a throw
        // below ends the same way, so one message covers every case.
        opened = launcher != nullptr && address.isValid()
                 && launcher->open(address, UrlLauncher::LaunchMode::ExternalApplication);
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        if (AppNavigator *navigator = appNavigatorKey())
            navigator->showSnackBar(kUnableToOpen + address.toString(), AppNavigator::SnackBarKind::Error);
    }
}

void AboutScreenModel::openLicenses()
{
    // The version text is taken at the moment of the press, so the licence page receives
    // "Loading..." if the information is not in yet.
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->push(kLicensesPage, {{QStringLiteral("applicationVersion"), versionWithBuild()}}));
}

void AboutScreenModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

} // namespace np
