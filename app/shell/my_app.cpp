#include "app/shell/my_app.h"

#include "app/session/auth_session_manager.h"
#include "app/identity/auth_state_notifier.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/route_table.h"
#include "app/ui/app_navigator.h"
#include "app/ui/app_provider_container.h"
#include "app/ui/page_build_exception.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace np {

namespace {

const QUrl kMainUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml"));
const QUrl kStartupGateUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/StartupAuthGate.qml"));
const QString kStartupGateName = QStringLiteral("StartupAuthGate");

} // namespace

const QString MyApp::kTitle = QStringLiteral("Nolder Medical");

MyApp::MyApp(QQuickWindow &window, std::shared_ptr<ProviderContainer> container)
    : QObject(&window)
    , m_container(std::move(container))
{
}

MyApp::~MyApp()
{
    // The navigator's observer uses the container, so the pages and the
    // navigator go first.
    delete m_root.data();
    delete m_navigator.data();
    if (appProviderContainer() == m_container.get())
        setAppProviderContainer(nullptr);
}

AppNavigator *MyApp::navigator() const
{
    return m_navigator;
}

QQuickItem *MyApp::root() const
{
    return m_root;
}

MyApp *MyApp::build(QQmlEngine &engine, QQuickWindow &window, PlatformServices *services,
                    const QString &dataDir, std::shared_ptr<ProviderContainer> container)
{
    window.setTitle(kTitle);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Theme *theme = Theme::install(dataDir, services != nullptr ? services->appearance.get() : nullptr);
    theme->applyMaterialStyle(&window, &engine);

    auto app = std::unique_ptr<MyApp>(new MyApp(window, std::move(container)));
    app->m_authStateSubscription = app->m_container->watch(authStateProvider);
    app->m_sessionManagerSubscription = app->m_container->watch(authSessionManagerProvider);
    auto *navigator = new AppNavigator(&engine, appRouteTable());
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    app->m_navigator = navigator;
    navigator->addObserver(std::make_shared<AppNavigatorObserver>(*app->m_container));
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

    setAppProviderContainer(app->m_container.get());
    setAppNavigatorKey(navigator);
    return app.release();
}

} // namespace np
