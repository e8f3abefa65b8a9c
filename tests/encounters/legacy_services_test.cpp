/*
 * Runs the encounter, note and note-type services as real HTTP clients and checks both directions:
 * the path, query, body and token that go out, and the value or exception each reply becomes. A
 * test calls a service through a fixture helper, runs the returned task to its end, then reads the
 * backend's last recorded request or the contract's stored records. Where the contract would not
 * give the wanted reply by itself, a one-shot fault is set for a method and path just before the
 * call. The free helpers turn a failed task into something comparable: its message, the
 * ApiException itself or the transport failure kind. Expected texts, codes and time-outs are
 * literals, so a changed wording or limit in a service has to be changed here too.
 */
#include "app/encounters/encounter_service.h"
#include "app/encounters/note_service.h"
#include "app/encounters/note_type_service.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The services against the encounters contract on loopback, on the pinned
// connection that trusts only the backend's own certificate, for a signed-in
// clinician. They apply their own status rules to a refused token here
// (Retry::none): the guard's refresh and retry is GuardedEncounterCalls'.
class LegacyServices : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // contract would be installed and the sign-in attempted for a test that is already
        // skipped.
        if (IsSkipped())
            return;
        contract = installEncountersContract(backend);
        signIn();
    }

    // Client and service are built anew for each call, so a call uses the session and pins in
    // force when it is made. The service is a temporary that dies at the end of its statement,
    // while its task may still be running, as in the held deletion below; a service coroutine must
    // therefore not lean on its service object staying alive.
    AuthorizedClient client() const { return AuthorizedClient(*container, backend.origin().toString()); }
    EncounterService encounterCalls() const
    {
        return EncounterService(client(), AuthorizedClient::Retry::none);
    }
    NoteService noteCalls() const { return NoteService(client(), AuthorizedClient::Retry::none); }
    NoteTypeService noteTypeCalls() const { return NoteTypeService(client(), AuthorizedClient::Retry::none); }

    const ContractRequest &last() const { return backend.requests().last(); }
    // Compared in encoded form, so parameter order and percent-encoding are part of what the tests
    // fix.
    QString lastQuery() const { return last().query.toString(QUrl::FullyEncoded); }
    // Replaces the contract's answer for one matching request; the next request to that path gets
    // the contract's own answer again unless another fault is set. The fault must be set before
    // the call is started.
    void answer(const QByteArray &method, const QString &path, int status, const Json &body)
    {
        backend.injectFault(method, path, ContractFault::answer(ContractReply::json(status, body)).once());
    }
    // Sends the body byte for byte, for replies that are empty, are not JSON, or whose exact text
    // reappears in an error message.
    void answerText(const QByteArray &method, const QString &path, int status, QByteArray body)
    {
        backend.injectFault(method, path, ContractFault::status(status, std::move(body)).once());
    }

    // The server's side of the story: tests look records up here to see that a call really
    // changed, or did not change, what is stored.
    std::shared_ptr<EncountersContract> contract;
};

// Runs the task to its end and gives the text of its failure. A task that succeeds yields "(no
// failure)", so the caller's comparison fails with a readable value. An exception that is neither
// an ApiException nor a std::exception passes through to the test.
template<typename T>
QString messageOf(QCoro::Task<T> task)
{
    const auto error = failureOf(std::move(task));
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it is what lets the handlers
        // sort it by type. ApiException is tried first because its message() is the text wanted,
        // not what().
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api.message();
    } catch (const std::exception &plain) {
        return QString::fromUtf8(plain.what());
    }
    return QStringLiteral("(no failure)");
}

// Returns a copy of the ApiException, so one failure can be checked for status, code, message and
// body without sending the request again. Success and any other exception type both end at
// ADD_FAILURE; the placeholder with status 0 then lets the calling test carry on to its other
// checks.
template<typename T>
ApiException apiFailure(QCoro::Task<T> task)
{
    const auto error = failureOf(std::move(task));
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api;
    } catch (...) {
    }
    ADD_FAILURE() << "expected an ApiException";
    return ApiException(0, {});
}

