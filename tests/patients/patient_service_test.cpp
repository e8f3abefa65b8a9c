/*
 * Runs the patient service against the contract backend and checks both sides of each call: the
 * request that was recorded and the value or exception the caller gets. A test first drives the
 * coroutine to its end, with runTask for a result or failureOf for an exception, and only then
 * looks at lastRequest() or sent(), which read the backend's growing list of requests. Injected
 * faults replace a route's normal answer, either once or until they are cleared. The final test
 * needs no backend and covers the roster refresh counter on its own.
 */
#include "app/net/http_transport_exception.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/patients/patient_service.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "patients_fixture.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

class PatientService : public PatientsContractFixture {
protected:
    void SetUp() override
    {
        // The base signs the clinician in and keeps the token, so it has to run before a client is
        // taken for the service.
        PatientsContractFixture::SetUp();
        m_service.emplace(client());
    }

    PatientServiceRefactored &service() { return *m_service; }

private:
    // Empty until SetUp, because the service needs a client that the fixture cannot give at
    // construction. service() dereferences it without a check, so call it only from a test body.
    std::optional<PatientServiceRefactored> m_service;
};

// Keeps order and duplicates, so comparing the result checks the sequence as well as the members.
QStringList idsOf(const QList<Patient> &patients)
{
    QStringList ids;
    for (const Patient &patient : patients)
        ids << patient.id;
    return ids;
}

TEST_F(PatientService, TheRosterComesInServerOrderWithItsAssignments)
{
    const QList<Patient> roster = runTask(service().fetchMyPatients());

    // The order itself is under test: a sort by text would move patient-10 up to just behind
    // patient-1. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(idsOf(roster), (QStringList{"patient-1", "patient-2", "patient-3", "patient-4", "patient-8",
                                          "patient-9", "patient-10", "patient-11", "patient-12"}));
    EXPECT_EQ(lastRequest().method, QByteArray("GET"));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patient-assignments/my-patients"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer ") + token.toUtf8())
        << "the session's token";
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(roster[0].assignmentId, QStringLiteral("assign-1"));
    EXPECT_FALSE(roster[0].isAccessRestricted());
    EXPECT_TRUE(roster[3].isAccessRestricted()) << "patient-4 is open for the past record only";
    EXPECT_EQ(roster[3].workspaceOrganizationId, PatientsContract::demoOrganizationId());
}

TEST_F(PatientService, AFhirReferenceReadsTheBarePatient)
{
    // The "Patient/" prefix is taken off before the path is built, so the request below ends in
    // the bare patient-2.
    const Patient patient = runTask(service().getPatientById(QStringLiteral("Patient/patient-2")));

    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/patient-2"));
    EXPECT_EQ(patient.id, QStringLiteral("patient-2"));
    EXPECT_EQ(patient.displayName(), QStringLiteral("Ben Sample"));
}

TEST_F(PatientService, SearchSendsTheTrimmedQueryThenTheFixedLimit)
{
    const QList<Patient> found = runTask(service().searchPatientsFts(QStringLiteral("  ada ")));

    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/search"));
    EXPECT_EQ(lastRequest().query.toString(), QStringLiteral("q=ada&limit=25")) << "keys in this order";
    // Asserts rather than expects, because the next check indexes the first element.
    ASSERT_EQ(idsOf(found), QStringList{"patient-1"});
    EXPECT_TRUE(found[0].searchScore.has_value());

    // The search above has already been recorded, so the blank query is measured against a count
    // taken here and not against zero.
    const auto before = sent();
    EXPECT_TRUE(runTask(service().searchPatientsFts(QStringLiteral(" \t "))).isEmpty());
    EXPECT_EQ(sent(), before) << "a blank query sends nothing";
}

