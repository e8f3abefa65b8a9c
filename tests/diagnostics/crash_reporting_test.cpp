/*
 * Tests that unhandled errors become diagnostic events which say where an error was thrown but not
 * what it said. Errors enter through spawned work and the handler set in SetUp, or by calling one
 * of the capture functions directly. The events land in the fixture's in-memory queue, where the
 * tests read their cause, fingerprint and number of occurrences. A fingerprint is derived from a
 * trace of the form "path:line"; an error without a location of its own gets the all-zero one.
 */
#include "app/diagnostics/crash_reporting_service.h"
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/qml_source_map.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"
#include "foundation/throw_site.h"
#include "platform/platform_exception.h"
#include "tests/diagnostics/recording_fixture.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace np {
namespace {

using namespace std::chrono_literals;

// Our own code throwing one of our own errors: an instant that does not parse.
// `what` ends up in the error's message.
QCoro::Task<void> parseInSpawnedWork(QString what)
{
    // This throws before co_return is reached. The co_return still matters: it makes the function
    // a coroutine, so the error ends up in the task and not with the caller of the function.
    parseInstant(u"yesterday", what);
    co_return;
}

// Where parseInstant throws, as crash reporting sees it.
QString parseThrowSite()
{
    // Throws for real and reads the site back, so no line number of iso_instant.cpp has to be
    // written into the tests and kept up to date.
    try {
        parseInstant(u"yesterday");
    } catch (const FormatException &error) {
        return DiagnosticEvent::traceOf(error.throwSite());
    }
    // Reached only if nothing was thrown; the empty text then fails the caller's check of the
    // path.
    return {};
}

// Unhandled errors of spawned work reach crash reporting the way start-up
// routes them, recorded into the in-memory queue.
class CrashReporting : public test::Recording {
protected:
    void SetUp() override
    {
        Recording::SetUp();
        // The handler is global to the process. The previous one is kept here and put back in
        // TearDown, so later tests don't report into this queue.
        previousHandler = setUnhandledErrorHandler([](std::exception_ptr error) {
            spawn(CrashReportingService::captureZoneError(std::move(error)));
        });
    }
    void TearDown() override
    {
        setUnhandledErrorHandler(std::move(previousHandler));
        Recording::TearDown();
    }
    void spawnFailingWork(const QString &what = QStringLiteral("instant"))
    {
        spawn(parseInSpawnedWork(what));
        // The handler spawns the capture as work of its own, so the event loop gets a turn before
        // the queue is read.
        QCoreApplication::processEvents();
    }