// Gives nullopt both for success and for a failure of another type, so comparing the result with a
// kind fails in either case.
std::optional<HttpTransportException::Kind> transportKind(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const HttpTransportException &transport) {
        return transport.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// --- Encounters ---------------------------------------------------------------

TEST_F(LegacyServices, EncounterCallsUseTheirPathsQueriesBodiesAndToken)
{
    // The contract starts with three open encounters, enc-1 first. They fit on one page of 24,
    // hence hasMore is false.
    const OpenEncounters open = runTask(encounterCalls().fetchOpenEncounters());
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/encounters"));
    EXPECT_EQ(lastQuery(), QStringLiteral("status=open&page=1&limit=24"));
    // With no stored token the fallback is an empty secret, so the header comparison fails
    // normally instead of an empty optional being read.
    EXPECT_EQ(last().header("authorization"),
              "Bearer " + AuthService::accessToken().value_or(SecretText()).reveal().toUtf8());
    EXPECT_EQ(last().header("content-type"), QByteArray("application/json"));
    // ASSERT rather than EXPECT, because the next line indexes the list; a shorter list must end
    // the test here.
    ASSERT_EQ(open.encounters.size(), 3);
    EXPECT_EQ(open.encounters[0].id, QStringLiteral("enc-1"));
    EXPECT_FALSE(open.hasMore);

    // Fixed in UTC, so the expected body does not depend on the machine's time zone: 10:00 on 3
    // February must be sent as 2026-02-03T10:00:00.000Z.
    const QDateTime date(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC);
    const Encounter created = runTask(
        encounterCalls().createEncounter(date, QStringLiteral("patient-1"), QStringLiteral("clinician-1")));
    EXPECT_EQ(last().method, QByteArray("POST"));
    // Byte-for-byte comparison: key order counts, and so do the type "office_visit" and status
    // "open", which the service adds without the caller passing them.
    EXPECT_EQ(last().body,
              QByteArray(R"({"patientId":"patient-1","primaryProviderId":"clinician-1",)"
                         R"("date":"2026-02-03T10:00:00.000Z","type":"office_visit","status":"open"})"));
    EXPECT_EQ(created.patientId, QStringLiteral("patient-1"));
    ASSERT_TRUE(contract->encounter(created.id));

    const QList<Encounter> forPatient =
        runTask(encounterCalls().fetchEncountersForPatient(QStringLiteral("patient-1")));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/encounters/patient/patient-1"));
    EXPECT_EQ(lastQuery(), QStringLiteral("status=open&limit=3"));
    // patient-1 had one open encounter before; the created one makes two and comes last. The test
    // depends on this order of steps: create, list, read, delete.
    ASSERT_EQ(forPatient.size(), 2);
    EXPECT_EQ(forPatient[1], created);

    const auto read = runTask(encounterCalls().getEncounterById(created.id));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/encounters/") + created.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->date, date);

    runTask(encounterCalls().deleteEncounter(created.id));
    EXPECT_EQ(last().method, QByteArray("DELETE"));
    // Looked up in the contract, so the deletion is proved by the stored state and not only by the
    // call returning without an exception.
    EXPECT_FALSE(contract->encounter(created.id));
}

// The least an encounter needs to be accepted in a list. The index makes the id, so index 5 gives
// "e-5"; the patient is the same throughout.
Json encounterJson(int index, const char *status = "open")
{
    return {{"id", "e-" + std::to_string(index)}, {"patient_id", "patient-1"}, {"status", status}};
}

// Wraps a list in the envelope the open-encounter call expects. Each part can be spoiled on its
// own, so a case differs from a good reply in one respect.
Json page(Json data, Json pagination, bool success = true)
{
    return {{"success", success}, {"data", std::move(data)}, {"pagination", std::move(pagination)}};
}

// Builds ids e-0 up to e-(count-1), all with the same status; a count of 25 goes one past the page
// size.
Json encounters(int count, const char *status = "open")
{
    Json data = Json::array();
    for (int i = 0; i < count; ++i)
        data.push_back(encounterJson(i, status));
    return data;
}

// limit and totalPages are Json rather than int so that a case can pass a value such as 24.5,
// which an int parameter would silently cut to 24.
Json pagination(int page, Json limit, Json totalPages)
{
    return {{"page", page}, {"limit", std::move(limit)}, {"totalPages", std::move(totalPages)}};
}

// An accepted page has success true, page 1, a limit of exactly 24, a total that is not negative,
// at most 24 entries, and only objects whose status is "open" or "in-progress" in that exact
// spelling. One bad entry rejects the whole page with a single message; nothing is dropped
// quietly, so a clinician cannot be shown a shortened list as if it were complete.
TEST_F(LegacyServices, OpenEncounterPagesAreValidatedAsAWhole)
{
    struct Case {
        const char *name;
        Json body;
        int count; // -1: invalid
        bool hasMore = false;
    };
    // One good encounter followed by a bare number: the good entry must not rescue the page.
    Json nonObject = encounters(1);
    nonObject.push_back(7);
    Json mixedCase = encounters(1);
    mixedCase.push_back(encounterJson(5, "Open"));
    // hasMore comes from the page total: 24 entries on page 1 of 3 means more follow, while page 1
    // of 1 means none do. A total of 0 fits only an empty list, so no entries with 0 pages is
    // valid and one entry with 0 pages contradicts itself.
    const Case cases[] = {
        {"FullFirstPageOfThree", page(encounters(24), pagination(1, 24, 3)), 24, true},
        {"NoneAtAll", page(Json::array(), pagination(1, 24, 0)), 0},
        {"InProgressCounts", page(encounters(1, "in-progress"), pagination(1, 24, 1)), 1},
        {"EncountersOnNoPage", page(encounters(1), pagination(1, 24, 0)), -1},
        {"LimitOf25", page(encounters(1), pagination(1, 25, 1)), -1},
        {"FractionalLimit", page(encounters(1), pagination(1, 24.5, 1)), -1},
        {"SecondPage", page(encounters(1), pagination(2, 24, 2)), -1},
        {"NegativeTotal", page(Json::array(), pagination(1, 24, -1)), -1},
        {"ClosedEncounter", page(encounters(1, "closed"), pagination(1, 24, 1)), -1},
        {"CapitalisedStatus", page(mixedCase, pagination(1, 24, 1)), -1},
        {"NonObjectElement", page(nonObject, pagination(1, 24, 1)), -1},
        {"TwentyFive", page(encounters(25), pagination(1, 24, 2)), -1},
        {"NotSuccessful", page(encounters(1), pagination(1, 24, 1), false), -1},
        {"NoPagination", Json{{"success", true}, {"data", Json::array()}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row because the fault serves a single request.
        answer("GET", QStringLiteral("/api/v2/encounters"), 200, c.body);
        if (c.count < 0) {
            EXPECT_EQ(messageOf(encounterCalls().fetchOpenEncounters()),
                      QStringLiteral("Open encounter response is invalid"));
            continue;
        }
        const OpenEncounters result = runTask(encounterCalls().fetchOpenEncounters());
        EXPECT_EQ(result.encounters.size(), c.count);
        EXPECT_EQ(result.hasMore, c.hasMore);
    }
}

// The same status means different things to different calls, so each is checked against its own
// rules: reading one encounter may answer "none", creating accepts only 201, and the patient list
// passes on a server message where there is one.
TEST_F(LegacyServices, EncounterStatusesFollowEachCallsOwnRules)
{
    const QString list = QStringLiteral("/api/v2/encounters");
    answer("GET", list, 401, {{"message", "expired"}});
    EXPECT_EQ(apiFailure(encounterCalls().fetchOpenEncounters()).code(), QStringLiteral("UNAUTHORIZED"));
    answer("GET", list, 500, Json::object());
    const ApiException listFailure = apiFailure(encounterCalls().fetchOpenEncounters());
    EXPECT_EQ(listFailure.code(), QStringLiteral("OPEN_ENCOUNTERS_FETCH_FAILED"));
    EXPECT_EQ(listFailure.message(), QStringLiteral("Failed to fetch open encounters"));

    const QDateTime date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // A lambda that starts a new request each time, since a task is moved into the helper that
    // runs it and cannot be used twice.
    auto create = [&] {
        return encounterCalls().createEncounter(date, QStringLiteral("patient-2"), QStringLiteral("c"));
    };
    // The body is that of a good creation; only the 200 in place of 201 makes it a failure, and
    // the exception keeps that 200 as its status.
    answer("POST", list, 200, {{"success", true}, {"data", encounterJson(1)}});
    const ApiException notCreated = apiFailure(create());
    EXPECT_EQ(notCreated.statusCode(), 200);
    EXPECT_EQ(notCreated.code(), QStringLiteral("ENCOUNTER_CREATE_FAILED"));
    // With the right status but success false, the message quotes the reply as received, which is
    // why it is sent as raw text.
    answerText("POST", list, 201, R"({"success":false})");
    EXPECT_EQ(messageOf(create()), QStringLiteral(R"(Invalid response format: {"success":false})"));

    const QString one = QStringLiteral("/api/v2/encounters/enc-1");
    // No fault is set here: the contract's own answer for an unknown id becomes an empty result,
    // not an exception. A 200 with success false reads as empty too, while a 500 throws, so an
    // outage is not mistaken for an absent encounter.
    EXPECT_FALSE(runTask(encounterCalls().getEncounterById(QStringLiteral("enc-404"))));
    answer("GET", one, 200, {{"success", false}, {"data", encounterJson(1)}});
    EXPECT_FALSE(runTask(encounterCalls().getEncounterById(QStringLiteral("enc-1"))));
    answer("GET", one, 500, Json::object());
    EXPECT_EQ(messageOf(encounterCalls().getEncounterById(QStringLiteral("enc-1"))),
              QStringLiteral("Failed to get encounter: 500"));

    const QString patient = QStringLiteral("/api/v2/encounters/patient/patient-2");
    auto forPatient = [this] {
        return encounterCalls().fetchEncountersForPatient(QStringLiteral("patient-2"));
    };
    // An answer without a readable list is no empty list.
    for (const Json &unreadable : {Json{{"success", true}, {"data", {{"id", "x"}}}}, Json{{"success", true}},
                                   Json{{"success", "true"}, {"data", Json::array()}},
                                   Json{{"success", false}, {"data", Json::array()}}}) {
        // The rows have no names, so the reply itself labels a failure. They cover data that is an
        // object, data left out, success sent as the string "true", and success false with an
        // otherwise good list.
        SCOPED_TRACE(unreadable.dump());
        answer("GET", patient, 200, unreadable);
        EXPECT_TRUE(failedWith<FormatException>(failureOf(forPatient())));
    }
    answer("GET", patient, 200, {{"success", true}, {"data", Json::array()}});
    EXPECT_TRUE(runTask(forPatient()).isEmpty());
    // For a 403 the server's message reaches the caller; the 502 below has none, so the text is
    // built from the status instead.
    answer("GET", patient, 403, {{"message", "Not your patient"}});
    EXPECT_EQ(messageOf(forPatient()), QStringLiteral("Not your patient"));
    answer("GET", patient, 502, Json::object());
    EXPECT_EQ(messageOf(forPatient()), QStringLiteral("Failed to fetch encounters: 502"));
}

// A deletion that cannot be confirmed always surfaces in this test as an ApiException with one
// fixed message and no body, so the server's text is not carried along. The status and code tell
// the cases apart, and deleteFailureMessage turns the failure into the sentence for the user.
TEST_F(LegacyServices, DeletionIsConfirmedOnlyByTheServersSuccess)
{
    struct Case {
        const char *name;
        const char *encounterId;
        std::optional<std::pair<int, QByteArray>> reply; // none: the contract answers
        int status;                                      // 0: deleted
        const char *code = "";
        // The sentence for every row whose outcome stays uncertain; it asks for a refresh, since
        // the encounter may or may not be gone.
        const char *sentence = "Deletion could not be confirmed. Refresh before trying again.";
    };
    // A 200 whose body does not say success is reported as 502, so no failure carries a success
    // status. A code is taken from the nested error object too, but "delete failed" is not in the
    // form of a code and gives way to ENCOUNTER_DELETE_FAILED. The body of over 70000 bytes holds
    // a well-formed code that is likewise not used, though its 409 is kept.
    const Case cases[] = {
        {"Confirmed", "enc-2", std::nullopt, 0},
        {"SignedWorkInside", "enc-4", std::nullopt, 409, "ENCOUNTER_IMMUTABLE",
         "This encounter contains finalized work and cannot be deleted."},
        {"Unknown", "enc-404", std::nullopt, 404, "ENCOUNTER_NOT_FOUND",
         "This encounter is no longer available. Refresh your open items."},
        {"OkWithoutSuccess", "enc-3", std::pair{200, QByteArray(R"({"success":false})")}, 502,
         "ENCOUNTER_DELETE_RESPONSE_INVALID"},
        {"OkNotJson", "enc-3", std::pair{200, QByteArray("deleted")}, 502,
         "ENCOUNTER_DELETE_RESPONSE_INVALID"},
        {"NestedCode", "enc-3",
         std::pair{409, QByteArray(R"({"error":{"code":"ENCOUNTER_DELETE_BLOCKED"}})")}, 409,
         "ENCOUNTER_DELETE_BLOCKED", "This encounter cannot be deleted right now. Refresh and try again."},
        {"CodeNotShouted", "enc-3", std::pair{500, QByteArray(R"({"code":"delete failed"})")}, 500,
         "ENCOUNTER_DELETE_FAILED"},
        {"HugeBody", "enc-3",
         std::pair{409, QByteArray(R"({"code":"ENCOUNTER_DELETE_CONFLICT","pad":")") + QByteArray(70000, 'x')
                            + QByteArray(R"("})")},
         409, "ENCOUNTER_DELETE_FAILED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromUtf8(c.encounterId);
        // Rows without a reply run against the contract's records, so "Confirmed" really removes
        // enc-2 and enc-4 is refused because of what it holds.
        if (c.reply)
            answerText("DELETE", QStringLiteral("/api/v2/encounters/") + id, c.reply->first, c.reply->second);
        const auto error = failureOf(encounterCalls().deleteEncounter(id));
        if (c.status == 0) {
            EXPECT_FALSE(error);
            EXPECT_FALSE(contract->encounter(id));
            continue;
        }
        // Has to stop the test on a wrong type: the handler below catches only ApiException, and
        // anything else would escape from the rethrow.
        ASSERT_TRUE(failedWith<ApiException>(error));
        try {
            std::rethrow_exception(error);
        } catch (const ApiException &api) {
            EXPECT_EQ(api.statusCode(), c.status);
            EXPECT_EQ(api.code(), QString::fromUtf8(c.code));
            EXPECT_EQ(api.message(), QStringLiteral("Encounter deletion could not be confirmed"));
            EXPECT_FALSE(api.body());
        }
        EXPECT_EQ(EncounterService::deleteFailureMessage(error), QString::fromUtf8(c.sentence));
    }
    // A null pointer is accepted and gets the cautious sentence, not one that claims the deletion
    // worked.
    EXPECT_EQ(EncounterService::deleteFailureMessage(nullptr),
              QStringLiteral("Deletion could not be confirmed. Refresh before trying again."));
}

// Two ways a deletion fails without being refused by the server: an id that never leaves the
// client, and a session that ends while the request is under way.
TEST_F(LegacyServices, DeletionRefusesABadIdUnsentAndASignOutWhileItRuns)
{
    // Taken before the refused calls; an equal count afterwards shows that neither of them sent
    // anything.
    const auto sent = backend.requests().size();
    const auto refused = failureOf(encounterCalls().deleteEncounter(QStringLiteral("a/b")));
    ASSERT_TRUE(failedWith<std::invalid_argument>(refused));
    EXPECT_EQ(messageOf(encounterCalls().deleteEncounter(QStringLiteral("a/b"))),
              QStringLiteral("A saved encounter is required"));
    EXPECT_EQ(backend.requests().size(), sent);

    backend.injectFault("DELETE", QStringLiteral("/api/v2/encounters/enc-2"), ContractFault::hold().once());
    // The task starts running at once, before anything awaits it, so its request can reach the
    // backend and be held there.
    auto deletion = encounterCalls().deleteEncounter(QStringLiteral("enc-2"));
    // The sign-out must come after the request has arrived and before its reply. Without this
    // wait, clearAuth could run first and the test would cover a call made while signed out;
    // releasing the reply only afterwards makes the service finish in a changed session.
    ASSERT_TRUE(backend.waitForHeld(1));
    AuthService::clearAuth();
    backend.releaseHeld();
    // Never confirmed for whoever is signed in now.
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf(std::move(deletion))));
}

// --- Notes ----------------------------------------------------------------------

TEST_F(LegacyServices, NoteListsCarrySummariesAndDraftsOnly)
{
    // The patient's list keeps signed notes beside drafts; only the draft list below filters by
    // status.
    const QList<Note> notes = runTask(noteCalls().fetchNotesForPatient(QStringLiteral("patient-1")));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/notes/patient/patient-1"));
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].id, QStringLiteral("note-1"));
    EXPECT_EQ(notes[0].encounterId, QStringLiteral("enc-1"));
    EXPECT_EQ(notes[1].status, QStringLiteral("signed"));

    QStringList drafts;
    for (const Note &note : runTask(noteCalls().fetchDraftNotes()))
        drafts << note.id;
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/notes"));
    EXPECT_EQ(lastQuery(), QStringLiteral("status=draft&mine=true&limit=100"));
    // Only note-1, note-3 and note-6 come back, in the order the server sent them.
    EXPECT_EQ(drafts, (QStringList{"note-1", "note-3", "note-6"}));

    // The client filters again whatever the query asked for: " Draft " counts once trimmed and
    // compared without regard to case, "signed" is dropped and the bare 5 is skipped, leaving one
    // note. This is more lenient than the open-encounter page, where one bad entry rejects
    // everything.
    answer("GET", QStringLiteral("/api/v2/notes"), 200,
           {{"notes", {{{"id", "a"}, {"status", " Draft "}}, {{"id", "b"}, {"status", "signed"}}, 5}}});
    const QList<Note> filtered = runTask(noteCalls().fetchDraftNotes());
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].id, QStringLiteral("a"));
    // Leniency ends at the outer shape: a bare array holds no "notes" list, so it is an error and
    // not an empty result.
    answer("GET", QStringLiteral("/api/v2/notes"), 200, Json::array());
    EXPECT_EQ(messageOf(noteCalls().fetchDraftNotes()),
              QStringLiteral("Open notes response must contain a notes list"));
    answer("GET", QStringLiteral("/api/v2/notes"), 401, Json::object());
    EXPECT_EQ(apiFailure(noteCalls().fetchDraftNotes()).code(), QStringLiteral("UNAUTHORIZED"));
    answer("GET", QStringLiteral("/api/v2/notes/patient/patient-1"), 200, Json::object());
    EXPECT_THROW(runTask(noteCalls().fetchNotesForPatient(QStringLiteral("patient-1"))), FormatException);
    answer("GET", QStringLiteral("/api/v2/notes/patient/patient-1"), 500, Json::object());
    EXPECT_EQ(apiFailure(noteCalls().fetchNotesForPatient(QStringLiteral("patient-1"))).code(),
              QStringLiteral("NOTES_FETCH_FAILED"));
}

