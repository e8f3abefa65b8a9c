/*
 * Drives the application's real start-up sequence under GoogleTest, in a window that is never
 * shown and on a clock the tests move by hand, and checks the order of the steps, how failures are
 * reported, and what is on screen between steps. The base fixture swaps selected providers for
 * recording ones that append to a shared event list. A test sets delays and failure flags, calls
 * start(), then alternates advance() with hand-emitted frame signals and inspects the list, the
 * captured log lines and the item tree. A derived fixture keeps the real sign-out and runs it
 * against a real keychain and a loopback backend.
 */
#include "app/ambient/recording_vault.h"
#include "app/auth/cognito_auth_core.h"
#include "app/clinician/app_drawer_content_url.h"
#include "app/exports/temporary_exports.h"
#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/session/auth_session_manager.h"
#include "app/shell/app_start.h"
#include "app/shell/auto_update_init.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/deep_link_listener_start.h"
#include "app/shell/my_app.h"
#include "app/shell/shared_device_sign_out.h"
#include "app/shell/stale_export_cleanup.h"
#include "app/ui/app_drawer_content.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/theme.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/manual_clock.h"
#include "foundation/one_shot.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/four_themes.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"
#include "tests/support/sign_in_test_doubles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

// These QML modules are linked statically. The macro references each plugin so that the linker
// keeps it and the engine can find its types, and it has to stand outside the namespaces below.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Each error has its own type so that a test can tell by type name which step failed. Three of the
// messages carry a marker ("secret", "s-1", a patient's name) that the tests search for in the log
// lines, so a line that printed what() instead of the type name would fail them.
struct UpdateFeedError : std::runtime_error {
    UpdateFeedError()
        : std::runtime_error("feed https://updates.example.test/?token=secret")
    {
    }
};
struct ExportFolderError : std::runtime_error {
    ExportFolderError()
        : std::runtime_error("exports")
    {
    }
};
struct RevocationError : std::runtime_error {
    RevocationError()
        : std::runtime_error("revocation refused for session s-1")
    {
    }
};
struct LateError : std::runtime_error {
    LateError()
        : std::runtime_error("patient Ada Example")
    {
    }
};

QString typeName(const std::exception_ptr &error)
{
    return errorTypeName(error);
}

// Remembers what the error hooks handed over and lets a test decide how long
// initialisation takes.
class RecordingCrashReporting final : public CrashReporting {
public:
    explicit RecordingCrashReporting(QStringList &events)
        : m_events(events)
    {
    }

    void captureZoneError(std::exception_ptr error) override { zone << typeName(error); }
    void captureToolkitError(std::exception_ptr error, const QString &) override
    {
        toolkit << typeName(error);
    }
    void capturePlatformError(std::exception_ptr error, const QString &) override
    {
        platform << typeName(error);
    }
    // Records one event on entry and one on completion. The gap between them lets a test see
    // whether start-up waited: with a 3 s delay, "deepLinks" lands between the two. A zero delay
    // skips the timer, so both events are recorded without the clock being advanced.
    QCoro::Task<void> initialize() override
    {
        m_events << QStringLiteral("crash:initialize");
        if (initializeDelay > 0ms)
            co_await TimerFactory::current().sleep(initializeDelay);
        m_events << QStringLiteral("crash:initialized");
    }

    QStringList zone;
    QStringList toolkit;
    QStringList platform;
    std::chrono::milliseconds initializeDelay = 0ms;

private:
    // Refers to the fixture's own list, so these events are interleaved with those of the update,
    // sign-out and deep-link steps in true order.
    QStringList &m_events;
};

