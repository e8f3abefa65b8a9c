/*
 * Runs the diagnostics runtime with its files on disk, against a backend inside the test, and
 * follows a failure from recording through the queue file to delivery. Tests launch and sign in
 * first, because recording needs consent and confirmed coverage, then flush or change the choice
 * and compare memory, files and sent requests. Timeouts, back-off and lock waits follow the manual
 * clock, while coroutines resume through the event loop, so many tests have to move the one and
 * turn the other. Later fixtures add a second process on the same folder and a replaced search for
 * native failures.
 */
#include "app/diagnostics/crash_reporting_service.h"
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"
#include "tests/platform/sharing_helper_process.h"
#include "tests/support/contract_backend.h"
#include "tests/support/live_diagnostics.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::ContractBackend;
using test::ContractFault;
using test::ContractReply;
using test::ContractRequest;
using test::LiveDiagnostics;

const QString diagnosticsPath = QStringLiteral("/api/v2/client/diagnostics");

// Answers each delivered document with its own receipt unless a test says otherwise.
ContractReply receiptFor(const ContractRequest &request)
{
    // Reference and event id are copied from the request itself, so the receipt matches whichever
    // document was sent.
    const Json document = Json::parse(request.body.toStdString());
    return ContractReply::json(
        202,
        {{"accepted", true}, {"reference", document.at("reference")}, {"eventId", document.at("eventId")}});
}

