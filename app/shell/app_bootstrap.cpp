#include "app/shell/app_bootstrap.h"

#include "app/ambient/recording_storage_service.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/token_session_cache.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/cleartext_blocking_qml_network_factory.h"
#include "app/shell/app_scope.h"
#include "app/shell/auto_update_init.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/deep_link_listener_start.h"
#include "app/shell/my_app.h"
#include "app/shell/qml_error_exception.h"
#include "app/shell/shared_device_sign_out.h"
#include "app/shell/stale_export_cleanup.h"
#include "app/shell/startup_page.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"

#include <QCoro/QCoroQml>
#include <QList>
#include <QQmlError>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

// Defined out here: QStringLiteral does not compile inside a coroutine body.
const QString kZoneErrorLine = QStringLiteral("App zone error: ");
const QString kToolkitErrorLine = QStringLiteral("Toolkit error: ");
const QString kPlatformErrorLine = QStringLiteral("Platform error: ");
const QString kSignOutCleared = QStringLiteral("[AUTH] SHARED_DEVICE_MODE: cleared persisted session");
const QString kSignOutFailed = QStringLiteral("[AUTH] SHARED_DEVICE_MODE: failed to clear session");
const QString kQmlErrorContext = QStringLiteral("QML engine");
const QString kLeftoverRecordingsPending =
    QStringLiteral("[AMBIENT] Leftover recordings not yet protected; the next capture tries again");

using CrashReportingPtr = std::shared_ptr<CrashReporting>;

// A plain recording a crash left must not wait for the next capture to be
// encrypted. A failure here (no credential store yet) is not the end: every
// capture runs the same sweep again before it starts.
QCoro::Task<void> protectLeftoverRecordingsAtLaunch()
{
    try {
        co_await RecordingStorageService::protectLeftoverRecordings();
    } catch (...) {
        debugPrint(kLeftoverRecordingsPending);
    }
}

// The engine keeps a pointer to its factory and never deletes it, and the
// engine may outlive everything start-up made, so the factory (which holds
// nothing) lives as long as the process.
CleartextBlockingQmlNetworkFactory g_qmlNetworkFactory;
std::once_flag g_uiBindingsRegistered;

bool environmentGone(const StartupEnvironment &environment)
{
    return environment.engine.isNull() || environment.window.isNull();
}

void initializeUiBindings()
{
    std::call_once(g_uiBindingsRegistered, [] { QCoro::Qml::registerTypes(); });
}

void installHttpOverrides(QQmlEngine &engine)
{
    installCleartextBlockingHttpOverrides();
    engine.setNetworkAccessManagerFactory(&g_qmlNetworkFactory);
}

// The default presentation (a line on standard error) is replaced, not
// chained: the report and a type-name-only line are all that happens.
void installToolkitErrorHook(const CrashReportingPtr &crashReporting, QQmlEngine &engine)
{
    setToolkitErrorHook([crashReporting](std::exception_ptr error, const QString &context) {
        try {
            if (crashReporting)
                crashReporting->captureToolkitError(error, context);
        } catch (...) {
            // The line below is still written; a failed report changes nothing else.
        }
        debugPrint(kToolkitErrorLine + errorTypeName(error));
    });
    // What goes wrong inside a screen's QML reaches the same hook instead of
    // standard error.
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            reportToolkitError(std::make_exception_ptr(QmlErrorException(warning)), kQmlErrorContext);
    });
}

// Answers "handled", so whoever raised the error carries on.
void installPlatformErrorHook(const CrashReportingPtr &crashReporting)
{
    setPlatformErrorHook([crashReporting](std::exception_ptr error, const QString &context) {
        try {
            if (crashReporting)
                crashReporting->capturePlatformError(error, context);
        } catch (...) {
        }
        debugPrint(kPlatformErrorLine + errorTypeName(error));
        return true;
    });
}

UnhandledErrorHandler zoneErrorHandler(const CrashReportingPtr &crashReporting)
{
    return [crashReporting](std::exception_ptr error) {
        try {
            if (crashReporting)
                crashReporting->captureZoneError(error);
        } catch (...) {
        }
        debugPrint(kZoneErrorLine + errorTypeName(error));
    };
}

// Null when the sign-in service cannot be made (no credential store); the
// sign-out then fails as it would have.
std::shared_ptr<SharedDeviceSignOut> readSignOut(ProviderContainer *container)
{
    try {
        return container->read(sharedDeviceSignOutProvider);
    } catch (...) {
        return nullptr;
    }
}

// A sign-out that fails must not keep the user from the sign-in screen: it
// is only logged.
QCoro::Task<void> signOutAtLaunch(std::shared_ptr<SharedDeviceSignOut> signOut)
{
    try {
        if (!signOut)
            throw std::runtime_error("no sign-in service");
        co_await (*signOut)();
        debugPrint(kSignOutCleared);
    } catch (...) {
        debugPrint(kSignOutFailed);
    }
}