// Runs the real start-up in an offscreen window with recording seams, the
// real export clean-up in a temporary support folder, and time on a manual
// clock. Every process-wide hook is put back afterwards.
class Startup : public ::testing::Test {
protected:
    // The clock is made current first, so that timers obtained later through
    // TimerFactory::current() run on manual time. Each setter returns the hook it replaces, which
    // is kept for the destructor. The error hooks start out empty, so whatever handles errors
    // later in a test was installed by start-up itself.
    Startup()
    {
        clock.makeCurrent();
        previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
        previousToolkit = setToolkitErrorHook({});
        previousPlatform = setPlatformErrorHook({});
        previousUnhandled = setUnhandledErrorHandler({});
        services.applicationSupportDirectory =
            std::make_unique<StandardApplicationSupportDirectory>(supportDir.path());
        services.secureStore = std::make_unique<MemorySecureStore>();
        services.preferences = std::make_unique<SettingsPreferenceStore>(
            QDir(supportDir.path()).filePath(QStringLiteral("prefs.ini")));
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 480);
        crashReporting = std::make_shared<RecordingCrashReporting>(events);
    }

    // The window goes first and takes the application object found beneath it along, while the
    // engine, the services and the recording hooks still exist. Draining then runs the deletions
    // this posted. The hooks are put back last, because the print hook captures this fixture and
    // may still be called during the teardown.
    ~Startup() override
    {
        window.reset();
        drain();
        setDebugPrintHook(previousPrint);
        setToolkitErrorHook(previousToolkit);
        setPlatformErrorHook(previousPlatform);
        setUnhandledErrorHandler(previousUnhandled);
    }

    // Builds the overrides for one start. cleanupFails and realSignOut decide here which providers
    // are replaced, so they must be set before start(). The delays and the other failure flags are
    // read when their step runs, and the update step already runs inside start().
    std::vector<ProviderOverride> seams()
    {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(crashReportingProvider.overrideWithValue(crashReporting));
        overrides.push_back(autoUpdateInitProvider.overrideWith([this](Ref &) {
            return AutoUpdateInit([this]() -> QCoro::Task<void> {
                events << QStringLiteral("update");
                // Runs after the print hook was replaced: what it printed
                // so far shows whether that hook discards.
                debugPrint(QStringLiteral("probe"));
                // The copy is taken after the probe and before the recording hook returns, so an
                // empty copy proves that the hook start-up installed swallowed the probe. Without
                // the reinstalled hook on the next line, none of the later log lines would reach
                // printed.
                printedBeforeUpdate = printed;
                setDebugPrintHook([this](const QString &line) { printed << line; });
                if (updateDelay > 0ms)
                    co_await TimerFactory::current().sleep(updateDelay);
                if (updateFails)
                    throw UpdateFeedError();
                events << QStringLiteral("updated");
                // Reached only when the update succeeds. The file must still exist here, since the
                // export clean-up may not begin before this step has finished.
                staleExportPresentAfterUpdate = QFile::exists(exportPath(QStringLiteral("stale.pdf")));
            });
        }));
        // With realSignOut set the provider is left alone and the application's own sign-out runs,
        // so neither "signOut" nor "signedOut" appears in events.
        if (!realSignOut)
            overrides.push_back(sharedDeviceSignOutProvider.overrideWith([this](Ref &) {
                return SharedDeviceSignOut([this]() -> QCoro::Task<void> {
                    events << QStringLiteral("signOut");
                    staleExportPresentAtSignOut = QFile::exists(exportPath(QStringLiteral("stale.pdf")));
                    if (signOutDelay > 0ms)
                        co_await TimerFactory::current().sleep(signOutDelay);
                    if (signOutFails)
                        throw RevocationError();
                    events << QStringLiteral("signedOut");
                });
            }));
        overrides.push_back(deepLinkListenerStartProvider.overrideWith([this](Ref &) {
            return DeepLinkListenerStart([this] {
                events << QStringLiteral("deepLinks");
                // Takes a snapshot at the moment the listener starts, because by the time the test
                // regains control the root may already be showing. A start-up page that is still
                // present counts as the root not being shown.
                rootBuiltAtDeepLinks = app() != nullptr;
                rootShownAtDeepLinks = startupPage() == nullptr;
            });
        }));
        if (cleanupFails) {
            overrides.push_back(staleExportCleanupProvider.overrideWith([](Ref &) {
                return StaleExportCleanup([](ApplicationSupportDirectory &) -> QCoro::Task<void> {
                    throw ExportFolderError();
                    // Never reached, but its presence makes the lambda a coroutine. The exception
                    // is therefore stored in the task and surfaces when the task is awaited, as it
                    // would from a real asynchronous clean-up, instead of leaving the call itself.
                    co_return;
                });
            }));
        }
        return overrides;
    }

    // Calls the entry point and then drains the event queue. Steps without a delay have run by the
    // time this returns: with every delay at zero, start-up gets as far as the deep links. A step
    // with a delay stays parked on the manual clock until advance(). The returned status says only
    // that start-up got under way, not that it succeeded.
    int start()
    {
        AppEntryArgs args;
        args.abiVersion = kAppEntryAbiVersion;
        args.engine = &engine;
        args.window = window.get();
        args.services = &services;
        args.arguments = QStringList{QStringLiteral("--resume-session")};
        const int status = startApplication(args, seams());
        drain();
        return status;
    }

    // Lets queued work settle without a running event loop. Deferred deletions are sent explicitly
    // because processEvents() does not deliver them when no loop is running. It goes round three
    // times because handling one event can post another, such as a resumed coroutine that deletes
    // an item.
    static void drain()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Moves manual time and then drains, so that continuations woken by the expired timers have
    // run before the caller checks anything.
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        drain();
    }

    // Looks the application object up anew on each call instead of keeping a pointer. The result
    // is null before the root is built and after the window is gone, which is how tests detect
    // both states.
    MyApp *app() const { return window ? window->findChild<MyApp *>() : nullptr; }

    // The page over the window's content while start-up runs; null once it
    // has left and the root shows.
    QQuickItem *startupPage() const
    {
        if (!window)
            return nullptr;
        for (QQuickItem *child : window->contentItem()->childItems()) {
            if (child->objectName() == QStringLiteral("startupPage"))
                return child;
        }
        return nullptr;
    }

    QQuickItem *item(const QString &name) const
    {
        return app() != nullptr && app()->root() != nullptr ? app()->root()->findChild<QQuickItem *>(name)
                                                            : nullptr;
    }

    // Asks the application for its export folder, so the tests look in the same place as the real
    // clean-up, inside the temporary support directory.
    QString exportPath(const QString &name) const
    {
        return QDir(TemporaryExports::folderPath(*services.applicationSupportDirectory)).filePath(name);
    }

    // Creates an export whose modification time lies the given age before the manual clock's
    // present: 61 min sets it 3660 s back. The age has to be relative to that clock and not to the
    // system's. A failed ASSERT here leaves only this helper, and the calling test carries on.
    void writeExport(const QString &name, std::chrono::minutes age)
    {
        QDir().mkpath(QFileInfo(exportPath(name)).path());
        QFile file(exportPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("decrypted note");
        file.flush(); // a later flush would stamp the time of writing again
        ASSERT_TRUE(
            file.setFileTime(clock.now().addSecs(-60 * age.count()), QFileDevice::FileModificationTime));
    }

    // Order matters here, as members are destroyed in reverse. The support directory precedes the
    // services whose files live in it, and the engine precedes the window whose content uses it.
    ManualClock clock;
    QTemporaryDir supportDir;
    PlatformServices services;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::shared_ptr<RecordingCrashReporting> crashReporting;

    QStringList events;
    QStringList printed;
    QStringList printedBeforeUpdate;
    std::chrono::milliseconds updateDelay = 0ms;
    std::chrono::milliseconds signOutDelay = 0ms;
    bool updateFails = false;
    bool cleanupFails = false;
    bool signOutFails = false;
    // Each of these starts at the value its test would reject. If the step that sets it never ran,
    // the expectation fails instead of passing by accident.
    bool staleExportPresentAfterUpdate = false;
    bool staleExportPresentAtSignOut = true;
    bool rootBuiltAtDeepLinks = false;
    bool rootShownAtDeepLinks = true;
    // The application's own sign-out instead of the recording seam.
    bool realSignOut = false;

private:
    DebugPrintHook previousPrint;
    ToolkitErrorHook previousToolkit;
    PlatformErrorHook previousPlatform;
    UnhandledErrorHandler previousUnhandled;
};

