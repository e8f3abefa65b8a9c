/*
 * Tests finding a patient in the directory and opening the chart, at three depths: the JSON
 * readers alone, the two services against a contract backend, and the providers with a signed-in
 * clinician. Most tests walk a table that starts from something valid and alters one thing, so a
 * refusal can be traced to that change. The backend records requests and takes injected faults;
 * tests compare its request count before and after a call to show that nothing was sent. Opening a
 * chart changes the backend's roster and directory, so the order of calls within a test matters.
 */
#include "app/identity/auth_service.h"
#include "app/patients/patient_directory_chart_entry_service.h"
#include "app/patients/patient_directory_discovery_service.h"
#include "app/patients/patient_directory_providers.h"
#include "app/patients/patient_service.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "patients_fixture.h"
#include "tests/account/account_fixture.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// A version 4 UUID: the third group starts with 4, the version, and the fourth with a, one of the
// allowed variant digits. The refused cases below alter just these two places.
const char *const kParticipation = "0b6a3c1e-9f2d-4c8b-a1e7-5d3f2b9c8a10";

// A valid chart entry to alter. The organisation stands in it twice, under the patient and under
// the access, and the two must agree for the entry to be read.
Json chartDocument()
{
    return {
        {"schemaVersion", "treatment-chart-entry-v1"},
        {"patient", {{"id", "patient-5"}, {"name", "Elena Rivera"}, {"workspaceOrganizationId", "org-demo"}}},
        {"access",
         {{"basis", "treatment"}, {"participationId", kParticipation}, {"organizationId", "org-demo"}}}};
}

// Takes Json rather than strings and numbers, so that a caller can pass null, which is valid for
// the names and the birth year.
Json entry(Json directoryId, Json given, Json family, Json year)
{
    return {{"directoryId", std::move(directoryId)},
            {"givenName", std::move(given)},
            {"familyName", std::move(family)},
            {"birthYear", std::move(year)}};
}

// One change and whether the reader must still take the document afterwards.
struct DocumentCase {
    const char *name;
    std::function<void(Json &)> change; // applied to a valid document
    bool valid;
};

TEST(PatientDirectoryDocuments, DiscoveryPagesAreReadStrictly)
{
    // Two results, the second with nothing but an id, so that null names and a null year count as
    // valid from the start.
    const Json valid = {
        {"results", Json::array({entry("dir_1", "Ann", "Lee", 1980), entry("d", nullptr, nullptr, nullptr)})},
        {"hasMore", true}};
    // The pairs around a limit show where it lies: 256 characters pass and 257 fail. 1980.0 is
    // stored as a floating-point number and is refused although it is whole. A missing birth year
    // is refused too, while a null one is fine: the key must be there.
    const DocumentCase cases[] = {
        {"as sent", [](Json &) {}, true},
        {"keys in another order",
         [](Json &d) {
             // The new object is built from copies of the old members before it is assigned, so
             // reading d on the right is sound.
             d = {{"hasMore", d["hasMore"]}, {"results", d["results"]}};
         },
         true},
        {"no results", [](Json &d) { d["results"] = Json::array(); }, true},
        {"a directory id of any characters", [](Json &d) { d["results"][0]["directoryId"] = "a b/c"; }, true},
        {"a 256-character directory id",
         [](Json &d) { d["results"][0]["directoryId"] = std::string(256, 'x'); }, true},
        {"an extra key", [](Json &d) { d["total"] = 2; }, false},
        {"hasMore as text", [](Json &d) { d["hasMore"] = "true"; }, false},
        {"results as an object", [](Json &d) { d["results"] = Json::object(); }, false},
        {"more results than asked for", [](Json &d) { d["results"].push_back(entry("x", "A", "B", 1)); },
         false},
        {"a birth year as text", [](Json &d) { d["results"][0]["birthYear"] = "1980"; }, false},
        {"a birth year with a fraction", [](Json &d) { d["results"][0]["birthYear"] = 1980.0; }, false},
        {"a given name with a line break", [](Json &d) { d["results"][0]["givenName"] = "Ann\nLee"; }, false},
        {"a family name with DEL", [](Json &d) { d["results"][0]["familyName"] = "Le\x7f"; }, false},
        {"an empty directory id", [](Json &d) { d["results"][0]["directoryId"] = ""; }, false},
        {"a 257-character directory id",
         [](Json &d) { d["results"][0]["directoryId"] = std::string(257, 'x'); }, false},
        {"an entry without its birth year", [](Json &d) { d["results"][0].erase("birthYear"); }, false},
        {"an entry as a list", [](Json &d) { d["results"][1] = Json::array(); }, false},
    };
    for (const DocumentCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not pile up.
        Json document = valid;
        c.change(document);
        // Only the limit of 2 makes "more results than asked for" an error, since that document
        // holds three entries. The valid documents hold at most two.
        if (c.valid)
            EXPECT_NO_THROW(PatientDirectoryPage::fromJson(document, 3));
        else
            EXPECT_THROW(PatientDirectoryPage::fromJson(document, 2), FormatException);
    }
    // Two results for a limit of two: the limit itself is still allowed.
    const PatientDirectoryPage page = PatientDirectoryPage::fromJson(valid, 2);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.results[0].displayName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(page.results[0].birthYear, 1980);
    // With both names null there is nothing to join, so a fixed text is shown.
    EXPECT_EQ(page.results[1].displayName(), QStringLiteral("Name unavailable"));
}

