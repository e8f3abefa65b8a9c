// The transient note client against the contract backend on loopback,
// through the real session guard: the exact requests of every operation,
// the refusals made before anything is sent, how refusals of the server
// read, the acknowledgement of the recording date, and a stalled answer on
// each route running out at the client's time-out on the manual clock.

#include "app/ambient/capture_calendar.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/transient/transient_api_service.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"
#include "tests/support/transient_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// The loopback backend both plays the contract and logs its requests, so a test can check what was
// sent as well as what came back. Many cases are tables whose rows pair a call or a server reply
// with its expected outcome, run by one loop. failureOf captures how a task failed, errorOf reads
// that back as a typed error, and discard gives tasks with different results one type. Appends
// depend on order: each one must present the capture snapshot that the window or the latest
// receipt returned.
const QString kNotes = QStringLiteral("/api/v2/transient-notes");
const QString kNote = kNotes + QStringLiteral("/{sessionId}");
const QString kWindow = kNote + QStringLiteral("/stream-windows/{streamSessionId}");
const QString kContract = QStringLiteral("transient-turns-v1");

// Goes through fromJson rather than setting fields, so the calendars used here are ones the client
// itself can read. The offset is in minutes east of UTC.
CaptureCalendar calendarAt(const char *capturedAt, const char *date, int offset)
{
    return CaptureCalendar::fromJson({{"schemaVersion", "capture-calendar-v1"},
                                      {"capturedAt", capturedAt},
                                      {"calendarDate", date},
                                      {"utcOffsetMinutes", offset}});
}

// Noon UTC with an offset of 120 minutes is 14:00 local time, so the calendar date is the same on
// both sides. It is built during static initialization, where an exception from fromJson would end
// the program before any test runs.
const CaptureCalendar kCalendar = calendarAt("2026-05-01T12:00:00.000Z", "2026-05-01", 120);

// Segment n covers n * 1000 to n * 1000 + 900 ms, for example 3000 to 3900 for n = 3, so
// consecutive segments never overlap. The result depends on the arguments alone, which lets a test
// build the same segment again for the body it expects.
TransientSegmentCandidate candidate(qint64 sequenceNo,
                                    const QString &body = QStringLiteral("Cough for a week."))
{
    TransientSegmentCandidate made;
    made.awsResultId = QStringLiteral("result-%1").arg(sequenceNo);
    made.sequenceNo = sequenceNo;
    made.activeStartMs = sequenceNo * 1000;
    made.activeEndMs = sequenceNo * 1000 + 900;
    made.turns = {TransientSanitizedTurn{0, QStringLiteral("0"), body, {}}};
    return made;
}

// What a failed task failed with, as `E`; none when it did not fail so.
template<typename E>
std::optional<E> errorOf(const std::exception_ptr &failure)
{
    // rethrow_exception must not be given a null pointer, hence the check. An exception of another
    // type is swallowed and also gives none, so a caller has to assert the result before reading
    // it. The error comes back as a copy of type E, even when a derived class was thrown.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const E &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Drops the result of a task so that calls returning different types fit one std::function
// signature. The task is taken by value and so lives in this coroutine's frame until it has
// finished; its exception passes through co_await to whoever awaits the wrapper.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

class TransientClient : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the
        // contract would be installed for a test that is not going to run.
        if (IsSkipped())
            return;
        transient = installTransientContract(backend);
        transient->installControlRoutes(backend);
        transient->setSessions(Json::array());
    }

    std::shared_ptr<TransientApiService> service() { return container->read(transientApiServiceProvider); }

    // The backend logs all its traffic in one list, the control routes included. Filtering by path
    // prefix keeps other requests out of the counts and preserves the order in which the rest were
    // sent.
    QList<ContractRequest> transientRequests() const
    {
        QList<ContractRequest> found;
        for (const ContractRequest &request : backend.requests()) {
            if (request.path.startsWith(kNotes))
                found << request;
        }
        return found;
    }

    // A new note with one window open on it.
    std::pair<TransientNoteSession, TransientStreamWindow> noteWithWindow()
    {
        const auto api = service();
        const TransientNoteSession note =
            runTask(api->createSession(QStringLiteral("outpatient"), QStringLiteral("soap"), QString()));
        // The snapshot in this window is good for the first append only. After that the one in the
        // receipt replaces it, and the old one is refused as stale.
        const TransientStreamWindow window = runTask(api->issueStreamWindow(note.id, kContract));
        return {note, window};
    }

    std::shared_ptr<TransientContract> transient;
};

// --- Exact requests -------------------------------------------------------------

struct SentRequest {
    const char *method;
    QString path;
    // Compared as fully encoded text, so the order of the parameters counts as well as their
    // values.
    const char *query;
    std::string body; // empty: no body at all
};

