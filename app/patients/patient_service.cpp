/*
 * Sends the patient REST calls over the session's authorised client and turns the JSON answers
 * into patients or plain objects. An operation builds its path, waits on its own copy of the
 * client, then hands the answer to a helper that unwraps "data". The search bypasses the REST
 * helper and gives the authorised client its own reader, which is how it raises its own errors for
 * status and shape. The client is the service's only state, so the calls need no order among
 * themselves.
 */
#include "app/patients/patient_service.h"

#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "foundation/format_exception.h"

#include <memory>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kPatientsPath = QStringLiteral("/api/v2/patients");
const QString kAssignmentsPath = QStringLiteral("/api/v2/patient-assignments");
const QString kFhirPatientPrefix = QStringLiteral("Patient/");

// Takes off one leading prefix, matched with its capital P: both "Patient/12" and "12" give
// /api/v2/patients/12. What is left then goes through the identifier check in id(), so the prefix
// has to be gone before that call.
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
    // On a list, a number or another value that is no object, find gives end(), so such an answer
    // counts as one without data and raises nothing.
    const auto data = answer.find("data");
    if (data == answer.end() || data->is_null())
        return nullptr;
    return &*data;
}

// A single patient must be there, so missing data is an error here, while the roster answers an
// empty list and a condition an empty object.
Patient patientFrom(const Json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        throw FormatException(QStringLiteral("The answer carries no patient"));
    return Patient::fromJson(*data);
}

Json objectDataFrom(const Json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        return Json::object();
    if (!data->is_object())
        throw FormatException(QStringLiteral("\"data\" must be an object"));
    return *data;
}

// Keeps the order and the duplicates of the list. One element that makes Patient::fromJson throw
// ends the whole read with that exception; there is no partial list.
QList<Patient> patientList(const Json &list)
{
    QList<Patient> patients;
    patients.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        patients.append(Patient::fromJson(element));
    return patients;
}

// The 500 is set here and is not the server's status, which in a search was 200 by the time the
// shape is looked at. The code tells this case from a real server error.
ApiException searchFormatError()
{
    return ApiException(500, QStringLiteral("Unexpected patient search response"), std::nullopt,
                        QStringLiteral("PATIENT_SEARCH_FORMAT_INVALID"));
}

} // namespace

PatientServiceRefactored::PatientServiceRefactored(AuthorizedClient client)
    : m_rest(std::move(client))
{
}

// Each operation builds its path and copies its client before its first
// wait, so an id that is no identifier fails there, before anything is sent;
// after the wait nothing of the service is touched, as it may be gone.

QCoro::Task<Patient> PatientServiceRefactored::getPatientById(QString patientId)
{
    const QString path = patientPath(std::move(patientId)).text();
    const RestJsonClient rest = m_rest;
    const Json answer = co_await rest.get(path);
    co_return patientFrom(answer);
}

QCoro::Task<QList<Patient>> PatientServiceRefactored::fetchMyPatients()
{
    const QString path = kAssignmentsPath + QStringLiteral("/my-patients");
    const RestJsonClient rest = m_rest;
    const Json answer = co_await rest.get(path);
    co_return patientsFrom(answer);
}

QCoro::Task<QList<Patient>> PatientServiceRefactored::searchPatientsFts(QString query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QList<Patient>();
    ApiRequest request = ApiRequest::get(ApiPath(kPatientsPath).literal(u"search"));
    request.withQuery(QStringLiteral("q"), trimmed)
        .withQuery(QStringLiteral("limit"), QString::number(searchLimit));
    // Looks at the status before parsing, so an error page that is no JSON still ends as
    // PATIENT_SEARCH_FAILED with its text. It captures nothing, so it does not depend on the
    // service during the wait.
    ResponseReader<Json> read = [](const HttpResponse &response) {
        if (response.status != 200) {
            throw ApiException(response.status,
                               QStringLiteral("Patient search failed: HTTP %1").arg(response.status),
                               response.text(), QStringLiteral("PATIENT_SEARCH_FAILED"));
        }
        return response.json();
    };
    const AuthorizedClient client = m_rest.client();
    const Json answer = co_await client.send<Json>(std::move(request), std::move(read));
    co_return searchResultsFrom(answer);
}

QCoro::Task<void> PatientServiceRefactored::deleteClinicianAssignment(QString assignmentId)
{
    const QString path = ApiPath(kAssignmentsPath).id(assignmentId, u"assignment id").text();
    const RestJsonClient rest = m_rest;
    co_await rest.deleteResource(path);
}

QCoro::Task<Patient> PatientServiceRefactored::createPatient(nlohmann::ordered_json payload)
{
    const QString path = kPatientsPath;
    const RestJsonClient rest = m_rest;
    const Json answer = co_await rest.post(path, std::move(payload));
    co_return patientFrom(answer);
}

QCoro::Task<nlohmann::ordered_json> PatientServiceRefactored::createCondition(QString patientId,
                                                                              nlohmann::ordered_json payload)
{
    const QString path = patientPath(std::move(patientId)).literal(u"conditions").text();
    const RestJsonClient rest = m_rest;
    const Json answer = co_await rest.post(path, std::move(payload));
    co_return objectDataFrom(answer);
}

QCoro::Task<nlohmann::ordered_json> PatientServiceRefactored::updateCondition(QString conditionId,
                                                                              QString patientId,
                                                                              nlohmann::ordered_json payload)
{
    const QString path =
        patientPath(std::move(patientId)).literal(u"conditions").id(conditionId, u"condition id").text();
    const RestJsonClient rest = m_rest;
    const Json answer = co_await rest.patch(path, std::move(payload));
    co_return objectDataFrom(answer);
}

// A list in "data" is taken whatever "success" says; the flag only matters when there is no list.
// So {"success": true} gives no patients, while {"data": null} on its own is the format error.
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
    const bool succeeded = success != answer.end() && success->is_boolean() && success->get<bool>();
    if (succeeded && (data == answer.end() || data->is_null()))
        return {};
    throw searchFormatError();
}

QList<Patient> PatientServiceRefactored::patientsFrom(const nlohmann::ordered_json &answer)
{
    const Json *data = dataOf(answer);
    if (data == nullptr)
        return {};
    if (!data->is_array())
        throw FormatException(QStringLiteral("\"data\" must be a list"));
    return patientList(*data);
}

// The client is copied out of the provider's object, so the service holds no share in that object.
const Provider<PatientServiceRefactored> patientServiceProvider([](Ref &ref) {
    return std::make_shared<PatientServiceRefactored>(*ref.read(authorizedClientProvider));
});

} // namespace np
