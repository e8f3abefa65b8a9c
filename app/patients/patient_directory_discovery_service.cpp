/*
 * Searches the patient directory with one GET and returns a single page. discover() checks the
 * trimmed query and the limit before it sends anything, and pageFrom() runs as the client's reader
 * to turn the answer into a page or an ApiException. The same limit goes into the request and into
 * the parsing of the answer.
 */
#include "app/patients/patient_directory_discovery_service.h"

#include "app/net/api_exception.h"
#include "foundation/format_exception.h"

#include <stdexcept>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

ApiException formatInvalid()
{
    return ApiException(502, QStringLiteral("Patient directory response was invalid"), std::nullopt,
                        QStringLiteral("PATIENT_DIRECTORY_FORMAT_INVALID"),
                        Json{{"cause", "FormatException"}});
}

PatientDirectoryPage pageFrom(const HttpResponse &response, int limit)
{
    // Any other status is an error, even another success such as 204. Only the status is taken
    // from the answer, not its body.
    if (response.status != 200) {
        throw ApiException(response.status, QStringLiteral("Patient directory discovery failed"),
                           std::nullopt, QStringLiteral("PATIENT_DIRECTORY_DISCOVERY_FAILED"));
    }
    try {
        return PatientDirectoryPage::fromJson(response.json(), limit);
    } catch (const FormatException &) {
        throw formatInvalid();
    }
}

} // namespace

PatientDirectoryDiscoveryService::PatientDirectoryDiscoveryService(const AuthorizedClient &client)
    : m_gateway(client)
{
}

void PatientDirectoryDiscoveryService::close()
{
    m_gateway.close();
}

QCoro::Task<PatientDirectoryPage> PatientDirectoryDiscoveryService::discover(QString query, int limit)
{
    const QString trimmed = query.trimmed();
    // Sizes count UTF-16 units after trimming: " a " is left with 1 and is refused.
    if (trimmed.size() < 2 || trimmed.size() > 100 || limit < 1 || limit > maxLimit)
        throw std::invalid_argument("Invalid patient directory request");
    const AuthorizedClient client = m_gateway.client();
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/patient-directory/discover")));
    request.withQuery(QStringLiteral("query"), trimmed)
        .withQuery(QStringLiteral("limit"), QString::number(limit))
        .withHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"))
        .withoutContentType()
        .withoutRedirects()
        .withTimeout(timeout);
    // The limit is captured by value, so the reader stays valid however long the client keeps it.
    ResponseReader<PatientDirectoryPage> read = [limit](const HttpResponse &response) {
        return pageFrom(response, limit);
    };
    co_return co_await client.send<PatientDirectoryPage>(std::move(request), std::move(read));
}

} // namespace np