TEST_F(TransientClient, EveryOperationSendsExactlyItsRequest)
{
    signIn();
    // One load reads in_progress and the next reads usable, which is why two identical GET
    // requests stand in the expected list.
    transient->setGenerationPolls(1);
    const auto api = service();
    // Read once and compared with every request, so a token exchanged halfway through would show
    // up as a mismatch.
    const QString token = AuthService::accessToken().value_or(SecretText()).reveal();

    // The template of blanks is left out of the request body, while the specialty is sent with its
    // spaces. The trimmed "Cardio" in the answer is therefore the server's doing, not the
    // client's.
    const TransientNoteSession note = runTask(
        api->createSession(QStringLiteral("outpatient"), QStringLiteral("  "), QStringLiteral(" Cardio ")));
    EXPECT_EQ(note.status, QStringLiteral("draft"));
    EXPECT_EQ(note.specialty, QStringLiteral("Cardio"));
    const QString id = note.id;
    const TransientSessionListResponse listed = runTask(api->listSessions());
    ASSERT_EQ(listed.sessions.size(), 1);
    EXPECT_EQ(listed.sessions.front().id, id);

    const TransientStreamWindow window = runTask(api->issueStreamWindow(id, kContract));
    EXPECT_EQ(window.windowIndex, 1);
    EXPECT_EQ(window.captureSnapshot.nextSequenceNo, 0);
    const QString sid = window.streamSessionId;
    const TransientAppendReceipt receipt =
        runTask(api->appendFinalSegments(id, sid, {candidate(0)}, window.captureSnapshot, kCalendar));
    EXPECT_EQ(receipt.nextSequenceNo, 1);
    EXPECT_NE(receipt.captureSnapshot.anchorReceipt, window.captureSnapshot.anchorReceipt);
    runTask(api->closeStreamWindow(id, sid, QStringLiteral("stopped"), 1500, kCalendar));

    // Generation names the snapshot of the last receipt, not that of the window: the append has
    // moved the sequence number and the anchor on.
    const TransientGenerationResponse generation = runTask(
        api->generate(id, QStringLiteral("generate-key"), QStringLiteral("soap"), receipt.captureSnapshot));
    EXPECT_EQ(generation.status, QStringLiteral("in_progress"));
    EXPECT_EQ(runTask(api->getSession(id)).generationStatus, QStringLiteral("in_progress"));
    const TransientNoteSession generated = runTask(api->getSession(id));
    ASSERT_TRUE(generated.isUsableDraft());

    // The edit names the version it was made on, and the saved note is one higher. Of the two
    // absent values at the ends, one travels as an explicit null for the specialty and the other
    // leaves no trace in the body.
    const TransientNoteSession saved = runTask(
        api->updateSession(id, generated.version, QStringLiteral("outpatient"), QStringLiteral("progress"),
                           std::nullopt, QStringLiteral("S: edited"), std::nullopt));
    EXPECT_EQ(saved.version, generated.version + 1);
    EXPECT_EQ(saved.rawText, QStringLiteral("S: edited"));
    const TransientShareCreateResponse share = runTask(api->createShare(id));
    EXPECT_FALSE(share.shareUrl.isEmpty());
    EXPECT_EQ(runTask(api->listShares(id)).size(), 1);
    const TransientNoteShare revoked = runTask(api->revokeShare(id, share.share.shareId));
    EXPECT_TRUE(revoked.revokedAt);
    const TransientConversionGrace grace =
        runTask(api->beginConversionGrace(id, QStringLiteral("grace-key")));
    EXPECT_EQ(grace.gracePeriodSeconds, 900);
    EXPECT_TRUE(grace.session.isConversionStaged());
    // The spaces around the patient id are trimmed before sending, as the expected body shows,
    // unlike those of the specialty above.
    const TransientConvertResponse converted = runTask(api->convertToCanonical(
        id, QStringLiteral("convert-key"), QStringLiteral(" patient-1 "), std::nullopt, false));
    EXPECT_EQ(converted.patientId, QStringLiteral("patient-1"));
    EXPECT_TRUE(converted.noteId);
    // A lost answer, recovered under the same key.
    const TransientConvertResponse recovered =
        runTask(api->convertToCanonical(id, QStringLiteral("convert-key"), std::nullopt, std::nullopt, true));
    EXPECT_EQ(recovered.noteId, converted.noteId);
    // Deleting has to come last, since the calls before it need the note to exist.
    runTask(api->deleteSession(id));
    EXPECT_FALSE(transient->hasNote(id));

    // The nested documents are produced by the same toJson the client uses. This test therefore
    // pins their place in the request and not the names of the fields inside them.
    const std::string snapshot = window.captureSnapshot.toJson().dump();
    const std::string calendar = kCalendar.toJson().dump();
    // Generation sends the snapshot in the form toJson(true) gives, whereas the append sends the
    // plain form. Bodies are compared as text, so the two cannot be swapped.
    Json completed = receipt.captureSnapshot.toJson(true);
    // Listed in the order of the calls above; a call added or moved there needs the same change
    // here. The bodies are literal text, so the order of their keys and the absence of optional
    // fields are checked too.
    const SentRequest expected[] = {
        {"POST", kNotes, "", R"({"encounterType":"outpatient","specialty":" Cardio "})"},
        {"GET", kNotes, "includeExpired=0&limit=100&offset=0", ""},
        {"POST", kNotes + "/" + id + "/stream-windows", "",
         R"({"captureContractVersion":"transient-turns-v1"})"},
        {"POST", kNotes + "/" + id + "/stream-windows/" + sid + "/segments", "",
         R"({"segments":[)" + candidate(0).toJson().dump()
             + R"(],"captureContractVersion":"transient-turns-v1",)" + R"("captureSnapshot":)" + snapshot
             + R"(,"captureCalendar":)" + calendar + "}"},
        {"POST", kNotes + "/" + id + "/stream-windows/" + sid + "/close", "",
         R"({"reason":"stopped","revoke":false,"activeCaptureMs":1500,"captureCalendar":)" + calendar + "}"},
        {"POST", kNotes + "/" + id + "/generate", "",
         R"({"idempotencyKey":"generate-key","noteTemplate":"soap","captureSnapshot":)" + completed.dump()
             + "}"},
        {"GET", kNotes + "/" + id, "", ""},
        {"GET", kNotes + "/" + id, "", ""},
        {"PATCH", kNotes + "/" + id, "",
         R"({"version":)" + std::to_string(generated.version)
             + R"(,"rawText":"S: edited","encounterType":"outpatient","noteTemplate":"progress","specialty":null})"},
        {"POST", kNotes + "/" + id + "/share", "", "{}"},
        {"GET", kNotes + "/" + id + "/shares", "includeRevoked=1", ""},
        {"DELETE", kNotes + "/" + id + "/share/" + share.share.shareId, "", ""},
        {"POST", kNotes + "/" + id + "/conversion-grace", "", R"({"idempotencyKey":"grace-key"})"},
        {"POST", kNotes + "/" + id + "/convert", "",
         R"({"idempotencyKey":"convert-key","patientId":"patient-1"})"},
        {"POST", kNotes + "/" + id + "/convert", "", R"({"idempotencyKey":"convert-key"})"},
        {"DELETE", kNotes + "/" + id, "", ""},
    };
    const QList<ContractRequest> sent = transientRequests();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    // It also catches a request that was sent twice.
    ASSERT_EQ(sent.size(), std::size(expected));
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        const SentRequest &want = expected[index];
        const ContractRequest &got = sent.at(qsizetype(index));
        const std::string name = std::string(want.method) + " " + want.path.toStdString();
        EXPECT_EQ(got.method, QByteArray(want.method)) << name;
        EXPECT_EQ(got.path, want.path) << name;
        EXPECT_EQ(got.query.toString(QUrl::FullyEncoded).toStdString(), want.query) << name;
        EXPECT_EQ(got.body.toStdString(), want.body) << name;
        // GET and DELETE included.
        EXPECT_EQ(got.header("content-type"), QByteArray("application/json")) << name;
        EXPECT_EQ(got.header("authorization"), "Bearer " + token.toUtf8()) << name;
        EXPECT_FALSE(got.header("x-diagnostic-ref")) << name << ": reporting is off";
    }
}

