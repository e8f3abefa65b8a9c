#pragma once

#include "foundation/provider_subscription.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace np {

class AppNavigator;
class AppScope;
class ExportCleanupObserver;
class ProviderContainer;
class SessionEventsNavigator;
struct PlatformServices;

// The root of the window: the application's title, locale and theme, and the
// one navigator (home: the start-up gate) shown inside the wrappers that sit
// above every page and dialog (Main.qml), with the observers that turn what
// the session publishes into navigation. It holds the application's scope
// (its state container) for as long as it exists.
class MyApp : public QObject {
    Q_OBJECT

public:
    static const QString kTitle;

    // The application's title, locale and theme on the window, before
    // anything of the application is shown in it. The theme's font files
    // come separately (installFonts), before the root is built.
    static void dressWindow(QQmlEngine &engine, QQuickWindow &window, PlatformServices *services,
                            const QString &dataDir);
    static void installFonts(const QString &dataDir);

    // The pages a launch builds first (the root, its home, the sign-in
    // page), for compiling ahead of building them.
    static std::vector<QUrl> firstPages();

    // Builds the root inside the dressed window and returns it; the window owns it.
    // Throws PageBuildException when the root or the home page cannot be
    // created.
    static MyApp *build(QQmlEngine &engine, QQuickWindow &window, PlatformServices *services,
                        std::shared_ptr<AppScope> scope);

    ~MyApp() override;

    // What the root takes on once the launch's sign-out has finished: from
    // then on every later sign-out, and every time the application leaves
    // the foreground, deletes the decrypted exports. The launch's own
    // sign-out leaves the recent ones an earlier run made, as start-up's
    // export clean-up decides.
    void finishStartup();

    AppNavigator *navigator() const;
    QQuickItem *root() const;
    ProviderContainer &container() const;

private:
    MyApp(QQuickWindow &window, QQmlEngine &engine, std::shared_ptr<AppScope> scope);

    std::shared_ptr<AppScope> m_scope;
    QPointer<QQmlEngine> m_engine;
    // The signed-in state and the session manager live as long as the root:
    // the manager observes the application's lifecycle and runs the idle
    // and refresh timers, and one rebuilt after a session expired must be
    // running again at once, not only when something next asks for it.
    ProviderSubscription m_authStateSubscription;
    ProviderSubscription m_sessionManagerSubscription;
    PlatformServices *m_services = nullptr;
    QPointer<QObject> m_exportCleanup;
    QPointer<AppNavigator> m_navigator;
    QPointer<QQuickItem> m_root;
};

} // namespace np
