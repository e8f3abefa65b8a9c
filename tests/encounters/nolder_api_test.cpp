/*
 * Runs the note history client against a notes contract on loopback and checks both sides of each
 * call: the request the backend recorded, and the JSON, bytes or exception the caller gets. Tests
 * take a new client from api(), so what carries over within a test is the backend's request list,
 * its injected faults and the contract's own notes. lastRequest() reads the newest recorded
 * request, so its checks have to stand directly after the call they are about. Failing calls go
 * through failureOf(), which hands back the exception to be matched by type or rethrown for its
 * fields.
 */
#include "app/encounters/nolder_api.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/encounters/nolder_api_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Stem of the routes under one note. Tests append either a literal such as /history/2, to compare
// with a recorded path, or a pattern such as /history/{version}, to say where a fault applies.
const QString kNotePath = QStringLiteral("/api/v2/notes/note-1");

// The order of the three calls matters: the history is read while the note still has three
// versions, and the revert that adds a fourth comes last.
TEST_F(NolderApiFixture, HistoryVersionAndRevertUseTheirPathsAndTheSessionsToken)
{
    const auto history = runTask(api().getNoteHistory(QStringLiteral("note-1")));
    // An assertion and not an expectation, because the lines below index into the list.
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history[0], Json::parse(R"({"version": 1, "version_name": "Initial draft",
        "created_at": "2026-01-01T09:00:00.000Z", "editor_name": "Dr. Rivera"})"));
    EXPECT_EQ(history[2]["version"], 3);
    EXPECT_EQ(lastRequest().method, QByteArray("GET"));
    EXPECT_EQ(lastRequest().path, kNotePath + QStringLiteral("/history"));
    EXPECT_EQ(lastRequest().header("authorization"), bearer());
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));

    const Json version = runTask(api().getNoteVersion(QStringLiteral("note-1"), 2));
    EXPECT_EQ(lastRequest().path, kNotePath + QStringLiteral("/history/2"));
    // Versions count from 1 and the contract's list from 0, so version 2 is compared with
    // versions[1].
    EXPECT_EQ(version["snapshot_data"]["structured_data"], note().versions[1].structuredData);

    const Json reverted = runTask(api().revertNoteToVersion(QStringLiteral("note-1"), 1));
    EXPECT_EQ(lastRequest().method, QByteArray("POST"));
    EXPECT_EQ(lastRequest().path, kNotePath + QStringLiteral("/revert/1"));
    // The target version travels in the path alone; the body is an empty JSON object.
    EXPECT_EQ(lastRequest().body, QByteArray("{}"));
    EXPECT_EQ(reverted["version"], 4);
    // A revert adds a version and removes none: three before, four after, and the new one carries
    // the structured data of version 1. The size is asserted first because versions[3] exists only
    // if it holds.
    ASSERT_EQ(note().versions.size(), 4);
    EXPECT_EQ(note().versions[3].structuredData, note().versions[0].structuredData);
}

// The format name alone picks the route. On a projection the two flags leave no trace in the
// request; on the export endpoint they become query items.
TEST_F(NolderApiFixture, ExportsChooseTheProjectionOrTheExportEndpointByFormat)
{
    struct Case {
        const char *format;
        bool clinical;
        bool identifiers;
        const char *path;
        const char *query; // as sent
    };
    // C-CDA, ccda and XML lead to the same projection whatever their case, and so does Fhir to its
    // own. In the export rows includeIdentifiers is sent as 0 or 1 either way, while
    // includeClinical appears only when it is true. The format goes out as the caller wrote it, so
    // PDF stays in capitals.
    const Case cases[] = {
        {"C-CDA", true, true, "/projections/ccda/current", ""},
        {"ccda", false, false, "/projections/ccda/current", ""},
        {"XML", false, false, "/projections/ccda/current", ""},
        {"Fhir", true, false, "/projections/fhir/current", ""},
        {"pdf", false, false, "/export", "format=pdf&includeIdentifiers=0"},
        {"PDF", true, true, "/export", "format=PDF&includeIdentifiers=1&includeClinical=1"},
        {"txt", true, false, "/export", "format=txt&includeIdentifiers=0&includeClinical=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const QString format = QString::fromUtf8(c.format);
        const QByteArray body =
            runTask(api().exportNote(QStringLiteral("note-1"), format, c.clinical, c.identifiers));
        EXPECT_EQ(lastRequest().path, kNotePath + QString::fromUtf8(c.path));
        EXPECT_EQ(lastRequest().query.toString(QUrl::FullyEncoded), QString::fromUtf8(c.query));
        // The expected bytes come from the contract's own builders. exportBody() takes the
        // identifiers flag before the clinical one, the reverse of exportNote(). For a projection,
        // section 2 of the path is the kind: "/projections/ccda/current" splits into an empty
        // part, "projections", "ccda" and "current".
        if (QByteArray(c.path) == "/export")
            EXPECT_EQ(body, NotesApiContract::exportBody(note(), format, c.identifiers, c.clinical));
        else
            EXPECT_EQ(body,
                      NotesApiContract::projectionBody(note(), QString::fromUtf8(c.path).section('/', 2, 2)));
    }
}

// The format is the caller's free text, so it must reach the server as one value whatever
// characters it holds.
TEST_F(NolderApiFixture, AFormatCanNeverAddAParameterOfItsOwn)
{
    // A fixed 200 answer replaces the contract's own, so the call succeeds with this odd format
    // and the test can look at the query alone.
    backend.injectFault("GET", kNotePath + QStringLiteral("/export"),
                        ContractFault::answer(ContractReply::text(200, "bytes", "application/octet-stream")));
    runTask(api().exportNote(QStringLiteral("note-1"), QStringLiteral("pdf&includeClinical=1 #x+y"), false,
                             true));

    // Sent unescaped, the & would start a second item and the # would end the query. Decoding the
    // format value must therefore give back the whole text.
    const QUrlQuery query = lastRequest().query;
    EXPECT_EQ(query.queryItemValue(QStringLiteral("format"), QUrl::FullyDecoded),
              QStringLiteral("pdf&includeClinical=1 #x+y"));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("includeClinical")));
    // The two items are format and includeIdentifiers; the clinical flag was false, so an
    // includeClinical item could only have come out of the format text.
    EXPECT_EQ(query.queryItems().size(), 2);
}