TEST_F(TransientClient, IdsTravelAsOneEncodedSegment)
{
    signIn();
    // The id holds a space, a slash and a question mark. Left as they are, the slash would split
    // the path and the question mark would start a query; encoded as %20, %2F and %3F they stay
    // inside one segment. The 404 is the contract's answer to an id it does not know.
    const auto failure = failureOf(service()->getSession(QStringLiteral("a b/c?d")));
    const auto error = errorOf<TransientApiException>(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 404);
    ASSERT_EQ(transientRequests().size(), 1);
    EXPECT_EQ(transientRequests().front().encodedPath, kNotes + QStringLiteral("/a%20b%2Fc%3Fd"));
    // The contract names a trace id with its refusals; it reaches the user.
    EXPECT_TRUE(error->supportReference());
    EXPECT_TRUE(error->safeDisplayMessage().endsWith(QStringLiteral(". Support reference: ")
                                                     + *error->supportReference() + QStringLiteral(".")));
}

// --- Refusals before sending ----------------------------------------------------------

struct ClientRefusalCase {
    const char *name;
    std::function<QCoro::Task<void>(TransientApiService &)> call;
    // A TransientApiException of this status and message, or else a
    // FormatException with the message (status 0).
    int status;
    const char *message;
};

TEST_F(TransientClient, ClientSideRefusalsSendNothing)
{
    // Taken before signIn(), so its calls find no token. The 401 is raised without a server reply
    // behind it, which is why it carries neither a code nor a body.
    const auto signedOut = service();
    const auto refusedWithoutToken = failureOf(discard(signedOut->createSession({}, {}, {})));
    const auto withoutToken = errorOf<TransientApiException>(refusedWithoutToken);
    ASSERT_TRUE(withoutToken);
    EXPECT_EQ(withoutToken->statusCode(), 401);
    EXPECT_EQ(withoutToken->message(),
              QStringLiteral("Authentication required for transient note operations."));
    EXPECT_FALSE(withoutToken->code());
    EXPECT_FALSE(withoutToken->body());
    // The contract is judged before the token.
    const auto unsupported =
        failureOf(discard(signedOut->issueStreamWindow(QStringLiteral("tn-1"), QStringLiteral("v3"))));
    EXPECT_EQ(errorOf<FormatException>(unsupported)->message(),
              QStringLiteral("Transient capture version is unsupported"));
    for (const auto &call : std::initializer_list<std::function<QCoro::Task<void>()>>{
             [&] { return discard(signedOut->listSessions()); },
             [&] { return discard(signedOut->getSession(QStringLiteral("tn-1"))); },
             [&] { return signedOut->deleteSession(QStringLiteral("tn-1")); },
             [&] { return discard(signedOut->listShares(QStringLiteral("tn-1"))); }}) {
        const auto refused = errorOf<TransientApiException>(failureOf(call()));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->statusCode(), 401);
    }

    signIn();
    const auto [note, window] = noteWithWindow();
    // Taken after the note and the window exist, so the comparison at the end covers the refused
    // calls alone.
    const qsizetype before = transientRequests().size();
    const TransientCaptureSnapshot snapshot = window.captureSnapshot;
    // A genuine snapshot with nothing but its version changed, so the version is the only possible
    // reason for the refusal.
    TransientCaptureSnapshot otherContract = snapshot;
    otherContract.captureContractVersion = QStringLiteral("transient-turns-v3");
    TransientSegmentCandidate silent = candidate(0);
    silent.turns.clear();
    QList<TransientSegmentCandidate> tooMany;
    for (int index = 0; index < 26; ++index)
        tooMany << candidate(index);
    // Numbers 0 to 24, the largest batch accepted, while tooMany holds one more. Together they
    // test both sides of the limit.
    QList<TransientSegmentCandidate> most = tooMany.mid(0, 25);
    const QString id = note.id;
    const QString sid = window.streamSessionId;
    const char *convertMessage = "Provide exactly one patient, or use receipt-only recovery.";
    const char *countMessage = "Between one and 25 final segments are required.";
    const Json newPatient = {{"firstName", "Ada"}};
    const ClientRefusalCase table[] = {
        {"both a patient and a new patient",
         [&](TransientApiService &api) {
             return discard(
                 api.convertToCanonical(id, QStringLiteral("k"), QStringLiteral("p-1"), newPatient, false));
         },
         400, convertMessage},
        {"neither",
         [&](TransientApiService &api) {
             return discard(
                 api.convertToCanonical(id, QStringLiteral("k"), std::nullopt, std::nullopt, false));
         },
         400, convertMessage},
        {"a patient id of blanks counts as none",
         [&](TransientApiService &api) {
             // The blank id is paired with an empty new patient. The call is refused, so neither
             // counts: if just one of them did, this would be exactly one patient and would be
             // allowed.
             return discard(api.convertToCanonical(id, QStringLiteral("k"), QStringLiteral("   "),
                                                   Json::object(), false));
         },
         400, convertMessage},
        {"receipt-only naming a patient",
         [&](TransientApiService &api) {
             // Receipt-only recovery asks for the result of an earlier conversion by its key, so
             // naming a patient along with it is refused even though there is exactly one.
             return discard(
                 api.convertToCanonical(id, QStringLiteral("k"), QStringLiteral("p-1"), std::nullopt, true));
         },
         400, convertMessage},
        {"26 segments",
         [&](TransientApiService &api) {
             return discard(api.appendFinalSegments(id, sid, tooMany, snapshot, std::nullopt));
         },
         400, countMessage},
        {"no segments",
         [&](TransientApiService &api) {
             return discard(api.appendFinalSegments(id, sid, {}, snapshot, std::nullopt));
         },
         400, countMessage},
        {"a segment without turns",
         [&](TransientApiService &api) {
             // The first segment is good and the second has no turns: one bad segment refuses the
             // whole append, rather than being dropped from it.
             return discard(api.appendFinalSegments(id, sid, {candidate(0), silent}, snapshot, std::nullopt));
         },
         0, "Verified ordered capture is required"},
        {"no snapshot",
         [&](TransientApiService &api) {
             return discard(api.appendFinalSegments(id, sid, {candidate(0)}, std::nullopt, std::nullopt));
         },
         0, "Verified ordered capture is required"},
        {"a snapshot of an unknown contract",
         [&](TransientApiService &api) {
             return discard(api.appendFinalSegments(id, sid, {candidate(0)}, otherContract, std::nullopt));
         },
         0, "Transient capture version is unsupported"},
        {"a window of an unknown contract",
         [&](TransientApiService &api) {
             // This name is unknown although "transient-turns-phi-v2" is a contract the client
             // accepts, so names are matched whole and not by their version ending.
             return discard(api.issueStreamWindow(id, QStringLiteral("transient-turns-v2")));
         },
         0, "Transient capture version is unsupported"},
    };
    const auto api = service();
    for (const ClientRefusalCase &row : table) {
        const std::exception_ptr failure = failureOf(row.call(*api));
        if (row.status != 0) {
            const auto error = errorOf<TransientApiException>(failure);
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->statusCode(), row.status) << row.name;
            EXPECT_EQ(error->message().toStdString(), row.message) << row.name;
            EXPECT_FALSE(error->code()) << row.name;
        } else {
            const auto error = errorOf<FormatException>(failure);
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->message().toStdString(), row.message) << row.name;
        }
    }
    // A path segment that would name another resource is never sent either.
    for (const char *unusable : {"", ".", ".."})
        EXPECT_TRUE(
            failedWith<std::invalid_argument>(failureOf(api->getSession(QString::fromLatin1(unusable)))))
            << unusable;
    EXPECT_EQ(transientRequests().size(), before) << "a refused call reached the server";

    // 25 is the most one append may carry.
    const TransientAppendReceipt receipt =
        runTask(api->appendFinalSegments(id, sid, most, snapshot, std::nullopt));
    // Segments 0 to 24 make 25 the next number. It also shows that the refused appends used up
    // nothing: the snapshot from before them is still the current one.
    EXPECT_EQ(receipt.nextSequenceNo, 25);
}