// Each successful change is checked in the contract's stored note as well as in the reply. The
// order matters: the structured data is read before it is overwritten.
TEST_F(LegacyServices, DraftDeletionAndStructuredDataChangeTheServersNote)
{
    runTask(noteCalls().deleteDraft(QStringLiteral("note-3")));
    EXPECT_EQ(last().method, QByteArray("DELETE"));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/notes/note-3/draft"));
    EXPECT_FALSE(contract->note(QStringLiteral("note-3")));
    // note-2 is not a draft any more, and the 409 comes from the contract itself, without a fault.
    const ApiException signedNote = apiFailure(noteCalls().deleteDraft(QStringLiteral("note-2")));
    EXPECT_EQ(signedNote.statusCode(), 409);
    answer("DELETE", QStringLiteral("/api/v2/notes/note-1/draft"), 500, Json::object());
    EXPECT_EQ(apiFailure(noteCalls().deleteDraft(QStringLiteral("note-1"))).code(),
              QStringLiteral("DRAFT_DELETE_FAILED"));

    const StructuredNoteResponse read =
        runTask(noteCalls().fetchNoteStructuredData(QStringLiteral("note-1")));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/notes/note-1/json"));
    EXPECT_EQ(read.structuredData.at("plan"), "Rest and fluids.");
    EXPECT_EQ(read.rawText, QStringLiteral("Chief complaint: cough."));
    ASSERT_TRUE(read.createdAt);

    const Json changed = {{"plan", "Review in a week."}};
    const StructuredNoteResponse written =
        runTask(noteCalls().updateNoteStructuredData(QStringLiteral("note-1"), changed));
    EXPECT_EQ(last().method, QByteArray("PUT"));
    // The service wraps the caller's object under "structured_data"; the caller passes only the
    // inner part.
    EXPECT_EQ(last().body, QByteArray(R"({"structured_data":{"plan":"Review in a week."}})"));
    EXPECT_EQ(written.structuredData, changed);
    // The stored data equals the new object exactly, so the update replaces the old content and
    // does not merge into it.
    EXPECT_EQ(contract->note(QStringLiteral("note-1"))->at("structured_data"), changed);

    // Badly typed fields do not fail the read: an array in place of the object becomes an empty
    // object, "soon" and 5 are no dates and leave both times unset, and the absent text stays
    // unset.
    answer("GET", QStringLiteral("/api/v2/notes/note-1/json"), 200,
           {{"structured_data", Json::array()}, {"updated_at", "soon"}, {"created_at", 5}});
    const StructuredNoteResponse odd = runTask(noteCalls().fetchNoteStructuredData(QStringLiteral("note-1")));
    EXPECT_EQ(odd.structuredData, Json::object());
    EXPECT_FALSE(odd.updatedAt);
    EXPECT_FALSE(odd.createdAt);
    EXPECT_FALSE(odd.rawText);
}

