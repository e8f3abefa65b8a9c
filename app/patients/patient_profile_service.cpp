#include "app/patients/patient_profile_service.h"

#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"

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

// The session's authorised client, on the caller's connection when it gives one.
AuthorizedClient clientOf(ProviderContainer &container, HttpClientPtr client)
{
    const std::shared_ptr<AuthorizedClient> session = container.read(authorizedClientProvider);
    return client ? session->withOrigin(session->origin(), std::move(client)) : *session;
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
    const AuthorizedClient api = clientOf(container, std::move(client));
    ResponseReader<Json> read = &PatientProfileService::readProfile;
    QCoro::Task<Json> sending = api.send<Json>(std::move(request), std::move(read));
    Json document = co_await std::move(sending);
    co_return document;
}

QCoro::Task<void> PatientProfileService::patchProfile(ProviderContainer &container, QString patientId,
                                                      Json body, HttpClientPtr client)
{
    ApiRequest request = patchRequest(patientId, body);
    const AuthorizedClient api = clientOf(container, std::move(client));
    ResponseReader<bool> read = [](const HttpResponse &response) {
        readPatchAnswer(response);
        return true;
    };
    QCoro::Task<bool> sending = api.send<bool>(std::move(request), std::move(read));
    co_await std::move(sending);
}

} // namespace np