// --- Refusals of the server -----------------------------------------------------------

struct ServerRefusalCase {
    const char *name;
    ContractReply reply;
    int status;
    const char *message;
    // None means that the error must carry no code at all, which differs from carrying an empty
    // one.
    std::optional<QString> code;
    std::optional<Json> body; // discarded: none
};

TEST_F(TransientClient, RefusalsReadTheServersErrorBody)
{
    signIn();
    const QString id = runTask(service()->createSession({}, {}, {})).id;
    // Marks the rows in which the error keeps no body. An empty object could not serve as the
    // marker, because that is what an empty body is read as.
    const Json none = Json(Json::value_t::discarded);
    const Json traced = {{"error",
                          {{"message", "That note changed elsewhere, reload it."},
                           {"code", "TRANSIENT_VERSION_CONFLICT"},
                           {"traceId", "trace-123456"}}}};
    const char *fallback = "Transient API request failed.";
    const QByteArray html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    // A message inside the error object wins over one at the top level, and an error that is plain
    // text is itself the message. Messages are trimmed, so " Top message " loses its spaces, and a
    // blank one gives way to the fallback. JSON that is no object is kept under "raw", so [1, 2]
    // becomes {"raw": [1, 2]}, while text that is not JSON leaves no body. The 201 of the last row
    // is accepted for creating a note but not for loading one.
    const ServerRefusalCase table[] = {
        {"an error object", ContractReply::json(409, traced), 409, "That note changed elsewhere, reload it.",
         QStringLiteral("TRANSIENT_VERSION_CONFLICT"), traced},
        {"top-level message and code",
         ContractReply::json(422, {{"message", " Top message "}, {"code", "TOP"}}), 422, "Top message",
         QStringLiteral("TOP"), Json{{"message", " Top message "}, {"code", "TOP"}}},
        {"the error object wins",
         ContractReply::json(400, {{"message", "outer"}, {"error", {{"message", "inner"}}}}), 400, "inner",
         std::nullopt, Json{{"message", "outer"}, {"error", {{"message", "inner"}}}}},
        {"an error that is a text", ContractReply::json(400, {{"error", "just a string"}}), 400,
         "just a string", std::nullopt, Json{{"error", "just a string"}}},
        {"a blank message",
         ContractReply::json(403, {{"error", {{"message", "   "}, {"code", "FORBIDDEN"}}}}), 403, fallback,
         QStringLiteral("FORBIDDEN"), Json{{"error", {{"message", "   "}, {"code", "FORBIDDEN"}}}}},
        {"a body that is no object", ContractReply::json(404, Json::array({1, 2})), 404, fallback,
         std::nullopt, Json{{"raw", {1, 2}}}},
        {"an empty body", ContractReply::text(500, ""), 500, fallback, std::nullopt, Json::object()},
        {"a proxy's HTML page", ContractReply::text(502, html, "text/html"), 502, fallback, std::nullopt,
         none},
        {"plain text", ContractReply::text(500, "upstream exploded"), 500, fallback, std::nullopt, none},
        {"an accepted status of another operation", ContractReply::json(201, {{"data", {{"id", "x"}}}}), 201,
         fallback, std::nullopt, Json{{"data", {{"id", "x"}}}}},
    };
    for (const ServerRefusalCase &row : table) {
        backend.injectFault("GET", kNote, ContractFault::answer(row.reply).once());
        const auto error = errorOf<TransientApiException>(failureOf(service()->getSession(id)));
        ASSERT_TRUE(error) << row.name;
        EXPECT_EQ(error->statusCode(), row.status) << row.name;
        EXPECT_EQ(error->message().toStdString(), row.message) << row.name;
        EXPECT_EQ(error->code(), row.code) << row.name;
        if (row.body.has_value() && row.body->is_discarded())
            EXPECT_FALSE(error->body()) << row.name;
        else
            EXPECT_EQ(error->body(), row.body) << row.name;
    }
    // The same values as the first row. The message already ends in a full stop, so the support
    // reference follows it without a second one, and the reference itself is the traceId from the
    // body.
    const auto conflict =
        TransientApiException(409, QStringLiteral("That note changed elsewhere, reload it."),
                              QStringLiteral("TRANSIENT_VERSION_CONFLICT"), traced);
    EXPECT_EQ(conflict.safeDisplayMessage(),
              QStringLiteral("That note changed elsewhere, reload it. Support reference: trace-123456."));

    // An accepted status whose body is no JSON is a reply the client cannot
    // read, not a refusal.
    backend.injectFault("GET", kNote, ContractFault::malformedBody().once());
    EXPECT_TRUE(failedWith<FormatException>(failureOf(service()->getSession(id))));
    backend.injectFault("POST", kNotes,
                        ContractFault::answer(ContractReply::text(201, "<html/>", "text/html")).once());
    EXPECT_TRUE(failedWith<FormatException>(failureOf(service()->createSession({}, {}, {}))));
    // A reply that breaks its record is that record's format error.
    backend.injectFault(
        "POST", kNote + QStringLiteral("/generate"),
        ContractFault::answer(ContractReply::json(202, {{"data", {{"status", "queued"}}}})).once());
    const auto incomplete = errorOf<FormatException>(
        failureOf(service()->generate(id, QStringLiteral("k"), std::nullopt, std::nullopt)));
    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->message(), QStringLiteral("Transient generation response is incomplete"));
}