// Turns the event loop until the condition holds, for at most 20000 turns of up to 5 ms each. It
// returns in the same way when the turns run out, so the caller has to check the result
// afterwards.
void spinUntil(const std::function<bool()> &condition)
{
    for (int turn = 0; turn < 20000 && !condition(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Owns the backend and one running instance of the application's diagnostics. SetUp builds the
// instance but does not launch it, so a test can still change what the launch will find.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend.route("POST", diagnosticsPath, receiptFor);
        live.emplace(backend);
    }
    void TearDown() override { live.reset(); }

    // Launched and signed in with reporting allowed and one queued failure.
    void reportOneFailure()
    {
        // A failed ASSERT in this helper ends the helper and not the test that called it, so the
        // test's own checks run on regardless.
        live->launch();
        ASSERT_TRUE(live->signIn());
        ASSERT_TRUE(live->recordFailure().has_value());
        ASSERT_EQ(live->runtime().pendingCount(), 1);
    }

    // Waits for the whole delivery run, so what it changed can be checked on the next line.
    void flush() { test::runTask(TechnicalDiagnosticsService::flush()); }

    // Starts a delivery run whose request the backend holds.
    QCoro::Task<void> flushWhileHeld(bool &flushed)
    {
        // Set before the flush, so that the request runs into it. The flag is a reference used
        // after the wait, so the caller's variable has to outlive the returned task.
        backend.injectFault("POST", diagnosticsPath, ContractFault::hold());
        co_await TechnicalDiagnosticsService::flush();
        flushed = true;
    }

    ContractBackend backend;
    // Declared after the backend it was built with, and therefore destroyed before it. The
    // optional lets a test replace the whole instance between cases.
    std::optional<LiveDiagnostics> live;
};

TEST_F(Runtime, AcceptedDeliveryDropsTheDocumentAndItsFile)
{
    reportOneFailure();
    // The file has to exist before the flush, or its absence afterwards would prove nothing.
    ASSERT_TRUE(live->queueFile().has_value());
    flush();
    ASSERT_EQ(backend.requests().size(), 1);
    const ContractRequest &sent = backend.requests().front();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The user is signed in at this point, and still the request carries no credentials.
    EXPECT_FALSE(sent.header("Authorization").has_value());
    EXPECT_TRUE(DiagnosticEvent::validEvent(Json::parse(sent.body.toStdString())));
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    EXPECT_FALSE(live->queueFile().has_value());
    // The clock has not moved since the flush, so the time of delivery equals the present time
    // exactly.
    EXPECT_EQ(live->runtime().lastDelivered(), live->clock.now().toUTC());
}

TEST_F(Runtime, OnlyAReceiptForThatVeryDocumentCounts)
{
    struct Case {
        const char *name;
        std::function<ContractReply(const ContractRequest &)> answer;
    };
    // Each answer falls short of a receipt in its own way: status 200 in place of 202, a foreign
    // event id, a refusal, a body that is not JSON, or an error status. All of them have to leave
    // the document queued.
    const std::vector<Case> cases{
        {"200 with a matching body",
         [](const ContractRequest &request) {
             // Takes the correct receipt and changes nothing but the status, so the matching body
             // cannot be what is turned down.
             auto reply = receiptFor(request);
             reply.status = 200;
             return reply;
         }},
        {"another event id",
         [](const ContractRequest &request) {
             const Json document = Json::parse(request.body.toStdString());
             return ContractReply::json(202, {{"accepted", true},
                                              {"reference", document.at("reference")},
                                              {"eventId", newOperationId().toStdString()}});
         }},
        {"not accepted",
         [](const ContractRequest &request) {
             const Json document = Json::parse(request.body.toStdString());
             return ContractReply::json(202, {{"accepted", false},
                                              {"reference", document.at("reference")},
                                              {"eventId", document.at("eventId")}});
         }},
        {"not JSON", [](const ContractRequest &) { return ContractReply::text(202, "accepted"); }},
        {"server error", [](const ContractRequest &) { return ContractReply::json(500, Json::object()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, so the failed attempts of one case do not lengthen the
        // delay expected in the next.
        live.emplace(backend);
        backend.route("POST", diagnosticsPath, c.answer);
        reportOneFailure();
        flush();
        EXPECT_EQ(live->runtime().pendingCount(), 1);
        EXPECT_EQ(live->queueFile()->size(), 1u);
        EXPECT_EQ(live->runtime().backoffAttempts(), 1);
        // The first failure costs 120 seconds; a delay counted on from an earlier case would be
        // longer.
        EXPECT_EQ(live->runtime().backoffUntil(), live->clock.now().toUTC().addSecs(120));
        live.reset();
    }
}

TEST_F(Runtime, FailuresBackOffTwoFourEightThenFifteenMinutesAndASuccessResets)
{
    backend.route("POST", diagnosticsPath,
                  [](const ContractRequest &) { return ContractReply::json(500, {}); });
    reportOneFailure();
    // The delay doubles until the cap: after 8 minutes would come 16, which is cut to 15, and the
    // second 15 shows that it stays there.
    for (const int minutes : {2, 4, 8, 15, 15}) {
        // The backend keeps its list of requests through the loop, so each round is measured
        // against its own starting count.
        const int before = backend.requests().size();
        flush();
        ASSERT_EQ(backend.requests().size(), before + 1);
        EXPECT_EQ(live->runtime().backoffUntil(), live->clock.now().toUTC().addSecs(minutes * 60)) << minutes;
        // Still backing off: nothing is sent.
        live->clock.setNow(live->clock.now().addSecs(minutes * 60 - 1));
        flush();
        EXPECT_EQ(backend.requests().size(), before + 1);
        // Brings the clock exactly to the end of the delay, where the next round's flush must send
        // again. After a failure at T with 2 minutes to wait, a flush at T+119 s is silent and one
        // at T+120 s goes out.
        live->clock.setNow(live->clock.now().addSecs(1));
    }
    backend.route("POST", diagnosticsPath, receiptFor);
    // The last delay has just run out, so this flush is sent, and being accepted it clears both
    // the count and the end time.
    flush();
    EXPECT_EQ(live->runtime().backoffAttempts(), 0);
    EXPECT_FALSE(live->runtime().backoffUntil().has_value());
    backend.route("POST", diagnosticsPath,
                  [](const ContractRequest &) { return ContractReply::json(500, {}); });
    // The accepted delivery emptied the queue, so there has to be a new document before another
    // failure can happen. Its delay is 2 minutes again, not 15.
    ASSERT_TRUE(live->recordFailure().has_value());
    flush();
    EXPECT_EQ(live->runtime().backoffUntil(), live->clock.now().toUTC().addSecs(120));
}

TEST_F(Runtime, ClearDuringARequestAbandonsItWithoutBackingOff)
{
    reportOneFailure();
    bool flushed = false;
    auto running = flushWhileHeld(flushed);
    // Makes sure the request has reached the backend; otherwise the clear might come first and
    // find nothing to abandon.
    ASSERT_TRUE(backend.waitForHeld(1));
    // The request holds the store's lock until it is abandoned, and clearing
    // waits for the lock in steps of the clock.
    bool cleared = false;
    // The flag is passed as a parameter because a coroutine keeps its parameters in its own frame,
    // while captures stay in the lambda object.
    auto clearInto = [](bool &cleared) -> QCoro::Task<void> {
        co_await TechnicalDiagnosticsService::clear();
        cleared = true;
    };
    auto clearing = clearInto(cleared);
    spinUntil([&] {
        // Moving the clock on every turn is what lets the clear try for the lock again; with the
        // clock at rest it would wait for good.
        live->clock.advance(25ms);
        return flushed && cleared;
    });
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(flushed);
    // Tells an abandoned request from one that ran into its time limit, which would have counted
    // as an attempt and kept the document.
    EXPECT_EQ(live->runtime().backoffAttempts(), 0);
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    EXPECT_FALSE(live->queueFile().has_value());
    backend.releaseHeld();
}

TEST_F(Runtime, TheRequestEndsAfterThreeSecondsOnTheClock)
{
    reportOneFailure();
    bool flushed = false;
    auto running = flushWhileHeld(flushed);
    ASSERT_TRUE(backend.waitForHeld(1));
    // One millisecond short of the limit of 3000 ms; the step after it lands exactly on the limit.
    live->clock.advance(2999ms);
    EXPECT_FALSE(flushed);
    live->clock.advance(1ms);
    // The clock has passed the limit, but the coroutine still needs turns of the event loop to run
    // to its end.
    spinUntil([&] { return flushed; });
    EXPECT_TRUE(flushed);
    // Unlike a clear, running out of time counts as a failed delivery: the delay begins and the
    // document stays for a later attempt.
    EXPECT_EQ(live->runtime().backoffAttempts(), 1);
    EXPECT_EQ(live->runtime().pendingCount(), 1);
    backend.releaseHeld();
}

TEST_F(Runtime, AnUnhandledErrorLeavesItsMessageInNoFileAndNoRequest)
{
    // Text that may not turn up in a file or a request; pieces of it are searched for at the end.
    const QString planted = QStringLiteral("token=eyJplanted.secret.7f3a patient Jane Roe");
    // Sends errors that escape a spawned coroutine into crash reporting, which is itself a
    // coroutine and so is spawned in turn. The former handler is kept so that it can be put back.
    const auto previous = setUnhandledErrorHandler(
        [](std::exception_ptr error) { spawn(CrashReportingService::captureZoneError(std::move(error))); });
    // Thrown in our own code, so it has a fingerprint; the message names the planted text.
    const auto failWith = [&planted]() -> QCoro::Task<void> {
        parseInstant(u"not an instant", planted);
        co_return;
    };
    live->launch();
    spawn(failWith);
    // This wait is meant to run out: it gives an error raised before sign-in ample time to be
    // queued wrongly.
    spinUntil([&] { return live->runtime().pendingCount() > 0; });
    EXPECT_EQ(live->runtime().pendingCount(), 0) << "kept before reporting was allowed";

    ASSERT_TRUE(live->signIn());
    // Two identical errors one after the other, so that the second has to be counted on the first
    // one's document.
    spawn(failWith);
    spawn(failWith);
    // Both are counted on one document once the second write is through.
    spinUntil([&] {
        // Reads the file rather than the count in memory, since what reached the disk is searched
        // below. The file may not exist yet, hence the check before its size is read.
        const auto events = live->queueFile();
        return events && events->size() == 1 && events->at(0).at("occurrences") == 2;
    });
    // Put back before the checks that follow, because a failing ASSERT returns at once and would
    // leave this test's handler in place.
    setUnhandledErrorHandler(previous);
    const auto events = live->queueFile();
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->at(0).at("cause"), "unhandled_zone");
    // Sixteen zeros would mean that no location of our own was found in the error.
    EXPECT_NE(events->at(0).at("fingerprint"), "0000000000000000");
    EXPECT_EQ(events->at(0).at("occurrences"), 2);

    // Sends the document as well, so that the search covers the request body and not just the
    // files.
    flush();
    ASSERT_EQ(backend.requests().size(), 1);
    QStringList written;
    // Goes through the subfolders too, as the queue files do not lie directly in this directory.
    QDirIterator files(live->directory, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        written << QString::fromUtf8(file.readAll());
    }
    for (const auto &request : backend.requests())
        written << QString::fromUtf8(request.body);
    for (const QString &text : written) {
        // Looks for separate pieces of the message, so a shortened or reworded copy is found too,
        // and for the name of the error type.
        for (const QString &part :
             {QStringLiteral("eyJplanted"), QStringLiteral("Jane Roe"), QStringLiteral("FormatException")})
            EXPECT_FALSE(text.contains(part)) << part.toStdString();
    }
}

// Needs no running instance: trimming works on the list and the time it is given, so each limit
// can be set up directly.
TEST(QueueBounds, CountSizeAndTimeWindow)
{
    const QDateTime now(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
    // Builds a valid document whose one chosen value is its time. Reference and event id are new
    // on every call, so two documents for the same instant still differ.
    const auto documentAt = [](const QDateTime &at) {
        return DiagnosticEvent::build({.operation = QStringLiteral("autosave"),
                                       .outcome = QStringLiteral("failed"),
                                       .stage = QStringLiteral("request"),
                                       .cause = QStringLiteral("server_rejected"),
                                       .failure = QStringLiteral("server"),
                                       .recovery = QStringLiteral("none"),
                                       .elapsedMs = 0,
                                       .retryCount = 0,
                                       .reference = std::nullopt},
                                      {.reference = newOperationId(),
                                       .eventId = newOperationId(),
                                       .fingerprint = QStringLiteral("0000000000000000"),
                                       .appVersion = QStringLiteral("2.4.0"),
                                       .buildNumber = QStringLiteral("57"),
                                       .recordedAt = at});
    };
    struct Case {
        qint64 offsetSeconds;
        bool kept;
    };
    // Both ends of the window are inclusive. A document may lie 300 seconds, five minutes, in the
    // future and 604'800 seconds, seven days, in the past; one second more on either side drops
    // it.
    for (const Case c : {Case{300, true}, Case{301, false}, Case{-604'800, true}, Case{-604'801, false}}) {
        std::vector<Json> queue{documentAt(now.addSecs(c.offsetSeconds))};
        DiagnosticsRuntime::trimDocuments(queue, now);
        EXPECT_EQ(queue.size(), c.kept ? 1u : 0u) << c.offsetSeconds;
    }

    std::vector<Json> many;
    // One document above the limit of 64, each a second older than the one before it.
    for (int i = 0; i < 65; ++i)
        many.push_back(documentAt(now.addSecs(-i)));
    // The entry that has to be in front after trimming. Removal goes by position and not by
    // timestamp: the entry at index 0 is dropped although its time is the latest in this list.
    const Json secondOldest = many.at(1);
    EXPECT_TRUE(DiagnosticsRuntime::trimDocuments(many, now));
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(many.front(), secondOldest);

    // Documents grown past the byte bound lose their oldest until the array fits.
    std::vector<Json> large;
    for (int i = 0; i < 64; ++i) {
        Json document = documentAt(now);
        large.push_back(document);
    }
    const auto bytes = [](const std::vector<Json> &queue) { return Json(queue).dump().size(); };
    // Adds documents until the compact JSON of the whole array, brackets and commas included,
    // exceeds 32'672 bytes, so trimming has to remove at least one.
    while (bytes(large) <= 32'672)
        large.push_back(documentAt(now));
    DiagnosticsRuntime::trimDocuments(large, now);
    EXPECT_LE(bytes(large), 32'672u);
    EXPECT_LE(large.size(), 64u);
    Json invalid = documentAt(now);
    // A count of 0 makes the document invalid, since a recorded event has occurred at least once.
    // Trimming takes it out and keeps the valid one beside it.
    invalid["occurrences"] = 0;
    std::vector<Json> withInvalid{invalid, documentAt(now)};
    DiagnosticsRuntime::trimDocuments(withInvalid, now);
    EXPECT_EQ(withInvalid.size(), 1u);
}

TEST_F(Runtime, ConfirmationForAReplacedIdentityChangesNothing)
{
    live->launch();
    live->identity.setUserId(QStringLiteral("user-1"));
    // The generation that belongs to the first user. Changing the user replaces it, so the
    // confirmation sent below arrives for an identity that is gone.
    const qint64 signedIn = live->identity.identityGeneration();
    live->identity.setUserId(QStringLiteral("user-2"));
    EXPECT_FALSE(test::runTask(TechnicalDiagnosticsService::setLegalCoverageConfirmed(signedIn)));
    EXPECT_FALSE(TechnicalDiagnosticsService::reportingAllowed());
    // Reporting was not opened for the second user either, so that user's failure is refused.
    EXPECT_FALSE(live->recordFailure().has_value());
}

TEST_F(Runtime, SignOutEmptiesTheQueueAndThePendingNativeFailure)
{
    reportOneFailure();
    // A native failure written durably leaves a pending file besides its place in the queue, and
    // signing out has to remove both.
    ASSERT_TRUE(live->record(QStringLiteral("app"), QStringLiteral("failed"), QStringLiteral("unknown"),
                             {.cause = QStringLiteral("native_access_violation"),
                              .failure = QStringLiteral("unexpected"),
                              .nativeFingerprint = QStringLiteral("0123456789abcdef"),
                              .requireDurableWrite = true})
                    .has_value());
    ASSERT_TRUE(QFileInfo::exists(live->store().nativePendingPath()));
    live->identity.clearAuth();
    // The clean-up runs on through the event loop after the call has returned, so both files are
    // awaited before the checks.
    spinUntil([&] {
        return !live->queueFile().has_value() && !QFileInfo::exists(live->store().nativePendingPath());
    });
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    EXPECT_FALSE(live->queueFile().has_value());
    EXPECT_FALSE(QFileInfo::exists(live->store().nativePendingPath()));
    EXPECT_FALSE(live->runtime().reportingActive());
    EXPECT_FALSE(live->recordFailure().has_value());
}

TEST_F(Runtime, WithoutTheHostNothingIsEverAllowed)
{
    // Launches without the host, so there is no store to keep a choice in.
    live->launch(false);
    // Ready means that the start has been settled, not that reporting is allowed.
    EXPECT_TRUE(live->runtime().reportingReady());
    EXPECT_EQ(live->runtime().store(), nullptr);
    live->identity.setUserId(QStringLiteral("user-1"));
    EXPECT_FALSE(test::runTask(
        TechnicalDiagnosticsService::setLegalCoverageConfirmed(live->identity.identityGeneration())));
    EXPECT_FALSE(TechnicalDiagnosticsService::reportingAllowed());
    EXPECT_FALSE(TechnicalDiagnosticsService::preAuthSignInChoiceAvailable());
    EXPECT_FALSE(TechnicalDiagnosticsService::preAuthSignInChoiceActive());
    // Switching on fails because the choice cannot be kept, and the runtime then reports it as not
    // saved.
    EXPECT_FALSE(test::runTask(TechnicalDiagnosticsService::setReportingAllowed(true)));
    EXPECT_FALSE(live->runtime().reportingChoiceSaved());
}

TEST_F(Runtime, ASavedRefusalSeedsADeniedLine)
{
    // Set before the launch, which writes the first consent line from it.
    live->savedConsent = false;
    live->launch();
    const auto line = live->store().readConsent();
    ASSERT_TRUE(line.has_value());
    EXPECT_FALSE(line->allowed);
    EXPECT_FALSE(live->signIn());
    EXPECT_FALSE(live->recordFailure().has_value());
}

TEST_F(Runtime, SwitchingOffAndOnAgainMakesNewGenerations)
{
    reportOneFailure();
    // Kept so that the generation made by switching on again can be compared with this one.
    const auto firstEpoch = live->runtime().consentEpoch();
    EXPECT_TRUE(test::runTask(TechnicalDiagnosticsService::setReportingAllowed(false)));
    EXPECT_FALSE(TechnicalDiagnosticsService::reportingAllowed());
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    // Switching off leaves two traces, a marker file and a denying line. Switching on has to
    // remove the first and replace the second.
    EXPECT_TRUE(QFileInfo::exists(live->store().markerPath()));
    EXPECT_FALSE(live->store().readConsent()->allowed);
    EXPECT_TRUE(live->runtime().reportingChoiceSaved());

    EXPECT_TRUE(test::runTask(TechnicalDiagnosticsService::setReportingAllowed(true)));
    EXPECT_TRUE(TechnicalDiagnosticsService::reportingAllowed());
    EXPECT_FALSE(QFileInfo::exists(live->store().markerPath()));
    const auto line = live->store().readConsent();
    EXPECT_TRUE(line->allowed);
    EXPECT_NE(live->runtime().consentEpoch(), firstEpoch);
    // The line on disk and the running instance have to name the same generation.
    EXPECT_EQ(line->consentEpoch, live->runtime().consentEpoch());
    EXPECT_TRUE(live->recordFailure().has_value());
}

TEST_F(Runtime, TheMarkerVetoesAnAllowingLine)
{
    live->launch();
    // The first run has to end before the marker is placed, so that it is the next launch that
    // finds it.
    live->shutDown();
    ASSERT_TRUE(WindowsDiagnosticsStore(live->directory, 0).createMarker());
    live->launch();
    EXPECT_FALSE(live->signIn());
    // The denial has also been written into the line itself, so it no longer rests on the marker
    // alone.
    EXPECT_FALSE(live->store().readConsent()->allowed);
}

TEST_F(Runtime, ThePreSignInChoiceAdmitsOnlySignInFailures)
{
    live->launch();
    EXPECT_TRUE(TechnicalDiagnosticsService::preAuthSignInChoiceAvailable());
    EXPECT_TRUE(test::runTask(TechnicalDiagnosticsService::setPreAuthSignInChoice(true)));
    EXPECT_TRUE(TechnicalDiagnosticsService::preAuthSignInChoiceActive());
    // An autosave failure is not admitted by this choice, whereas the sign-in timeout below is.
    EXPECT_FALSE(live->recordFailure().has_value());
    EXPECT_TRUE(
        live->record(QStringLiteral("sign_in"), QStringLiteral("failed"), QStringLiteral("polling"),
                     {.cause = QStringLiteral("transport_unavailable"), .failure = QStringLiteral("timeout")})
            .has_value());
    EXPECT_EQ(live->queueFile()->size(), 1u);
    flush();
    // The document is delivered although nobody has signed in.
    EXPECT_EQ(backend.requests().size(), 1);
    EXPECT_TRUE(test::runTask(TechnicalDiagnosticsService::setPreAuthSignInChoice(false)));
    EXPECT_FALSE(TechnicalDiagnosticsService::preAuthSignInChoiceActive());
    EXPECT_FALSE(live->queueFile().has_value());
}

TEST_F(Runtime, OfTwoQuickChoicesOnlyTheLaterCounts)
{
    live->launch();
    // Another copy holds the store, so both calls wait for it.
    auto held = HeldFileLock::tryTake(live->store().lockPath());
    ASSERT_TRUE(held.has_value());
    // Empty means that the call is still waiting, which a plain bool could not tell from an answer
    // of false.
    std::optional<bool> first;
    std::optional<bool> second;
    auto choose = [](std::optional<bool> &into) -> QCoro::Task<void> {
        into = co_await TechnicalDiagnosticsService::setPreAuthSignInChoice(true);
    };
    // These tasks start at once and run to their first wait, so the calls begin in the order
    // written here.
    auto firstCall = choose(first);
    auto secondCall = choose(second);
    ASSERT_FALSE(first.has_value());
    // Letting go of the lock is not enough: the waiting calls try again when the clock moves,
    // which the next line sees to.
    held.reset();
    live->clock.advance(25ms);
    spinUntil([&] { return first.has_value() && second.has_value(); });
    // The overtaken call answers false although both asked for the same value, so its caller
    // learns that it was not the one that took effect.
    EXPECT_EQ(first, false);
    EXPECT_EQ(second, true);
    EXPECT_TRUE(TechnicalDiagnosticsService::preAuthSignInChoiceActive());
}

// Two copies of the application of one user, in two login sessions, on one
// folder: this process and a peer process.
class TwoCopies : public Runtime {
protected:
    void SetUp() override
    {
        Runtime::SetUp();
        // This copy launches here, while the peer process launches when a test tells it to, so a
        // test controls which of them comes second.
        live->launch();
        peer.emplace(
            QStringLiteral(NP_DIAGNOSTICS_PEER), QStringList{live->directory},
            QList<std::pair<QString, QString>>{{QStringLiteral("XDG_SESSION_ID"), QStringLiteral("7")}});
    }
    void TearDown() override
    {
        // The peer works in the instance's folder, so it ends before the base class drops the
        // instance.
        peer.reset();
        Runtime::TearDown();
    }

    // The peer's "state" answer, split: allowed, pending, queue file, consent epoch, queue epoch.
    QStringList peerState() { return peer->ask(QStringLiteral("state")).split(QLatin1Char(' ')); }
    // Reads the shared consent again on demand, which is how this copy catches up with what the
    // peer has written.
    void refreshHere() { test::runTask(live->runtime().refreshConsent()); }

    std::optional<test::SharingHelperProcess> peer;
};

TEST_F(TwoCopies, ALaunchPurgesTheOthersQueueWhichGoesOnWithTheNewQueueEpoch)
{
    ASSERT_TRUE(live->signIn());
    ASSERT_TRUE(live->recordFailure().has_value());
    ASSERT_TRUE(live->queueFile().has_value());

    ASSERT_EQ(peer->ask(QStringLiteral("launch")), QStringLiteral("ok"));
    // The peer's launch has removed this copy's queue file, although this copy did nothing.
    EXPECT_FALSE(live->queueFile().has_value());
    const QStringList other = peerState();
    ASSERT_EQ(other.size(), 5);
    // Until it refreshes, this copy still holds the queue epoch from before the peer's launch.
    EXPECT_NE(live->runtime().queueEpoch(), other[4]);

    refreshHere();
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    EXPECT_EQ(live->runtime().queueEpoch(), other[4]);
    EXPECT_EQ(live->runtime().consentEpoch(), other[3]);
    // The purge concerns the queued documents; consent stays, so recording goes on under the new
    // epoch.
    EXPECT_TRUE(TechnicalDiagnosticsService::reportingAllowed());
    ASSERT_TRUE(live->recordFailure().has_value());
    EXPECT_EQ(live->queueFile()->size(), 1u);
}

TEST_F(TwoCopies, ADenialReachesTheOtherAtOnceThroughTheFlagAndByItsLineAtTheNextRefresh)
{
    ASSERT_TRUE(live->signIn());
    ASSERT_EQ(peer->ask(QStringLiteral("launch")), QStringLiteral("ok"));
    // Takes over the generation that followed the peer's launch, so both copies share the one
    // about to be denied.
    refreshHere();
    ASSERT_TRUE(live->recordFailure().has_value());
    ASSERT_EQ(peer->ask(QStringLiteral("signin")), QStringLiteral("ok"));

    ASSERT_EQ(peer->ask(QStringLiteral("deny")), QStringLiteral("ok"));
    // Before any refresh here: the flag of this generation is set.
    EXPECT_FALSE(TechnicalDiagnosticsService::reportingAllowed());
    EXPECT_FALSE(live->recordFailure().has_value());

    refreshHere();
    EXPECT_FALSE(TechnicalDiagnosticsService::reportingAllowed());
    EXPECT_FALSE(live->runtime().reportingActive());
    // The flag had stopped new events before; the refresh also empties what was already queued
    // here.
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    EXPECT_FALSE(live->queueFile().has_value());
    EXPECT_EQ(live->runtime().consentEpoch(), peerState()[3]);

    // Switching on here while the other copy already switched off again
    // (another generation than the one noted) fails and says so.
    ASSERT_EQ(peer->ask(QStringLiteral("allow")), QStringLiteral("ok"));
    ASSERT_EQ(peer->ask(QStringLiteral("deny")), QStringLiteral("ok"));
    EXPECT_FALSE(test::runTask(TechnicalDiagnosticsService::setReportingAllowed(true)));
    // The refused switch is reported as not saved, so the failure shows in the state as well as in
    // the result.
    EXPECT_FALSE(live->runtime().reportingChoiceSaved());
}

// A stand-in for the host's search: it leaves evidence of a crashed run and
// reports it, as the real worker will.
class NativeIntake : public Runtime {
protected:
    void SetUp() override
    {
        // The base has to run first, since the folder used below belongs to the instance it
        // creates.
        Runtime::SetUp();
        evidence = QDir(live->directory).filePath(QStringLiteral("diagnostics-native-v1.evidence"));
        SetNativeFailureWorkerForTesting([this](const NativeFailureTask &task) {
            // Tasks other than the two kinds of search are answered at once with no finding.
            if (task.method != QLatin1String("reconcile") && task.method != QLatin1String("retry")) {
                PostNativeFailureResult(task);
                return;
            }
            ++searches;
            QFile file(task.path + QStringLiteral(".123.evidence"));
            file.open(QIODevice::WriteOnly);
            // The token is tied to the evidence file before the result is posted, so an
            // acknowledgement can already find the file it is for.
            RegisterPendingAck(task.generation, token, file.fileName());
            PostNativeFailureResult(task, QStringLiteral("native_stack_overflow"), fingerprint, token);
        });
    }

    // An evidence file stays until its failure is acknowledged, so an empty list is how the tests
    // see the acknowledgement.
    QStringList evidenceFiles()
    {
        return QDir(live->directory).entryList({QStringLiteral("*.evidence")}, QDir::Files);
    }
    int nativeEventsQueued()
    {
        int count = 0;
        // A missing queue file is read as an empty array and gives a count of zero.
        for (const auto &document : live->queueFile().value_or(Json::array()))
            count += document.at("cause") == "native_stack_overflow" ? 1 : 0;
        return count;
    }

    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString fingerprint = QStringLiteral("fedcba9876543210");
    QString evidence;
    // Atomic, so it can be raised on one thread while the test reads it on another.
    std::atomic<int> searches{0};
};

TEST_F(NativeIntake, AFailureIsQueuedOnceAndAcknowledgedAfterTheDurableWrite)
{
    live->launch();
    // The queue cannot be written: nothing is acknowledged, the search is retried.
    const QString queues = QDir(live->directory).filePath(QStringLiteral("diagnostics-v2-queues"));
    // An ordinary file takes the path where the queue folder belongs, which makes writing a queue
    // fail.
    QFile blocker(queues);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(live->signIn());
    spinUntil([&] { return live->runtime().nativeRetryPending(); });
    ASSERT_TRUE(live->runtime().nativeRetryPending());
    // The evidence is still there because the failure has not been stored; giving it up now could
    // lose the crash report.
    EXPECT_EQ(evidenceFiles().size(), 1);
    EXPECT_FALSE(live->queueFile().has_value());

    QFile::remove(queues);
    // The retry waits on the clock, and these five seconds bring it due now that the path is free.
    live->clock.advance(5s);
    spinUntil([&] { return evidenceFiles().isEmpty(); });
    EXPECT_TRUE(evidenceFiles().isEmpty());
    EXPECT_EQ(nativeEventsQueued(), 1);
    // The event is also kept in a file of its own, apart from the queue.
    const Json pending = Json::parse([&] {
        QFile file(live->store().nativePendingPath());
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }());
    EXPECT_EQ(pending.at("event").at("fingerprint"), fingerprint.toStdString());

    // Offered again while still pending: acknowledged, no second event.
    live->clock.advance(30s);
    // The third search writes new evidence, so both conditions are needed: the count shows that it
    // has run, the empty list that its evidence was acknowledged too.
    spinUntil([&] { return searches >= 3 && evidenceFiles().isEmpty(); });
    EXPECT_EQ(nativeEventsQueued(), 1);
}

TEST_F(NativeIntake, ThePendingFailureOutlivesTheLaunchPurgeAndGoesOnceDelivered)
{
    live->launch();
    ASSERT_TRUE(live->signIn());
    spinUntil([&] { return nativeEventsQueued() == 1 && evidenceFiles().isEmpty(); });
    ASSERT_EQ(nativeEventsQueued(), 1);
    // An ordinary failure beside the native one, so that the next launch has something to purge
    // for good.
    ASSERT_TRUE(live->recordFailure().has_value());

    // The next run: every queue is purged but the native failure comes back.
    SetNativeFailureWorkerForTesting([](const NativeFailureTask &task) { PostNativeFailureResult(task); });
    live->shutDown();
    live->launch();
    EXPECT_FALSE(live->queueFile().has_value());
    ASSERT_TRUE(live->signIn());
    // Exactly one: the native failure has returned with the sign-in, and the ordinary one has not.
    ASSERT_EQ(live->runtime().pendingCount(), 1);
    EXPECT_EQ(nativeEventsQueued(), 1);
    // Confirming the coverage started a delivery run already.
    spinUntil([&] { return live->runtime().pendingCount() == 0; });
    EXPECT_EQ(live->runtime().pendingCount(), 0);
    // The pending file is gone once the delivery is through, so another launch has nothing left to
    // bring back.
    EXPECT_FALSE(QFileInfo::exists(live->store().nativePendingPath()));
}

} // namespace
} // namespace np
