/*
 * Checks which workspace calls carry an x-diagnostic-ref header and which diagnostic event each
 * one leaves behind. The fixture answers four endpoints with valid documents, and tests replace
 * single answers with faults. Recording runs detached from the call, so events() waits for a given
 * count before the documents are read. The counts build up within a test: a call added in the
 * middle shifts every later one.
 */
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "tests/support/coding_documents.h"
#include "tests/support/draft_documents.h"
#include "tests/support/export_documents.h"
#include "tests/support/export_snapshot.h"
#include "tests/workspace/workspace_api_fixture.h"

#include <QRegularExpression>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kWorkspace = QStringLiteral("/api/v2/notes/note-1/workspace");
const QString kTargets = QStringLiteral("/api/v2/notes/note-9/workspace/addendum-targets");
const QString kCoding = QStringLiteral("/api/v2/notes/note-1/workspace/coding");
// The note id has to match the one in the export document, because readExchange gets its note from
// the snapshot and not as an argument.
const QString kExchange = QStringLiteral("/api/v2/notes/note_2b9c/workspace/exchange");

class WorkspaceDiagnostics : public WorkspaceApiFixture {
protected:
    void SetUp() override
    {
        WorkspaceApiFixture::SetUp();
        backend.route("GET", kWorkspace, [](const ContractRequest &) {
            return ContractReply::json(200, draftWorkspaceDocument());
        });
        backend.route("GET", kTargets, [](const ContractRequest &) {
            return ContractReply::json(200, addendumTargetsDocument(1));
        });
        backend.route("GET", kCoding, [](const ContractRequest &) {
            return ContractReply::json(200, np::testing::codingWorkspaceJson());
        });
        backend.route("POST", kExchange,
                      [](const ContractRequest &) { return ContractReply::json(200, exchangeStatusJson()); });
    }

    void launch(bool allowed)
    {
        // Consent is stored before the launch so that the starting app finds it; signIn() is then
        // expected to return the same value.
        live->savedConsent = allowed;
        live->launch();
        ASSERT_EQ(live->signIn(), allowed);
    }

    qint64 recorded() { return live->runtime().pendingCount(); }

    // The events recorded so far, once the detached recordings have run.
    const std::vector<Json> &events(qint64 count)
    {
        EXPECT_TRUE(spinUntil([this, count] { return recorded() >= count; }));
        // Gives a surplus event time to arrive, so that an exact count checked afterwards means
        // something. The returned reference points into the runtime's own list, so callers finish
        // with one event before they cause the next.
        settle();
        return live->runtime().documents();
    }

    static bool isReference(const std::optional<QByteArray> &value)
    {
        // \A and \z tie the pattern to the whole value; a plain $ would also accept a trailing
        // line break.
        static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{32}\\z"));
        return value && pattern.match(QString::fromLatin1(*value)).hasMatch();
    }
};

TEST_F(WorkspaceDiagnostics, ObservedCallsCarryTheReferenceTheirEventRecords)
{
    launch(true);
    const auto api = makeApi();

    runTask(api->load(QStringLiteral("note-1"), binding()));
    const std::optional<QByteArray> reference = backend.requests().back().header("x-diagnostic-ref");
    ASSERT_TRUE(isReference(reference));
    // The reference is added after all other headers, so it must be the last name in the list.
    EXPECT_EQ(headerNames(backend.requests().back()).back(), "x-diagnostic-ref");
    const Json &succeeded = events(1).back();
    EXPECT_EQ(succeeded.at("operation"), "reopen");
    EXPECT_EQ(succeeded.at("outcome"), "succeeded");
    EXPECT_EQ(succeeded.at("stage"), "complete");
    EXPECT_EQ(succeeded.at("reference"), reference->toStdString());

    backend.injectFault("GET", kWorkspace, ContractFault::status(404).once());
    EXPECT_EQ(outcomeOf(api->load(QStringLiteral("note-1"), binding())), "404");
    backend.injectFault("GET", kWorkspace, ContractFault::status(500).once());
    EXPECT_EQ(outcomeOf(api->load(QStringLiteral("note-1"), binding())), "500");
    // Two calls failed since the first event, but only the 500 was recorded, so the wait is for 2
    // and not 3.
    const Json &server = events(2).back();
    EXPECT_EQ(recorded(), 2) << "a 404 is no trouble to shoot";
    EXPECT_EQ(server.at("outcome"), "failed");
    EXPECT_EQ(server.at("stage"), "request");
    EXPECT_EQ(server.at("failure"), "server");
    EXPECT_EQ(server.at("cause"), "server_rejected");

    backend.injectFault("GET", kWorkspace, ContractFault::hold().once());
    auto held = api->load(QStringLiteral("note-1"), binding());
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(20s);
    // "0" stands for a call that ended without any HTTP status.
    EXPECT_EQ(outcomeOf(std::move(held)), "0");
    backend.releaseHeld();
    const Json &timedOut = events(3).back();
    EXPECT_EQ(timedOut.at("failure"), "transport");
    EXPECT_EQ(timedOut.at("cause"), "transport_unavailable");
    // The clock moves only by advance(), so the 20 seconds show up as exactly 20000 milliseconds.
    EXPECT_EQ(timedOut.at("elapsedMs"), 20000);

    const CanonicalExportCancellation cancellation;
    runTask(api->readExchange(snapshotOf(exportWorkspaceJson()), binding(), cancellation));
    EXPECT_TRUE(isReference(backend.requests().back().header("x-diagnostic-ref")));
    EXPECT_EQ(events(4).back().at("operation"), "export");

    // Addendum targets and coding are not observed.
    runTask(api->loadAddendumTargets(QStringLiteral("note-9"), binding(), std::nullopt));
    EXPECT_FALSE(backend.requests().back().header("x-diagnostic-ref").has_value());
    runTask(api->loadCoding(QStringLiteral("note-1"), binding()));
    EXPECT_FALSE(backend.requests().back().header("x-diagnostic-ref").has_value());
    // Lets a late recording arrive first; otherwise the unchanged count of 4 would prove nothing.
    settle();
    EXPECT_EQ(recorded(), 4);
}

TEST_F(WorkspaceDiagnostics, NothingIsSentOrRecordedWithoutReportingOrAfterItsEpochMoved)
{
    launch(false);
    const auto api = makeApi();
    // A 500 is recorded when reporting is on, as the test above shows, so its absence here is due
    // to reporting being off.
    backend.injectFault("GET", kWorkspace, ContractFault::status(500).once());
    EXPECT_EQ(outcomeOf(api->load(QStringLiteral("note-1"), binding())), "500");
    EXPECT_FALSE(backend.requests().back().header("x-diagnostic-ref").has_value());
    settle();
    EXPECT_EQ(recorded(), 0);

    // The api object made while reporting was off is used again, so the permission has to be
    // looked up for each call.
    ASSERT_TRUE(runTask(TechnicalDiagnosticsService::setReportingAllowed(true)));
    // Held so that the epoch can move between sending the reference and recording the event.
    backend.injectFault("GET", kWorkspace, ContractFault::hold().once());
    auto held = api->load(QStringLiteral("note-1"), binding());
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(isReference(backend.requests().back().header("x-diagnostic-ref")));
    // Reporting was reset while the call ran: its event belongs to no one now.
    TechnicalDiagnosticsService::advanceReportingEpoch();
    backend.releaseHeld(ContractReply::error(503, "DOWN", "x"));
    // Dropping the event must not change the result the caller gets.
    EXPECT_EQ(outcomeOf(std::move(held)), "503 DOWN");
    settle();
    EXPECT_EQ(recorded(), 0);
}

} // namespace
} // namespace np::test