// The server's 401 and 403 are this client's answer: no refresh, no second
// attempt, no sign-out here; the callers decide.
TEST_F(TransientClient, ARefusedTokenReachesTheCallerUntouched)
{
    signIn();
    const QString id = runTask(service()->createSession({}, {}, {})).id;
    for (int status : {401, 403}) {
        // Counted anew for each status, so that exactly one more request is demanded for the 401
        // and for the 403 separately.
        const qsizetype before = transientRequests().size();
        backend.injectFault(
            "GET", kNote,
            ContractFault::answer(ContractReply::json(status, {{"error", {{"code", "X"}}}})).once());
        const auto error = errorOf<TransientApiException>(failureOf(service()->getSession(id)));
        ASSERT_TRUE(error) << status;
        EXPECT_EQ(error->statusCode(), status);
        EXPECT_EQ(transientRequests().size(), before + 1) << status << " was sent again";
    }
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty());
}

// --- The recording date -----------------------------------------------------------

TEST_F(TransientClient, SegmentsAndClosingNeedTheRecordingDateAcknowledged)
{
    signIn();
    const auto api = service();
    const auto [note, window] = noteWithWindow();
    const QString id = note.id;
    const QString sid = window.streamSessionId;
    // Not const, because append moves it on after each call: the next segment has to name the
    // snapshot the server holds by then.
    TransientCaptureSnapshot snapshot = window.captureSnapshot;
    qint64 next = 0;
    const auto append = [&](std::optional<CaptureCalendar> calendar) {
        const auto failure =
            failureOf(discard(api->appendFinalSegments(id, sid, {candidate(next)}, snapshot, calendar)));
        // The server took the segment whatever the client made of its answer.
        const auto current = transient->note(id);
        // Read from the contract and not from a receipt, since the client throws instead of
        // returning one when the date is not acknowledged. Without this the next append would be
        // refused for a stale anchor and hide what is being tested.
        snapshot = TransientCaptureSnapshot::fromJson(current->at("captureSnapshot"));
        next = snapshot.nextSequenceNo;
        return failure;
    };
    // This 409 is raised by the client itself after the server has accepted the request. The
    // missing body sets it apart from a 409 that the server sent.
    const auto notAcknowledged = [](const std::exception_ptr &failure) {
        const auto error = errorOf<TransientApiException>(failure);
        return error && error->statusCode() == 409
               && error->code() == QStringLiteral("TRANSIENT_CAPTURE_CALENDAR_NOT_ACKNOWLEDGED")
               && error->message()
                      == QStringLiteral(
                          "The recording date could not be confirmed. Please retry saving the recording.")
               && !error->body();
    };
    EXPECT_FALSE(append(kCalendar)) << "the stored date echoed";

    // Same instant and same date as kCalendar, but 60 minutes from UTC instead of 120: the offset
    // alone is enough to make the echo a different one.
    const Json otherOffset = calendarAt("2026-05-01T12:00:00.000Z", "2026-05-01", 60).toJson();
    Json malformed = kCalendar.toJson();
    // An echo the client cannot read has to count as not acknowledged, just like the null one,
    // instead of surfacing as a format error.
    malformed["schemaVersion"] = "capture-calendar-v2";
    for (const Json &echo : {otherOffset, Json(nullptr), malformed}) {
        // Replaces the date in the contract's answers until clearCalendarEcho() is called, so it
        // covers all four calls of this round.
        transient->setCalendarEcho(echo);
        EXPECT_TRUE(notAcknowledged(append(kCalendar))) << echo.dump();
        // Nothing was sent to compare: nothing is compared.
        EXPECT_FALSE(append(std::nullopt)) << echo.dump();
        EXPECT_TRUE(notAcknowledged(
            failureOf(api->closeStreamWindow(id, sid, QStringLiteral("stopped"), 900, kCalendar))))
            << echo.dump();
        EXPECT_FALSE(failureOf(api->closeStreamWindow(id, sid, QStringLiteral("stopped"), 900, std::nullopt)))
            << echo.dump();
    }
    // With the stored date echoed again a close naming it is accepted, so the refusals above came
    // from the echo and not from the window.
    transient->clearCalendarEcho();
    EXPECT_FALSE(failureOf(api->closeStreamWindow(id, sid, QStringLiteral("stopped"), 900, kCalendar, true)));
}