TEST_F(NolderApiFixture, ShareLinksAndThePatientSummary)
{
    const Json link = runTask(api().createNoteShareLink(QStringLiteral("note-1"), QStringLiteral("pdf")));
    EXPECT_EQ(lastRequest().path, kNotePath + QStringLiteral("/export/share"));
    EXPECT_EQ(lastRequest().body, QByteArray(R"({"format":"pdf"})"));
    EXPECT_EQ(link["shareUrl"], "https://share.nolderparvex.test/s/1");
    EXPECT_EQ(link["format"], "pdf");

    // Exactly 32 lower-case hex digits, the one form that is passed on.
    const QString reference = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray summary =
        runTask(api().exportPatientSummary(QStringLiteral("patient-1"), QStringLiteral("pdf"), reference));
    EXPECT_EQ(summary, NotesApiContract::summaryBody(QStringLiteral("patient-1"), QStringLiteral("pdf")));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/patient-1/export/summary"));
    // The reference is no part of the query; the contract collects it apart, and
    // diagnosticReferences() shows below what arrived.
    EXPECT_EQ(lastRequest().query.toString(QUrl::FullyEncoded), QStringLiteral("format=pdf"));

    // Anything but 32 lower-case hex digits is dropped silently.
    for (const QString &other : {QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("abc"),
                                 QStringLiteral("0123456789abcdef0123456789abcdef\r\nX-Evil: 1")})
        runTask(api().exportPatientSummary(QStringLiteral("patient-1"), QStringLiteral("txt"), other));
    // Leaving the reference out must look the same to the server as giving one that is dropped.
    runTask(api().exportPatientSummary(QStringLiteral("patient-1"), QStringLiteral("txt")));
    // One entry for each of the five summary calls: the accepted reference, three empty ones for
    // the values of the wrong form, and one for the call without any. The calls with a bad
    // reference still succeed, or runTask() would have thrown.
    EXPECT_EQ(notes->diagnosticReferences(),
              (QStringList{reference, QString(), QString(), QString(), QString()}));
}

