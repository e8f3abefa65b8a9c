/*
 * Checks what one recording call does: whether it is refused, buffered, counted on a queued
 * document or queued as a new one. The tests set the fixture's members, call the service and read
 * back the queue, the write count and the returned reference, where an empty reference means that
 * nothing was recorded for the caller. Time stands still unless a test moves the clock, so
 * repeated calls fall into one counting window and the limits can be hit to the second. Tests that
 * walk through a table clear the queue between rows where a row may leave a document behind.
 */
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "tests/diagnostics/recording_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using Options = TechnicalDiagnosticsService::RecordOptions;
using namespace std::chrono_literals;
using test::Recording;

TEST_F(Recording, WritesTheDocumentInWireOrder)
{
    // Moves off the full second so that the milliseconds show: the clock's start at 09:00:00.000
    // plus 1234 ms gives the 09:00:01.234 expected below.
    clock.advance(1234ms);
    const auto reference = recordServerFailure({.elapsedMs = 1500, .recovery = QStringLiteral("pending")});

    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ(queue.queued.size(), 1u);
    const auto &document = queue.queued.front();
    EXPECT_TRUE(DiagnosticEvent::validEvent(document));
    std::vector<std::string> keys;
    for (const auto &item : document.items())
        keys.push_back(item.key());
    // The ordered JSON type keeps insertion order, so this list pins the sequence of the keys as
    // well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "reference", "eventId", "operation", "stage",
                                              "outcome", "failure", "cause", "fingerprint", "elapsedMs",
                                              "retryCount", "recovery", "appVersion", "buildNumber",
                                              "platform", "timestamp", "occurrences"}));
    EXPECT_EQ(text(document, "reference"), reference->toStdString());
    EXPECT_NE(text(document, "eventId"), text(document, "reference"));
    // Neither a stack trace nor a native fingerprint was passed, and sixteen zeros are stored in
    // that case.
    EXPECT_EQ(text(document, "fingerprint"), "0000000000000000");
    EXPECT_EQ(text(document, "platform"), "windows");
    EXPECT_EQ(text(document, "timestamp"), "2026-01-01T09:00:01.234Z");
    EXPECT_EQ(TechnicalDiagnosticsService::lastReference(), reference);
    EXPECT_EQ(TechnicalDiagnosticsService::pendingCount(), 1);
    EXPECT_EQ(queue.writes, 1);
}

TEST_F(Recording, RefusesMalformedRequestsAndQueuesNothing)
{
    struct Case {
        const char *name;
        const char *operation;
        const char *outcome;
        const char *stage;
        Options options;
    };
    // Values are matched exactly, so "Request" is refused where "request" passes. A reference
    // needs 32 lower-case hex digits: one row has the right length in upper case, the other has 31
    // digits. The native rows show that a native cause and a native fingerprint need each other,
    // belong to the operation "app", and allow neither an elapsed time nor a recovery.
    const std::vector<Case> cases{
        {"UnknownOperation", "upload", "failed", "request", {}},
        {"UnknownOutcome", "autosave", "failure", "request", {}},
        {"UnknownStage", "autosave", "failed", "Request", {}},
        {"UnknownCause", "autosave", "failed", "request", {.cause = QStringLiteral("crash")}},
        {"UnknownFailure", "autosave", "failed", "request", {.failure = QStringLiteral("network")}},
        {"UnknownRecovery", "autosave", "failed", "request", {.recovery = QStringLiteral("retry")}},
        {"UpperCaseReference",
         "autosave",
         "failed",
         "request",
         {.reference = QStringLiteral("0123456789ABCDEF0123456789ABCDEF")}},
        {"ShortReference",
         "autosave",
         "failed",
         "request",
         {.reference = QStringLiteral("0123456789abcdef0123456789abcde")}},
        {"NativeFingerprintWithoutNativeCause",
         "app",
         "failed",
         "unknown",
         {.failure = QStringLiteral("unexpected"), .nativeFingerprint = QStringLiteral("0123456789abcdef")}},
        {"NativeCauseWithoutFingerprint",
         "app",
         "failed",
         "unknown",
         {.cause = QStringLiteral("native_other"), .failure = QStringLiteral("unexpected")}},
        {"NativeFingerprintMalformed",
         "app",
         "failed",
         "unknown",
         {.cause = QStringLiteral("native_other"),
          .failure = QStringLiteral("unexpected"),
          .nativeFingerprint = QStringLiteral("0123456789ABCDEF")}},
        {"NativeWithElapsedTime", "app", "failed", "unknown",
         [] {
             // Starts from a combination that is accepted for this operation and stage and changes
             // one field, so the refusal can be put down to that field.
             auto options = nativeOptions();
             options.elapsedMs = 1;
             return options;
         }()},
        {"NativeOutsideApp", "export", "failed", "unknown", nativeOptions()},
        {"NativeWithRecovery", "app", "failed", "unknown",
         [] {
             auto options = nativeOptions();
             options.recovery = QStringLiteral("automatic");
             return options;
         }()},
        {"SucceededWithFailure", "autosave", "succeeded", "complete", {.failure = QStringLiteral("server")}},
    };
    // The queue is not cleared between rows because it has to stay empty throughout; a document
    // let in by one row would also fail the rows after it.
    for (const auto &c : cases) {
        EXPECT_EQ(record(c.operation, c.outcome, c.stage, c.options), std::nullopt) << c.name;
        EXPECT_TRUE(queue.queued.empty()) << c.name;
    }
    // Refusal comes before the store is touched, so not even an unchanged queue is written.
    EXPECT_EQ(queue.writes, 0);
}