// Reading and updating share one table of statuses. In the rows here the wording names the action
// for 403 and for the general 500 and 503 failures, where it also gives the note id and status.
// The codes are fallbacks, used when the reply brings none of its own.
TEST_F(LegacyServices, StructuredDataFailuresFollowTheStatusTable)
{
    struct Case {
        int status;
        bool update;
        const char *message;
        const char *code;
    };
    const Case cases[] = {
        {400, false, "Validation failed. Please review your note inputs.", "VALIDATION_ERROR"},
        {401, true, "Your session has expired. Please sign in again.", "AUTHENTICATION_ERROR"},
        {403, false, "You do not have permission to access this note.", "AUTHORIZATION_ERROR"},
        {403, true, "You do not have permission to update this note.", "AUTHORIZATION_ERROR"},
        {404, false, "Note note-1 not found", "NOT_FOUND_ERROR"},
        {410, true, "Note note-1 is no longer available.", "RESOURCE_GONE"},
        {500, false, "Failed to fetch structured note (note-1): 500", "API_ERROR"},
        {503, true, "Failed to update structured note (note-1): 503", "API_ERROR"},
    };
    const QString path = QStringLiteral("/api/v2/notes/note-1/json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The empty body leaves the service nothing to quote, so message and code must both come
        // from its own table.
        answerText(c.update ? "PUT" : "GET", path, c.status, "");
        const ApiException failure =
            c.update
                ? apiFailure(noteCalls().updateNoteStructuredData(QStringLiteral("note-1"), Json::object()))
                : apiFailure(noteCalls().fetchNoteStructuredData(QStringLiteral("note-1")));
        EXPECT_EQ(failure.statusCode(), c.status);
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(failure.code(), QString::fromUtf8(c.code));
    }
    answer("PUT", path, 410, {{"code", "NOTE_ARCHIVED"}});
    EXPECT_EQ(
        apiFailure(noteCalls().updateNoteStructuredData(QStringLiteral("note-1"), Json::object())).code(),
        QStringLiteral("NOTE_ARCHIVED"))
        << "the server's own code wins";
}

