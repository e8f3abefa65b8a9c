#include "app/shell/my_app.h"

#include "app/ambient/ambient_persona_clean_up.h"
#include "app/clinician/app_drawer_content_url.h"
#include "app/exports/temporary_exports.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/platform_services_provider.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_events.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/app_scope.h"
#include "app/shell/export_cleanup_observer.h"
#include "app/shell/route_table.h"
#include "app/shell/session_events_navigator.h"
#include "app/ui/app_drawer_content.h"
#include "app/ui/app_navigator.h"
#include "app/ui/app_typography.h"
#include "app/ui/page_build_exception.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/share_link_dialog_model.h"
#include "app/ui/theme.h"
#include "foundation/clean_up_event.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"
#include "platform/presented_save_file_dialog.h"
#include "platform/share_sheet.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace np {

namespace {

// Each feature that keeps clinical work on the device clears its own stores
// when the account persona changes: the exports, then ambient capture's
// recordings and journal, after the account's caches the switch clears itself.
void subscribeFeaturesToPersonaSwitch(ProviderContainer &container)
{
    CleanUpEvent &cleanUp = *container.read(personaSwitchCleanUpProvider);
    subscribeExportsToCleanUp(cleanUp,
                              container.read(platformServicesProvider)->applicationSupportDirectory.get());
    subscribeAmbientToPersonaSwitch(cleanUp, container);
}

const QUrl kMainUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml"));
const QUrl kStartupGateUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/StartupAuthGate.qml"));
const QString kStartupGateName = QStringLiteral("StartupAuthGate");

} // namespace

const QString MyApp::kTitle = QStringLiteral("Nolder Medical");

MyApp::MyApp(QQuickWindow &window, QQmlEngine &engine, std::shared_ptr<AppScope> scope)
    : QObject(&window)
    , m_scope(std::move(scope))
    , m_engine(&engine)
{
}

MyApp::~MyApp()
{
    // The navigator's observer uses the container, so the pages and the
    // navigator go first.
    delete m_root.data();
    delete m_navigator.data();
    if (m_engine && qmlProviderContainer(*m_engine) == &m_scope->container())
        setQmlProviderContainer(*m_engine, nullptr);
}

ProviderContainer &MyApp::container() const
{
    return m_scope->container();
}

void MyApp::finishStartup()
{
    if (m_exportCleanup != nullptr || m_services == nullptr || !m_services->applicationSupportDirectory)
        return;
    m_exportCleanup = new ExportCleanupObserver(container().read(identityRegistryProvider),
                                                *m_services->applicationSupportDirectory,
                                                m_services->lifecycle.get(), this);
}

AppNavigator *MyApp::navigator() const
{
    return m_navigator;
}

QQuickItem *MyApp::root() const
{
    return m_root;
}

void MyApp::dressWindow(QQmlEngine &engine, QQuickWindow &window, PlatformServices *services,
                        const QString &dataDir)
{
    window.setTitle(kTitle);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Theme *theme = Theme::installColours(dataDir, services != nullptr ? services->appearance.get() : nullptr);
    theme->applyMaterialStyle(&window, &engine);
}

void MyApp::installFonts(const QString &dataDir)
{
    AppTypography::install(dataDir);
}

std::vector<QUrl> MyApp::firstPages()
{
    std::vector<QUrl> pages{kMainUrl, kStartupGateUrl};
    const std::vector<RouteDefinition> routes = appRouteTable();
    if (const RouteDefinition *login = findRouteDefinition(routes, QString(route::login)))
        pages.push_back(login->page);
    return pages;
}

MyApp *MyApp::build(QQmlEngine &engine, QQuickWindow &window, PlatformServices *services,
                    std::shared_ptr<AppScope> scope)
{
    auto app = std::unique_ptr<MyApp>(new MyApp(window, engine, std::move(scope)));
    ProviderContainer &container = app->container();
    // Before any page is made: their view-models find the container here,
    // and their scaffolds what the navigation drawer lists.
    setQmlProviderContainer(engine, &container);
    setQmlAppDrawerContent(engine, appDrawerContentUrl());
    // Before the session manager: whatever it announces has someone to act on it.
    new SessionEventsNavigator(container.read(sessionEventsProvider),
                               container.read(platformServicesProvider), app.get());
    subscribeFeaturesToPersonaSwitch(container);
    app->m_services = services;
    app->m_authStateSubscription = container.watch(authStateProvider);
    app->m_sessionManagerSubscription = container.watch(authSessionManagerProvider);
    auto *navigator = new AppNavigator(&engine, appRouteTable());
    navigator->setRouteWrappers(appRouteWrappers());
    registerAppPageBuilders(*navigator);
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    app->m_navigator = navigator;
    navigator->addObserver(std::make_shared<AppNavigatorObserver>(container));
    navigator->setHome(kStartupGateUrl, kStartupGateName,
                       {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});

    QQmlComponent component(&engine, kMainUrl);
    auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}}));
    if (root == nullptr)
        throw PageBuildException(QStringLiteral("Main"), component.errorString().trimmed());
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    app->m_root = root;
    root->setParent(app.get());
    // Destroyed with the view, so no page is deleted while the view still shows it.
    navigator->setParent(root);
    root->setParentItem(window.contentItem());

    setAppNavigatorKey(navigator);
    // The desktop has no share sheet of its own: links are shared through
    // the application's dialog on this navigator.
    if (services != nullptr)
        if (auto *sheet = dynamic_cast<PresentedShareSheet *>(services->shareSheet.get()))
            sheet->setPresenter(ShareLinkDialogModel::presenter(services->urlLauncher.get()));
    // Files are saved through a dialog drawn over this window.
    if (services != nullptr)
        if (auto *dialog = dynamic_cast<PresentedSaveFileDialog *>(services->saveFileDialog.get()))
            dialog->setEngine(&engine);
    return app.release();
}

} // namespace np