TEST(PatientDirectoryDocuments, ChartEntriesAreReadStrictly)
{
    // Upper case is accepted in the participation id, but a version digit 6 or a variant digit c
    // is not. "org-2" is refused because it differs from the access's organisation, not for its
    // form. Extra keys are refused at the top level and inside the access alike.
    const DocumentCase cases[] = {
        {"as sent", [](Json &) {}, true},
        {"an uppercase participation id",
         [](Json &d) { d["access"]["participationId"] = "0B6A3C1E-9F2D-4C8B-A1E7-5D3F2B9C8A10"; }, true},
        {"another schema version", [](Json &d) { d["schemaVersion"] = "treatment-chart-entry-v2"; }, false},
        {"an extra key", [](Json &d) { d["note"] = "x"; }, false},
        {"an extra access key", [](Json &d) { d["access"]["expiresAt"] = "x"; }, false},
        {"another basis", [](Json &d) { d["access"]["basis"] = "emergency"; }, false},
        {"a version 6 participation id",
         [](Json &d) { d["access"]["participationId"] = "0b6a3c1e-9f2d-6c8b-a1e7-5d3f2b9c8a10"; }, false},
        {"a participation id of another variant",
         [](Json &d) { d["access"]["participationId"] = "0b6a3c1e-9f2d-4c8b-c1e7-5d3f2b9c8a10"; }, false},
        {"an organisation id with a blank", [](Json &d) { d["access"]["organizationId"] = "org demo"; },
         false},
        {"a patient in another organisation",
         [](Json &d) { d["patient"]["workspaceOrganizationId"] = "org-2"; }, false},
        {"a patient without an organisation", [](Json &d) { d["patient"].erase("workspaceOrganizationId"); },
         false},
        {"a patient id that is no identifier", [](Json &d) { d["patient"]["id"] = "patient 5"; }, false},
        {"a patient without an id", [](Json &d) { d["patient"].erase("id"); }, false},
        {"a patient as a list", [](Json &d) { d["patient"] = Json::array(); }, false},
    };
    for (const DocumentCase &c : cases) {
        SCOPED_TRACE(c.name);
        Json document = chartDocument();
        c.change(document);
        // Also reads the patient's id, so a valid entry must yield its content and not merely
        // pass.
        if (c.valid)
            EXPECT_EQ(PatientDirectoryChartEntry::fromJson(document).patient.id, QStringLiteral("patient-5"));
        else
            EXPECT_THROW(PatientDirectoryChartEntry::fromJson(document), FormatException);
    }
}

TEST(PatientDirectoryServices, OnlySupportedClinicalOriginsAreAccepted)
{
    // Plain http passes for the loopback names and addresses only; other hosts need https. User
    // information, a query or a fragment rules out an otherwise good origin.
    const std::pair<const char *, bool> origins[] = {
        {"https://api.example.test", true},
        {"https://api.example.test:8443", true},
        {"http://localhost:8080", true},
        {"http://127.0.0.1:9", true},
        {"http://[::1]:9", true},
        {"http://api.example.test", false},
        {"https://user@api.example.test", false},
        {"https://api.example.test?x=1", false},
        {"https://api.example.test#f", false},
        {"ftp://api.example.test", false},
        {"", false},
        {"api.example.test", false},
    };
    for (const auto &[origin, accepted] : origins) {
        SCOPED_TRACE(origin);
        // Builds the service and drops it, so the check has to happen in the constructor, before
        // there is a request. The origin is copied into the lambda as a QString.
        const auto make = [origin = QString::fromUtf8(origin)] {
            ProviderContainer container;
            PatientDirectoryDiscoveryService service(AuthorizedClient(container, origin));
        };
        if (accepted) {
            EXPECT_NO_THROW(make());
        } else {
            try {
                make();
                // Reached when the constructor did not throw. It records the failure without
                // throwing, so the handler below does not hide it.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &error) {
                // The text is fixed and does not repeat the refused origin. An exception of
                // another type passes this handler and fails the test.
                EXPECT_STREQ(error.what(), "A supported clinical API origin is required");
            }
        }
    }
}