// --- Note types -----------------------------------------------------------------

TEST_F(LegacyServices, NoteTypesAreReadSelectedAndLockedOnce)
{
    // The steps build on each other: enc-1 has no selection, then one is locked, then a second
    // choice is refused. Swapping them would change what the contract answers.
    const QList<NoteType> types = runTask(noteTypeCalls().getNoteTypes());
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/note-types"));
    ASSERT_EQ(types.size(), 3);
    EXPECT_EQ(types[0].noteTypeKey, QStringLiteral("progress-note")) << "order as sent";

    // Nothing chosen yet is an empty result, not a failure.
    EXPECT_FALSE(runTask(noteTypeCalls().getNoteTypeSelection(QStringLiteral("enc-1"))));
    EXPECT_EQ(last().path, QStringLiteral("/api/v2/encounters/enc-1/note-type"));

    const NoteTypeSelection locked = runTask(noteTypeCalls().selectNoteType(
        QStringLiteral("enc-1"), QStringLiteral("ed-note"), QStringLiteral("2025.01")));
    EXPECT_EQ(last().method, QByteArray("POST"));
    EXPECT_EQ(last().body, QByteArray(R"({"noteTypeKey":"ed-note","gatingMatrixVersion":"2025.01"})"));
    EXPECT_TRUE(locked.locked);
    // Read back with a separate request, so the lock is shown to be held by the server and not
    // just echoed in the reply.
    const auto selection = runTask(noteTypeCalls().getNoteTypeSelection(QStringLiteral("enc-1")));
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->noteTypeKey, QStringLiteral("ed-note"));
    EXPECT_TRUE(selection->locked);

    EXPECT_EQ(messageOf(noteTypeCalls().selectNoteType(
                  QStringLiteral("enc-1"), QStringLiteral("progress-note"), QStringLiteral("2025.01"))),
              QStringLiteral("This encounter's note type is locked. To change, start a new note instance."));
    // Uses enc-2 because enc-1 is locked by now and would be refused for that reason before its
    // type key told anything.
    EXPECT_EQ(messageOf(noteTypeCalls().selectNoteType(QStringLiteral("enc-2"), QStringLiteral("nope"),
                                                       QStringLiteral("2025.01"))),
              QStringLiteral("Unknown note type"));
}

