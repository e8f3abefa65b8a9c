#include "app/shell/app_start.h"

#include "app/net/app_config.h"
#include "app/shell/app_navigator.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/route_table.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np {

int startApplication(const AppEntryArgs &args)
{
    if (args.engine == nullptr || args.window == nullptr)
        return 1;
    AppConfig::setDataDir(args.dataDir);
    args.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    Theme *theme = Theme::install(args.dataDir, args.services != nullptr ? args.services->appearance.get() : nullptr);
    theme->applyMaterialStyle(args.window, args.engine);

    // One state container for the whole application, gone with the navigator.
    auto *container = new ProviderContainer();
    auto *navigator = new AppNavigator(args.engine, appRouteTable());
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    QObject::connect(navigator, &QObject::destroyed, [container] { delete container; });
    navigator->addObserver(std::make_shared<AppNavigatorObserver>(*container));
    try {
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")},
                            {QStringLiteral("title"), QStringLiteral("Nolder Medical")}});
    } catch (...) {
        delete navigator;
        return 2;
    }
    setAppNavigatorKey(navigator);

    QQmlComponent component(args.engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}}));
    if (root == nullptr) {
        delete navigator;
        return 2;
    }
    root->setParentItem(args.window->contentItem());
    root->setParent(args.window);
    // Destroyed after the view, so no page is deleted while the view still shows it.
    navigator->setParent(root);
    return 0;
}

} // namespace np