QCoro::Task<void> runStartupBody(StartupEnvironment environment, std::shared_ptr<AppScope> scope,
                                 CrashReportingPtr crashReporting)
{
    ProviderContainer *const container = &scope->container();
    if (environmentGone(environment))
        co_return;
    QQmlEngine &engine = *environment.engine;

    initializeUiBindings();
    setDebugPrintHook(silentDebugPrintHook());
    installHttpOverrides(engine);
    installToolkitErrorHook(crashReporting, engine);
    installPlatformErrorHook(crashReporting);

    // First, so that nothing of this run can start recording before the
    // recording files have their vault; the sweep is not waited for.
    if (environment.services != nullptr && environment.services->applicationSupportDirectory
        && environment.services->secureStore) {
        scope->installRecordingVault();
        spawn(protectLeftoverRecordingsAtLaunch());
    }
    // The cache services hash with the installation's key and work on the
    // preference store; nothing is read until a service is first used.
    if (environment.services != nullptr && environment.services->secureStore
        && environment.services->preferences)
        scope->installLocalCaches();
    // What an ambient capture leaves for later: the recovery journal and the
    // older pending upload list, both in the credential store.
    if (environment.services != nullptr && environment.services->secureStore) {
        scope->installDeviceJournalStorage();
        if (environment.services->preferences)
            scope->installPendingUploadQueue();
    }
    if (environment.services != nullptr && environment.services->microphone)
        scope->installRecordingPlatform();
    // Before any screen can show the switch or a recording can start.
    if (environment.services != nullptr && environment.services->screenWakeLock
        && environment.services->preferences)
        scope->installScreenWake();

    // The window shows the start-up page from its first frame while the
    // steps below wait; the root replaces it once they are done.
    MyApp::dressWindow(engine, *environment.window, environment.services, environment.dataDir);
    // Once the page is on screen, while the network is waited for, the
    // sign-out's credential store gets ready.
    const auto signOut = std::make_shared<std::shared_ptr<SharedDeviceSignOut>>();
    const QPointer<StartupPage> startupPage = StartupPage::show(
        engine, *environment.window, MyApp::firstPages(),
        [dataDir = environment.dataDir, weakScope = std::weak_ptr<AppScope>(scope), signOut] {
            MyApp::installFonts(dataDir);
            if (const auto alive = weakScope.lock())
                *signOut = readSignOut(&alive->container());
        });

    // Both absorb their own failures; whatever still escapes ends start-up here.
    const auto autoUpdateInit = container->read(autoUpdateInitProvider);
    co_await (*autoUpdateInit)();
    if (environmentGone(environment))
        co_return;
    if (environment.services != nullptr && environment.services->applicationSupportDirectory) {
        const auto cleanup = container->read(staleExportCleanupProvider);
        co_await (*cleanup)(*environment.services->applicationSupportDirectory);
        if (environmentGone(environment))
            co_return;
    }

    // Every launch begins signed out, whatever an earlier run left behind. The
    // sign-out takes the identity out of memory and queues its clearing of
    // the credential store before its first wait; the root and its first
    // pages are built beneath the start-up page while the store works, and
    // the root is shown only once the sign-out has finished. Until then
    // nothing that would meet the earlier session's entries starts: a
    // sign-in, or the session manager taking a session up from the store,
    // each wait for the sign-out first.
    if (startupPage)
        startupPage->finishWaitingWork();
    if (!*signOut)
        *signOut = readSignOut(container);
    auto signingOut = signOutAtLaunch(*signOut);
    MyApp *app = nullptr;
    std::exception_ptr buildFailure;
    QPointer<QQuickItem> root;
    try {
        app = MyApp::build(*environment.engine, *environment.window, environment.services, scope);
        // Not even beneath the start-up page: nothing of the root counts as
        // shown before the earlier session is gone.
        root = app->root();
        root->setVisible(false);
    } catch (...) {
        buildFailure = std::current_exception();
    }
    co_await std::move(signingOut);
    if (buildFailure)
        std::rethrow_exception(buildFailure);
    if (environmentGone(environment))
        co_return;
    if (root)
        root->setVisible(true);

    if (crashReporting)
        spawn([crashReporting] { return crashReporting->initialize(); });
    (*container->read(deepLinkListenerStartProvider))();
    app->finishStartup();
    if (startupPage)
        startupPage->leaveWhenHomeResolves(*app);
}

} // namespace

QCoro::Task<void> bootstrapApp(StartupEnvironment environment, std::shared_ptr<AppScope> scope)
{
    ProviderContainer *const container = &scope->container();
    // Guarded calls read the session's tokens on every request; the credential
    // store's round trips would cost more than the requests themselves.
    try {
        container->read(cognitoAuthCoreProvider)->sessionCache().setEnabled(true);
    } catch (...) {
        // No credential store: every sign-in step reports that on its own.
    }
    CrashReportingPtr crashReporting;
    try {
        crashReporting = container->read(crashReportingProvider);
    } catch (...) {
        // Errors are still written (as type names), only not reported.
    }
    setUnhandledErrorHandler(zoneErrorHandler(crashReporting));
    try {
        co_await runStartupBody(std::move(environment), std::move(scope), std::move(crashReporting));
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace np