// Two coroutines that each make a service for one call. The service sits in the frame and lives
// until its answer has been read.
class PatientDirectory : public PatientsContractFixture {
protected:
    const QString discoverPath = QStringLiteral("/api/v2/patient-directory/discover");
    const QString openPath = QStringLiteral("/api/v2/patient-directory/open-chart");

    // The query is taken by value: the frame then owns it, while a reference to a caller's
    // temporary would dangle once the coroutine is suspended.
    QCoro::Task<PatientDirectoryPage> discover(QString query, int limit = 25)
    {
        PatientDirectoryDiscoveryService service(client());
        co_return co_await service.discover(query, limit);
    }

    // Takes the id by value for the same reason as the query above.
    QCoro::Task<PatientDirectoryChartEntry> open(QString directoryId)
    {
        PatientDirectoryChartEntryService service(client());
        co_return co_await service.openChart(directoryId);
    }
};

TEST_F(PatientDirectory, FindsPatientsNotYetOnTheRosterAndOpensTheirChart)
{
    // The blanks around "ri" are cut off before sending, and the query goes in front of the limit.
    const PatientDirectoryPage page = runTask(discover(QStringLiteral("  ri "), 25));
    EXPECT_EQ(lastRequest().query.toString(), QStringLiteral("query=ri&limit=25"))
        << "trimmed, in this order";
    EXPECT_EQ(lastRequest().header("accept"), QByteArray("application/json"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    // Found by a part of the name: "ri" is in Rivera and in Farid, whatever the case of the
    // letters.
    ASSERT_EQ(page.results.size(), 2) << "Elena Rivera and Farid";
    EXPECT_EQ(page.results[0].directoryId, QStringLiteral("dir-5005"));
    EXPECT_EQ(page.results[0].displayName(), QStringLiteral("Elena Rivera"));
    EXPECT_FALSE(page.hasMore);
    // Two patients match, so a limit of 1 leaves one out and the page has to say so.
    EXPECT_EQ(runTask(discover(QStringLiteral("ri"), 1)).hasMore, true);

    const PatientDirectoryChartEntry chart = runTask(open(QStringLiteral("dir-5005")));
    // Compared as bytes, so the order of the keys and the absence of blanks count as well.
    EXPECT_EQ(
        lastRequest().body,
        QByteArray(
            R"({"directoryId":"dir-5005","attestationVersion":"treatment-chart-access-v1","purpose":"treatment"})"));
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    // nullopt means that the header is absent, not that it is empty.
    EXPECT_EQ(lastRequest().header("idempotency-key"), std::nullopt);
    EXPECT_EQ(chart.patient.id, QStringLiteral("patient-5"));
    EXPECT_EQ(chart.patient.workspaceOrganizationId, PatientsContract::demoOrganizationId());

    // Opening the chart has put the patient on the roster, as its last entry, and taken her out of
    // the directory. Both checks must therefore follow the call to open.
    PatientServiceRefactored roster(client());
    EXPECT_EQ(runTask(roster.fetchMyPatients()).last().id, QStringLiteral("patient-5"));
    EXPECT_EQ(runTask(discover(QStringLiteral("rivera"))).results.size(), 0) << "no longer in the directory";
}

TEST_F(PatientDirectory, InvalidRequestsAreRefusedBeforeSending)
{
    // The table holds functions, so no task starts before its turn. The closures stay in the array
    // while their coroutines run, which keeps the captured fixture pointer valid. " a " has three
    // characters but only one after trimming, and so falls short of the minimum.
    const std::pair<const char *, std::function<QCoro::Task<void>()>> requests[] = {
        {"one character", [this]() -> QCoro::Task<void> { co_await discover(QStringLiteral(" a ")); }},
        {"101 characters",
         [this]() -> QCoro::Task<void> { co_await discover(QString(101, QLatin1Char('a'))); }},
        {"limit 0", [this]() -> QCoro::Task<void> { co_await discover(QStringLiteral("ann"), 0); }},
        {"limit 26", [this]() -> QCoro::Task<void> { co_await discover(QStringLiteral("ann"), 26); }},
        {"a directory id with a slash",
         [this]() -> QCoro::Task<void> { co_await open(QStringLiteral("a/b")); }},
        {"a 257-character directory id",
         [this]() -> QCoro::Task<void> { co_await open(QString(257, QLatin1Char('d'))); }},
        {"an empty directory id", [this]() -> QCoro::Task<void> { co_await open(QString()); }},
        // A pattern's "$" also matches before a last line break.
        {"a directory id ending in a line break",
         [this]() -> QCoro::Task<void> { co_await open(QStringLiteral("dir-5005\n")); }},
    };
    // Taken before the first request, so one comparison after the loop covers all of them.
    const qsizetype before = sent();
    for (const auto &[name, request] : requests) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(failedWith<std::invalid_argument>(failureOf(request())));
    }
    EXPECT_EQ(sent(), before);

    // Without a session there is no token to send: the call ends the
    // session instead.
    signOut();
    // Both arguments are valid here, so it is the missing token that stops the call and not the
    // argument check.
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf(discover(QStringLiteral("ann"), 5))));
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf(open(QStringLiteral("dir-5005")))));
    EXPECT_EQ(sent(), before);
}