TEST_F(Recording, NativeFailureKeepsTheHostFingerprint)
{
    // The fingerprint handed in is stored as it is; without a stack trace there is nothing here to
    // derive another from.
    ASSERT_TRUE(record("app", "failed", "unknown", nativeOptions()).has_value());
    ASSERT_EQ(queue.queued.size(), 1u);
    EXPECT_EQ(text(queue.queued.front(), "fingerprint"), "0123456789abcdef");
}

// Numbers out of range are pulled to the nearest limit, while version texts out of form are
// replaced as a whole by "unknown". The elapsed time ends at 86'400'000 ms, one day, so 90'000'000
// is stored as that, and -5 as 0. Retries stay within 0 to 20. A version needs three parts, and
// 12345 is too long for one where 9999 fits; a build number may have twelve digits but not
// thirteen, and may not be empty.
TEST_F(Recording, ClampsNumbersAndNormalisesVersions)
{
    struct Case {
        qint64 elapsedMs;
        qint64 retryCount;
        const char *version;
        const char *build;
        qint64 storedElapsed;
        qint64 storedRetries;
        const char *storedVersion;
        const char *storedBuild;
    };
    const std::vector<Case> cases{
        {-5, 0, "2.4.0", "57", 0, 0, "2.4.0", "57"},
        {90'000'000, 25, "2.4", "1234567890123", 86'400'000, 20, "unknown", "unknown"},
        {86'400'000, 20, "12345.0.1", "123456789012", 86'400'000, 20, "unknown", "123456789012"},
        {7, -1, "9999.0.10", "", 7, 0, "9999.0.10", "unknown"},
    };
    for (const auto &c : cases) {
        // Each row reads the front document, so the one from the row before has to go first.
        queue.queued.clear();
        version.versionText = QString::fromUtf8(c.version);
        version.buildText = QString::fromUtf8(c.build);
        ASSERT_TRUE(recordServerFailure({.elapsedMs = c.elapsedMs, .retryCount = c.retryCount}).has_value());
        const auto &document = queue.queued.front();
        EXPECT_EQ(document.at("elapsedMs").get<qint64>(), c.storedElapsed);
        EXPECT_EQ(document.at("retryCount").get<qint64>(), c.storedRetries);
        EXPECT_EQ(text(document, "appVersion"), c.storedVersion);
        EXPECT_EQ(text(document, "buildNumber"), c.storedBuild);
    }
}

TEST_F(Recording, StackTraceGivesTheFingerprintOfItsOwnLocation)
{
    // The trace carries a frame number and the expected value is computed without it, so the
    // fingerprint depends on the location and not on the position in the stack.
    ASSERT_TRUE(recordServerFailure({.stackTrace = QStringLiteral("#0 app/notes/note_service.cpp:120")}));
    EXPECT_EQ(
        text(queue.queued.front(), "fingerprint"),
        DiagnosticEvent::fingerprintOfTrace(QStringLiteral("app/notes/note_service.cpp:120")).toStdString());
    // Rules out that both sides merely agreed on the value used when no location is found.
    EXPECT_NE(text(queue.queued.front(), "fingerprint"), "0000000000000000");
}