TEST_F(TransientClient, CaptureDocumentsMustKeepTheirContract)
{
    signIn();
    const auto api = service();
    const auto [note, window] = noteWithWindow();
    // A window or receipt naming the other contract: the server changed the
    // note's policy under the capture.
    const auto otherContract = [](ContractReply &reply) {
        Json body = Json::parse(reply.body.toStdString());
        Json &snapshot = body["data"]["captureSnapshot"];
        // This is a contract the client supports, so the reply is not refused as unsupported. It
        // is refused because it differs from the contract that was asked for, hence the other
        // message.
        snapshot["captureContractVersion"] = "transient-turns-phi-v2";
        reply.body = QByteArray::fromStdString(body.dump());
    };
    // The reply is rewritten and not replaced: the contract answers as usual and everything but
    // the version is right, so the version alone explains the failure.
    backend.injectFault("POST", kNote + QStringLiteral("/stream-windows"),
                        ContractFault::rewritten(otherContract).once());
    const auto changedWindow =
        errorOf<FormatException>(failureOf(api->issueStreamWindow(note.id, kContract)));
    ASSERT_TRUE(changedWindow);
    EXPECT_EQ(changedWindow->message(), QStringLiteral("Transient capture policy changed"));

    backend.injectFault("POST", kWindow + QStringLiteral("/segments"),
                        ContractFault::rewritten(otherContract).once());
    // The fault already waiting is bound to the segments route, so this request passes unaltered
    // and returns a good snapshot for the append.
    const TransientStreamWindow current = runTask(api->issueStreamWindow(note.id, kContract));
    const auto changedReceipt = errorOf<FormatException>(failureOf(api->appendFinalSegments(
        note.id, current.streamSessionId, {candidate(0)}, current.captureSnapshot, std::nullopt)));
    ASSERT_TRUE(changedReceipt);
    EXPECT_EQ(changedReceipt->message(), QStringLiteral("Transient capture policy changed"));
}

// --- Stalls --------------------------------------------------------------------------

struct StallCase {
    const char *name;
    const char *method;
    // The route with its placeholders, as injectFault matches it. The call fills in the real ids.
    QString pattern;
    std::function<QCoro::Task<void>(TransientApiService &, const QString &id, const QString &sid,
                                    const TransientCaptureSnapshot &)>
        call;
    // Checked to the millisecond: the call must still be waiting 1 ms before this limit and must
    // have failed once it is reached.
    std::chrono::milliseconds timeout;
};

