#include "app/care_team/provider_patient_link_api.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/ref.h"
#include "foundation/secure_random.h"

#include <QUrl>

#include <memory>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kCasesPath = QStringLiteral("/api/v2/patient-link/cases");
const QString kIdempotencyPrefix = QStringLiteral("provider-patient-link-");
constexpr qsizetype kIdempotencyBytes = 18;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The case id as one URI component: letters, digits and - _ . ! ~ * ' ( )
// stay, everything else is percent-encoded. Empty, "." and ".." would name
// another resource once a server folds dot segments, and are never sent.
ApiPath casePath(const QString &caseId)
{
    const QString id = caseId.trimmed();
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw std::invalid_argument("a case id must name one case");
    ApiPath path(kCasesPath);
    path.literal(QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArrayLiteral("!*'()"))));
    return path;
}

// A query value as a form writes it: UTF-8 percent-encoded with a blank as
// "+" (a "+" of the value itself is encoded first, so "+" can only be a blank).
QString formEncoded(const QString &value)
{
    QByteArray encoded = QUrl::toPercentEncoding(value, QByteArrayLiteral(" "));
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

} // namespace

QString ProviderPatientLinkApi::newIdempotencyKey()
{
    const QByteArray bytes = secureRandomBytes(kIdempotencyBytes);
    return kIdempotencyPrefix + QString::fromLatin1(bytes.toHex());
}

HttpProviderPatientLinkApi::HttpProviderPatientLinkApi(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ApiRequest HttpProviderPatientLinkApi::createRequest(const QString &patientId, const QString &pairingCode,
                                                     const QList<ProviderPatientLinkEvidence> &evidence,
                                                     const QString &idempotencyKey,
                                                     bool patientRequestOrConsent, bool requiresSecondReview)
{
    Json rows = Json::array();
    for (const ProviderPatientLinkEvidence &row : evidence)
        rows.push_back(row.toJson());
    Json body = Json::object();
    body["patientId"] = utf8(patientId.trimmed());
    body["pairingCode"] = utf8(pairingCode.trimmed());
    body["patientRequestOrConsent"] = patientRequestOrConsent;
    body["evidence"] = std::move(rows);
    body["requiresSecondReview"] = requiresSecondReview;
    ApiRequest request = ApiRequest::post(ApiPath(kCasesPath), body);
    request.withHeader(QByteArrayLiteral("Idempotency-Key"), idempotencyKey.trimmed().toUtf8());
    return request;
}

ApiRequest HttpProviderPatientLinkApi::getRequest(const QString &caseId, const QString &patientId)
{
    ApiRequest request = ApiRequest::get(casePath(caseId));
    // Written into the path: the request's own query would write a blank as "%20".
    request.path += QStringLiteral("?patientId=") + formEncoded(patientId.trimmed());
    return request;
}

ApiRequest HttpProviderPatientLinkApi::reviewRequest(const QString &caseId, qint64 expectedVersion,
                                                     const QString &outcome, const QString &patientId,
                                                     const QString &reasonCode, bool secondReview)
{
    ApiPath path = casePath(caseId);
    path.literal(secondReview ? u"second-review" : u"first-review");
    Json body = Json::object();
    body["patientId"] = utf8(patientId.trimmed());
    body["expectedVersion"] = expectedVersion;
    body["outcome"] = utf8(outcome.trimmed());
    body["reasonCode"] = utf8(reasonCode.trimmed());
    return ApiRequest::post(path, body);
}

ApiRequest HttpProviderPatientLinkApi::activateRequest(const QString &caseId, qint64 expectedVersion,
                                                       const QString &patientId)
{
    ApiPath path = casePath(caseId);
    path.literal(u"activate");
    Json body = Json::object();
    body["patientId"] = utf8(patientId.trimmed());
    body["expectedVersion"] = expectedVersion;
    return ApiRequest::post(path, body);
}

ProviderPatientLinkCase HttpProviderPatientLinkApi::caseOf(const Json &answer)
{
    const auto data = answer.is_object() ? answer.find("data") : answer.end();
    if (data == answer.end() || !data->is_object())
        throw FormatException(QStringLiteral("Chart-connection response is incomplete"));
    return ProviderPatientLinkCase::fromJson(*data);
}

QCoro::Task<ProviderPatientLinkCase> HttpProviderPatientLinkApi::send(ApiRequest request) const
{
    // Nobody listens to the rate-limit headers of these calls yet; the reader
    // wants a monitor to hand them to.
    const auto rateLimits = std::make_shared<RateLimitMonitor>();
    // A body that cannot be read is the network error, as a lost one is.
    ResponseReader<Json> read = [rateLimits](const HttpResponse &response) {
        try {
            return RestJsonClient::handleResponse(response, *rateLimits);
        } catch (const ApiException &) {
            throw;
        } catch (...) {
            throw RestJsonClient::networkError();
        }
    };
    // No refresh and second attempt: the server's 401 is this call's answer.
    QCoro::Task<Json> sending =
        m_client.send(std::move(request), std::move(read), AuthorizedClient::Retry::none);
    std::optional<Json> answer;
    try {
        answer = co_await std::move(sending);
    } catch (const ApiException &) {
        throw;
    } catch (const SessionExpiredException &) {
        throw;
    } catch (...) {
        // Reached only by a failure; its text may name the address.
    }
    if (!answer)
        throw RestJsonClient::networkError();
    // Read outside the call: a case that breaks its rules is a format error,
    // not a network one.
    co_return caseOf(*answer);
}

QCoro::Task<ProviderPatientLinkCase>
HttpProviderPatientLinkApi::createCase(QString patientId, QString pairingCode,
                                       QList<ProviderPatientLinkEvidence> evidence, QString idempotencyKey,
                                       bool patientRequestOrConsent, bool requiresSecondReview)
{
    ApiRequest request = createRequest(patientId, pairingCode, evidence, idempotencyKey,
                                       patientRequestOrConsent, requiresSecondReview);
    co_return co_await send(std::move(request));
}

QCoro::Task<ProviderPatientLinkCase> HttpProviderPatientLinkApi::getCase(QString caseId, QString patientId)
{
    ApiRequest request = getRequest(caseId, patientId);
    co_return co_await send(std::move(request));
}

QCoro::Task<ProviderPatientLinkCase>
HttpProviderPatientLinkApi::reviewCase(QString caseId, qint64 expectedVersion, QString outcome,
                                       QString patientId, QString reasonCode, bool secondReview)
{
    ApiRequest request = reviewRequest(caseId, expectedVersion, outcome, patientId, reasonCode, secondReview);
    co_return co_await send(std::move(request));
}

QCoro::Task<ProviderPatientLinkCase>
HttpProviderPatientLinkApi::activateCase(QString caseId, qint64 expectedVersion, QString patientId)
{
    ApiRequest request = activateRequest(caseId, expectedVersion, patientId);
    co_return co_await send(std::move(request));
}

const Provider<ProviderPatientLinkApi> providerPatientLinkApiProvider([](Ref &ref) {
    // A new client for each signed-in state, as callers expect of it.
    ref.watch(authStateProvider);
    return std::make_shared<HttpProviderPatientLinkApi>(*ref.watch(authorizedClientProvider));
});

} // namespace np
