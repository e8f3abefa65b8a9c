/*
 * Plays spoiled answers against six patient and directory calls and checks that each ends in the
 * error its caller expects. patientEndpoints() has one row per call, joining a route, a change
 * that bends the JSON into a wrong shape, a coroutine that makes the call, and two predicates: one
 * for errors from an unreadable answer, one for errors from a failed transfer. hostileCases()
 * turns the rows into test parameters, and the single parameterised test hands each of them, with
 * the fixture and its backend, to a shared check.
 */
#include "app/net/http_transport_exception.h"
#include "app/patients/patient_directory_chart_entry_service.h"
#include "app/patients/patient_directory_discovery_service.h"
#include "app/patients/patient_service.h"
#include "foundation/format_exception.h"
#include "patients_fixture.h"
#include "tests/support/hostile_answers.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The patient and directory answers, bent on the way by a proxy. The
// directory's 20-second time-out runs on the real clock here, so a stalled
// answer is not played.
class HostilePatientAnswers : public PatientsContractFixture,
                              public ::testing::WithParamInterface<HostileCase<HostilePatientAnswers>> {
public:
    using Endpoint = HostileEndpoint<HostilePatientAnswers>;

    // The coroutines below are free functions that get only the fixture, so it offers them its
    // client through these two public members.
    PatientServiceRefactored service() { return PatientServiceRefactored(client()); }
    AuthorizedClient sessionClient() { return client(); }
};

// Rethrows the stored exception to look at its type, and is true only for an ApiException whose
// status and code both match. The other predicates build on it.
bool hasCode(const std::exception_ptr &error, int status, const char *code)
{
    try {
        // Rethrowing an empty exception_ptr is undefined behaviour, so a call that did not fail
        // skips to the false at the end.
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &apiError) {
        return apiError.statusCode() == status && apiError.code() == QString::fromLatin1(code);
    } catch (...) {
    }
    // Reached with no error at all and with an exception of another type.
    return false;
}

// The plain REST answer rules turn every failure on the way, and every body
// that is no JSON object, into the network error; a "data" of the wrong shape is a
// type failure of the reader.
bool isBaseReaderError(const std::exception_ptr &error)
{
    return hasCode(error, 0, "NETWORK_REQUEST_FAILED") || isAnyOf<FormatException>(error);
}

// Narrower than the reader's rule: a FormatException would mean that a broken transfer had been
// parsed.
bool isBaseTransportError(const std::exception_ptr &error)
{
    return hasCode(error, 0, "NETWORK_REQUEST_FAILED");
}

// A search answer may fail in two places, so either a bare FormatException or an ApiException with
// status 500 and this code is accepted.
bool isSearchReaderError(const std::exception_ptr &error)
{
    return isAnyOf<FormatException>(error) || hasCode(error, 500, "PATIENT_SEARCH_FORMAT_INVALID");
}

// Search, discovery and chart calls let the transport's own exception through, while the plain
// REST calls wrap it in an ApiException with status 0.
bool isTransportFailure(const std::exception_ptr &error)
{
    return isAnyOf<HttpTransportException>(error);
}

// The 502 is set on the client's side: an answer that arrived with status 200 but cannot be read
// ends here too.
bool isDirectoryFormatError(const std::exception_ptr &error)
{
    return hasCode(error, 502, "PATIENT_DIRECTORY_FORMAT_INVALID");
}

bool isChartFormatError(const std::exception_ptr &error)
{
    return hasCode(error, 502, "PATIENT_CHART_ENTRY_FORMAT_INVALID");
}

// A chart answer larger than any chart entry is refused as one of the wrong
// shape, not as a failed transfer.
bool isChartTransportError(const std::exception_ptr &error)
{
    return isTransportFailure(error) || isChartFormatError(error);
}

QCoro::Task<void> roster(HostilePatientAnswers &f)
{
    // The service lives in the coroutine's frame, so it outlasts the awaited call. The fixture is
    // only referenced and must outlive the task.
    PatientServiceRefactored service = f.service();
    co_await service.fetchMyPatients();
}

QCoro::Task<void> readPatient(HostilePatientAnswers &f)
{
    PatientServiceRefactored service = f.service();
    co_await service.getPatientById(QString::fromLatin1("patient-1"));
}

QCoro::Task<void> search(HostilePatientAnswers &f)
{
    PatientServiceRefactored service = f.service();
    co_await service.searchPatientsFts(QString::fromLatin1("ada"));
}

QCoro::Task<void> condition(HostilePatientAnswers &f)
{
    PatientServiceRefactored service = f.service();
    Json payload = Json::object();
    payload["code"] = "J45";
    co_await service.createCondition(QString::fromLatin1("patient-1"), payload);
}

QCoro::Task<void> discover(HostilePatientAnswers &f)
{
    // Query and limit keep to the service's own bounds. A query of one character or a limit above
    // 25 would be refused before sending, and the bent answer would never be met.
    PatientDirectoryDiscoveryService service(f.sessionClient());
    co_await service.discover(QString::fromLatin1("chen"), 5);
}

QCoro::Task<void> openChart(HostilePatientAnswers &f)
{
    PatientDirectoryChartEntryService service(f.sessionClient());
    co_await service.openChart(QString::fromLatin1("dir-5007"));
}

std::vector<HostilePatientAnswers::Endpoint> patientEndpoints()
{
    // Each change breaks one type and leaves the rest of the answer alone: text where the roster
    // list belongs, a list for a single patient, an object for the search hits, a number for a
    // condition, text for hasMore, and a number for an organisation id.
    return {
        {"Roster", "GET", QStringLiteral("/api/v2/patient-assignments/my-patients"),
         [](Json &answer) { answer["data"] = "patients"; }, roster, isBaseReaderError, isBaseTransportError},
        {"Patient", "GET", QStringLiteral("/api/v2/patients/{patientId}"),
         [](Json &answer) { answer["data"] = Json::array(); }, readPatient, isBaseReaderError,
         isBaseTransportError},
        {"Search", "GET", QStringLiteral("/api/v2/patients/search"),
         [](Json &answer) { answer["data"] = Json::object(); }, search, isSearchReaderError,
         isTransportFailure},
        {"Condition", "POST", QStringLiteral("/api/v2/patients/{patientId}/conditions"),
         [](Json &answer) { answer["data"] = 7; }, condition, isBaseReaderError, isBaseTransportError},
        {"Discover", "GET", QStringLiteral("/api/v2/patient-directory/discover"),
         [](Json &answer) { answer["hasMore"] = "no"; }, discover, isDirectoryFormatError,
         isTransportFailure},
        {"OpenChart", "POST", QStringLiteral("/api/v2/patient-directory/open-chart"),
         [](Json &answer) { answer["access"]["organizationId"] = 5; }, openChart, isChartFormatError,
         isChartTransportError},
    };
}

TEST_P(HostilePatientAnswers, AnswerWithTheServicesErrorAndARetrySucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile);
}

INSTANTIATE_TEST_SUITE_P(Patients, HostilePatientAnswers,
                         ::testing::ValuesIn(hostileCases(patientEndpoints())),
                         hostileCaseName<HostilePatientAnswers>);

} // namespace
} // namespace np::test