TEST_F(TransientClient, AStalledAnswerOnEveryRouteEndsAtTheTimeOut)
{
    signIn();
    const auto [note, window] = noteWithWindow();
    // The general limit, which applies to all the rows but "load": loading a note has a time-out
    // of its own.
    const auto limit = PinnedHttpClient::requestTimeout;
    const StallCase table[] = {
        {"create", "POST", kNotes,
         [](auto &api, auto &, auto &, auto &) { return discard(api.createSession({}, {}, {})); }, limit},
        {"list", "GET", kNotes, [](auto &api, auto &, auto &, auto &) { return discard(api.listSessions()); },
         limit},
        {"load", "GET", kNote,
         [](auto &api, auto &id, auto &, auto &) { return discard(api.getSession(id)); },
         TransientApiService::kGetSessionTimeout},
        {"save", "PATCH", kNote,
         [](auto &api, auto &id, auto &, auto &) {
             return discard(api.updateSession(id, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt));
         },
         limit},
        {"delete", "DELETE", kNote, [](auto &api, auto &id, auto &, auto &) { return api.deleteSession(id); },
         limit},
        {"window", "POST", kNote + QStringLiteral("/stream-windows"),
         [](auto &api, auto &id, auto &, auto &) { return discard(api.issueStreamWindow(id, kContract)); },
         limit},
        {"segments", "POST", kWindow + QStringLiteral("/segments"),
         [](auto &api, auto &id, auto &sid, auto &snapshot) {
             // The segment and the snapshot have to be valid ones, because the client checks them
             // before sending and a refusal there would leave nothing to hold.
             return discard(api.appendFinalSegments(id, sid, {candidate(0)}, snapshot, std::nullopt));
         },
         limit},
        {"close", "POST", kWindow + QStringLiteral("/close"),
         [](auto &api, auto &id, auto &sid, auto &) {
             return api.closeStreamWindow(id, sid, QStringLiteral("stopped"), 0, std::nullopt);
         },
         limit},
        {"generate", "POST", kNote + QStringLiteral("/generate"),
         [](auto &api, auto &id, auto &, auto &) {
             return discard(api.generate(id, QStringLiteral("k"), std::nullopt, std::nullopt));
         },
         limit},
        {"grace", "POST", kNote + QStringLiteral("/conversion-grace"),
         [](auto &api, auto &id, auto &, auto &) {
             return discard(api.beginConversionGrace(id, QStringLiteral("k")));
         },
         limit},
        {"convert", "POST", kNote + QStringLiteral("/convert"),
         [](auto &api, auto &id, auto &, auto &) {
             // Receipt-only, because without a patient any other conversion is refused by the
             // client itself and the backend would wait in vain for a request.
             return discard(
                 api.convertToCanonical(id, QStringLiteral("k"), std::nullopt, std::nullopt, true));
         },
         limit},
        {"shares", "GET", kNote + QStringLiteral("/shares"),
         [](auto &api, auto &id, auto &, auto &) { return discard(api.listShares(id)); }, limit},
        {"share", "POST", kNote + QStringLiteral("/share"),
         [](auto &api, auto &id, auto &, auto &) { return discard(api.createShare(id)); }, limit},
        {"revoke", "DELETE", kNote + QStringLiteral("/share/{shareId}"),
         [](auto &api, auto &id, auto &, auto &) {
             // No share of this id was created. The row only needs the request to go out, since
             // its answer is held back.
             return discard(api.revokeShare(id, QStringLiteral("share-1")));
         },
         limit},
    };
    const auto api = service();
    for (const StallCase &row : table) {
        backend.injectFault(row.method, row.pattern, ContractFault::hold().once());
        // A QCoro task starts running when it is created, so the request is on its way before
        // anything awaits the task.
        QCoro::Task<void> task = row.call(*api, note.id, window.streamSessionId, window.captureSnapshot);
        ASSERT_TRUE(backend.waitForHeld(1)) << row.name;
        m_clock.advance(row.timeout - 1ms);
        // Lets a timer that fired too early take effect. Without it the task could look unfinished
        // merely because its events had not been handled yet.
        QCoreApplication::processEvents();
        EXPECT_FALSE(task.isReady()) << row.name << " ran out early";
        m_clock.advance(1ms);
        const auto error = errorOf<HttpTransportException>(failureOf(std::move(task)));
        ASSERT_TRUE(error) << row.name;
        // A lost connection is reported by the same exception type, so the kind has to be checked
        // to know that the time-out ended the call.
        EXPECT_EQ(error->kind(), HttpTransportException::Kind::Timeout) << row.name;
        // Too late for a client that has left.
        backend.releaseHeld();
    }
}

// --- The contract's own rules ------------------------------------------------------

struct CueCase {
    const char *body;
    // The cue expected after this body, given the cue that the row before left open.
    const char *cue;
};

// Each receipt continues the one before it: the next sequence number, a new
// anchor, and the identity cue the last turn left open, which the device
// must agree with. A segment sent against an older receipt is refused.
TEST_F(TransientClient, ReceiptsFollowTheSequenceAnchorAndCue)
{
    signIn();
    const auto api = service();
    const auto [note, window] = noteWithWindow();
    // The rows are one running conversation and cannot be reordered. "Patient name:" leaves a
    // label open and the redacted name in the next row closes it. "His" at the end of one turn
    // leaves "his", and "name" alone in the next turns that into "his_name".
    const CueCase table[] = {
        {"Cough for a week.", "none"},
        {"Patient name:", "patient_name_label"},
        {"[REDACTED_NAME] is here today.", "none"},
        {"She was referred by Dr.", "title_dr"},
        {"[REDACTED_NAME] last spring. His", "his"},
        {"name", "his_name"},
        {"is [REDACTED_NAME].", "none"},
    };
    TransientCaptureSnapshot snapshot = window.captureSnapshot;
    QStringList anchors{snapshot.anchorReceipt};
    for (const CueCase &row : table) {
        // Each segment takes its number from the latest snapshot, so the rows are sent as 0 to 6,
        // each against the receipt of the one before.
        const TransientAppendReceipt receipt = runTask(api->appendFinalSegments(
            note.id, window.streamSessionId,
            {candidate(snapshot.nextSequenceNo, QString::fromLatin1(row.body))}, snapshot, std::nullopt));
        EXPECT_EQ(receipt.nextSequenceNo, snapshot.nextSequenceNo + 1) << row.body;
        EXPECT_EQ(receipt.captureSnapshot.nextSequenceNo, receipt.nextSequenceNo) << row.body;
        EXPECT_EQ(receipt.captureSnapshot.identityCue.toStdString(), row.cue) << row.body;
        // Compared with all the earlier anchors, the window's own included, so an anchor that
        // comes back after several turns is caught too.
        EXPECT_FALSE(anchors.contains(receipt.captureSnapshot.anchorReceipt)) << row.body;
        anchors << receipt.captureSnapshot.anchorReceipt;
        snapshot = receipt.captureSnapshot;
    }
    EXPECT_EQ(transient->segments(note.id).size(), qsizetype(std::size(table)));

    // Both the number 0 and the window's anchor were used up by the first row. The client has no
    // rule of its own against this, so the request is sent and the refusal, with its code, is the
    // server's.
    const auto stale = errorOf<TransientApiException>(failureOf(api->appendFinalSegments(
        note.id, window.streamSessionId, {candidate(0)}, window.captureSnapshot, std::nullopt)));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->statusCode(), 409);
    EXPECT_EQ(stale->code(), QStringLiteral("TRANSIENT_CAPTURE_ANCHOR_MISMATCH"));
}

