// The desktop's file chooser through the XDG desktop portal, against a
// stand-in portal on this test's own private session bus (the test runs
// under a dbus-run-session of its own), with a fallback dialog that writes
// down when it is asked.

#include "platform/platform_exception.h"
#include "platform/portal_save_file_dialog.h"
#include "platform/presented_save_file_dialog.h"
#include "tests/support/fake_file_chooser_portal.h"
#include "tests/support/fake_settings_portal.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <optional>

namespace np {
namespace {

using np::test::spinUntil;

using test::failedWith;
using test::failureOf;
using test::FakeFileChooserPortal;
using test::runTask;

const QString kTitle = QStringLiteral("Save clinical note");
const QString kSuggested = QStringLiteral("clinical-note-1780000000000-652f0a7c0a600.pdf");

// Takes the place of the dialog shown when the desktop offers no chooser. It keeps each request
// and answers without showing anything, so a test can tell both whether it was asked and with
// what.
class RecordingFallback final : public SaveFileDialog {
public:
    QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) override
    {
        requests << request;
        const std::optional<QString> chosen = answer;
        co_return chosen;
    }

    QList<SaveFileRequest> requests;
    // Lies outside the test's temporary folder, so a result shows which of the two dialogs it came
    // from.
    std::optional<QString> answer = QStringLiteral("/chosen/in/the/fallback.pdf");
};

// A window that counts the keys it is given.
class CountingWindow final : public QWindow {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        ++keys;
        event->accept();
    }
};

// Each test gets its own portal, fallback and dialog. The dialog is built on the fallback, so the
// fallback must stay declared before it: members are made in that order and destroyed in reverse.
class PortalSaveDialog : public ::testing::Test {
public:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
        // With another portal on the bus, a test could open a real chooser on somebody's desktop,
        // so nothing is run. A skip in SetUp also keeps the test body from running.
        if (bus.interface()->isServiceRegistered(FakeFileChooserPortal::service))
            GTEST_SKIP() << "a desktop portal already runs on this bus";
        ASSERT_TRUE(folder.isValid());
    }

    // Starts a save with the fixed request and hands back its task; the caller decides how to
    // wait. The request is a temporary, which works because pickSavePath takes it by value and the
    // coroutine keeps its own copy while suspended.
    QCoro::Task<std::optional<QString>> pick()
    {
        return dialog.pickSavePath({kTitle, kSuggested, QStringLiteral("pdf")});
    }

    // The chooser answers with `uri` at once.
    std::optional<QString> choose(const QString &uri)
    {
        // Stays set for later requests too, until a test replaces it.
        portal.results = FakeFileChooserPortal::chose(uri);
        return runTask(pick());
    }

    QString inFolder(const char *name) const { return folder.filePath(QString::fromLatin1(name)); }
    QString uriInFolder(const char *name) const { return QUrl::fromLocalFile(inFolder(name)).toString(); }

    QTemporaryDir folder;
    FakeFileChooserPortal portal;
    RecordingFallback fallback;
    PortalSaveFileDialog dialog{fallback};
};

