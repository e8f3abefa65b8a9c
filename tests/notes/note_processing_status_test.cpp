/*
 * Checks note processing from the reading of one task's JSON up to the requests a service call
 * sends. The first tests need no backend: they parse small documents, combine tasks into one state
 * and compare the look of a card row. The service tests use a signed-in fixture: each puts the
 * backend's contract into a known state, runs a service call to its end, then looks at the
 * returned status or exception and at the recorded requests. Requests are counted from the sign-in
 * on, so a test's setup must be done before it reads those counts.
 */
#include "note_processing_fixture.h"

#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace np::test {
namespace {

// --- Reading one task -----------------------------------------------------------

struct TaskCase {
    // Becomes the last part of the generated test's name, so it must be unique within the table
    // and use only letters, digits and underscores.
    const char *name;
    const char *json;
    const char *status;
    // Empty means the parsed task must have no kind at all; an empty text would not match.
    std::optional<const char *> kind;
    bool retryAvailable;
    // Compared as an optional, so an empty value here demands an absent count and a parsed 0 would
    // fail.
    std::optional<int> attemptCount;
    // Only the presence of the time is compared here; its value and time zone are checked in
    // TaskStatusTimes.
    bool hasNextRetry;
};

class TaskStatusReading : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskStatusReading, IsLenientAndNeverFails)
{
    const TaskCase &c = GetParam();
    // The parser throws on malformed text, so each row must be valid JSON. The leniency being
    // tested is that of fromJson towards documents of the wrong shape.
    const NoteTaskStatus task = NoteTaskStatus::fromJson(Json::parse(c.json));
    EXPECT_EQ(task.status.toStdString(), c.status);
    EXPECT_EQ(task.kind.has_value(), c.kind.has_value());
    // The presence check above does not stop the test when it fails, so both sides are tested
    // again before either is dereferenced.
    if (c.kind && task.kind) {
        EXPECT_EQ(task.kind->toStdString(), *c.kind);
    }
    EXPECT_EQ(task.retryAvailable, c.retryAvailable);
    EXPECT_EQ(task.attemptCount, c.attemptCount);
    EXPECT_EQ(task.nextRetryAt.has_value(), c.hasNextRetry);
}

