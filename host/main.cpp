#include "foundation/in_process_binary_messenger.h"
#include "host/frame_stamps.h"
#include "host/native_failure_diagnostics.h"
#include "host/text_scale_bridge.h"
#include "platform/app_entry.h"
#include "platform/app_lifecycle.h"
#include "platform/local_deep_link_source.h"
#include "platform/platform_services.h"
#include "platform/termination_signals.h"
#include "platform/user_session.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

int main(int argc, char *argv[])
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("NolderParvex"));
    QGuiApplication::setOrganizationName(QStringLiteral("Nolder"));

    const QDir here(QCoreApplication::applicationDirPath());
    QLibrary library(here.filePath(QStringLiteral("app")));
    const auto entry = reinterpret_cast<np::AppEntryFunction>(library.resolve(np::kAppEntrySymbol));
    if (entry == nullptr) {
        std::fprintf(stderr, "NolderParvex: the application library could not be loaded\n");
        return 1;
    }

    // Declared first so they go last: the application borrows the services
    // and its side of the host channels until the very end, including while
    // the engine tears down. Channel deliveries are queued onto the event
    // loop so a handler never runs inside the sender's call.
    np::PlatformServices services;

    // The desktop starts a new process for every link of our scheme; when one
    // of this user's processes already runs, the link goes to it and this
    // process ends before it shows anything.
    auto deepLinks = std::make_unique<np::LocalDeepLinkSource>();
    switch (deepLinks->start(QCoreApplication::arguments().mid(1))) {
    case np::LocalDeepLinkSource::StartOutcome::HandedOver:
        return 0;
    case np::LocalDeepLinkSource::StartOutcome::Refused:
        std::fprintf(stderr, "NolderParvex: the link was not accepted\n");
        return 2;
    case np::LocalDeepLinkSource::StartOutcome::Listening:
    case np::LocalDeepLinkSource::StartOutcome::NotListening:
    // The log says why no socket could be trusted; this window takes its own link.
    case np::LocalDeepLinkSource::StartOutcome::Alone:
        break;
    }

    // From here this process has a window to show and work to close: a
    // log-out, a shut-down or `kill` ends it as closing the window does. A
    // signal that comes before the event loop runs waits for it. (A process
    // that only hands its link over has nothing to close and ends at once.)
    np::TerminationSignals terminationSignals;
    QObject::connect(
        &terminationSignals, &np::TerminationSignals::ignoredWhileEnding, [told = false]() mutable {
            // A shut-down may repeat its signal many times; once is enough to say so.
            if (std::exchange(told, true))
                return;
            std::fputs("NolderParvex: already closing; the closing work finishes first\n", stderr);
        });

    const auto queued = [&application](np::InProcessBinaryMessenger::Task task) {
        QMetaObject::invokeMethod(&application, std::move(task), Qt::QueuedConnection);
    };
    np::InProcessBinaryMessenger hostMessenger(queued);
    np::InProcessBinaryMessenger appMessenger(queued);
    np::InProcessBinaryMessenger::connect(hostMessenger, appMessenger);
    np::SetDiagnosticsUserSid(np::currentUserKey());
    QQmlEngine engine;
    // Ended before the engine, by hand: see the end of main.
    auto ownedWindow = std::make_unique<QQuickWindow>();
    QQuickWindow &window = *ownedWindow;
    window.setTitle(QStringLiteral("Nolder Medical"));
    window.setGeometry(10, 10, 1280, 720);
    // Only for the start-up benchmark, which names a file for the stamps.
    np::FrameStamps::attachIfAsked(window);
    // Worker results come back through the application object, which lives
    // on the window thread for as long as any worker can run.
    np::RegisterNativeFailureChannel(hostMessenger, &application);
    // Starts reading the desktop's text-scaling setting now, so the factor
    // is known by the time the application first listens.
    std::shared_ptr<np::TextScaleBridge> textScaleBridge =
        np::CreateTextScaleBridge(hostMessenger, &application);
    services = np::PlatformServices::createDefault(&window);
    services.deepLinks = std::move(deepLinks);

    np::AppEntryArgs args;
    args.abiVersion = np::kAppEntryAbiVersion;
    args.engine = &engine;
    args.window = &window;
    args.services = &services;
    args.messenger = &appMessenger;
    args.dataDir = here.filePath(QStringLiteral("data"));
    args.arguments = QCoreApplication::arguments().mid(1);
    if (const int status = entry(&args); status != 0) {
        std::fprintf(stderr, "NolderParvex: the application did not start (%d)\n", status);
        return status;
    }
    window.show();
    const int status = QGuiApplication::exec();
    // Closing started work that must not be cut off (deleting decrypted
    // exports, signing out on a shared device); it gets a few seconds.
    if (services.lifecycle && !services.lifecycle->finishExitWork(std::chrono::seconds(8)))
        std::fputs("NolderParvex: closing work did not finish in time\n", stderr);
    // The application goes with its window. What it queued while going (the
    // empty results of the pages still open, which their callers await) is
    // delivered before the process ends, so no waiting work is left behind.
    np::StopNativeFailureDiagnostics();
    ownedWindow.reset();
    QCoreApplication::sendPostedEvents();
    // After the application's last "cancel" was served: the bridge stops
    // following the setting and leaves the channel; a change message still
    // queued finds it gone.
    textScaleBridge.reset();
    np::ShutdownNativeFailureDiagnostics();
    return status;
}