// The answer the backend is made to give, and the error the caller must see for it.
struct StatusCase {
    const char *name;
    bool chart; // open-chart, else discovery
    ContractReply reply;
    int status;
    const char *code;
    const char *message;
};

TEST_F(PatientDirectory, RefusalsAndBadAnswersCarryTheirOwnCodes)
{
    // Discovery ignores the server's code: an error with code "X" still becomes the discovery
    // failure. The chart call uses the server's code and message when they are there and has its
    // own defaults for a bare 403 or 404. A refusal keeps the server's status, whereas a 200 that
    // cannot be read becomes 502. Even a well-formed 201 counts as a refusal.
    const StatusCase cases[] = {
        {"discovery refused", false, ContractReply::json(500, {{"error", {{"code", "X"}}}}), 500,
         "PATIENT_DIRECTORY_DISCOVERY_FAILED", "Patient directory discovery failed"},
        {"discovery answers 201", false,
         ContractReply::json(201, {{"results", Json::array()}, {"hasMore", false}}), 201,
         "PATIENT_DIRECTORY_DISCOVERY_FAILED", "Patient directory discovery failed"},
        {"discovery of the wrong shape", false, ContractReply::json(200, {{"results", Json::array()}}), 502,
         "PATIENT_DIRECTORY_FORMAT_INVALID", "Patient directory response was invalid"},
        {"discovery not JSON", false, ContractReply::text(200, "{", "application/json"), 502,
         "PATIENT_DIRECTORY_FORMAT_INVALID", "Patient directory response was invalid"},
        {"chart restricted", true, ContractReply::json(403, Json::object()), 403, "PATIENT_CHART_RESTRICTED",
         "Patient chart access failed"},
        {"chart not found",
         true,
         {404, {}, {}},
         404,
         "PATIENT_CHART_ACCESS_UNAVAILABLE",
         "Patient chart access failed"},
        {"chart refused with the server's words", true,
         ContractReply::json(
             403, {{"error", {{"code", "CARE_RELATIONSHIP_REQUIRED"}, {"message", "No care relationship"}}}}),
         403, "CARE_RELATIONSHIP_REQUIRED", "No care relationship"},
        {"chart of the wrong shape", true,
         ContractReply::json(200, {{"schemaVersion", "treatment-chart-entry-v1"}}), 502,
         "PATIENT_CHART_ENTRY_FORMAT_INVALID", "Patient chart access response was invalid"},
        {"chart not JSON", true, ContractReply::text(200, "[", "application/json"), 502,
         "PATIENT_CHART_ENTRY_FORMAT_INVALID", "Patient chart access response was invalid"},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set on both routes, though each case calls only one of them.
        backend.injectFault("POST", openPath, ContractFault::answer(c.reply).once());
        backend.injectFault("GET", discoverPath, ContractFault::answer(c.reply).once());
        // Only the chosen branch is evaluated, so just one request is made.
        const std::exception_ptr failure = c.chart ? failureOf(open(QStringLiteral("dir-5005")))
                                                   : failureOf(discover(QStringLiteral("ann")));
        // The fault on the route not called is still waiting and would otherwise spoil a later
        // case.
        backend.clearFaults();
        const ApiException error = apiErrorOf(failure);
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // The server's body is not carried along in the error, whichever way the call failed.
        EXPECT_EQ(error.body(), std::nullopt);
        // Only an unreadable discovery answer names its cause. The chart's 502 has empty metadata,
        // like the refusals.
        const Json metadata =
            c.status == 502 && !c.chart ? Json{{"cause", "FormatException"}} : Json::object();
        EXPECT_EQ(error.metadata(), metadata);
    }
}