// Seven calls, each tried with three statuses. A status fault is placed on the route the call is
// expected to use, so a call that went elsewhere would not meet it and would fail the checks.
TEST_F(NolderApiFixture, EveryAnswerButA200FailsWithTheOperationsWording)
{
    struct Case {
        const char *wording;
        QByteArray method;
        QString route;
        // Takes the client as an argument so that each round can use a new one.
        std::function<QCoro::Task<void>(const NolderApi &)> call;
    };
    // The calls return tasks with different results; this wrapper awaits one and drops its value,
    // so that a single function type fits the whole table. The task is a by-value parameter and
    // thus lives in the coroutine's own frame, and the lambda captures nothing that could go away
    // while it is suspended.
    const auto ignore = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const Case cases[] = {
        {"Get note history", "GET", kNotePath + QStringLiteral("/history"),
         [&](const NolderApi &a) { return ignore(a.getNoteHistory(QStringLiteral("note-1"))); }},
        {"Get note version", "GET", kNotePath + QStringLiteral("/history/{version}"),
         [&](const NolderApi &a) { return ignore(a.getNoteVersion(QStringLiteral("note-1"), 1)); }},
        {"Revert note", "POST", kNotePath + QStringLiteral("/revert/{version}"),
         [&](const NolderApi &a) { return ignore(a.revertNoteToVersion(QStringLiteral("note-1"), 1)); }},
        {"Export", "GET", kNotePath + QStringLiteral("/export"),
         [&](const NolderApi &a) {
             return ignore(a.exportNote(QStringLiteral("note-1"), QStringLiteral("pdf"), false, false));
         }},
        {"Export", "GET", kNotePath + QStringLiteral("/projections/{kind}/current"),
         [&](const NolderApi &a) {
             return ignore(a.exportNote(QStringLiteral("note-1"), QStringLiteral("fhir"), false, false));
         }},
        {"Create note share link", "POST", kNotePath + QStringLiteral("/export/share"),
         [&](const NolderApi &a) {
             return ignore(a.createNoteShareLink(QStringLiteral("note-1"), QStringLiteral("pdf")));
         }},
        {"Export", "GET", QStringLiteral("/api/v2/patients/{patientId}/export/summary"),
         [&](const NolderApi &a) {
             return ignore(a.exportPatientSummary(QStringLiteral("patient-1"), QStringLiteral("pdf")));
         }},
    };
    for (const Case &c : cases) {
        // 201 is in the list because a success status other than 200 counts as a failure too.
        for (const int status : {201, 404, 500}) {
            SCOPED_TRACE(std::string(c.wording) + " " + std::to_string(status));
            // A fault stays in place until it is cleared, so the one from the round before has to
            // go first.
            backend.clearFaults();
            backend.injectFault(c.method, c.route, ContractFault::status(status));
            // The client from api() is a temporary that lives to the end of this full expression.
            // failureOf() runs the task to its end inside it, so the client outlasts the call.
            const auto error = failureOf(c.call(api()));
            try {
                std::rethrow_exception(error);
            } catch (const ApiException &apiError) {
                EXPECT_EQ(apiError.statusCode(), status);
                // The operation's wording and the status make up the text, for example "Revert
                // note failed (HTTP 500). Please try again."
                EXPECT_EQ(apiError.message(), QStringLiteral("%1 failed (HTTP %2). Please try again.")
                                                  .arg(QString::fromUtf8(c.wording))
                                                  .arg(status));
                // With a bare status the exception holds neither a code nor a body, unlike the
                // missing note further down.
                EXPECT_EQ(apiError.code(), std::nullopt);
                EXPECT_EQ(apiError.body(), std::nullopt);
            } catch (...) {
                ADD_FAILURE() << "not an ApiException";
            }
        }
    }
    // Without this the last fault would still be set, and the next call is meant to be answered by
    // the contract itself.
    backend.clearFaults();

    // A server message in the error body is kept, its code too.
    const auto missing = failureOf(api().getNoteHistory(QStringLiteral("note-404")));
    try {
        std::rethrow_exception(missing);
    } catch (const ApiException &apiError) {
        EXPECT_EQ(apiError.statusCode(), 404);
        EXPECT_EQ(apiError.code(), QStringLiteral("NOT_FOUND"));
        EXPECT_EQ(apiError.metadata()["error"]["message"], "Note not found");
    } catch (...) {
        ADD_FAILURE() << "not an ApiException";
    }
}