// The standalone backend's controls: the policy of new notes, how
// generation ends, faults by description, and the transient mode flag.
TEST_F(TransientClient, ControlRoutesDriveTheContract)
{
    // Empty until the switch is called, so a control route that never reached it is told apart
    // from one that turned the mode off. The callback writes to this local, so no mode request may
    // follow once the test body has ended.
    std::optional<bool> mode;
    transient->setModeSwitch([&mode](bool enabled) { mode = enabled; });
    // Posts with the plain HTTP client instead of the service, so it works before signIn() and
    // needs no token.
    const auto control = [this](const char *path, const Json &body) {
        return runTask(PinnedHttpClient::post(backend.url(QString::fromLatin1(path)),
                                              QByteArray::fromStdString(body.dump())));
    };
    EXPECT_EQ(control("/contract-control/transient/mode", {{"enabled", false}}).status, 200);
    EXPECT_EQ(mode, false);
    EXPECT_EQ(control("/contract-control/transient/mode", {{"enabled", "no"}}).status, 400);
    EXPECT_EQ(control("/contract-control/transient/policy", {{"contentPolicyVersion", "aws-phi-v1"}}).status,
              200);
    // With zero polls and a failing end, the first load after generate already reads failed.
    EXPECT_EQ(control("/contract-control/transient/generation", {{"polls", 0}, {"fails", true}}).status, 200);

    signIn();
    const auto api = service();
    // Must come after the policy request, which applies to notes created from then on.
    const TransientNoteSession note = runTask(api->createSession({}, {}, {}));
    EXPECT_TRUE(note.permitsPhi());
    // A note whose turns keep their PHI takes no window for scrubbed turns.
    const auto refusedWindow =
        errorOf<TransientApiException>(failureOf(api->issueStreamWindow(note.id, kContract)));
    ASSERT_TRUE(refusedWindow);
    // The client supports kContract and therefore sends the request. It is the server that refuses
    // it, because the contract does not fit the policy of this note.
    EXPECT_EQ(refusedWindow->code(), QStringLiteral("TRANSIENT_CAPTURE_POLICY_MISMATCH"));
    const TransientStreamWindow window =
        runTask(api->issueStreamWindow(note.id, QStringLiteral("transient-turns-phi-v2")));
    const TransientAppendReceipt receipt = runTask(api->appendFinalSegments(
        note.id, window.streamSessionId, {candidate(0, QStringLiteral("Patient name:"))},
        window.captureSnapshot, std::nullopt));
    // The same words leave the cue "patient_name_label" under the contract for scrubbed turns.
    // Under this one the names stay in the text, and no cue is left open.
    EXPECT_EQ(receipt.captureSnapshot.identityCue, QStringLiteral("none"));

    runTask(api->generate(note.id, QStringLiteral("k-1"), std::nullopt, receipt.captureSnapshot));
    EXPECT_EQ(runTask(api->getSession(note.id)).generationStatus, QStringLiteral("failed"));
    // The failed generation has used up the key k-1, so sending it again is refused instead of
    // starting another run. The error tells the caller that a retry needs a new key.
    const auto spent = errorOf<TransientApiException>(
        failureOf(api->generate(note.id, QStringLiteral("k-1"), std::nullopt, receipt.captureSnapshot)));
    ASSERT_TRUE(spent);
    EXPECT_TRUE(spent->retryWithNewIdempotencyKey());
    EXPECT_TRUE(spent->supportReference());

    EXPECT_EQ(control("/contract-control/transient/faults",
                      {{"method", "GET"}, {"path", "/api/v2/transient-notes"}, {"kind", "html"}})
                  .status,
              200);
    const auto proxied = errorOf<TransientApiException>(failureOf(api->listSessions()));
    ASSERT_TRUE(proxied);
    EXPECT_EQ(proxied->statusCode(), 502);
    // The message stays the general fallback, while the text shown to the user is chosen by the
    // status: a 502 reads as a server that is temporarily unavailable. An HTML page names no trace
    // id, so no support reference is added.
    EXPECT_EQ(proxied->message(), TransientApiException::fallbackMessage());
    EXPECT_EQ(proxied->safeDisplayMessage(),
              QStringLiteral("The server is temporarily unavailable. Please try again."));
    EXPECT_EQ(runTask(api->listSessions()).sessions.size(), 1) << "the fault was for one request";
}

} // namespace
} // namespace np::test