// A valid chart entry padded with blanks to exactly `size` bytes.
QByteArray paddedChart(qsizetype size)
{
    // JSON allows blanks after the document, so the padded text still parses and differs from a
    // plain entry in size alone. The size must be no smaller than the document.
    QByteArray body = QByteArray::fromStdString(chartDocument().dump());
    body.append(QByteArray(size - body.size(), ' '));
    return body;
}

TEST_F(PatientDirectory, AChartAnswerOverTwoMebibytesIsRefusedUnread)
{
    // 2 * 1024 * 1024 = 2097152 bytes. The cap itself is allowed and 2097153 is refused.
    const qint64 cap = 2 * 1024 * 1024;
    backend.injectFault(
        "POST", openPath,
        ContractFault::answer(ContractReply::text(200, paddedChart(cap), "application/json")).once());
    EXPECT_EQ(runTask(open(QStringLiteral("dir-5005"))).patient.id, QStringLiteral("patient-5"))
        << "2 MiB fits";

    // With a stated length the size is known before the body arrives; a chunked body has none and
    // must be counted as it comes in. Both have to end in the same error.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        backend.injectFault("POST", openPath, ContractFault::oversizedBody(cap + 1, chunked).once());
        const ApiException error = apiErrorOf(failureOf(open(QStringLiteral("dir-5005"))));
        EXPECT_EQ(error.statusCode(), 502);
        EXPECT_EQ(error.code(), QStringLiteral("PATIENT_CHART_ENTRY_FORMAT_INVALID"));
    }
    // This body would be read without trouble if it were one blank shorter, so the refusal can
    // only come from its size.
    backend.injectFault(
        "POST", openPath,
        ContractFault::answer(ContractReply::text(200, paddedChart(cap + 1), "application/json")).once());
    EXPECT_EQ(apiErrorOf(failureOf(open(QStringLiteral("dir-5005")))).code(),
              QStringLiteral("PATIENT_CHART_ENTRY_FORMAT_INVALID"))
        << "one byte over, though the document itself is fine";
}

// Through the providers, as the search screen calls them: a signed-in
// clinician in clinical mode, the real session guard and manager.
class PatientDirectoryForClinician : public AccountFixture {
protected:
    // The base sets up first; the patient routes are then added to the same backend that serves
    // the account.
    void SetUp() override
    {
        AccountFixture::SetUp();
        patients = installPatientsContract(backend);
    }

    // Returns the access token, so that a test can compare it with the header sent later.
    QString signInAs(AccountPersona persona)
    {
        return signIn(QStringLiteral("demo-clinician"), personaState(persona));
    }

    // Held by the fixture, so the contract lives as long as the test.
    std::shared_ptr<PatientsContract> patients;
};

TEST_F(PatientDirectoryForClinician, DiscoversAndOpensThroughTheProviders)
{
    // Signs in before the providers are read, so the calls find a clinician and a clinical
    // workspace.
    signInAs(AccountPersona::hcp);
    const auto discover = container().read(patientDirectoryDiscoveryProvider);
    const auto open = container().read(patientDirectoryChartOpenProvider);

    const PatientDirectoryPage page = runTask((*discover)(QStringLiteral("okafor"), 10));
    ASSERT_EQ(page.results.size(), 1);
    // Opens with the id taken from the result, as a user would, so the two calls have to fit
    // together.
    const PatientDirectoryChartEntry chart = runTask((*open)(page.results[0].directoryId));
    EXPECT_EQ(chart.patient.id, QStringLiteral("patient-6"));
}