// Runs through the three note-type calls in turn. Where the others are strict, the catalogue
// treats an object without a list as no types at all, while a selection reply that lacks its data
// is a format error.
TEST_F(LegacyServices, NoteTypeStatusesFollowEachCallsOwnRules)
{
    const QString catalogue = QStringLiteral("/api/v2/note-types");
    const QString selection = QStringLiteral("/api/v2/encounters/enc-2/note-type");
    auto lock = [this] {
        return noteTypeCalls().selectNoteType(QStringLiteral("enc-2"), QStringLiteral("ed-note"),
                                              QStringLiteral("2025.01"));
    };
    auto select = [this] { return noteTypeCalls().getNoteTypeSelection(QStringLiteral("enc-2")); };

    answer("GET", catalogue, 200, Json::object());
    EXPECT_TRUE(runTask(noteTypeCalls().getNoteTypes()).isEmpty());
    // This call's 401 carries the reply body and no code, unlike the encounter and draft lists,
    // which set UNAUTHORIZED. Callers that look only at the code would not recognise it.
    answerText("GET", catalogue, 401, "{}");
    const ApiException unauthorized = apiFailure(noteTypeCalls().getNoteTypes());
    EXPECT_EQ(unauthorized.statusCode(), 401);
    EXPECT_EQ(unauthorized.message(), QStringLiteral("Unauthorized"));
    EXPECT_EQ(unauthorized.body(), QStringLiteral("{}"));
    EXPECT_FALSE(unauthorized.code());
    answerText("GET", catalogue, 404, "{}");
    EXPECT_EQ(messageOf(noteTypeCalls().getNoteTypes()), QStringLiteral("Note types endpoint not found"));
    // For a status without a sentence of its own, the message joins the status and the raw body,
    // giving "500 - down".
    answerText("GET", catalogue, 500, "down");
    EXPECT_EQ(messageOf(noteTypeCalls().getNoteTypes()),
              QStringLiteral("Failed to load note types: 500 - down"));

    answer("GET", selection, 200, {{"success", true}});
    EXPECT_THROW(runTask(select()), FormatException) << "a reply without data fails the read";
    answerText("GET", selection, 500, "down");
    EXPECT_EQ(messageOf(select()), QStringLiteral("Failed to get note type selection: 500 - down"));

    // Among conflicts the server's errorCode picks the sentence. A 409 without one falls back to
    // "Conflict error", and a 400 without a message to "Invalid request".
    answer("POST", selection, 409, {{"errorCode", "NOTE_ALREADY_STARTED"}});
    EXPECT_EQ(messageOf(lock()),
              QStringLiteral("This encounter already has generated content. Cannot change note type."));
    answer("POST", selection, 409, Json::object());
    EXPECT_EQ(messageOf(lock()), QStringLiteral("Conflict error"));
    answer("POST", selection, 400, Json::object());
    EXPECT_EQ(messageOf(lock()), QStringLiteral("Invalid request"));
    answerText("POST", selection, 401, "{}");
    EXPECT_EQ(apiFailure(lock()).statusCode(), 401);
    // A 200 whose note type is null must not count as a lock, so the call throws instead of
    // returning an empty selection.
    answer("POST", selection, 200, {{"data", {{"noteType", nullptr}}}});
    EXPECT_THROW(runTask(lock()), FormatException);
}