// Follows one start-up across 20 s of manual time: 15 s of update, 2 s of sign-out, 3 s of
// crash-reporting initialisation. Stopping at each boundary shows which steps wait for their
// predecessor and which do not.
TEST_F(Startup, StepsRunInOrderAndTheRootWaitsForUpdatesCleanupAndSignOut)
{
    // The clean-up runs after the 15 s update, when the files are 61 min 15 s and 59 min 15 s old.
    // The first must go and the second must stay, which places the age limit between the two.
    writeExport(QStringLiteral("stale.pdf"), 61min);
    writeExport(QStringLiteral("recent.pdf"), 59min);
    updateDelay = 15s;
    signOutDelay = 2s;
    crashReporting->initializeDelay = 3s;

    ASSERT_EQ(start(), 0) << "the entry point returns once start-up is under way";
    // The sign-out and crash reporting are absent because the update is still asleep. Finding a
    // cleartext guard and a network access factory at this point shows that both are installed
    // before the first wait.
    EXPECT_EQ(events, QStringList{QStringLiteral("update")});
    EXPECT_TRUE(printedBeforeUpdate.isEmpty()) << "the print hook discards from the second step on";
    EXPECT_NE(CleartextBlockingHttpOverrides::current(), nullptr);
    EXPECT_NE(engine.networkAccessManagerFactory(), nullptr);
    EXPECT_EQ(app(), nullptr);

    advance(15s);
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("update"), QStringLiteral("updated"), QStringLiteral("signOut")}));
    EXPECT_TRUE(staleExportPresentAfterUpdate) << "the export clean-up waits for updates";
    EXPECT_FALSE(staleExportPresentAtSignOut) << "the sign-out waits for the export clean-up";
    EXPECT_TRUE(QFile::exists(exportPath(QStringLiteral("recent.pdf"))));
    ASSERT_NE(app(), nullptr) << "the root is built while the sign-out runs";
    ASSERT_NE(startupPage(), nullptr) << "nothing is shown while an earlier session may still be signed in";
    // The window is never shown, so it draws no frames. Emitting the signal by hand stands for the
    // first frame, which is what the gate waits for before it builds the sign-in page.
    emit window->frameSwapped();
    drain();
    EXPECT_NE(app()->navigator()->pageItems().front()->findChild<QQuickItem *>(QStringLiteral("LoginScreen")),
              nullptr)
        << "the sign-in page is built beneath the start-up page";
    EXPECT_NE(startupPage(), nullptr) << "and stays hidden until the sign-out has finished";
    EXPECT_FALSE(app()->root()->isVisible()) << "not even beneath the start-up page";
    EXPECT_EQ(events.last(), QStringLiteral("signOut"));

    // Finishes the sign-out. "deepLinks" follows "crash:initialize" directly although
    // initialisation still has 3 s to sleep, which shows that it was started without being
    // awaited.
    advance(2s);
    EXPECT_EQ(events, (QStringList{QStringLiteral("update"), QStringLiteral("updated"),
                                   QStringLiteral("signOut"), QStringLiteral("signedOut"),
                                   QStringLiteral("crash:initialize"), QStringLiteral("deepLinks")}))
        << "crash reporting starts without being waited for";
    EXPECT_TRUE(rootBuiltAtDeepLinks);
    EXPECT_FALSE(rootShownAtDeepLinks) << "deep links are listened for before the root shows";
    ASSERT_NE(app(), nullptr);
    drain();
    EXPECT_EQ(startupPage(), nullptr) << "the sign-in page shows once the sign-out has finished";
    EXPECT_TRUE(app()->root()->isVisible());
    EXPECT_TRUE(printed.contains(QStringLiteral("[AUTH] SHARED_DEVICE_MODE: cleared persisted session")));
    EXPECT_EQ(qmlProviderContainer(engine), &app()->container());
    EXPECT_EQ(qmlAppDrawerContent(engine), appDrawerContentUrl()) << "every page scaffold's drawer is filled";

    advance(3s);
    EXPECT_EQ(events.last(), QStringLiteral("crash:initialized"));
    EXPECT_TRUE(crashReporting->zone.isEmpty());
}