TEST_F(PatientDirectoryForClinician, OutsideClinicalModeNothingIsSent)
{
    // Signed in, but not in clinical mode: the refusal comes from the mode and not from a missing
    // session.
    signInAs(AccountPersona::admin);
    const auto before = backend.requests().size();
    const auto discover = container().read(patientDirectoryDiscoveryProvider);
    // The query and limit are the ones that succeed for a clinician above, so the arguments cannot
    // be the reason.
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf((*discover)(QStringLiteral("okafor"), 10))));
    const auto open = container().read(patientDirectoryChartOpenProvider);
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf((*open)(QStringLiteral("dir-5006")))));
    EXPECT_EQ(backend.requests().size(), before);
}

TEST_F(PatientDirectoryForClinician, AnAnswerForAnEarlierBindingIsDropped)
{
    for (const bool chart : {false, true}) {
        SCOPED_TRACE(chart ? "chart" : "discovery");
        signInAs(AccountPersona::hcp);
        const QString path = chart ? QStringLiteral("/api/v2/patient-directory/open-chart")
                                   : QStringLiteral("/api/v2/patient-directory/discover");
        // Holds the answer back, which leaves time to change the session while the request is
        // under way.
        backend.injectFault(chart ? "POST" : "GET", path, ContractFault::hold().once());
        // Kept from before the call, to show later that the binding really changed.
        const ClinicalWorkspaceBindingPtr before = AuthService::clinicalWorkspaceBinding();
        ASSERT_TRUE(before);

        std::exception_ptr failure;
        // The lambda captures nothing and gets the container and the flag as arguments. The
        // closure is gone at the end of this statement, so captures would dangle in the suspended
        // coroutine, while arguments are copied into its frame.
        QCoro::Task<void> running = [](ProviderContainer *c, bool chart) -> QCoro::Task<void> {
            if (chart)
                co_await openPatientDirectoryChart(*c, QStringLiteral("dir-5007"));
            else
                co_await discoverPatientDirectory(*c, QStringLiteral("chen"), 5);
        }(&container(), chart);
        // The request must have reached the backend under the old binding before the token
        // changes; otherwise it might go out under the new one.
        ASSERT_TRUE(backend.waitForHeld(1));
        // A refreshed token publishes a new binding generation for the same clinician.
        authState().updateTokens(contract->issueToken(QStringLiteral("demo-clinician")));
        // Confirms that the new token did replace the binding. If it had not, the error expected
        // below would prove nothing.
        ASSERT_FALSE(before->matches(AuthService::clinicalWorkspaceBinding().get()));
        // Released only now, so that a good answer arrives after its binding has been superseded.
        backend.releaseHeld();
        // The task is moved in and run to its end. The clinician is still signed in, yet the late
        // answer has to be dropped as if the session were over.
        failure = failureOf(std::move(running));
        EXPECT_TRUE(failedWith<SessionExpiredException>(failure));
        // The second pass signs in anew and must start without the session of the first.
        signOut();
    }
}

TEST_F(PatientDirectoryForClinician, ThePatientServiceFollowsTheSignedInToken)
{
    // Taken once, while nobody is signed in, and used to the end: the three calls go through the
    // same service, so it must look up the token for each of them.
    const auto service = watched(patientServiceProvider);
    const qsizetype before = backend.requests().size();
    EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf(service->fetchMyPatients())))
        << "signed out: nothing to send";
    // The call failed before it reached the network.
    EXPECT_EQ(backend.requests().size(), before);

    const QString token = signInAs(AccountPersona::hcp);
    settle();
    EXPECT_EQ(runTask(service->fetchMyPatients()).size(), 9);
    // The header is compared with the token from this sign-in, which shows that the service made
    // earlier has picked it up.
    EXPECT_EQ(backend.requests().last().header("authorization"), QByteArray("Bearer ") + token.toUtf8());

    // A refreshed token reaches the same service's next call.
    const QString refreshed = contract->issueToken(QStringLiteral("demo-clinician"));
    // The new token goes into the store as well as into the session state, so the two agree when
    // the next call looks for it.
    store->entries.insert(QStringLiteral("cognito_access_token"), refreshed);
    authState().updateTokens(refreshed);
    settle();
    EXPECT_EQ(runTask(service->fetchMyPatients()).size(), 9);
    // The roster alone would not show a stale token, so the header is checked against the
    // refreshed one.
    EXPECT_EQ(backend.requests().last().header("authorization"), QByteArray("Bearer ") + refreshed.toUtf8());
}

} // namespace
} // namespace np::test