// --- What every call shares -------------------------------------------------------

TEST_F(LegacyServices, IdsThatAreNoIdentifiersAreRefusedUnsent)
{
    // Ids become part of the URL path, so "a/b", "../x" and "a?b" would address another resource,
    // and an empty id would leave a segment blank. The 101 letters are valid characters, so length
    // alone is what gets them refused.
    const QStringList bad{QStringLiteral("a/b"), QString(), QString(101, u'a'), QStringLiteral("../x"),
                          QStringLiteral("a?b")};
    for (const QString &id : bad) {
        SCOPED_TRACE(id.toStdString());
        // Counted afresh for each id, so the label names the id whose calls let a request through.
        const auto sent = backend.requests().size();
        EXPECT_TRUE(failedWith<FormatException>(failureOf(encounterCalls().getEncounterById(id))));
        EXPECT_TRUE(failedWith<FormatException>(failureOf(encounterCalls().fetchEncountersForPatient(id))));
        EXPECT_TRUE(failedWith<FormatException>(failureOf(noteTypeCalls().getNoteTypeSelection(id))));
        EXPECT_TRUE(failedWith<FormatException>(
            failureOf(noteTypeCalls().selectNoteType(id, QStringLiteral("ed-note"), QStringLiteral("1")))));
        EXPECT_TRUE(failedWith<FormatException>(failureOf(noteCalls().fetchNotesForPatient(id))));
        EXPECT_TRUE(failedWith<FormatException>(failureOf(noteCalls().deleteDraft(id))));
        EXPECT_TRUE(failedWith<FormatException>(failureOf(noteCalls().fetchNoteStructuredData(id))));
        EXPECT_TRUE(
            failedWith<FormatException>(failureOf(noteCalls().updateNoteStructuredData(id, Json::object()))));
        // The deletion reports a bad id with a different exception type from the other calls; code
        // that handles both has to catch both.
        EXPECT_TRUE(failedWith<std::invalid_argument>(failureOf(encounterCalls().deleteEncounter(id))));
        EXPECT_EQ(backend.requests().size(), sent);
    }
}

