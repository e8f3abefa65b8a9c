#pragma once

// The About screen and the what's-new dialog as a person meets them: the real
// pages, offscreen, in the application's theme, on the real navigator and the
// real preference file, with the platform's version and the browser stood in
// for (neither can be told what to answer otherwise).

#include "app/legal/bundled_asset_loader.h"
#include "app/net/app_config.h"
#include "app/net/platform_services_provider.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"
#include "platform/settings_preference_store.h"
#include "platform/url_launcher.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/scripted_version_info.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace np::test {

// Nothing can open a page here: records what it was given and answers as told.
class StandInBrowser : public UrlLauncher {
public:
    bool canOpen(const QUrl &) override { return opens; }
    bool open(const QUrl &url, LaunchMode) override
    {
        asked.append(url);
        return opens;
    }
    bool opens = true;
    QList<QUrl> asked;
};

inline bool spinUntil(const std::function<bool()> &condition, int deadlineMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class AboutFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
        BundledAssetLoader::clearCache();
        auto launcher = std::make_unique<StandInBrowser>();
        browser = launcher.get();
        services.urlLauncher = std::move(launcher);
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(folder.filePath(QStringLiteral("preferences.ini")));
        services.versionInfo =
            std::make_unique<ScriptedVersionInfo>(QStringLiteral("0.11.0"), QStringLiteral("57"));
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{providePlatformServices(services)});

        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container.get());
        theme->applyMaterialStyle(&window, &engine);

        RouteDefinition about;
        about.name = QStringLiteral("/about");
        about.pageName = QStringLiteral("AboutScreen");
        about.title = QStringLiteral("About");
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{about});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        // As in the application's window: the pages and the navigator's
        // dialogs share one root item.
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window.contentItem());
        navigator->setDialogHost(host.get());
    }

    void TearDown() override
    {
        navigator->setDialogHost(nullptr);
        delete screen.data();
        setAppNavigatorKey(nullptr);
        navigator.reset();
        host.reset();
        QCoreApplication::processEvents();
        setQmlProviderContainer(engine, nullptr);
        theme->setSystemAppearance(nullptr);
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
    }

    // Loads a page of the module into the window at `width`.
    // `settle` false: placed, sized and shown with no turn of the event loop.
    QQuickItem *show(const char *file, int width, int height = 900, bool settle = true)
    {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Updates/") + QLatin1String(file)));
        screen = qobject_cast<QQuickItem *>(component.create());
        EXPECT_NE(screen, nullptr) << component.errorString().toStdString();
        if (screen == nullptr)
            return nullptr;
        screen->setParentItem(host.get());
        window.resize(width, height);
        host->setSize(window.size());
        screen->setSize(window.size());
        window.show();
        if (settle)
            QCoreApplication::processEvents();
        return screen;
    }

    void resize(int width, int height)
    {
        window.resize(width, height);
        host->setSize(window.size());
        if (screen)
            screen->setSize(window.size());
        QCoreApplication::processEvents();
    }

    QImage draw()
    {
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    QObject *find(QObject *root, const char *name) const
    {
        return findNamed(root, QString::fromLatin1(name));
    }
    QString text(QObject *root, const char *name) const
    {
        QObject *item = find(root, name);
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // As a person would: only an enabled control can be pressed.
    void click(QObject *root, const char *name)
    {
        QObject *button = find(root, name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->property("enabled").toBool()) << name << " is disabled";
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    }
    // The dialog the navigator shows on top, if any.
    QObject *dialog(const char *name) const
    {
        for (const Route *route : navigator->routes()) {
            if (route->item() != nullptr && route->item()->objectName() == QLatin1String(name))
                return route->item();
        }
        return nullptr;
    }
    // The items below `root` whose names start with `prefix`, in order.
    static QList<QQuickItem *> namedItems(QQuickItem *root, const QString &prefix)
    {
        QList<QQuickItem *> found;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName().startsWith(prefix))
                found.append(child);
            found.append(namedItems(child, prefix));
        }
        return found;
    }

    QTemporaryDir folder;
    PlatformServices services;
    StandInBrowser *browser = nullptr;
    std::unique_ptr<ProviderContainer> container;
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> host;
    std::unique_ptr<AppNavigator> navigator;
    QPointer<QQuickItem> screen;
};

} // namespace np::test
