/*
 * Sends the activation and closure requests of a patient registration and turns the answers into
 * values for the sign-in. Both calls go through one sending helper with the token fixed at
 * construction, then look only at the answer's "data" member. Activation hands that member back as
 * raw JSON, while a closure is checked field by field before a status is built. No call changes
 * the object's state, so the two need no particular order.
 */
#include "app/signin/http_patient_registration_api.h"

#include "app/net/api_client.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"

#include <QStringList>

#include <functional>
#include <memory>

#include <stdexcept>

namespace np {

namespace {

const QString kActivatePath = QStringLiteral("/api/v2/patient-registration/activate");
const QString kClosurePath = QStringLiteral("/api/v2/patient-registration/closure");
const char *const kIncompleteClosure = "Account-closure response is incomplete";

// A missing key and a value of another type both give nothing; an empty string still counts as
// present.
std::optional<QString> textMember(const nlohmann::ordered_json &document, const char *key)
{
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// No "data", or a null one, means no closure. Once an object is there, its id, state and time must
// all be readable, otherwise this throws rather than return a half-filled status.
std::optional<PatientAccountClosureStatus> closureOf(const nlohmann::ordered_json &answer)
{
    const auto data = answer.find("data");
    if (data == answer.end() || data->is_null())
        return std::nullopt;
    if (!data->is_object())
        throw std::runtime_error(kIncompleteClosure);
    const std::optional<QString> id = textMember(*data, "closureRequestId");
    const std::optional<QString> state = textMember(*data, "closureState");
    const std::optional<QString> until = textMember(*data, "coolingOffUntil");
    // A missing time becomes a default QDateTime, which is invalid, so the one isValid() check
    // below catches both absent and unparsable text.
    const QDateTime untilTime = until ? QDateTime::fromString(*until, Qt::ISODateWithMs) : QDateTime();
    if (!id || !state || !untilTime.isValid())
        throw std::runtime_error(kIncompleteClosure);
    PatientAccountClosureStatus status;
    status.closureRequestId = *id;
    status.closureState = *state;
    status.coolingOffUntil = untilTime;
    // Only a JSON true counts: a missing member, the text "true" or the number 1 all give false,
    // the stricter reading for requiresLifecycleOnlyLogin().
    const auto preserved = data->find("professionalAccessPreserved");
    status.professionalAccessPreserved =
        preserved != data->end() && preserved->is_boolean() && preserved->get<bool>();
    return status;
}

// One JSON request under the plain REST services' answer rules.
QCoro::Task<nlohmann::ordered_json> sendJson(ApiClient api, ApiRequest request,
                                             std::optional<SecretText> accessToken)
{
    // A coroutine lambda reads its captures from the closure object, so that object must outlive
    // the suspended call; capturing copies keeps it independent of this function's parameters.
    std::function<QCoro::Task<nlohmann::ordered_json>()> call =
        [api, request, accessToken]() -> QCoro::Task<nlohmann::ordered_json> {
        const HttpResponse response = co_await api.send(request, accessToken);
        co_return RestJsonClient::handleResponse(response, RateLimitMonitor());
    };
    co_return co_await RestJsonClient::handleRequest<nlohmann::ordered_json>(std::move(call));
}

} // namespace

// The match is exact and case-sensitive: "cooling_off" without preserved access gives true, with
// preserved access false, and an unlisted state is false either way.
bool PatientAccountClosureStatus::requiresLifecycleOnlyLogin() const
{
    static const QStringList closedStates{QStringLiteral("cooling_off"), QStringLiteral("restore_pending"),
                                          QStringLiteral("purge_pending"), QStringLiteral("purge_blocked"),
                                          QStringLiteral("purged")};
    return closedStates.contains(closureState) && !professionalAccessPreserved;
}

HttpPatientRegistrationApi::HttpPatientRegistrationApi(QString baseUrl, std::optional<QString> accessToken)
    : m_baseUrl(std::move(baseUrl))
{
    if (accessToken)
        m_accessToken = SecretText(*accessToken);
}

QCoro::Task<nlohmann::ordered_json>
HttpPatientRegistrationApi::beginActivation(QString eligibilityToken, bool acceptedPatientTerms,
                                            std::optional<QString> patientTermsVersion,
                                            std::optional<QString> privacyVersion)
{
    nlohmann::ordered_json body{{"eligibilityToken", eligibilityToken.trimmed().toStdString()},
                                {"acceptedPatientTerms", acceptedPatientTerms}};
    // An absent version leaves its key out of the body; a blank one is still sent, as an empty
    // string.
    if (patientTermsVersion)
        body["patientTermsVersion"] = patientTermsVersion->trimmed().toStdString();
    if (privacyVersion)
        body["privacyVersion"] = privacyVersion->trimmed().toStdString();
    ApiRequest request = ApiRequest::post(ApiPath(kActivatePath), body);
    const nlohmann::ordered_json answer =
        co_await sendJson(ApiClient(m_baseUrl), std::move(request), m_accessToken);
    // Missing "data" yields a JSON null, so the caller cannot tell it from an explicit null.
    const auto data = answer.find("data");
    co_return data == answer.end() ? nlohmann::ordered_json() : *data;
}

QCoro::Task<std::optional<PatientAccountClosureStatus>> HttpPatientRegistrationApi::fetchClosure()
{
    ApiRequest request = ApiRequest::get(ApiPath(kClosurePath));
    const nlohmann::ordered_json answer =
        co_await sendJson(ApiClient(m_baseUrl), std::move(request), m_accessToken);
    co_return closureOf(answer);
}

} // namespace np
