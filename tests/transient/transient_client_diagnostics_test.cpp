// The troubleshooting events of draft generation on the real diagnostics:
// one reference per generating note, sent with its requests and carried by
// its events in the queue, polling failures and their recovery reported
// once, a prolonged generation reported as stalled once, and the references
// forgotten when reporting stops.

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/net/http_transport_exception.h"
#include "app/transient/transient_api_service.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/live_diagnostics.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"
#include "tests/support/transient_contract.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Each test reads the client's behaviour at two ends: the x-diagnostic-ref header in the backend's
// request log, and the event documents queued in live->runtime(). SetUp ties the service to the
// identity held by LiveDiagnostics, so the two ends can be compared. A test usually captures or
// lists notes, generates or polls, and lets backend faults and the manual clock decide the
// outcome. Waiting for the expected number of events comes first and settling second, so that an
// event too many still has time to show up before the count is checked.
const QString kNotes = QStringLiteral("/api/v2/transient-notes");
const QString kNote = kNotes + QStringLiteral("/{sessionId}");
const QString kGenerate = kNote + QStringLiteral("/generate");

class TransientGenerationDiagnostics : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip raised in the base SetUp leaves only that function, so it has to be asked for
        // here before the backend is used.
        if (IsSkipped())
            return;
        transient = installTransientContract(backend);
        transient->setSessions(Json::array());
        // The diagnostics keep their own clock; the session's stays the
        // process's.
        live.emplace(backend);
        live->clock.setNow(m_clock.now());
        // Comes after LiveDiagnostics is built, so that m_clock is the process's clock again
        // whatever that set up. The time-outs and the stall below are run down by advancing
        // m_clock.
        m_clock.makeCurrent();
        live->savedConsent = true;
        live->launch();
        ASSERT_TRUE(live->signIn());
        // This signs in the session, whereas live->signIn() signed in on the diagnostics' side.
        // Both are needed: without a session token the service refuses its calls.
        signIn();
        // On the diagnostics' identity, whose epoch their events carry.
        service = std::make_shared<TransientApiService>(
            *container->read(authorizedClientProvider), [] { return true; },
            TransientApiService::applicationDiagnostics(
                std::shared_ptr<IdentityRegistry>(&live->identity, [](IdentityRegistry *) {})));
    }

    void TearDown() override
    {
        // The service goes first, because the pointer to live->identity it was built with has an
        // empty deleter and keeps nothing alive. live is therefore destroyed last, after the base
        // fixture.
        service.reset();
        SessionManagerTest::TearDown();
        live.reset();
    }

    // A note whose conversation was captured, ready to generate.
    QString capturedNote()
    {
        // The three requests build on each other: the note's id names the window, and the window's
        // id and snapshot are what the append presents.
        const TransientNoteSession note = runTask(service->createSession({}, {}, {}));
        const TransientStreamWindow window =
            runTask(service->issueStreamWindow(note.id, QStringLiteral("transient-turns-v1")));
        TransientSegmentCandidate segment;
        segment.awsResultId = QStringLiteral("r-0");
        segment.activeEndMs = 800;
        segment.turns = {TransientSanitizedTurn{0, QStringLiteral("0"), QStringLiteral("Sore throat."), {}}};
        runTask(service->appendFinalSegments(note.id, window.streamSessionId, {segment},
                                             window.captureSnapshot, std::nullopt));
        return note.id;
    }

    // The events queued so far, once at least `count` are.
    std::vector<Json> events(std::size_t count)
    {
        // A wait that runs out does not stop the test here and simply returns a shorter list.
        // Callers therefore assert the size before they index into it.
        EXPECT_TRUE(spinUntil([&] { return live->runtime().documents().size() >= count; }));
        settle();
        return live->runtime().documents();
    }

    // Walks the log backwards and judges the newest matching request only: if that one has no
    // header the result is none, even when an older request had one. The default path end is empty
    // and matches every transient note request, while "/generate" skips the polls sent since.
    std::optional<QString> lastReference(const QString &pathEnd = {}) const
    {
        for (auto it = backend.requests().crbegin(); it != backend.requests().crend(); ++it) {
            if (it->path.startsWith(kNotes) && it->path.endsWith(pathEnd)) {
                const auto header = it->header("x-diagnostic-ref");
                return header ? std::optional<QString>(QString::fromLatin1(*header)) : std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Joins outcome, stage, failure, cause and recovery in that order, so one string compares them
    // all. at() throws on a missing field, so an incomplete event fails the test instead of
    // reading as "none".
    static std::string summaryOf(const Json &event)
    {
        return event.at("outcome").get<std::string>() + "/" + event.at("stage").get<std::string>() + "/"
               + event.at("failure").get<std::string>() + "/" + event.at("cause").get<std::string>() + "/"
               + event.at("recovery").get<std::string>();
    }

    std::shared_ptr<TransientContract> transient;
    // Optional so that SetUp can build it on the installed backend and TearDown can choose when it
    // is destroyed.
    std::optional<LiveDiagnostics> live;
    std::shared_ptr<TransientApiService> service;
};

TEST_F(TransientGenerationDiagnostics, OneReferenceFollowsAGenerationToItsOutcome)
{
    // With 1, the first load after generate still reads in_progress and the second reads usable.
    transient->setGenerationPolls(1);
    const QString id = capturedNote();
    EXPECT_FALSE(lastReference()) << "sent before any generation was watched";

    runTask(service->generate(id, QStringLiteral("k-1"), QStringLiteral("soap"), std::nullopt));
    const std::optional<QString> reference = lastReference(QStringLiteral("/generate"));
    ASSERT_TRUE(reference);
    // The \A and \z anchors admit exactly 32 lowercase hex digits; "$" would also let a trailing
    // line break pass.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(*reference).hasMatch());

    EXPECT_EQ(runTask(service->getSession(id)).generationStatus, QStringLiteral("in_progress"));
    EXPECT_EQ(lastReference(), reference);
    EXPECT_EQ(runTask(service->getSession(id)).generationStatus, QStringLiteral("usable"));
    EXPECT_EQ(lastReference(), reference);
    // Generate and two loads leave two events: the load that read in_progress queued none of its
    // own.
    const std::vector<Json> queued = events(2);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(summaryOf(queued[0]), "started/request/none/none/none");
    EXPECT_EQ(summaryOf(queued[1]), "succeeded/complete/none/none/none");
    for (const Json &event : queued) {
        EXPECT_EQ(event.at("operation"), "transient_generation");
        EXPECT_EQ(event.at("reference"), reference->toStdString());
    }

    // Done: the next load of the note starts over with a new reference, and
    // reports nothing more.
    runTask(service->getSession(id));
    EXPECT_NE(lastReference(), reference);
    settle();
    EXPECT_EQ(live->runtime().documents().size(), 2u);
}

TEST_F(TransientGenerationDiagnostics, PollingFailuresAreReportedOnceAndTheRecoveryOnce)
{
    // At most five loads reach the contract in this test, so the generation is still running at
    // the end and no success event mixes with the recovery.
    transient->setGenerationPolls(5);
    const QString id = capturedNote();
    runTask(service->generate(id, QStringLiteral("k-1"), std::nullopt, std::nullopt));
    // Two time-outs and then a 503 make three failures in a row of two different kinds, yet they
    // share the single failed event checked below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        backend.injectFault("GET", kNote, ContractFault::hold().once());
        QCoro::Task<TransientNoteSession> poll = service->getSession(id);
        // The clock may move only once the backend holds the request; otherwise the time-out would
        // not be that of a request under way.
        ASSERT_TRUE(backend.waitForHeld(1));
        m_clock.advance(TransientApiService::kGetSessionTimeout);
        EXPECT_TRUE(failedWith<HttpTransportException>(failureOf(std::move(poll))));
        backend.releaseHeld();
    }
    backend.injectFault("GET", kNote, ContractFault::status(503).once());
    EXPECT_TRUE(failedWith<TransientApiException>(failureOf(service->getSession(id))));
    runTask(service->getSession(id));
    runTask(service->getSession(id));

    const std::vector<Json> queued = events(3);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(summaryOf(queued[0]), "started/request/none/none/none");
    EXPECT_EQ(summaryOf(queued[1]), "failed/polling/transport/transport_unavailable/pending");
    EXPECT_EQ(summaryOf(queued[2]), "recovered/polling/none/none/automatic");
}

TEST_F(TransientGenerationDiagnostics, AProlongedGenerationIsReportedStalledOnce)
{
    transient->setGenerationPolls(90);
    const QString id = capturedNote();
    runTask(service->generate(id, QStringLiteral("k-1"), std::nullopt, std::nullopt));
    // Polled every 25 seconds: past two minutes it is reported, once.
    for (int poll = 1; poll <= 7; ++poll) {
        m_clock.advance(25s);
        runTask(service->getSession(id));
    }
    const std::vector<Json> queued = events(2);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(summaryOf(queued[1]), "stalled/server_processing/none/server_processing_prolonged/pending");
    // The fourth poll comes at 100 seconds and the fifth at 125, the first one past two minutes,
    // hence 125'000 ms. The polls at 150 and 175 seconds must add nothing.
    EXPECT_EQ(queued[1].at("elapsedMs"), 125'000);
}

struct GenerateFailureCase {
    const char *name;
    ContractFault fault;
    // Zero means that the fault ends the request by itself. Otherwise the request is held and the
    // clock is advanced by this much to end it.
    std::chrono::milliseconds waited;
    const char *event; // empty: none
};

TEST_F(TransientGenerationDiagnostics, AFailedRequestIsClassifiedByWhatFailed)
{
    const QString id = capturedNote();
    const GenerateFailureCase table[] = {
        {"a server error", ContractFault::status(503), 0ms, "failed/request/server/server_rejected/none"},
        {"a proxy's error page", ContractFault::answer(ContractReply::text(502, "<html/>", "text/html")), 0ms,
         "failed/request/server/server_rejected/none"},
        {"a lost connection", ContractFault::dropConnection(), 0ms,
         "failed/request/transport/transport_unavailable/none"},
        {"no answer in time", ContractFault::hold(), PinnedHttpClient::requestTimeout,
         "failed/request/timeout/transport_unavailable/none"},
        {"a refusal", ContractFault::status(409), 0ms, ""},
        {"an unreadable answer", ContractFault::malformedBody(), 0ms, ""},
    };
    // The same event again is counted on the queued one.
    const auto occurrences = [this] {
        qint64 total = 0;
        for (const Json &event : live->runtime().documents())
            total += event.at("occurrences").get<qint64>();
        return total;
    };
    // Only the four rows that name an event raise this, so it ends at 4. A started event for a
    // failed request would push the total above it.
    qint64 expected = 0;
    for (const GenerateFailureCase &row : table) {
        backend.injectFault("POST", kGenerate, row.fault.once());
        QCoro::Task<TransientGenerationResponse> generating =
            service->generate(id, QStringLiteral("k"), std::nullopt, std::nullopt);
        if (row.waited > 0ms) {
            ASSERT_TRUE(backend.waitForHeld(1)) << row.name;
            m_clock.advance(row.waited);
        }
        EXPECT_TRUE(failureOf(std::move(generating))) << row.name;
        backend.releaseHeld();
        if (*row.event != '\0')
            ++expected;
        // For a row without an event this wait is met at once, so settle() is what gives a wrongly
        // reported event time to appear.
        EXPECT_TRUE(spinUntil([&] { return occurrences() >= expected; })) << row.name;
        settle();
        EXPECT_EQ(occurrences(), expected) << row.name;
        if (*row.event == '\0')
            continue;
        const auto last =
            std::find_if(live->runtime().documents().cbegin(), live->runtime().documents().cend(),
                         [&](const Json &event) { return summaryOf(event) == row.event; });
        ASSERT_NE(last, live->runtime().documents().cend()) << row.name;
        EXPECT_EQ(last->at("reference"), lastReference(QStringLiteral("/generate"))->toStdString())
            << row.name;
    }
}

TEST_F(TransientGenerationDiagnostics, ReferencesKeepTheLast32AndStopWithReporting)
{
    Json notes = Json::array();
    for (int index = 1; index <= 33; ++index)
        notes.push_back({{"id", "tn-" + std::to_string(index)}, {"status", "draft"}});
    transient->setSessions(notes);
    // Every note reads as generating, so its reference is kept between polls.
    backend.injectFault("GET", kNote, ContractFault::rewritten([](ContractReply &reply) {
                            Json body = Json::parse(reply.body.toStdString());
                            body["data"]["generationStatus"] = "in_progress";
                            reply.body = QByteArray::fromStdString(body.dump());
                        }));
    const auto poll = [this](int index) {
        runTask(service->getSession(QStringLiteral("tn-%1").arg(index)));
        return lastReference();
    };
    // first.at(n - 1) holds the first reference seen for note tn-n.
    QStringList first;
    for (int index = 1; index <= 33; ++index) {
        const auto reference = poll(index);
        ASSERT_TRUE(reference) << index;
        first << *reference;
    }
    // removeDuplicates() returns how many entries it removed, so 0 proves 33 distinct references
    // and leaves the positions intact.
    EXPECT_EQ(first.removeDuplicates(), 0);
    // The 33rd note pushed out the first. Notes 33 and 2 are polled before note 1, because loading
    // note 1 takes a new reference and would itself push out another one.
    EXPECT_EQ(poll(33), first.at(32));
    EXPECT_EQ(poll(2), first.at(1));
    EXPECT_NE(poll(1), first.at(0)) << "the oldest was kept beyond 32";

    runTask(TechnicalDiagnosticsService::setReportingAllowed(false));
    EXPECT_FALSE(poll(33));
    runTask(TechnicalDiagnosticsService::setReportingAllowed(true));
    const auto again = poll(33);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, first.at(32)) << "a reference outlived reporting";
}

} // namespace
} // namespace np::test