TEST_F(PatientService, ChartsAreCreatedAndTheirConditionsEdited)
{
    // Json is the ordered variant and keeps keys as inserted, which is what allows the body to be
    // compared byte for byte below.
    const Json payload{{"first_name", "Hana"}, {"last_name", "Novak"}, {"dob", "1999-02-03"}};
    const Patient created = runTask(service().createPatient(payload));
    EXPECT_EQ(lastRequest().method, QByteArray("POST"));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients"));
    EXPECT_EQ(lastRequest().body,
              QByteArray(R"({"first_name":"Hana","last_name":"Novak","dob":"1999-02-03"})"));
    EXPECT_EQ(created.name, QStringLiteral("Hana Novak"));
    // A second request reads the chart back, so this shows that the date was stored and not merely
    // echoed by the create call. It also becomes the new lastRequest().
    EXPECT_EQ(runTask(service().getPatientById(created.id)).dob, QStringLiteral("1999-02-03"));

    const Json condition =
        runTask(service().createCondition(created.id, Json{{"code", "J45"}, {"status", "active"}}));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/%1/conditions").arg(created.id));
    const QString conditionId = QString::fromStdString(condition["id"].get<std::string>());

    const Json updated =
        runTask(service().updateCondition(conditionId, created.id, Json{{"status", "resolved"}}));
    EXPECT_EQ(lastRequest().method, QByteArray("PATCH"));
    EXPECT_EQ(lastRequest().path,
              QStringLiteral("/api/v2/patients/%1/conditions/%2").arg(created.id, conditionId))
        << "the condition id comes first in the call, last in the path";
    EXPECT_EQ(updated["status"], "resolved");
    // Still one condition after the PATCH: the update changed the existing entry and added none.
    EXPECT_EQ(patients->conditions(created.id).size(), 1);
}

TEST_F(PatientService, RemovingTheOwnAssignmentTakesThePatientOffTheRoster)
{
    runTask(service().deleteClinicianAssignment(QStringLiteral("assign-2")));
    EXPECT_EQ(lastRequest().method, QByteArray("DELETE"));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patient-assignments/assign-2"));
    // Only patient-2 is missing, and the others keep their places.
    EXPECT_EQ(idsOf(runTask(service().fetchMyPatients())),
              (QStringList{"patient-1", "patient-3", "patient-4", "patient-8", "patient-9", "patient-10",
                           "patient-11", "patient-12"}));

    // Deleting the same assignment again is not treated as already done: the backend's 404 reaches
    // the caller as an ApiException.
    const ApiException gone =
        apiErrorOf(failureOf(service().deleteClinicianAssignment(QStringLiteral("assign-2"))));
    EXPECT_EQ(gone.statusCode(), 404);
    EXPECT_EQ(gone.code(), QStringLiteral("NOT_FOUND"));
}

// Every id that lands in a path is an identifier, or nothing is sent.
TEST_F(PatientService, IdsThatCouldReshapeThePathAreRefusedBeforeSending)
{
    using Call = std::function<QCoro::Task<void>(PatientServiceRefactored &, const QString &)>;
    // The wrappers drop each call's result so that different return types fit one signature. They
    // capture nothing and take the id by reference, which holds because failureOf finishes the
    // task while the array element is still alive. updateCondition appears twice, with the bad id
    // in one position and a good one in the other.
    const std::pair<const char *, Call> calls[] = {
        {"read",
         [](PatientServiceRefactored &s, const QString &id) -> QCoro::Task<void> {
             co_await s.getPatientById(id);
         }},
        {"delete assignment",
         [](PatientServiceRefactored &s, const QString &id) -> QCoro::Task<void> {
             co_await s.deleteClinicianAssignment(id);
         }},
        {"create condition",
         [](PatientServiceRefactored &s, const QString &id) -> QCoro::Task<void> {
             co_await s.createCondition(id, Json::object());
         }},
        {"update condition by patient",
         [](PatientServiceRefactored &s, const QString &id) -> QCoro::Task<void> {
             co_await s.updateCondition(QStringLiteral("condition-1"), id, Json::object());
         }},
        {"update condition by condition",
         [](PatientServiceRefactored &s, const QString &id) -> QCoro::Task<void> {
             co_await s.updateCondition(id, QStringLiteral("patient-1"), Json::object());
         }},
    };
    // "Patient/" leaves nothing once its prefix is gone, and "Patient/Patient/p" still holds a
    // slash because one prefix at most is removed. The last entry is plain letters, so its length
    // of 101 is the only ground for refusing it.
    const QString hostileIds[] = {QString(),
                                  QStringLiteral("Patient/"),
                                  QStringLiteral("../patient-1"),
                                  QStringLiteral("patient-1/conditions"),
                                  QStringLiteral("p?x=1"),
                                  QStringLiteral("p 1"),
                                  QStringLiteral("Patient/Patient/p"),
                                  QString(101, QLatin1Char('a'))};
    for (const auto &[name, call] : calls) {
        for (const QString &id : hostileIds) {
            SCOPED_TRACE(std::string(name) + " with \"" + id.toStdString() + "\"");
            EXPECT_TRUE(failedWith<FormatException>(failureOf(call(service(), id))));
        }
    }
    // Five calls with eight ids make 40 attempts, and none reached the backend. Comparing with
    // zero also relies on SetUp leaving no recorded request behind.
    EXPECT_EQ(sent(), 0);
}