TEST_F(Recording, BeforeSignInOnlyTheNarrowSignInFailuresAreQueued)
{
    // Full reporting is off and the choice made before signing in is on, which opens the limited
    // path.
    reportingAllowed = false;
    preAuthChoice = true;
    struct Case {
        const char *name;
        const char *stage;
        Options options;
        bool queued;
    };
    // Takes the failure first and the cause second, the reverse of the order of the fields in the
    // options.
    const auto failing = [](const char *failure, const char *cause) {
        return Options{.cause = QString::fromUtf8(cause), .failure = QString::fromUtf8(failure)};
    };
    // This and the next three variants add one detail each to a pair that is accepted at the
    // polling stage, so a refusal is due to that detail.
    auto withTrace = failing("timeout", "transport_unavailable");
    withTrace.stackTrace = QStringLiteral("app/signin/sign_in_view_model.cpp:10");
    auto retried = failing("timeout", "transport_unavailable");
    retried.retryCount = 1;
    auto timed = failing("timeout", "transport_unavailable");
    timed.elapsedMs = 1;
    auto recovering = failing("timeout", "transport_unavailable");
    recovering.recovery = QStringLiteral("pending");
    // Stage, failure and cause are judged together. A timeout passes while polling but not at the
    // start, and a server failure passes with "server_rejected" but not with "handled_error".
    const std::vector<Case> cases{
        {"StartUnexpected", "start", failing("unexpected", "handled_error"), true},
        {"PollingUnexpected", "polling", failing("unexpected", "handled_error"), true},
        {"PollingInvalidResponse", "polling", failing("invalid_response", "handled_error"), true},
        {"PollingServer", "polling", failing("server", "server_rejected"), true},
        {"PollingTransport", "polling", failing("transport", "transport_unavailable"), true},
        {"PollingTimeout", "polling", failing("timeout", "transport_unavailable"), true},
        {"StartTimeout", "start", failing("timeout", "transport_unavailable"), false},
        {"PollingServerHandled", "polling", failing("server", "handled_error"), false},
        {"Complete", "complete", failing("timeout", "transport_unavailable"), false},
        {"WithStackTrace", "polling", withTrace, false},
        {"Retried", "polling", retried, false},
        {"WithElapsedTime", "polling", timed, false},
        {"WithRecovery", "polling", recovering, false},
    };
    for (const auto &c : cases) {
        queue.queued.clear();
        EXPECT_EQ(record("sign_in", "failed", c.stage, c.options).has_value(), c.queued) << c.name;
        EXPECT_EQ(queue.queued.size(), c.queued ? 1u : 0u) << c.name;
    }
    queue.queued.clear();
    // The pair and the stage are fine in both calls; first the outcome and then the operation
    // falls outside what is admitted.
    EXPECT_FALSE(record("sign_in", "stalled", "polling", failing("timeout", "transport_unavailable")));
    EXPECT_FALSE(record("export", "failed", "polling", failing("timeout", "transport_unavailable")));
    EXPECT_TRUE(queue.queued.empty());
    // Limited reporting gives no references for requests.
    EXPECT_EQ(TechnicalDiagnosticsService::newReference(), std::nullopt);
}

TEST_F(Recording, WithoutAnyReportingNothingIsQueuedAndConsentIsRefreshed)
{
    reportingAllowed = false;
    EXPECT_EQ(recordServerFailure(), std::nullopt);
    EXPECT_EQ(TechnicalDiagnosticsService::newReference(), std::nullopt);
    EXPECT_TRUE(queue.queued.empty());
    // Two calls were refused above, yet the refresh was started once.
    EXPECT_EQ(consentRefreshes, 1);
}

TEST_F(Recording, StaleEpochsRecordNothing)
{
    // Read before the advance, so it names the epoch that has just ended. The advance is a step of
    // one, which is why the last call of this test passes with this value plus one.
    const qint64 reportingEpoch = TechnicalDiagnosticsService::reportingEpoch();
    TechnicalDiagnosticsService::advanceReportingEpoch();
    EXPECT_EQ(recordServerFailure({.expectedReportingEpoch = reportingEpoch}), std::nullopt);
    EXPECT_EQ(recordServerFailure({.expectedIdentityEpoch = identityGeneration - 1}), std::nullopt);
    EXPECT_TRUE(queue.queued.empty());
    // Both expectations now hold, which shows that the two refusals above came from the epochs and
    // not from the event.
    EXPECT_TRUE(recordServerFailure(
        {.expectedIdentityEpoch = identityGeneration, .expectedReportingEpoch = reportingEpoch + 1}));
}

