/*
 * Offers the patient REST calls on top of a base service that is given the address, the token and,
 * in one constructor, an HTTP client. A call goes from its path through the awaited request to a
 * helper that unwraps the answer; the search alone builds its own ApiClient and checks the status
 * itself. The provider at the end ties the service to the sign-in state: a change there schedules
 * an invalidation, and the replacement is built with the token held at that time.
 */
#include "app/patients/patient_service_refactored.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_response.h"
#include "foundation/format_exception.h"
#include "foundation/microtask.h"

#include <memory>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kPatientsPath = QStringLiteral("/api/v2/patients");
const QString kAssignmentsPath = QStringLiteral("/api/v2/patient-assignments");
const QString kFhirPatientPrefix = QStringLiteral("Patient/");

ApiPath patientPath(QString patientId)
{
    // FHIR references reach us from chart links; the server wants the bare id.
    if (patientId.startsWith(kFhirPatientPrefix))
        patientId = patientId.mid(kFhirPatientPrefix.size());
    ApiPath path(kPatientsPath);
    path.id(patientId, u"patient id");
    return path;
}

// "data" when it is there and not null.
const Json *dataOf(const Json &answer)
{
    const auto data = answer.find("data");
    // A null "data" is treated like a missing one, so callers have a single case to handle. The
    // pointer returned below is valid only as long as the caller's answer.
    if (data == answer.end() || data->is_null())
        return nullptr;
    return &*data;
}

Patient patientFrom(const Json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        throw FormatException(QStringLiteral("The answer carries no patient"));
    return Patient::fromJson(*data);
}

// Answers a copy, since the coroutine that owns the answer ends right after the call. {"data":
// null} gives {}, {"data": {"id": 4}} gives {"id": 4}, and {"data": []} raises FormatException.
Json objectDataFrom(const Json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        return Json::object();
    if (!data->is_object())
        throw FormatException(QStringLiteral("\"data\" must be an object"));
    return *data;
}

QList<Patient> patientList(const Json &list)
{
    QList<Patient> patients;
    patients.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        patients.append(Patient::fromJson(element));
    return patients;
}

ApiException searchFormatError()
{
    return ApiException(500, QStringLiteral("Unexpected patient search response"), std::nullopt,
                        QStringLiteral("PATIENT_SEARCH_FORMAT_INVALID"));
}

} // namespace

PatientServiceRefactored::PatientServiceRefactored(QString baseUrl, std::optional<SecretText> accessToken)
    : BaseService(std::move(baseUrl), std::move(accessToken))
{
}

PatientServiceRefactored::PatientServiceRefactored(QString baseUrl, std::optional<SecretText> accessToken,
                                                   HttpClientPtr client)
    : BaseService(std::move(baseUrl), std::move(accessToken), std::move(client))
{
}

// Each operation builds its path before its first wait, so an id that is no
// identifier fails there, before anything is sent; after the wait nothing of
// the service is touched, as it may be gone.

QCoro::Task<Patient> PatientServiceRefactored::getPatientById(QString patientId)
{
    const QString path = patientPath(std::move(patientId)).text();
    const Json answer = co_await get(path);
    co_return patientFrom(answer);
}

QCoro::Task<QList<Patient>> PatientServiceRefactored::fetchMyPatients()
{
    const QString path = kAssignmentsPath + QStringLiteral("/my-patients");
    const Json answer = co_await get(path);
    co_return patientsFrom(answer);
}

QCoro::Task<QList<Patient>> PatientServiceRefactored::searchPatientsFts(QString query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QList<Patient>();
    // Address, HTTP client and token are taken from the service before the wait, so the coroutine
    // needs none of its members when it resumes.
    const ApiClient api(baseUrl(), client());
    const std::optional<SecretText> token = accessToken();
    ApiRequest request = ApiRequest::get(ApiPath(kPatientsPath).literal(u"search"));
    request.withQuery(QStringLiteral("q"), trimmed)
        .withQuery(QStringLiteral("limit"), QString::number(searchLimit));
    const HttpResponse response = co_await api.send(std::move(request), token);
    // A status such as 204 or 404 ends here, before the body is parsed, so a body that is no JSON
    // still travels along as text.
    if (response.status != 200) {
        throw ApiException(response.status,
                           QStringLiteral("Patient search failed: HTTP %1").arg(response.status),
                           response.text(), QStringLiteral("PATIENT_SEARCH_FAILED"));
    }
    const Json answer = response.json();
    co_return searchResultsFrom(answer);
}