// The rows fix how each field bends. A missing status, or a document that is no object, reads as
// "not_queued". Numbers are accepted as text, so 5 becomes "5". A retry needs the boolean true,
// and neither "true" nor 1 will do. Counts are truncated (2.9 gives 2) or read from text ("3"
// gives 3), while "three" gives none. An unreadable time such as "soon" is dropped and the status
// beside it kept.
INSTANTIATE_TEST_SUITE_P(
    Documents, TaskStatusReading,
    ::testing::Values(
        TaskCase{"Empty", "{}", "not_queued", std::nullopt, false, std::nullopt, false},
        TaskCase{"NotAnObject", "[1, 2]", "not_queued", std::nullopt, false, std::nullopt, false},
        TaskCase{"NullObject", "null", "not_queued", std::nullopt, false, std::nullopt, false},
        TaskCase{"Completed", R"({"kind": "ccda", "status": "completed"})", "completed", "ccda", false,
                 std::nullopt, false},
        TaskCase{"NumberStatusAsText", R"({"status": 5, "kind": 7})", "5", "7", false, std::nullopt, false},
        TaskCase{"RetryAsBoolean", R"({"status": "completed", "retryAvailable": true})", "completed",
                 std::nullopt, true, std::nullopt, false},
        TaskCase{"RetryAsTextIsNoRetry", R"({"retryAvailable": "true"})", "not_queued", std::nullopt, false,
                 std::nullopt, false},
        TaskCase{"RetryAsOneIsNoRetry", R"({"retryAvailable": 1})", "not_queued", std::nullopt, false,
                 std::nullopt, false},
        TaskCase{"FractionTruncated", R"({"attemptCount": 2.9})", "not_queued", std::nullopt, false, 2,
                 false},
        TaskCase{"CountAsText", R"({"attemptCount": "3"})", "not_queued", std::nullopt, false, 3, false},
        TaskCase{"CountUnreadable", R"({"attemptCount": "three"})", "not_queued", std::nullopt, false,
                 std::nullopt, false},
        TaskCase{"NextRetry", R"({"status": "retry_wait", "nextRetryAt": "2026-01-05T10:15:00Z"})",
                 "retry_wait", std::nullopt, false, std::nullopt, true},
        TaskCase{"NextRetryUnparseable", R"({"status": "retry_wait", "nextRetryAt": "soon"})", "retry_wait",
                 std::nullopt, false, std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TaskStatusTimes, AreLocalAndTheCompletionFallsBackToFinishedAt)
{
    // Only finishedAt is given, with no completedAt, so a completion time can come from nowhere
    // but the fallback.
    const NoteTaskStatus task = NoteTaskStatus::fromJson(
        Json::parse(R"({"nextRetryAt": "2026-01-05T10:15:00Z", "finishedAt": "2026-01-05T09:00:00.000Z"})"));
    // Both times are dereferenced below, so the test has to stop here if either is absent.
    ASSERT_TRUE(task.nextRetryAt && task.completedAt);
    EXPECT_EQ(task.nextRetryAt->timeSpec(), Qt::LocalTime);
    // Converting back to UTC checks that the change to local time kept the instant: 10:15Z stays
    // 10:15Z in whatever zone the test runs.
    EXPECT_EQ(task.nextRetryAt->toUTC(), QDateTime(QDate(2026, 1, 5), QTime(10, 15), Qt::UTC));
    EXPECT_EQ(task.completedAt->toUTC(), QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
}

// --- The overall state ------------------------------------------------------------

struct OverallCase {
    const char *name;
    const char *ccda;
    const char *fhir;
    const char *rag;
    // Empty leaves the status without a coding task, which is different from a coding task that is
    // "not_queued".
    std::optional<const char *> coding;
    // Failure and active work are independent flags, and the FailureAndWork row expects both at
    // once.
    bool failure;
    bool active;
};

// Goes through fromJson instead of setting fields, so these tests see tasks exactly as parsing
// produces them.
NoteTaskStatus taskIn(const char *status, const char *kind)
{
    return NoteTaskStatus::fromJson({{"status", status}, {"kind", kind}});
}

class OverallState : public ::testing::TestWithParam<OverallCase> {};

TEST_P(OverallState, DecidesTheHeader)
{
    const OverallCase &c = GetParam();
    NoteProcessingStatus status;
    status.ccda = taskIn(c.ccda, "ccda");
    status.fhir = taskIn(c.fhir, "fhir");
    status.rag = taskIn(c.rag, "rag");
    if (c.coding)
        status.coding = taskIn(*c.coding, "coding");
    EXPECT_EQ(status.hasFailure(), c.failure);
    EXPECT_EQ(status.hasActiveWork(), c.active);
}

// Among these rows "retry_wait", "pending" and "processing" count as work and "permanently_failed"
// as failure. The coding task alone is enough to raise either flag while the three projections are
// fine. A status nobody knows, such as "exploded", raises neither.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OverallState,
    ::testing::Values(
        OverallCase{"AllComplete", "completed", "succeeded", "coalesced", std::nullopt, false, false},
        OverallCase{"RetryWaitIsActive", "completed", "retry_wait", "completed", std::nullopt, false, true},
        OverallCase{"QueuedCodingIsActive", "completed", "completed", "not_eligible", "pending", false, true},
        OverallCase{"FailedCoding", "completed", "completed", "completed", "permanently_failed", true, false},
        OverallCase{"FailureAndWork", "permanently_failed", "processing", "completed", std::nullopt, true,
                    true},
        OverallCase{"UnknownIsNeither", "exploded", "not_queued", "completed", std::nullopt, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FailedProjectionKinds, NameOnlyFailedProjectionsWithAKindInProjectionOrder)
{
    NoteProcessingStatus status;
    // Set before ccda although ccda is expected first: the order of the result is fixed and does
    // not follow the order in which tasks failed or were filled in.
    status.rag = taskIn("permanently_failed", "rag");
    status.ccda = taskIn("permanently_failed", "ccda");
    // This one has failed too but carries no kind, so there is no name to list and it must be left
    // out.
    status.fhir = NoteTaskStatus::fromJson({{"status", "permanently_failed"}});
    // A failed coding is not a projection. It must not appear in the list, and it has its own
    // retry call, retryCoding.
    status.coding = taskIn("permanently_failed", "coding");
    EXPECT_EQ(status.failedProjectionKinds(), (QStringList{QStringLiteral("ccda"), QStringLiteral("rag")}));
}

// --- A task row -----------------------------------------------------------------

struct RowCase {
    const char *json;
    // A QString, unlike its neighbours, because one row's text is built at run time from a
    // formatted time.
    QString text;
    const char *icon;
    const char *colorRole;
};

TEST(TaskRowLook, ReadsEachStatus)
{
    const QDateTime next = QDateTime(QDate(2026, 1, 5), QTime(10, 15), Qt::UTC);
    // The row shows local time in the default locale's short format, so the expected text is made
    // the same way. A fixed "10:15" would only match in some zones and locales.
    const QString nextText = QLocale().toString(next.toLocalTime().time(), QLocale::ShortFormat);
    // Statuses are matched exactly here, so "COMPLETED" falls through to "Not queued", as does a
    // document with only a kind. A retry without a time drops the time from its text, and a
    // failure without a safeErrorCode drops the parentheses.
    const std::vector<RowCase> cases{
        {R"({"status": "pending"})", QStringLiteral("Queued"), "pending", "primary"},
        {R"({"status": "processing"})", QStringLiteral("In progress"), "pending", "primary"},
        {R"({"status": "retry_wait", "nextRetryAt": "2026-01-05T10:15:00Z"})",
         QStringLiteral("Retry scheduled ") + nextText, "pending", "primary"},
        {R"({"status": "retry_wait"})", QStringLiteral("Retry scheduled"), "pending", "primary"},
        {R"({"status": "completed"})", QStringLiteral("Complete"), "check_circle", "muted"},
        {R"({"status": "succeeded"})", QStringLiteral("Complete"), "check_circle", "muted"},
        {R"({"status": "coalesced"})", QStringLiteral("Already current"), "check_circle", "muted"},
        {R"({"status": "not_eligible"})", QStringLiteral("Not eligible"), "check_circle", "muted"},
        {R"({"status": "permanently_failed", "safeErrorCode": "FHIR_REJECTED"})",
         QStringLiteral("Failed (FHIR_REJECTED)"), "error", "error"},
        {R"({"status": "permanently_failed"})", QStringLiteral("Failed"), "error", "error"},
        {R"({"kind": "rag"})", QStringLiteral("Not queued"), "check_circle", "muted"},
        {R"({"status": "COMPLETED"})", QStringLiteral("Not queued"), "check_circle", "muted"},
    };
    // All rows share one test, so every check prints its JSON to show which row failed.
    for (const RowCase &c : cases) {
        const auto look =
            NoteProcessingStatusCardModel::taskRowLook(NoteTaskStatus::fromJson(Json::parse(c.json)));
        EXPECT_EQ(look.text, c.text) << c.json;
        EXPECT_EQ(look.icon.toStdString(), c.icon) << c.json;
        EXPECT_EQ(look.colorRole.toStdString(), c.colorRole) << c.json;
    }
}

// --- The service against the contract ------------------------------------------------

class NoteProcessingServiceTest : public NoteProcessingTest {
protected:
    void SetUp() override
    {
        NoteProcessingTest::SetUp();
        // A skip raised in the base SetUp ends only that function. Without this check the sign-in
        // would run on a fixture that was not set up.
        if (IsSkipped())
            return;
        signIn();
        // Signing in sends requests of its own. Taking the count afterwards makes sent(0) the
        // first request of the test itself.
        signedInAt = backend.requests().size();
    }

    NoteProcessingService service() const
    {
        return NoteProcessingService(AuthorizedClient(*container, backend.origin().toString()));
    }
    // What the backend saw since the sign-in.
    qsizetype sentCount() const { return backend.requests().size() - signedInAt; }
    // The index counts from the sign-in and is not checked against the list, so assert sentCount()
    // before using it.
    const ContractRequest &sent(qsizetype index) const { return backend.requests()[signedInAt + index]; }

    qsizetype signedInAt = 0;
};

TEST_F(NoteProcessingServiceTest, ADictatedNoteReadsItsCodingAfterTheProjections)
{
    processing->addNote(QStringLiteral("note-7"), QStringLiteral("enc-7"), true);
    processing->setProjection(
        QStringLiteral("note-7"), QStringLiteral("fhir"),
        NoteProcessingContract::retryWait(QStringLiteral("fhir"), QDateTime::currentDateTimeUtc()));
    processing->setCoding(QStringLiteral("note-7"),
                          NoteProcessingContract::codingStatus(QStringLiteral("completed"), true));
    auto svc = service();
    const NoteProcessingStatus status =
        runTask(svc.fetchStatus(QStringLiteral("enc-7"), true, QStringLiteral("note-7")));
    EXPECT_EQ(status.fhir.status, QStringLiteral("retry_wait"));
    EXPECT_EQ(status.ccda.kind, QStringLiteral("ccda"));
    // The coding is optional and dereferenced on the next line, so its absence must end the test.
    ASSERT_TRUE(status.coding);
    EXPECT_TRUE(status.coding->retryAvailable);
    // One request for the projections and one for the coding, in that order. The coding path names
    // both encounter and note, while the projections path needs only the note.
    ASSERT_EQ(sentCount(), 2);
    EXPECT_EQ(sent(0).path, QStringLiteral("/api/v2/notes/note-7/projections/status"));
    EXPECT_EQ(sent(1).path, QStringLiteral("/api/v2/encounters/enc-7/dictation/notes/note-7/coding-status"));

    // Not dictated: the coding is neither asked for nor shown.
    const NoteProcessingStatus plain =
        runTask(svc.fetchStatus(QStringLiteral("enc-7"), false, QStringLiteral("note-7")));
    EXPECT_FALSE(plain.coding);
    // Two requests from the first call plus one from this one: without the dictated flag no coding
    // request goes out, even though the backend holds a coding for this note.
    EXPECT_EQ(sentCount(), 3);
}

TEST_F(NoteProcessingServiceTest, RequestBodiesAreThoseTheServerExpects)
{
    processing->addNote(QStringLiteral("note-7"), QStringLiteral("enc-7"), true);
    // Starting from a permanent failure makes the "pending" checked at the end proof that the
    // rerun reached the stored projection.
    processing->setProjection(QStringLiteral("note-7"), QStringLiteral("rag"),
                              NoteProcessingContract::permanentlyFailed(QStringLiteral("rag"), {}));
    processing->setCoding(QStringLiteral("note-7"),
                          NoteProcessingContract::codingStatus(QStringLiteral("permanently_failed"), true));
    auto svc = service();
    runTask(svc.rerunProjections(QStringLiteral("note-7"), {QStringLiteral("rag")}));
    runTask(svc.retryCoding(QStringLiteral("enc-7"), QStringLiteral("note-7")));
    // The whole body is compared, so a changed reason text or an extra member fails here.
    EXPECT_EQ(
        bodiesTo(QStringLiteral("/api/v2/notes/note-7/projections/rerun")),
        QList<Json>{Json::parse(
            R"({"projectionKinds": ["rag"], "reason": "Author requested retry after visible projection failure"})")});
    // The coding retry has nothing to say but still sends an empty JSON object as its body.
    EXPECT_EQ(bodiesTo(QStringLiteral("/api/v2/encounters/enc-7/dictation/notes/note-7/coding-retry")),
              QList<Json>{Json::object()});
    EXPECT_EQ(processing->projection(QStringLiteral("note-7"), QStringLiteral("rag"))->value("status", ""),
              "pending");
}

TEST_F(NoteProcessingServiceTest, RefusalsAreApiExceptionsAndIdsAreCheckedBeforeSending)
{
    auto svc = service();
    // Unknown note: the server's 404.
    try {
        // runTask passes the task's exception on to its caller, so the line after it is reached
        // only if the call wrongly succeeds.
        runTask(svc.fetchStatus(QStringLiteral("enc-1"), false, QStringLiteral("note-unknown")));
        ADD_FAILURE() << "a missing note must fail";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    // Taken after the 404 case, whose request did go out, so that the comparison at the end covers
    // only the three refused calls.
    const auto sent = backend.requests().size();
    // Ids become path segments. "../admin", a space or a slash would change or break the path, so
    // each is refused with a FormatException.
    EXPECT_THROW(runTask(svc.fetchStatus(QStringLiteral("enc-1"), false, QStringLiteral("../admin"))),
                 FormatException);
    EXPECT_THROW(runTask(svc.retryCoding(QStringLiteral("enc 1"), QStringLiteral("note-1"))),
                 FormatException);
    // The first request of a dictated fetch uses only the note id, which is valid here. The
    // encounter id must still be refused before that request is sent.
    EXPECT_THROW(runTask(svc.fetchStatus(QStringLiteral("enc/1"), true, QStringLiteral("note-1"))),
                 FormatException);
    EXPECT_EQ(backend.requests().size(), sent);
}

TEST_F(NoteProcessingServiceTest, TheSharedBackendGivesEverySignedNoteItsProcessing)
{
    // As the shared backend composes it: the processing of the demo notes.
    const auto encounters = installEncountersContract(backend);
    // The callback holds the encounters weakly, so it does not keep them alive. Once they are gone
    // it answers that there is no such note.
    const std::weak_ptr<EncountersContract> notes = encounters;
    installNoteProcessingContract(backend, [notes](const QString &noteId) {
        const auto contract = notes.lock();
        return contract ? contract->note(noteId) : std::nullopt;
    });
    // This is a copy of the stored note, so the backend sees none of the changes until putNote
    // stores it again.
    Json dictated = *encounters->note(QStringLiteral("note-5"));
    dictated["capture_mode"] = "dictation";
    // Odd case and surrounding spaces are deliberate: the note must still count as finalized and
    // come with a completed coding.
    dictated["status"] = " Finalized ";
    encounters->putNote(dictated);
    auto svc = service();

    const NoteProcessingStatus signed_ =
        runTask(svc.fetchStatus(QStringLiteral("enc-old-3"), false, QStringLiteral("note-4")));
    EXPECT_EQ(signed_.rag.status, QStringLiteral("completed"));
    const NoteProcessingStatus finalized =
        runTask(svc.fetchStatus(QStringLiteral("enc-4"), true, QStringLiteral("note-5")));
    ASSERT_TRUE(finalized.coding);
    EXPECT_EQ(finalized.coding->status, QStringLiteral("completed"));
    EXPECT_THROW(runTask(svc.fetchStatus(QStringLiteral("enc-1"), false, QStringLiteral("note-1"))),
                 ApiException)
        << "a draft has no processing";
}

} // namespace
} // namespace np::test