// One way for start-up to end early: the step to break, the error type expected in the report, and
// the last event that may still be recorded. The step also names the test case, so it may hold
// only letters, digits and underscores.
struct EndingFailure {
    const char *step;
    bool updateFails;
    bool cleanupFails;
    const char *errorType;
    const char *lastEvent;
};

class StartupEndingFailure : public Startup, public ::testing::WithParamInterface<EndingFailure> {};

TEST_P(StartupEndingFailure, EndsStartUpAndIsReportedOnceThroughTheScope)
{
    const auto &c = GetParam();
    updateFails = c.updateFails;
    cleanupFails = c.cleanupFails;
    updateDelay = 1s;

    ASSERT_EQ(start(), 0);
    advance(1s);
    // Ten more seconds give any later step time to run by mistake, so the check on the last event
    // covers more than the moment of failure.
    advance(10s);

    EXPECT_EQ(events.last(), QString::fromUtf8(c.lastEvent))
        << "sign-out, crash reporting, deep links never start";
    EXPECT_EQ(app(), nullptr);
    // The error types live in an unnamed namespace, so the reported name carries that qualifier.
    // Moving them elsewhere changes the expected text here and in the late-error test.
    const QString expectedType =
        QStringLiteral("np::test::(anonymous namespace)::") + QString::fromUtf8(c.errorType);
    EXPECT_EQ(crashReporting->zone, QStringList{expectedType});
    // Comparing with a list of one element checks the count as well as the text, so a second
    // report of the same failure would show up. The line can be captured because the update step
    // put the recording hook back before it threw.
    EXPECT_EQ(printed.filter(QStringLiteral("App zone error: ")),
              QStringList{QStringLiteral("App zone error: ") + expectedType});
    for (const auto &line : printed)
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << "lines carry type names only";
}

// A failing update throws before it records "updated", so "update" stays last. A failing clean-up
// comes after a successful update, so there "updated" is last.
INSTANTIATE_TEST_SUITE_P(Steps, StartupEndingFailure,
                         ::testing::Values(EndingFailure{"updates", true, false, "UpdateFeedError", "update"},
                                           EndingFailure{"exports", false, true, "ExportFolderError",
                                                         "updated"}),
                         [](const auto &info) { return std::string(info.param.step); });

// The sign-out's result and the log line it must produce. Unlike the failures above, neither
// outcome may stop start-up or reach crash reporting.
struct SignOutOutcome {
    const char *name;
    bool fails;
    const char *line;
};

class StartupSignOut : public Startup, public ::testing::WithParamInterface<SignOutOutcome> {};

TEST_P(StartupSignOut, StartUpGoesOnToTheRootEitherWay)
{
    signOutFails = GetParam().fails;
    // All delays are zero, so this single call runs the whole sequence and no advance() is needed.
    ASSERT_EQ(start(), 0);

    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(events.last(), QStringLiteral("deepLinks"));
    EXPECT_TRUE(printed.contains(QString::fromUtf8(GetParam().line)));
    EXPECT_TRUE(crashReporting->zone.isEmpty()) << "a failed sign-out is only logged";
    for (const auto &line : printed)
        EXPECT_FALSE(line.contains(QStringLiteral("s-1")));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupSignOut,
    ::testing::Values(SignOutOutcome{"cleared", false,
                                     "[AUTH] SHARED_DEVICE_MODE: cleared persisted session"},
                      SignOutOutcome{"failed", true, "[AUTH] SHARED_DEVICE_MODE: failed to clear session"}),
    [](const auto &info) { return std::string(info.param.name); });