TEST_F(PortalSaveDialog, TheChooserIsAskedForTheRequestAndItsFileComesBackAsALocalPath)
{
    ASSERT_TRUE(portal.serve());
    EXPECT_TRUE(runTask(PortalSaveFileDialog::fileChooserOffered()));

    EXPECT_EQ(choose(uriInFolder("visit.pdf")), std::optional<QString>(inFolder("visit.pdf")));

    EXPECT_TRUE(fallback.requests.isEmpty());
    ASSERT_EQ(portal.calls.size(), 1);
    // Refers into the list of calls. A further request may move its elements, so this is used only
    // before the second choose below.
    const FakeFileChooserPortal::Call &call = portal.calls.front();
    EXPECT_EQ(call.title, kTitle);
    EXPECT_EQ(call.parentWindow, QString()) << "no window name another process could use offscreen";
    EXPECT_EQ(call.options.value(QStringLiteral("current_name")).toString(), kSuggested);
    EXPECT_EQ(call.options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Save"));
    EXPECT_TRUE(call.options.value(QStringLiteral("modal")).toBool());
    // Only the prefix is fixed; the rest differs from request to request, as the handles at the
    // end show.
    EXPECT_TRUE(
        call.options.value(QStringLiteral("handle_token")).toString().startsWith(QLatin1String("np_save_")));
    // A filter is a label with a list of rules, each a kind and a pattern; kind 0 is a file name
    // pattern. The chooser must get this one filter and have it selected as well.
    const QPair<QString, QList<QPair<uint, QString>>> pdfOnly{QStringLiteral("*.pdf"),
                                                              {{0u, QStringLiteral("*.pdf")}}};
    EXPECT_EQ(call.filters, (QList<QPair<QString, QList<QPair<uint, QString>>>>{pdfOnly}));
    EXPECT_EQ(call.currentFilter, pdfOnly);

    // Each request has a token of its own.
    choose(uriInFolder("second.pdf"));
    ASSERT_EQ(portal.calls.size(), 2);
    EXPECT_NE(portal.calls[0].handle, portal.calls[1].handle);
}

// Runs each address through one served portal and expects either a local path or a
// PlatformException. A refused address is an error, not an empty result, because an empty result
// means that the user cancelled.
TEST_F(PortalSaveDialog, OnlyAFileOnThisMachineIsTaken)
{
    // Already there: a name without an extension may not become its name.
    QFile taken(inFolder("taken.pdf"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    struct Case {
        const char *name;
        QString uri;
        std::optional<QString> path; // none: refused
    };
    // The escaped case arrives as "visit%20summary%20%232.pdf" and must be decoded back to a space
    // and a hash. "summary" gets the requested extension and becomes "summary.pdf". "taken" stays
    // as it is, because "taken.pdf" was created above and the user was never asked about replacing
    // that file. A file URI naming localhost counts as this machine, one naming server does not.
    const Case cases[] = {
        {"a file URI", uriInFolder("visit.pdf"), inFolder("visit.pdf")},
        {"escaped characters",
         QUrl::fromLocalFile(inFolder("visit summary #2.pdf")).toString(QUrl::FullyEncoded),
         inFolder("visit summary #2.pdf")},
        {"this machine by name", QStringLiteral("file://localhost") + inFolder("local.pdf"),
         inFolder("local.pdf")},
        {"a name without its extension", uriInFolder("summary"), inFolder("summary.pdf")},
        {"a name whose extended form exists", uriInFolder("taken"), inFolder("taken")},
        {"another scheme", QStringLiteral("https://example.org/visit.pdf"), std::nullopt},
        {"a network share", QStringLiteral("smb://server/share/visit.pdf"), std::nullopt},
        {"a file on another host", QStringLiteral("file://server/share/visit.pdf"), std::nullopt},
        {"a folder, no file", QUrl::fromLocalFile(folder.path() + QLatin1Char('/')).toString(), std::nullopt},
        {"no URI at all", QStringLiteral("visit.pdf"), std::nullopt},
    };
    ASSERT_TRUE(portal.serve());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal.results = FakeFileChooserPortal::chose(c.uri);
        if (c.path) {
            EXPECT_EQ(runTask(pick()), c.path);
        } else {
            EXPECT_TRUE(failedWith<PlatformException>(failureOf(pick())));
        }
    }
    EXPECT_TRUE(fallback.requests.isEmpty());
}

// Tells the two ways of getting no file apart: cancelling gives an empty result, while other
// endings without a usable file give a PlatformException.
TEST_F(PortalSaveDialog, ACancelledChooserChoosesNothingAndAFailedOneFails)
{
    struct Case {
        const char *name;
        uint response;
        QVariantMap results;
        bool fails;
    };
    // The response code is judged before the results: with 1 the save is cancelled even though a
    // file is named. With 0 a file is required, so empty results fail. Code 7 fails like 2 instead
    // of passing for a cancel.
    const Case cases[] = {
        {"cancelled by the user", 1, {}, false},
        {"cancelled with a file still named", 1,
         FakeFileChooserPortal::chose(QStringLiteral("file:///x.pdf")), false},
        {"ended some other way", 2, {}, true},
        {"chosen without a file", 0, {}, true},
        {"an answer the portal does not give", 7, {}, true},
    };
    ASSERT_TRUE(portal.serve());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal.response = c.response;
        portal.results = c.results;
        if (c.fails)
            EXPECT_TRUE(failedWith<PlatformException>(failureOf(pick())));
        else
            EXPECT_EQ(runTask(pick()), std::nullopt);
    }
    EXPECT_TRUE(fallback.requests.isEmpty()) << "a cancelled chooser is not followed by another dialog";
}

// The fallback replaces a chooser that is not there, never one that said no. Each case sets up the
// bus, makes one save and takes the portal down again.
TEST_F(PortalSaveDialog, WithoutAFileChooserOnTheBusTheFallbackIsShown)
{
    enum class Bus { nothing, settingsOnly, chooser };
    struct Case {
        const char *name;
        Bus bus;
        QString refusal; // how SaveFile answers, where it is offered
        bool fallbackShown;
    };
    // UnknownMethod means that nothing behind the name can show a chooser, so the fallback is
    // asked even though the portal was served. AccessDenied comes from a chooser that exists and
    // declines, so the save fails and no second dialog appears.
    const Case cases[] = {
        {"no portal at all", Bus::nothing, {}, true},
        {"a portal serving settings only", Bus::settingsOnly, {}, true},
        {"a chooser gone between the probe and the call", Bus::chooser,
         QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), true},
        {"a chooser that refuses", Bus::chooser, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases of the loop, so requests kept from the case before
        // would spoil the count of one below.
        fallback.requests.clear();
        std::optional<test::FakeSettingsPortal> settings;
        if (c.bus == Bus::settingsOnly) {
            ASSERT_TRUE(settings.emplace().serve());
        }
        // Set in each case, which also replaces the refusal left by the one before.
        portal.refuseWith = c.refusal;
        if (c.bus == Bus::chooser) {
            ASSERT_TRUE(portal.serve());
        }
        if (c.fallbackShown) {
            EXPECT_EQ(runTask(pick()), fallback.answer);
            ASSERT_EQ(fallback.requests.size(), 1);
            EXPECT_EQ(fallback.requests.front().title, kTitle);
            EXPECT_EQ(fallback.requests.front().suggestedName, kSuggested);
            EXPECT_EQ(fallback.requests.front().extension, QStringLiteral("pdf"));
        } else {
            EXPECT_TRUE(failedWith<PlatformException>(failureOf(pick())));
            EXPECT_TRUE(fallback.requests.isEmpty());
        }
        // Takes the chooser off the bus, so that the next case starts from its own setup.
        portal.stop();
    }
}

// The portal may answer on another handle than the one that follows from the token. The dialog
// must then listen on the handle the call returned, or the answer would pass unheard and the save
// would not finish.
TEST_F(PortalSaveDialog, AnAnswerOnAHandleThePortalChoseIsHeard)
{
    portal.ownHandle = true;
    ASSERT_TRUE(portal.serve());
    EXPECT_EQ(choose(uriInFolder("visit.pdf")), std::optional<QString>(inFolder("visit.pdf")));
}

TEST_F(PortalSaveDialog, TheWindowsTakeNoInputWhileTheChooserIsOpen)
{
    CountingWindow window;
    window.show();
    // Keeps the chooser open until respond is called, which gives the test time to press a key in
    // between.
    portal.hold = true;
    ASSERT_TRUE(portal.serve());
    auto picking = pick();
    bool done = false;
    std::optional<QString> chosen;
    // runTask would block until the save ends, but the test has to act while it is pending. This
    // wrapper awaits the task and notes its end in variables of the test. It captures nothing and
    // gets pointers as arguments, so the suspended coroutine does not depend on the lambda object.
    auto finish = [](QCoro::Task<std::optional<QString>> task, bool *done,
                     std::optional<QString> *chosen) -> QCoro::Task<void> {
        *chosen = co_await std::move(task);
        *done = true;
    };
    auto finishing = finish(std::move(picking), &done, &chosen);
    // The key may be sent only once the request has reached the portal, as that is when the
    // chooser counts as open.
    ASSERT_TRUE(spinUntil([this] { return portal.calls.size() == 1; }));

    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_EQ(window.keys, 0);

    portal.respond(0, FakeFileChooserPortal::chose(uriInFolder("held.pdf")));
    ASSERT_TRUE(spinUntil([&done] { return done; }));
    EXPECT_EQ(chosen, std::optional<QString>(inFolder("held.pdf")));
    QTest::keyClick(&window, Qt::Key_A);
    // Exactly one: the key pressed while the chooser was open is dropped, not delivered late.
    EXPECT_EQ(window.keys, 1) << "input comes back once the chooser has answered";
}

TEST_F(PortalSaveDialog, APortalThatEndsWhileTheChooserIsOpenFailsTheSave)
{
    portal.hold = true;
    ASSERT_TRUE(portal.serve());
    std::exception_ptr failure;
    bool done = false;
    // Awaits the save in the background as the test above does, but stores the exception, so that
    // the test can look at it after the event loop has run. The flag is set after both outcomes,
    // so waiting on it also ends if the save wrongly succeeds.
    auto run = [](PortalSaveDialog *self, std::exception_ptr *failure, bool *done) -> QCoro::Task<void> {
        try {
            QCoro::Task<std::optional<QString>> picking = self->pick();
            co_await std::move(picking);
        } catch (...) {
            *failure = std::current_exception();
        }
        *done = true;
    };
    auto running = run(this, &failure, &done);
    ASSERT_TRUE(spinUntil([this] { return portal.calls.size() == 1; }));
    // The portal goes without having answered. The dialog must notice this by itself; if it waited
    // for a response, done would stay false and the wait below would run out.
    portal.stop();
    ASSERT_TRUE(spinUntil([&done] { return done; }));
    EXPECT_TRUE(failedWith<PlatformException>(failure));
}

// The application's save dialog shows only over a window: before the shell
// installs the window's engine, and after that engine is gone, a save fails
// without asking the desktop; while it is there, the desktop's chooser is
// asked and its file comes back.
TEST_F(PortalSaveDialog, TheApplicationsDialogShowsOnlyWhileAWindowsEngineIsInstalled)
{
    ASSERT_TRUE(portal.serve());
    PresentedSaveFileDialog presented;
    const SaveFileRequest request{kTitle, kSuggested, QStringLiteral("pdf")};
    // One save that must fail as Unsupported. The exception is thrown again only to read its kind;
    // the empty catch-all is enough because a wrong type has already failed the check before it.
    auto failsUnshown = [&] {
        const std::exception_ptr failure = failureOf(presented.pickSavePath(request));
        EXPECT_TRUE(failedWith<PlatformException>(failure));
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformException &error) {
            EXPECT_EQ(error.kind(), PlatformException::Kind::Unsupported);
        } catch (...) {
        }
    };

    EXPECT_FALSE(presented.hasEngine());
    failsUnshown();
    EXPECT_TRUE(portal.calls.isEmpty()) << "nothing is asked before a window shows";

    auto engine = std::make_unique<QQmlEngine>();
    presented.setEngine(engine.get());
    EXPECT_TRUE(presented.hasEngine());
    portal.results = FakeFileChooserPortal::chose(uriInFolder("visit.pdf"));
    EXPECT_EQ(runTask(presented.pickSavePath(request)), std::optional<QString>(inFolder("visit.pdf")));
    ASSERT_EQ(portal.calls.size(), 1);
    EXPECT_EQ(portal.calls.front().title, kTitle);

    // The engine is destroyed without telling the dialog through setEngine, so the dialog has to
    // find out by itself and may not keep a dangling pointer.
    engine.reset();
    EXPECT_FALSE(presented.hasEngine());
    failsUnshown();
    EXPECT_EQ(portal.calls.size(), 1) << "nothing is asked once the window's engine is gone";
}

} // namespace
} // namespace np