// One row of the search table: the backend's reply and what the caller must see. With results set,
// the search succeeds with that many patients and the last two fields are ignored.
struct SearchAnswer {
    const char *name;
    ContractReply reply;
    std::optional<int> results; // none: fails with the code below
    int status = 0;
    const char *code = nullptr;
};

TEST_F(PatientService, SearchJudgesItsAnswerByItsOwnRules)
{
    // The outer braces are the array's list, the next pair the object and the inner ones its keys,
    // so this is a list of one patient.
    const Json one = Json::array({{{"id", "p-9"}, {"name", "Ivy"}}});
    // A missing or null data counts as an empty result only when success is true. The format
    // errors carry status 500 although the reply itself was HTTP 200.
    const SearchAnswer answers[] = {
        {"a bare list", ContractReply::json(200, one), 1},
        {"data as a list", ContractReply::json(200, {{"data", one}}), 1},
        {"success without data", ContractReply::json(200, {{"success", true}}), 0},
        {"success with null data", ContractReply::json(200, {{"success", true}, {"data", nullptr}}), 0},
        {"failure without data", ContractReply::json(200, {{"success", false}}), std::nullopt, 500,
         "PATIENT_SEARCH_FORMAT_INVALID"},
        {"data as an object", ContractReply::json(200, {{"success", true}, {"data", Json::object()}}),
         std::nullopt, 500, "PATIENT_SEARCH_FORMAT_INVALID"},
        {"a bare text", ContractReply::json(200, "patients"), std::nullopt, 500,
         "PATIENT_SEARCH_FORMAT_INVALID"},
        {"204 is no success here", {204, {}, {}}, std::nullopt, 204, "PATIENT_SEARCH_FAILED"},
        {"a server error", ContractReply::json(503, {{"error", {{"code", "DOWN"}}}}), std::nullopt, 503,
         "PATIENT_SEARCH_FAILED"},
    };
    for (const SearchAnswer &answer : answers) {
        SCOPED_TRACE(answer.name);
        // Used up by this row's request, so no fault is left over to answer the next row's.
        backend.injectFault("GET", QStringLiteral("/api/v2/patients/search"),
                            ContractFault::answer(answer.reply).once());
        auto task = service().searchPatientsFts(QStringLiteral("ivy"));
        if (answer.results) {
            EXPECT_EQ(runTask(std::move(task)).size(), *answer.results);
            continue;
        }
        // The task can only be moved, and the branch above has left the loop step by now, so it is
        // consumed exactly once.
        const ApiException error = apiErrorOf(failureOf(std::move(task)));
        EXPECT_EQ(error.statusCode(), answer.status);
        EXPECT_EQ(error.code(), QString::fromUtf8(answer.code));
        // In this table 500 marks an unreadable answer, not an HTTP status that was received. The
        // 204 and 503 rows keep the real status, giving for example "Patient search failed: HTTP
        // 503", and the reply's own code DOWN does not replace PATIENT_SEARCH_FAILED.
        if (answer.status != 500) {
            EXPECT_EQ(error.message(), QStringLiteral("Patient search failed: HTTP %1").arg(answer.status));
            EXPECT_EQ(error.body(), QString::fromUtf8(answer.reply.body)) << "the raw body is kept";
        }
    }
}