// Sends one error down each of the three routes, in turn the unhandled-task scope, the platform
// hook and the toolkit hook, and checks that each arrives at its own method of the crash reporter
// while the window keeps its root.
TEST_F(Startup, HooksReportToCrashReportingAndTheApplicationKeepsRunning)
{
    ASSERT_EQ(start(), 0);
    ASSERT_NE(app(), nullptr);
    printed.clear();

    // Work nobody awaits, failing long after start-up.
    spawn([]() -> QCoro::Task<void> {
        co_await TimerFactory::current().sleep(1s);
        throw LateError();
    });
    advance(1s);
    const QString late = QStringLiteral("np::test::(anonymous namespace)::LateError");
    EXPECT_EQ(crashReporting->zone, QStringList{late});
    EXPECT_TRUE(printed.contains(QStringLiteral("App zone error: ") + late));
    ASSERT_NE(app(), nullptr) << "the window keeps its root";
    EXPECT_EQ(app()->root()->parentItem(), window->contentItem());

    EXPECT_TRUE(reportPlatformError(std::make_exception_ptr(LateError()), QStringLiteral("channel")))
        << "answered as handled, so it is not fatal";
    EXPECT_EQ(crashReporting->platform, QStringList{late});
    EXPECT_TRUE(printed.contains(QStringLiteral("Platform error: ") + late));

    // A script error inside a screen reaches the toolkit hook, not standard error.
    QQmlComponent broken(&engine);
    broken.setData("import QtQuick\nItem { Component.onCompleted: missingFunction() }",
                   QUrl(QStringLiteral("qrc:/probe/Broken.qml")));
    std::unique_ptr<QObject> created(broken.create());
    drain();
    EXPECT_EQ(crashReporting->toolkit, QStringList{QStringLiteral("np::QmlErrorException")});
    EXPECT_TRUE(printed.contains(QStringLiteral("Toolkit error: np::QmlErrorException")));
    for (const auto &line : printed)
        EXPECT_FALSE(line.contains(QStringLiteral("Ada"))) << "lines carry type names only";
    // Still one entry, so the platform and toolkit errors were not reported a second time through
    // the scope.
    EXPECT_EQ(crashReporting->zone.size(), 1);
}

TEST_F(Startup, RootShowsTheNavigatorInsideTheWrappersOutermostFirst)
{
    ASSERT_EQ(start(), 0);
    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Nolder Medical"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(appNavigatorKey(), app()->navigator());

    QStringList chain;
    auto *stack = item(QStringLiteral("navigatorStack"));
    ASSERT_NE(stack, nullptr);
    // Climbs from the navigator's stack towards the root and prepends each name, which leaves the
    // outermost wrapper first. Should the stack not lie beneath the root, the climb ends at null
    // and the comparison fails on the extra or different names.
    for (QQuickItem *outer = stack->parentItem(); outer != nullptr && outer != app()->root();
         outer = outer->parentItem())
        chain.prepend(outer->objectName());
    EXPECT_EQ(
        chain,
        (QStringList{QStringLiteral("WindowsTextScale"), QStringLiteral("AutoUpdateGovernanceGuard"),
                     QStringLiteral("autoUpdateGovernanceContent"), QStringLiteral("SessionExpiryWarning"),
                     QStringLiteral("AccountPersonaBanner"), QStringLiteral("accountPersonaContent")}));
    EXPECT_EQ(stack->property("currentItem").value<QQuickItem *>()->objectName(),
              QStringLiteral("StartupAuthGate"));
}

TEST_F(Startup, GateShowsProgressUntilTheFirstFrameThenTheSignInPage)
{
    ASSERT_EQ(start(), 0);
    ASSERT_NE(app(), nullptr);
    ASSERT_EQ(app()->navigator()->pageItems().size(), 1);
    QQuickItem *gate = app()->navigator()->pageItems().front();
    ASSERT_EQ(gate->objectName(), QStringLiteral("StartupAuthGate"));
    auto *progress = gate->findChild<QQuickItem *>(QStringLiteral("startupProgress"));
    ASSERT_NE(progress, nullptr);
    drain();
    // isVisible() takes the ancestors into account, so this also confirms that the root is no
    // longer hidden once the sign-out is done.
    EXPECT_TRUE(progress->isVisible()) << "no frame yet";
    EXPECT_EQ(gate->findChild<QQuickItem *>(QStringLiteral("LoginScreen")), nullptr);

    emit window->frameSwapped();
    drain();
    EXPECT_FALSE(progress->isVisible());
    auto *signIn = gate->findChild<QQuickItem *>(QStringLiteral("LoginScreen"));
    ASSERT_NE(signIn, nullptr) << "the /login route's page, shown in place";
    EXPECT_NE(signIn->findChild<QQuickItem *>(QStringLiteral("signInButton")), nullptr);
    // The sign-in page is placed in a holder inside the gate and not pushed as a route, which is
    // why the navigator still counts a single route afterwards.
    EXPECT_EQ(signIn->parentItem()->objectName(), QStringLiteral("signInHolder"));
    EXPECT_EQ(signIn->width(), gate->width());
    EXPECT_EQ(app()->navigator()->routes().size(), 1u) << "the gate stays the navigator's home";

    // Later frames must change nothing. If the gate reacted to each one, the holder would now have
    // two children.
    emit window->frameSwapped();
    drain();
    EXPECT_EQ(signIn->parentItem()->childItems().size(), 1) << "switches once";
    // Every QML warning would have reached crash reporting as an unhandled error.
    EXPECT_EQ(crashReporting->toolkit, QStringList()) << "start-up wrote a QML warning";
}

