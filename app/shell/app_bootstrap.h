#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace np {

class AppScope;
struct PlatformServices;

// What start-up works with, borrowed from the host for the whole run.
struct StartupEnvironment {
    QPointer<QQmlEngine> engine;
    QPointer<QQuickWindow> window;
    PlatformServices *services = nullptr;
    QString dataDir;
};

// Start-up: makes the application's error scope (crash reporting) the
// handler of every error that escapes unawaited work, for the rest of the
// process, then runs the start-up body, which installs the process-wide
// hooks, does the launch housekeeping and finally shows the root window.
// What escapes the body ends it and goes to that handler, so the task itself
// never fails. Stops quietly when the window or engine goes meanwhile.
QCoro::Task<void> bootstrapApp(StartupEnvironment environment, std::shared_ptr<AppScope> scope);

} // namespace np