// The ten minutes run from the first recording and are not extended by a repeat. Events at 0, 5
// and 10 minutes share one document with three occurrences; the one at 10 minutes and 1 second
// opens a second document, although the last repeat was a second earlier.
TEST_F(Recording, CountsIdenticalEventsAgainWithinTenMinutes)
{
    const auto first = recordServerFailure();
    clock.advance(5min);
    EXPECT_EQ(recordServerFailure(), first);
    clock.advance(5min); // exactly ten minutes after the first
    EXPECT_EQ(recordServerFailure(), first);
    ASSERT_EQ(queue.queued.size(), 1u);
    EXPECT_EQ(queue.queued.front().at("occurrences"), 3);
    EXPECT_EQ(TechnicalDiagnosticsService::lastReference(), first);

    clock.advance(1s);
    const auto second = recordServerFailure();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    ASSERT_EQ(queue.queued.size(), 2u);
    EXPECT_EQ(queue.queued.back().at("occurrences"), 1);
    EXPECT_EQ(TechnicalDiagnosticsService::pendingCount(), 2);
}

TEST_F(Recording, OccurrencesStopAtOneHundred)
{
    // The first call creates the document with a count of 1 and the next 99 bring it to 100. The
    // last call still succeeds and returns a reference, but the count stays where it is.
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(recordServerFailure());
    ASSERT_EQ(queue.queued.size(), 1u);
    EXPECT_EQ(queue.queued.front().at("occurrences"), 100);
}

TEST_F(Recording, CountingAgainNeedsTheSameEvent)
{
    const QString reference = QStringLiteral("0123456789abcdef0123456789abcdef");
    // This document stays at the front of the queue and is the one counted on at the end.
    ASSERT_TRUE(recordServerFailure({.reference = reference}));
    // Another reference, another cause, another version: separate documents.
    ASSERT_TRUE(recordServerFailure({.reference = QStringLiteral("fedcba9876543210fedcba9876543210")}));
    ASSERT_TRUE(
        record("autosave", "failed", "request",
               {.cause = QStringLiteral("transport_unavailable"), .failure = QStringLiteral("server")}));
    // The version is read when an event is recorded, so the same request with the same reference
    // no longer matches the first document.
    version.versionText = QStringLiteral("2.4.1");
    ASSERT_TRUE(recordServerFailure({.reference = reference}));
    EXPECT_EQ(queue.queued.size(), 4u);
    // Without a reference of its own, an event counts on the first match whatever its reference.
    version.versionText = QStringLiteral("2.4.0");
    // The first two documents both match here, as they differ in nothing but the reference. The
    // earlier one wins, and its reference is returned to the caller.
    EXPECT_EQ(recordServerFailure(), reference);
    EXPECT_EQ(queue.queued.front().at("occurrences"), 2);
}

TEST_F(Recording, TheDocumentBeingDeliveredIsNeverCountedAgain)
{
    const auto first = recordServerFailure();
    // Marks the queued document as the one on its way out. An identical event at the same instant
    // would otherwise be counted on it; now it has to open a document of its own.
    queue.delivering = QString::fromStdString(text(queue.queued.front(), "eventId"));
    const auto second = recordServerFailure();
    EXPECT_NE(second, first);
    ASSERT_EQ(queue.queued.size(), 2u);
    EXPECT_EQ(queue.queued.front().at("occurrences"), 1);
}

TEST_F(Recording, ATimestampAfterNowIsNotCountedAgain)
{
    const auto first = recordServerFailure();
    // Puts the first timestamp 60 seconds into the future. That distance is well within ten
    // minutes, so it is the direction that keeps the event from being counted on it.
    clock.setNow(clock.now().addSecs(-60));
    EXPECT_NE(recordServerFailure(), first);
    EXPECT_EQ(queue.queued.size(), 2u);
}