TEST_F(Startup, StartupPageIsUpWhileStartUpWaitsAndGoesOnceTheSignInPageIsUp)
{
    auto appearance = std::make_unique<ManualSystemAppearance>();
    // Ownership passes to the services on the next line, so a plain pointer is kept to switch
    // themes later. The appearance has to be in place before start(), which hands the services to
    // the application.
    ManualSystemAppearance *themes = appearance.get();
    services.appearance = std::move(appearance);
    updateDelay = 5s;
    signOutDelay = 2s;
    // Not shown, so laid out by hand: a shown window would draw frames of its own.
    window->resize(1280, 720);
    window->contentItem()->setSize(QSizeF(1280, 720));
    ASSERT_EQ(start(), 0);
    QQuickItem *page = startupPage();
    ASSERT_NE(page, nullptr) << "up before the first wait";
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->size(), window->contentItem()->size());
    auto *wordmark = page->findChild<QQuickItem *>(QStringLiteral("startupWordmark"));
    auto *progress = page->findChild<QQuickItem *>(QStringLiteral("startupPageProgress"));
    ASSERT_NE(wordmark, nullptr);
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(wordmark->isVisible() && wordmark->width() > 0);
    EXPECT_TRUE(progress->isVisible() && progress->property("running").toBool());
    EXPECT_EQ(accessibleName(page), QStringLiteral("Starting"));
    EXPECT_EQ(accessibleName(progress), QStringLiteral("Starting"));
    EXPECT_EQ(page->property("color").value<QColor>(), Theme::installed()->scaffoldBackground())
        << "in the window's theme";
    keepInFourThemes(*themes, QStringLiteral("startup-page"), [this] { return window->grabWindow(); });

    // The update ends and the 2 s sign-out begins. The root is created now, with a lower z than
    // the start-up page, so it stays covered.
    advance(5s);
    EXPECT_EQ(startupPage(), page) << "still up while the sign-out runs";
    ASSERT_NE(app(), nullptr) << "with the root built beneath it";
    EXPECT_GT(page->z(), app()->root()->z());

    // The sign-out is over, but no frame has been signalled and so the gate has no sign-in page
    // yet. Taking the start-up page away now would expose the gate's progress indicator.
    advance(2s);
    EXPECT_EQ(startupPage(), page) << "over the root until the sign-in page is up beneath it";

    emit window->frameSwapped();
    drain();
    EXPECT_EQ(startupPage(), nullptr);
    QQuickItem *gate = app()->navigator()->pageItems().front();
    EXPECT_NE(gate->findChild<QQuickItem *>(QStringLiteral("LoginScreen")), nullptr);
    // The theme outlives this test's appearance.
    Theme::installed()->setSystemAppearance(nullptr);
}

TEST_F(Startup, StopsQuietlyWhenTheWindowGoesDuringStartUp)
{
    updateDelay = 5s;
    ASSERT_EQ(start(), 0);
    // Destroys the window while start-up is asleep in the update step. When the wait ends the
    // coroutine resumes without a window and has to stop by itself: "updated" is still recorded,
    // but no sign-out follows and no error is reported.
    window.reset();
    advance(5s);
    EXPECT_EQ(events, (QStringList{QStringLiteral("update"), QStringLiteral("updated")}));
    EXPECT_TRUE(crashReporting->zone.isEmpty());
}

TEST_F(Startup, ARecordingACrashLeftPlainIsEncryptedAtLaunch)
{
    const QString plain =
        QDir(supportDir.path()).filePath(QStringLiteral("recordings/aaaa/bbbb/recording_1700000000000.wav"));
    QDir().mkpath(QFileInfo(plain).path());
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end. It adds up as 4 + 4 + 4 + 4 + 4 + 5 = 25.
    file.write(QByteArray("RIFF\0\0\0\0WAVEdata\0\0\0\0audio", 25));
    file.close();
    updateDelay = 5s;

    ASSERT_EQ(start(), 0);
    EXPECT_NE(RecordingVault::current(), nullptr) << "installed before anything can record";
    EXPECT_FALSE(QFile::exists(plain)) << "protected without waiting for the rest of start-up";
    // The encrypted file is 29 bytes longer than its input, 54 bytes here. A change to the file
    // format that alters this overhead has to be reflected in this sum.
    EXPECT_EQ(QFileInfo(plain + QStringLiteral(".enc")).size(), 25 + 29);
    advance(5s);
    EXPECT_TRUE(crashReporting->zone.isEmpty());
}

// The real credential store (the Secret Service of the test services, under
// a service of the test's own), telling what reaches it in order and able to
// hold the sign-out's clearing of the session entries.
class HoldableStore final : public SecureKeyValueStore {
public:
    explicit HoldableStore(SecureKeyValueStore &inner)
        : m_inner(inner)
    {
    }

