/*
 * Fetches one patient's summary over the session's client and sorts what can go wrong into
 * separate outcomes. The request is built first, so a bad id fails before any traffic; the
 * client's answer then goes through readSummary, which turns a status other than 200 into an
 * ApiException and leaves the parsing to summaryFrom. A refusal by the server and an expired
 * session reach the caller unchanged, while other failures to send or read end as
 * ClinicalSummaryUnavailable.
 */
#include "app/chart/clinical_service.h"

#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "app/session/session_expired_exception.h"
#include "foundation/ref.h"

#include <exception>
#include <memory>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

ClinicalSummary readSummary(const HttpResponse &response)
{
    if (response.status != 200)
        throw ApiException::fromResponse(
            response, QStringLiteral("Failed to load summary"),
            ApiException::FromResponseOptions{.fallbackCode = QStringLiteral("CLINICAL_SUMMARY_FETCH_FAILED"),
                                              .includeBody = false,
                                              .includeMetadata = false});
    return ClinicalService::summaryFrom(response);
}

ApiRequest summaryRequest(const QString &patientId)
{
    return ApiRequest::get(
        ApiPath(QStringLiteral("/api/v2/patients")).id(patientId, u"patient id").literal(u"summary"));
}

} // namespace

ClinicalSummaryUnavailable::ClinicalSummaryUnavailable()
    : std::runtime_error("Error fetching patient summary")
{
}

ClinicalService::ClinicalService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ClinicalSummary ClinicalService::summaryFrom(const HttpResponse &response)
{
    try {
        const Json document = response.json();
        // Points into document instead of copying the part, so it may only be used while document
        // is in scope.
        const Json *summary = &document;
        if (document.is_object()) {
            const auto data = document.find("data");
            if (data != document.end() && !data->is_null())
                summary = &*data;
        }
        if (!summary->is_object())
            throw ClinicalSummaryUnavailable();
        return ClinicalSummary::fromJson(*summary);
    } catch (const ClinicalSummaryUnavailable &) {
        throw;
    } catch (const std::exception &) {
        throw ClinicalSummaryUnavailable();
    }
}

QCoro::Task<ClinicalSummary> ClinicalService::fetchPatientSummary(QString patientId) const
{
    // A patient id that is no identifier is refused as it is, before anything is sent.
    ApiRequest request = summaryRequest(patientId);
    // The copy lives in the coroutine's frame, so a suspended request does not reach back through
    // this service, which may be gone by the time it resumes.
    const AuthorizedClient client = m_client;
    ResponseReader<ClinicalSummary> read = readSummary;
    try {
        // Awaited inside the try, so that a failure while sending or reading lands in the handlers
        // below.
        co_return co_await client.send<ClinicalSummary>(std::move(request), std::move(read));
    } catch (const ApiException &) {
        throw;
    } catch (const SessionExpiredException &) {
        throw;
    } catch (const ClinicalSummaryUnavailable &) {
        throw;
    } catch (const std::exception &) {
        // A transport failure: the summary could not be read.
    }
    throw ClinicalSummaryUnavailable();
}

const Provider<ClinicalService> clinicalServiceProvider([](Ref &ref) {
    return std::make_shared<ClinicalService>(*ref.read(authorizedClientProvider));
});

} // namespace np
