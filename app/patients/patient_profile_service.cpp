#include "app/patients/patient_profile_service.h"

#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_response.h"
#include "app/session/guarded_request.h"
#include "foundation/format_exception.h"

#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kPatientsPath = QStringLiteral("/api/v2/patients");
const QString kLoadFailed = QStringLiteral("Failed to load profile: ");
const QString kPatchFailed = QStringLiteral("Failed to patch profile: ");

ApiPath profilePath(const QString &patientId)
{
    ApiPath path(kPatientsPath);
    path.id(patientId, u"patient id").literal(u"profile");
    return path;
}

// Our own words and the status: the answer's body stays in the exception for
// the guard's legal-acceptance check and for logs, never for a screen.
ApiException statusError(const HttpResponse &response, const QString &prefix)
{
    return ApiException(response.status, prefix + QString::number(response.status), response.text());
}

} // namespace

ApiRequest PatientProfileService::getRequest(const QString &patientId)
{
    return ApiRequest::get(profilePath(patientId));
}

ApiRequest PatientProfileService::patchRequest(const QString &patientId, const Json &body)
{
    return ApiRequest::patch(profilePath(patientId), body);
}

Json PatientProfileService::readProfile(const HttpResponse &response)
{
    if (response.status != 200)
        throw statusError(response, kLoadFailed);
    Json document = response.json();
    if (!document.is_object())
        throw FormatException(QStringLiteral("The profile is not an object"));
    return document;
}

void PatientProfileService::readPatchAnswer(const HttpResponse &response)
{
    if (response.status != 200)
        throw statusError(response, kPatchFailed);
}

// The requests are described before the first wait, so an id that is no
// identifier fails before anything is sent.

QCoro::Task<Json> PatientProfileService::getProfile(ProviderContainer &container, QString patientId,
                                                    HttpClientPtr client)
{
    ApiRequest request = getRequest(patientId);
    ApiClient api(AppConfig::apiBaseUrl(), std::move(client));
    ResponseReader<Json> read = &PatientProfileService::readProfile;
    QCoro::Task<Json> sending =
        sendGuarded<Json>(container, std::move(api), std::move(request), std::move(read));
    Json document = co_await std::move(sending);
    co_return document;
}

QCoro::Task<void> PatientProfileService::patchProfile(ProviderContainer &container, QString patientId,
                                                      Json body, HttpClientPtr client)
{
    ApiRequest request = patchRequest(patientId, body);
    ApiClient api(AppConfig::apiBaseUrl(), std::move(client));
    ResponseReader<bool> read = [](const HttpResponse &response) {
        readPatchAnswer(response);
        return true;
    };
    QCoro::Task<bool> sending =
        sendGuarded<bool>(container, std::move(api), std::move(request), std::move(read));
    co_await std::move(sending);
}

} // namespace np