QCoro::Task<void> PatientServiceRefactored::deleteClinicianAssignment(QString assignmentId)
{
    const QString path = ApiPath(kAssignmentsPath).id(assignmentId, u"assignment id").text();
    co_await deleteResource(path);
}

QCoro::Task<Patient> PatientServiceRefactored::createPatient(nlohmann::ordered_json payload)
{
    const QString path = kPatientsPath;
    const Json answer = co_await post(path, std::move(payload));
    co_return patientFrom(answer);
}

QCoro::Task<nlohmann::ordered_json> PatientServiceRefactored::createCondition(QString patientId,
                                                                              nlohmann::ordered_json payload)
{
    const QString path = patientPath(std::move(patientId)).literal(u"conditions").text();
    const Json answer = co_await post(path, std::move(payload));
    co_return objectDataFrom(answer);
}

QCoro::Task<nlohmann::ordered_json> PatientServiceRefactored::updateCondition(QString conditionId,
                                                                              QString patientId,
                                                                              nlohmann::ordered_json payload)
{
    // The path puts the patient first, the reverse of the parameters: condition 7 of patient 12
    // gives /api/v2/patients/12/conditions/7. Both ids are QString, so swapped arguments would
    // still compile.
    const QString path =
        patientPath(std::move(patientId)).literal(u"conditions").id(conditionId, u"condition id").text();
    const Json answer = co_await patch(path, std::move(payload));
    co_return objectDataFrom(answer);
}

QList<Patient> PatientServiceRefactored::searchResultsFrom(const nlohmann::ordered_json &answer)
{
    if (answer.is_array())
        return patientList(answer);
    if (!answer.is_object())
        throw searchFormatError();
    const auto data = answer.find("data");
    if (data != answer.end() && data->is_array())
        return patientList(*data);
    const auto success = answer.find("success");
    // The type is tested first because get<bool>() throws on anything but a boolean. {"success":
    // 1} therefore counts as not succeeded and ends in the format error below.
    const bool succeeded = success != answer.end() && success->is_boolean() && success->get<bool>();
    if (succeeded && (data == answer.end() || data->is_null()))
        return {};
    throw searchFormatError();
}

// Missing data means no patients, but data of another type, as in {"data": {}}, raises instead of
// passing for an empty roster.
QList<Patient> PatientServiceRefactored::patientsFrom(const nlohmann::ordered_json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        return {};
    if (!data->is_array())
        throw FormatException(QStringLiteral("\"data\" must be a list"));
    return patientList(*data);
}

const Provider<PatientServiceRefactored> patientServiceProvider([](Ref &ref) {
    const auto auth = ref.watch(authStateProvider);
    // A new token (or none) makes a new service; the old one finishes what it
    // started on its own.
    ProviderContainer *const container = &ref.container();
    // The dispose hook and the queued microtasks share ownership of this flag, so it can still be
    // read after the provider was disposed.
    const auto disposed = std::make_shared<bool>(false);
    ref.onDispose([disposed] { *disposed = true; });
    // The two states are not compared, so a change that leaves the token as it was also asks for a
    // new service.
    ref.listen(authStateProvider, [container, disposed](const AuthState &, const AuthState &) {
        // The invalidation runs in a later microtask, not inside the notifier's call. The provider
        // may be disposed in between, so the flag is read when the microtask runs; if two changes
        // queue two microtasks and the first leads to disposal, the second does nothing.
        scheduleMicrotask([container, disposed] {
            if (!*disposed)
                container->invalidate(patientServiceProvider);
        });
    });
    return std::make_shared<PatientServiceRefactored>(AppConfig::apiBaseUrl(), auth->state().token());
});

} // namespace np
