#pragma once

#include <QStringList>

class QQmlEngine;
class QQuickWindow;

namespace np {

class BinaryMessenger;
struct PlatformServices;

// What the host hands to the application library's one entry point.
// abiVersion guards against a host and a library from different builds.
struct AppEntryArgs {
    int abiVersion = 0;
    QQmlEngine *engine = nullptr;
    QQuickWindow *window = nullptr;
    PlatformServices *services = nullptr;
    BinaryMessenger *messenger = nullptr; // the application's side of the host channels
    QString dataDir;
    QStringList arguments; // the host's command line less the program name
};

constexpr int kAppEntryAbiVersion = 4;
constexpr const char *kAppEntrySymbol = "np_app_start";

// Returns 0 when the application started; the host then runs the event loop.
using AppEntryFunction = int (*)(const AppEntryArgs *args);

} // namespace np