TEST_F(NolderApiFixture, SuccessBodiesOfAnotherShapeFail)
{
    // Clears before it injects, so that one made-up answer at a time is in force, also when two
    // cases in a row use the same route.
    const auto answer = [this](const QByteArray &method, const QString &route, const QByteArray &body) {
        backend.clearFaults();
        backend.injectFault(method, route,
                            ContractFault::answer(ContractReply::text(200, body, "application/json")));
    };
    // The four bodies go wrong in different places: an object where the history list belongs, a
    // list whose entries are not objects, a list where a version object belongs, and text that is
    // no JSON. A 200 status does not excuse any of them.
    answer("GET", kNotePath + QStringLiteral("/history"), R"({"history":{"version":1}})");
    EXPECT_TRUE(failedWith<FormatException>(failureOf(api().getNoteHistory(QStringLiteral("note-1")))));
    answer("GET", kNotePath + QStringLiteral("/history"), R"({"history":[1,2]})");
    EXPECT_TRUE(failedWith<FormatException>(failureOf(api().getNoteHistory(QStringLiteral("note-1")))));
    answer("GET", kNotePath + QStringLiteral("/history/{version}"), R"([1])");
    EXPECT_TRUE(failedWith<FormatException>(failureOf(api().getNoteVersion(QStringLiteral("note-1"), 1))));
    answer("GET", kNotePath + QStringLiteral("/history/{version}"), R"(not json)");
    EXPECT_TRUE(failedWith<FormatException>(failureOf(api().getNoteVersion(QStringLiteral("note-1"), 1))));

    // The data member is present but is a string and not an object, which counts as having no
    // payload.
    answer("POST", kNotePath + QStringLiteral("/export/share"), R"({"data":"https://x"})");
    const auto noData = failureOf(api().createNoteShareLink(QStringLiteral("note-1"), QStringLiteral("pdf")));
    try {
        std::rethrow_exception(noData);
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Note share response missing data payload");
        // This failure is a plain runtime error with its own text, so code that catches
        // FormatException does not see it. An exception of some other type would leave the test
        // body and fail the test.
        EXPECT_EQ(dynamic_cast<const FormatException *>(&error), nullptr);
    }
}

TEST_F(NolderApiFixture, IdsThatAreNotIdentifiersAreRefusedBeforeAnythingIsSent)
{
    // A step up the path, a slash with a query behind it, nothing at all, a blank, and a slash in
    // percent form. Put into a path as they are, several of these would name a different resource.
    for (const QString &id : {QStringLiteral("../admin"), QStringLiteral("note-1/history?x="),
                              QStringLiteral(""), QStringLiteral("note 1"), QStringLiteral("n%2F1")}) {
        SCOPED_TRACE(id.toStdString());
        // Counted before the three calls and compared after them, since connections from earlier
        // steps may already be in the number.
        const int connections = backend.connectionCount();
        EXPECT_TRUE(failedWith<FormatException>(failureOf(api().getNoteHistory(id))));
        EXPECT_TRUE(failedWith<FormatException>(
            failureOf(api().exportNote(id, QStringLiteral("pdf"), false, false))));
        EXPECT_TRUE(failedWith<FormatException>(
            failureOf(api().exportPatientSummary(id, QStringLiteral("pdf"), std::nullopt))));
        EXPECT_EQ(backend.connectionCount(), connections);
    }
}

// Two ways to fail below HTTP, a connection dropped by the server and one the client will not
// make, must look alike to the caller: same exception type, same display text.
TEST_F(NolderApiFixture, TransportFailuresPassUnchangedAndDisplayAsNetworkErrors)
{
    backend.injectFault("GET", kNotePath + QStringLiteral("/history"), ContractFault::dropConnection());
    const auto error = failureOf(api().getNoteHistory(QStringLiteral("note-1")));
    EXPECT_TRUE(failedWith<HttpTransportException>(error));
    EXPECT_EQ(sanitizeErrorForDisplay(error),
              QStringLiteral("Network error. Please check your connection and try again."));

    // Built by hand around an http origin on the backend's own port, in place of the client api()
    // would give.
    const NolderApi cleartext(
        AuthorizedClient(*container, QStringLiteral("http://127.0.0.1:%1").arg(backend.port())));
    const auto refused = failureOf(cleartext.getNoteHistory(QStringLiteral("note-1")));
    EXPECT_TRUE(failedWith<HttpTransportException>(refused));
    EXPECT_EQ(sanitizeErrorForDisplay(refused),
              QStringLiteral("Network error. Please check your connection and try again."));
}

// These calls keep their own status rules: a refused token is one more
// failed answer, neither refreshed nor retried, and the session goes on.
// Without a session nothing is sent at all.
TEST_F(NolderApiFixture, ARefusedTokenFailsLikeAnyAnswerAndNoSessionSendsNothing)
{
    // From here on the contract turns down whatever token it is shown.
    notes->setTokenCheck([](const QString &) { return false; });
    // Taken before the call, so that the comparison below counts only refreshes the refused call
    // might cause.
    const int refreshes = refreshRequests();
    const auto refused = failureOf(api().getNoteHistory(QStringLiteral("note-1")));
    try {
        std::rethrow_exception(refused);
    } catch (const ApiException &apiError) {
        EXPECT_EQ(apiError.statusCode(), 401);
        // This text is not the operation's wording with the status number that a bare status
        // produces.
        EXPECT_EQ(apiError.message(), QStringLiteral("Not authenticated"));
    } catch (...) {
        ADD_FAILURE() << "not an ApiException";
    }
    EXPECT_EQ(refreshRequests(), refreshes);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_TRUE(manager().state().isActive);

    // Any token that is not empty is accepted again, so a request sent by mistake would not be
    // hidden behind a second 401.
    notes->setTokenCheck([](const QString &token) { return !token.isEmpty(); });
    runTask(manager().forceLogout());
    settle();
    // Counted only after the logout has settled, so that requests belonging to the logout are not
    // taken for the export's.
    const int requests = backend.requests().size();
    EXPECT_TRUE(failedWith<SessionExpiredException>(
        failureOf(api().exportNote(QStringLiteral("note-1"), QStringLiteral("pdf"), false, false))));
    EXPECT_EQ(backend.requests().size(), requests);
}

} // namespace
} // namespace np::test