    // Each operation is logged before it is forwarded, as a verb followed by the key. Filtering
    // calls by a key therefore yields every kind of access to it, in the order in which the
    // requests arrived.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        calls << QStringLiteral("read ") + key;
        co_return co_await m_inner.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        calls << QStringLiteral("write ") + key;
        co_await m_inner.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        calls << QStringLiteral("remove ") + key;
        co_await m_inner.remove(key);
    }
    QCoro::Task<bool> containsKey(QString key) override
    {
        calls << QStringLiteral("contains ") + key;
        co_return co_await m_inner.containsKey(key);
    }
    QCoro::Task<std::vector<std::optional<QString>>> readMany(QStringList keys) override
    {
        // Logged as one "read" per key, so a test need not know whether the caller fetched keys
        // singly or in bulk.
        for (const QString &key : std::as_const(keys))
            calls << QStringLiteral("read ") + key;
        co_return co_await m_inner.readMany(keys);
    }
    QCoro::Task<> removeMany(QStringList keys) override
    {
        // The signal and the flag are copied before the wait, so the decision for this call stays
        // fixed even if a test changes the members meanwhile. The copy is released by completing
        // the member. The counter rises before the wait, which tells a test that the sign-out has
        // arrived, while the "remove" lines appear only after the release, when the entries are
        // really about to go.
        const OneShot release = clearing;
        const bool hold = holdClearing;
        if (hold)
            ++clearingsHeld;
        if (hold)
            co_await release.wait();
        for (const QString &key : std::as_const(keys))
            calls << QStringLiteral("remove ") + key;
        co_await m_inner.removeMany(keys);
    }

    bool holdClearing = false;
    int clearingsHeld = 0;
    OneShot clearing;
    QStringList calls;

private:
    SecureKeyValueStore &m_inner;
};

// Start-up with the application's own sign-out, against the sign-in contract
// on loopback, over a credential store that an earlier run left signed in.
class StartupAfterEarlierSession : public Startup {
protected:
    // Everything start-up will read has to be in place before a test calls start(): the pinned
    // certificate and origin of the loopback backend, the wrapped keychain and the entries of the
    // earlier run. When the machine has no Secret Service the test is skipped before anything is
    // changed.
    void SetUp() override
    {
        if (const QString reason = secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = installCognitoAuthContract(backend);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The service name includes the test's own name, so entries left by one test cannot be
        // seen by another.
        keychain = std::make_unique<KeychainSecureStore>(
            QStringLiteral("NolderParvex.test.startup.%1").arg(QString::fromUtf8(info->name())),
            std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>(),
            KeychainSecureStore::kDefaultTimeout, keychainSecretServiceIndex());
        auto holdable = std::make_unique<HoldableStore>(*keychain);
        store = holdable.get();
        services.secureStore = std::move(holdable);
        auto launcher = std::make_unique<RecordingUrlLauncher>();
        browser = launcher.get();
        services.urlLauncher = std::move(launcher);
        realSignOut = true;
        // What the earlier run left: its tokens and user, no server session.
        for (const QString &key : kEarlierSession)
            runTask(keychain->write(key, QStringLiteral("earlier-") + key));
        runTask(keychain->write(QStringLiteral("cognito_secure_storage_migrated"), QStringLiteral("1")));
    }

    // GoogleTest calls this even after SetUp() skipped the test, in which case there is no
    // keychain and nothing to undo.
    void TearDown() override
    {
        if (!keychain)
            return;
        // Lets go of a sign-out that is still held because a test ended early at a failed ASSERT.
        // The window may close only once no sign-out is in flight, and the keys are removed after
        // that, so that nothing touches the keychain behind the clean-up. The keychain itself is
        // destroyed before the base fixture's services, which hold a store referring to it.
        store->clearing.complete();
        spinUntil([this] { return signOutsInFlight() == 0; });
        window.reset();
        drain();
        for (const QString &key : kEarlierSession)
            runTask(keychain->remove(key));
        runTask(keychain->remove(QStringLiteral("cognito_code_verifier")));
        runTask(keychain->remove(QStringLiteral("cognito_secure_storage_migrated")));
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    int signOutsInFlight() const
    {
        return app() != nullptr ? app()->container().read(cognitoAuthCoreProvider)->logoutsInFlight() : 0;
    }

    // Reads the keychain directly, so that looking does not add to calls. The result keeps the
    // order of kEarlierSession, and comparing it with that list therefore means that nothing has
    // been removed.
    QStringList earlierEntriesStored() const
    {
        QStringList present;
        for (const QString &key : kEarlierSession) {
            if (runTask(keychain->read(key)))
                present << key;
        }
        return present;
    }

    // Counts whatever reached the backend beneath the contract's base path, so a revocation made
    // by the sign-out would count just like a sign-in.
    int signInRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.path.startsWith(CognitoAuthContract::basePath()))
                ++count;
        }
        return count;
    }

    // Needs a built root with at least one page, as neither is checked here. It returns null until
    // the gate has seen a frame.
    QQuickItem *signInPage() const
    {
        return app()->navigator()->pageItems().front()->findChild<QQuickItem *>(
            QStringLiteral("LoginScreen"));
    }

    static inline const QStringList kEarlierSession{
        QStringLiteral("cognito_access_token"), QStringLiteral("cognito_refresh_token"),
        QStringLiteral("cognito_id_token"), QStringLiteral("cognito_user_info")};

    ContractBackend backend;
    std::shared_ptr<CognitoAuthContract> contract;
    std::unique_ptr<KeychainSecureStore> keychain;
    HoldableStore *store = nullptr;
    RecordingUrlLauncher *browser = nullptr;
};