TEST_F(Recording, AFailedStoreWriteMattersOnlyWhenDurabilityIsRequired)
{
    queue.writeSucceeds = false;
    // The store refused the write, but the caller still gets a reference because it did not ask
    // for durability.
    EXPECT_TRUE(recordServerFailure());
    // Eleven minutes are past the counting window, so the next call makes a new document instead
    // of adding to the first.
    clock.advance(11min);
    EXPECT_EQ(recordServerFailure({.requireDurableWrite = true}), std::nullopt);
}

TEST_F(Recording, SelfTestIsRecordedAsAStartedRequest)
{
    const auto reference = test::runTask(TechnicalDiagnosticsService::recordSelfTest());
    ASSERT_TRUE(reference.has_value());
    const auto &document = queue.queued.front();
    EXPECT_EQ(text(document, "operation"), "diagnostic_self_test");
    EXPECT_EQ(text(document, "outcome"), "started");
    EXPECT_EQ(text(document, "stage"), "request");
}

TEST_F(Recording, NewReferencesAreFreshLowerCaseHex)
{
    const auto first = TechnicalDiagnosticsService::newReference();
    const auto second = TechnicalDiagnosticsService::newReference();
    // Has to stop the test on failure, since the next line dereferences the first value.
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(DiagnosticEvent::isReference(*first));
    EXPECT_NE(first, second);
}

TEST_F(Recording, StartUpBufferKeepsEightRequestsUntilInitialized)
{
    // The state of a launch still under way: reporting is not allowed yet, but consent and legal
    // coverage are known to be set, which is enough for a request to be held back for later.
    state.initialized = false;
    reportingAllowed = false;
    consentAndCoverage = true;
    // Nine different stages for eight places. The buffer keeps the earliest, so "delivery" is the
    // one left out, and the differing stages keep the events from being counted together when they
    // are queued.
    const std::vector<const char *> stages{
        "start",   "pause",      "resume",   "request", "server_processing",
        "polling", "local_save", "complete", "delivery"};
    for (const char *stage : stages) {
        // A buffered request gives its caller no reference, just like a refused one; the buffer's
        // size is what tells them apart.
        EXPECT_EQ(record("export", "failed", stage,
                         {.cause = QStringLiteral("server_rejected"),
                          .failure = QStringLiteral("server"),
                          .retryCount = 2,
                          .stackTrace = QStringLiteral("app/notes/note_service.cpp:120")}),
                  std::nullopt);
    }
    EXPECT_EQ(recordServerFailure({.cause = QStringLiteral("crash")}), std::nullopt);
    ASSERT_EQ(TechnicalDiagnosticsService::startupBuffer().size(), 8u);
    EXPECT_TRUE(queue.queued.empty());

    // Has to be set before initialization finishes, because that is when the buffered requests are
    // recorded.
    reportingAllowed = true;
    TechnicalDiagnosticsService::finishInitialization();
    EXPECT_TRUE(TechnicalDiagnosticsService::startupBuffer().empty());
    ASSERT_EQ(queue.queued.size(), 8u);
    // The order of the requests survives the buffer, as does the retry count.
    for (std::size_t i = 0; i < queue.queued.size(); ++i) {
        EXPECT_EQ(text(queue.queued[i], "stage"), stages[i]);
        EXPECT_EQ(queue.queued[i].at("retryCount"), 2);
        // Traces are not kept across the start-up window.
        EXPECT_EQ(text(queue.queued[i], "fingerprint"), "0000000000000000");
    }
    // One delivery is started for the whole batch, not one for each request.
    EXPECT_EQ(queue.flushes, 1);
}

TEST_F(Recording, ClearingTheQueueEmptiesTheStartUpBuffer)
{
    // Gives the service a last reference, so that its absence after the clear means something.
    ASSERT_TRUE(recordServerFailure());
    // Going back to the uninitialized state sends the next request into the buffer instead of the
    // queue.
    state.initialized = false;
    consentAndCoverage = true;
    EXPECT_EQ(recordServerFailure(), std::nullopt);
    TechnicalDiagnosticsService::queueCleared();
    EXPECT_TRUE(TechnicalDiagnosticsService::startupBuffer().empty());
    EXPECT_EQ(TechnicalDiagnosticsService::lastReference(), std::nullopt);
}

} // namespace
} // namespace np