// The pin is swapped for a certificate the backend does not present, so each call must fail in the
// TLS handshake. That comes before any HTTP data, which is why the backend records no request and
// enc-2 survives the attempted deletion.
TEST_F(LegacyServices, EncounterAndNoteTypeCallsTrustOnlyThePinnedCertificate)
{
    const auto sent = backend.requests().size();
    AppConfig::setPinnedCertificatesForTesting(
        QList<QSslCertificate>{TestCertificates::selfSigned().certificate});
    // The tasks have different result types; failureOf reduces each to an exception_ptr, which
    // lets them share one array. The lambdas build their clients when called, after the pin was
    // changed.
    const std::function<std::exception_ptr()> calls[] = {
        [this] { return failureOf(encounterCalls().fetchOpenEncounters()); },
        [this] { return failureOf(encounterCalls().getEncounterById(QStringLiteral("enc-1"))); },
        [this] { return failureOf(encounterCalls().fetchEncountersForPatient(QStringLiteral("patient-1"))); },
        [this] {
            return failureOf(encounterCalls().createEncounter(
                QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QStringLiteral("patient-1"), QStringLiteral("c")));
        },
        [this] { return failureOf(encounterCalls().deleteEncounter(QStringLiteral("enc-2"))); },
        [this] { return failureOf(noteTypeCalls().getNoteTypes()); },
        [this] { return failureOf(noteTypeCalls().getNoteTypeSelection(QStringLiteral("enc-1"))); },
        [this] {
            return failureOf(noteTypeCalls().selectNoteType(
                QStringLiteral("enc-1"), QStringLiteral("ed-note"), QStringLiteral("2025.01")));
        },
        [this] { return failureOf(noteCalls().fetchDraftNotes()); },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(transportKind(call()), HttpTransportException::Kind::TlsHandshake);
    }
    EXPECT_EQ(backend.requests().size(), sent);
    EXPECT_TRUE(contract->encounter(QStringLiteral("enc-2")));
}

// Time is moved by the fixture's clock, so no test run waits the 10 or 15 seconds. Method and path
// in a row must match the request its branch below sends; otherwise the fault holds nothing and
// waitForHeld fails.
TEST_F(LegacyServices, EachCallGivesUpAfterItsOwnTimeOut)
{
    struct Timed {
        const char *name;
        QByteArray method;
        QString path;
        std::chrono::milliseconds timeout;
    };
    const Timed cases[] = {
        {"OpenEncounters", "GET", QStringLiteral("/api/v2/encounters"), 15s},
        {"OneEncounter", "GET", QStringLiteral("/api/v2/encounters/enc-1"), 10s},
        {"NoteTypes", "GET", QStringLiteral("/api/v2/note-types"), 15s},
        {"DraftDeletion", "DELETE", QStringLiteral("/api/v2/notes/note-1/draft"), 15s},
    };
    for (const Timed &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault(c.method, c.path, ContractFault::hold().once());
        std::exception_ptr error;
        // Generic because each call returns a task of another type. A failed ASSERT leaves only
        // this lambda; error then stays null, and the Timeout check after it fails as well.
        auto observe = [&](auto task) {
            // The request must be waiting at the backend before the clock moves, so that the time
            // advanced counts against a call already under way.
            ASSERT_TRUE(backend.waitForHeld(1));
            // Closes in on the limit from both sides: for 15 s the clock goes to 14999 ms, where
            // the request must still be held, then to 15000 ms, where the call must give up. A
            // limit that is shorter or longer is caught either way.
            m_clock.advance(c.timeout - 1ms);
            EXPECT_EQ(backend.heldCount(), 1) << "still waiting just before its time-out";
            m_clock.advance(1ms);
            error = failureOf(std::move(task));
            // Lets go of the abandoned request, so that the next row's wait for one held request
            // does not count this one.
            backend.releaseHeld();
        };
        // The name picks the call, as the task types rule out a common table entry. A new row
        // needs its own branch here, since any name not listed falls through to the draft
        // deletion.
        const QString name = QString::fromUtf8(c.name);
        if (name == QLatin1String("OpenEncounters"))
            observe(encounterCalls().fetchOpenEncounters());
        else if (name == QLatin1String("OneEncounter"))
            observe(encounterCalls().getEncounterById(QStringLiteral("enc-1")));
        else if (name == QLatin1String("NoteTypes"))
            observe(noteTypeCalls().getNoteTypes());
        else
            observe(noteCalls().deleteDraft(QStringLiteral("note-1")));
        EXPECT_EQ(transportKind(error), HttpTransportException::Kind::Timeout);
    }
}

} // namespace
} // namespace np::test