TEST_F(StartupAfterEarlierSession, TheEarlierSessionIsGoneFromTheStoreBeforeTheSignInPageShows)
{
    store->holdClearing = true;
    ASSERT_EQ(start(), 0);
    // Keychain traffic is real and does not follow the manual clock, so the test spins on the
    // event loop until the sign-out arrives at the held clearing, and advance() alone would not
    // do.
    ASSERT_TRUE(spinUntil([this] { return store->clearingsHeld == 1; }));
    ASSERT_NE(app(), nullptr) << "the root is built while the store is cleared";
    emit window->frameSwapped();
    drain();
    ASSERT_NE(signInPage(), nullptr) << "and so is the sign-in page";
    // Whatever the root started meanwhile (the session manager among it) has
    // had every chance to look at the store.
    advance(1s);
    EXPECT_NE(startupPage(), nullptr) << "not shown while the earlier session is stored";
    EXPECT_FALSE(app()->root()->isVisible());
    EXPECT_EQ(earlierEntriesStored(), kEarlierSession);
    // The list is empty even of "remove" lines, since those are logged only after the release. Any
    // entry at this point would be a read or a write made ahead of the sign-out.
    EXPECT_EQ(store->calls.filter(QStringLiteral("cognito_access_token")), QStringList())
        << "nothing took the earlier session up from the store";

    store->clearing.complete();
    ASSERT_TRUE(spinUntil([this] { return startupPage() == nullptr; }));
    EXPECT_EQ(earlierEntriesStored(), QStringList()) << "gone by the time the page shows";
    const QStringList toTheToken = store->calls.filter(QStringLiteral("cognito_access_token"));
    ASSERT_FALSE(toTheToken.isEmpty());
    EXPECT_EQ(toTheToken.first(), QStringLiteral("remove cognito_access_token"))
        << "the session manager reads the token only after the sign-out removed it";
    // Waits for the session manager's read before looking at its state. Checked earlier, an
    // inactive state could simply mean that it had not looked yet.
    ASSERT_TRUE(
        spinUntil([this] { return store->calls.contains(QStringLiteral("read cognito_access_token")); }));
    drain();
    const auto manager = app()->container().read(authSessionManagerProvider);
    EXPECT_FALSE(manager->state().isActive) << "no earlier session was taken up";
    EXPECT_EQ(signInRequests(), 0) << "with nothing stored on the server side, nothing is revoked";
}

TEST_F(StartupAfterEarlierSession, SignInPressedWhileTheSignOutIsClearingStartsOnlyOnceItHasFinished)
{
    store->holdClearing = true;
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(spinUntil([this] { return store->clearingsHeld == 1; }));
    emit window->frameSwapped();
    drain();
    QQuickItem *page = signInPage();
    ASSERT_NE(page, nullptr);
    auto *button = page->findChild<QQuickItem *>(QStringLiteral("signInButton"));
    ASSERT_NE(button, nullptr);

    // Raises the button's signal directly, because the page is hidden beneath the start-up page
    // and could not receive a real click.
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    advance(1s);
    EXPECT_EQ(signInRequests(), 0) << "no sign-in starts while the earlier session is being cleared";
    EXPECT_FALSE(store->calls.contains(QStringLiteral("write cognito_code_verifier")));
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_EQ(earlierEntriesStored(), kEarlierSession);

    store->clearing.complete();
    ASSERT_TRUE(spinUntil([this] { return !browser->opened.isEmpty(); }))
        << "the press is not lost: the sign-in starts once the sign-out has finished";
    // Positions in the shared call log give the order. If the verifier were written before the
    // clearing, the sign-out could wipe it and the sign-in just begun could not be completed, so
    // the test also reads the stored value back.
    const qsizetype cleared = store->calls.indexOf(QStringLiteral("remove cognito_access_token"));
    const qsizetype verifier = store->calls.indexOf(QStringLiteral("write cognito_code_verifier"));
    ASSERT_GE(cleared, 0);
    EXPECT_GT(verifier, cleared) << "the new sign-in's verifier is stored after the clearing, and kept";
    EXPECT_TRUE(runTask(keychain->read(QStringLiteral("cognito_code_verifier"))).has_value());
    EXPECT_EQ(browser->opened.size(), 1) << "one sign-in page, not a finished earlier sign-out";
    EXPECT_TRUE(browser->opened.first().toString().contains(QStringLiteral("code_challenge")));
}

} // namespace
} // namespace np::test