TEST_F(PatientService, SearchLetsTransportAndJsonFailuresThroughUnchanged)
{
    const QString path = QStringLiteral("/api/v2/patients/search");
    // Not once: the client sends a GET again on a fresh connection when its pooled one closed.
    backend.injectFault("GET", path, ContractFault::dropConnection());
    EXPECT_TRUE(
        failedWith<HttpTransportException>(failureOf(service().searchPatientsFts(QStringLiteral("ada")))));
    // The dropped connection stays in force until cleared and would otherwise meet the next search
    // too.
    backend.clearFaults();
    backend.injectFault("GET", path, ContractFault::malformedBody().once());
    EXPECT_TRUE(failedWith<FormatException>(failureOf(service().searchPatientsFts(QStringLiteral("ada")))));
}

TEST_F(PatientService, OtherCallsGiveThePlainRestErrors)
{
    const QString roster = QStringLiteral("/api/v2/patient-assignments/my-patients");
    backend.injectFault("GET", roster,
                        ContractFault::answer(ContractReply::json(403, Json::object())).once());
    // The reply's body is an empty object, so the code and message asserted here can come only
    // from the status.
    const ApiException forbidden = apiErrorOf(failureOf(service().fetchMyPatients()));
    EXPECT_EQ(forbidden.statusCode(), 403);
    EXPECT_EQ(forbidden.code(), QStringLiteral("FORBIDDEN"));
    EXPECT_EQ(forbidden.message(), QStringLiteral("HTTP 403: Forbidden"));

    backend.injectFault("GET", roster, ContractFault::dropConnection());
    // Unlike the search, which lets HttpTransportException out, the roster call turns a lost
    // connection into an ApiException. Its status is 0 because no HTTP answer arrived.
    const ApiException dropped = apiErrorOf(failureOf(service().fetchMyPatients()));
    backend.clearFaults();
    EXPECT_EQ(dropped.statusCode(), 0);
    EXPECT_EQ(dropped.code(), QStringLiteral("NETWORK_REQUEST_FAILED"));

    backend.injectFault("GET", roster,
                        ContractFault::answer(ContractReply::json(200, {{"success", true}})).once());
    EXPECT_TRUE(runTask(service().fetchMyPatients()).isEmpty()) << "no data is an empty roster";

    backend.injectFault("GET", roster,
                        ContractFault::answer(ContractReply::json(200, {{"data", Json::object()}})).once());
    EXPECT_TRUE(failedWith<FormatException>(failureOf(service().fetchMyPatients())))
        << "data of the wrong shape is a type failure, not an ApiException";

    // Faults are registered under the route's template, placeholder included, while the call below
    // goes to patient-1.
    const QString conditions = QStringLiteral("/api/v2/patients/{patientId}/conditions");
    backend.injectFault("POST", conditions,
                        ContractFault::answer(ContractReply::json(201, {{"data", nullptr}})).once());
    // Null data comes back as an empty object, so the caller never gets a null here.
    EXPECT_EQ(runTask(service().createCondition(QStringLiteral("patient-1"), Json::object())),
              Json::object());
}

TEST(PatientRosterRefresh, EachRequestRaisesTheCounterByOne)
{
    ProviderContainer container;
    const auto notifier = container.read(patientRosterRefreshProvider);
    int changes = 0;
    // A connection to a plain functor runs inside the emitting call, so the count is current
    // without an event loop.
    QObject::connect(notifier.get(), &PatientRosterRefreshNotifier::stateChanged, [&changes] { ++changes; });

    EXPECT_EQ(notifier->state(), 0);
    EXPECT_EQ(notifier->requestRefresh(), 1);
    EXPECT_EQ(notifier->requestRefresh(), 2);
    // Reading the provider again gives the same count, so readers of one container share the
    // counter.
    EXPECT_EQ(container.read(patientRosterRefreshProvider)->state(), 2);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace np::test