    UnhandledErrorHandler previousHandler;
};

TEST_F(CrashReporting, AnUnhandledErrorInSpawnedWorkIsOneEventAtItsThrowSite)
{
    const QString site = parseThrowSite();
    ASSERT_TRUE(site.startsWith(u"foundation/iso_instant.cpp:")) << site.toStdString();

    spawnFailingWork();

    ASSERT_EQ(queue.queued.size(), 1u);
    const auto &document = queue.queued.front();
    EXPECT_EQ(text(document, "operation"), "app");
    EXPECT_EQ(text(document, "outcome"), "failed");
    EXPECT_EQ(text(document, "stage"), "unknown");
    EXPECT_EQ(text(document, "failure"), "unexpected");
    EXPECT_EQ(text(document, "cause"), "unhandled_zone");
    // Both sides start from the same throw in parseInstant, reached once directly and once through
    // spawned work, so the way to the throw must not change the fingerprint.
    EXPECT_EQ(text(document, "fingerprint"), DiagnosticEvent::fingerprintOfTrace(site).toStdString());
    EXPECT_NE(text(document, "fingerprint"), "0000000000000000");
}

TEST_F(CrashReporting, RepeatedErrorsAreCountedOnOneEvent)
{
    for (int i = 0; i < 3; ++i) {
        spawnFailingWork();
        // Moving the clock makes the three errors happen at different times, which must not split
        // them into separate events.
        clock.advance(1min);
    }
    ASSERT_EQ(queue.queued.size(), 1u);
    // The queue still holds one document; the repeats only raise its counter from 1 to 3.
    EXPECT_EQ(queue.queued.front().at("occurrences"), 3);
}

TEST_F(CrashReporting, NothingIsKeptWhileReportingIsNotAllowed)
{
    reportingAllowed = false;
    // Limited reporting before sign-in admits no event with a trace.
    preAuthChoice = true;
    spawnFailingWork();
    // The function returns true although nothing is recorded, so its result doesn't tell whether
    // an event was kept.
    EXPECT_TRUE(test::runTask(
        CrashReportingService::capturePlatformError(std::make_exception_ptr(std::bad_alloc()))));
    test::runTask(
        CrashReportingService::captureToolkitError({.error = std::make_exception_ptr(std::bad_alloc())}));
    EXPECT_TRUE(queue.queued.empty());
}

TEST_F(CrashReporting, EachHandlerNamesItsCause)
{
    // The same exception goes to both handlers. Two events come out, because errors with different
    // causes aren't counted together.
    const auto error = std::make_exception_ptr(PlatformException(PlatformException::Kind::PlatformError, {}));
    EXPECT_TRUE(test::runTask(CrashReportingService::capturePlatformError(error)));
    test::runTask(CrashReportingService::captureToolkitError({.error = error}));
    ASSERT_EQ(queue.queued.size(), 2u);
    EXPECT_EQ(text(queue.queued[0], "cause"), "unhandled_platform");
    EXPECT_EQ(text(queue.queued[1], "cause"), "unhandled_toolkit");
    // Thrown here, in a test: a site, but not in the application's own code.
    EXPECT_EQ(text(queue.queued[0], "fingerprint"), "0000000000000000");
}

TEST_F(CrashReporting, AnErrorWithoutAThrowSiteHasTheZeroFingerprint)
{
    test::runTask(CrashReportingService::captureZoneError(std::make_exception_ptr(std::runtime_error("x"))));
    // An empty exception pointer is accepted as well and counted together with the error above,
    // which explains one event with 2 occurrences.
    test::runTask(CrashReportingService::captureZoneError({}));
    ASSERT_EQ(queue.queued.size(), 1u);
    EXPECT_EQ(text(queue.queued.front(), "fingerprint"), "0000000000000000");
    EXPECT_EQ(queue.queued.front().at("occurrences"), 2);
}

// The marker goes in three ways: in the message of an error from spawned work, in the message of a
// toolkit error and in the query of a QML address. The whole document is searched as text, so a
// leak into any field would be found.
TEST_F(CrashReporting, TheErrorsMessageAndTypeAreNeverRecorded)
{
    const QString secret = QStringLiteral("patient-4711-secret");
    spawnFailingWork(secret);
    test::runTask(CrashReportingService::captureToolkitError(
        {.error = std::make_exception_ptr(FormatException(secret)),
         .qmlUrl = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/SnackBar.qml?") + secret)}));
    ASSERT_EQ(queue.queued.size(), 2u);
    for (const auto &document : queue.queued) {
        const std::string dumped = document.dump();
        EXPECT_EQ(dumped.find(secret.toStdString()), std::string::npos) << dumped;
        EXPECT_EQ(dumped.find("FormatException"), std::string::npos) << dumped;
        EXPECT_TRUE(DiagnosticEvent::validEvent(document));
    }
}

TEST_F(CrashReporting, AQmlErrorIsFingerprintedByItsSourceFile)
{
    struct Case {
        const char *url;
        int line;
        std::optional<const char *> trace; // none: the zero fingerprint
    };
    const std::vector<Case> cases{
        {"qrc:/qt/qml/NolderParvex/Ui/SnackBar.qml", 12, "app/ui/SnackBar.qml:12"},
        {"qrc:/qt/qml/NolderParvex/Shell/Main.qml", 3, "app/shell/Main.qml:3"},
        {"qrc:/qt/qml/NolderParvex/SignIn/LoginScreen.qml", 40, "app/signin/LoginScreen.qml:40"},
        {"qrc:/qt/qml/NolderParvex/Clinician/Drawer.qml", 7, "app/clinician/Drawer.qml:7"},
        {"qrc:/qt/qml/NolderParvex/Ui/../Shell/Main.qml", 3, "app/shell/Main.qml:3"},
        // Not one of ours, or no line: no own location, even though the C++
        // error handed on has a site.
        {"qrc:/qt/qml/NolderParvex/UiExtra/SnackBar.qml", 12, std::nullopt},
        {"qrc:/qt-project.org/imports/QtQuick/Controls/Button.qml", 5, std::nullopt},
        {"file:///work/app/ui/SnackBar.qml", 12, std::nullopt},
        {"qrc:/qt/qml/NolderParvex/Ui/SnackBar.qml", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        // Each case has to see its own event at the front of the queue, not one left by the case
        // before.
        queue.queued.clear();
        // Thrown sites of this kind exist for the C++ error too, so a fingerprint that matches the
        // QML line shows that the QML location was the one used.
        const auto handedOn = std::make_exception_ptr(FormatException(QStringLiteral("binding loop")));
        test::runTask(CrashReportingService::captureToolkitError(
            {.error = handedOn, .qmlUrl = QUrl(QString::fromUtf8(c.url)), .qmlLine = c.line}));
        ASSERT_EQ(queue.queued.size(), 1u) << c.url;
        // Where no trace is expected, the two checks below want different things: traceOf() gives
        // an empty text, while the fingerprint is made from no trace at all.
        const std::optional<QString> trace =
            c.trace ? std::optional<QString>(QString::fromUtf8(*c.trace)) : std::nullopt;
        EXPECT_EQ(QmlSourceMap::traceOf(QUrl(QString::fromUtf8(c.url)), c.line), trace.value_or(QString()))
            << c.url;
        EXPECT_EQ(text(queue.queued.front(), "fingerprint"),
                  DiagnosticEvent::fingerprintOfTrace(trace).toStdString())
            << c.url;
    }
}

TEST_F(CrashReporting, ThrowSitesOfOurErrorsArePathsBelowTheSourceRoot)
{
    // The exception is built in this file, so the path has to be this file's, relative to the
    // source root and without any directory of the build machine.
    const auto trace = DiagnosticEvent::traceOfError(
        std::make_exception_ptr(PlatformException(PlatformException::Kind::Unsupported, {})));
    ASSERT_TRUE(trace.has_value());
    EXPECT_TRUE(trace->startsWith(u"tests/diagnostics/crash_reporting_test.cpp:")) << trace->toStdString();
    // Standard exceptions carry no throw site, so the result is nullopt and not an empty text.
    EXPECT_EQ(DiagnosticEvent::traceOfError(std::make_exception_ptr(std::logic_error("x"))), std::nullopt);
}

// Initializing must not leave an event of its own in the queue, or each start would look like an
// error.
TEST_F(CrashReporting, InitializeEndsQuietly)
{
    test::runTask(CrashReportingService::initialize());
    EXPECT_TRUE(queue.queued.empty());
}

} // namespace
} // namespace np
