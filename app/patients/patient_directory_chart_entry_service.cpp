/*
 * Sends the request that opens one directory entry's chart and turns the answer into an entry or
 * an error. openChart() checks the id, builds the POST and hands entryFrom() to the client as its
 * reader, so status, size and shape are judged within the send. An oversized body is reported in
 * the same way as a malformed one, whether the transport or the reader notices it.
 */
#include "app/patients/patient_directory_chart_entry_service.h"

#include "app/net/api_exception.h"
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <QRegularExpression>

#include <stdexcept>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// \z matches only at the very end, whereas $ would also let a trailing newline through.
const QRegularExpression kDirectoryId(QStringLiteral("^[A-Za-z0-9_-]{1,256}\\z"));

ApiException formatInvalid()
{
    return ApiException(502, QStringLiteral("Patient chart access response was invalid"), std::nullopt,
                        QStringLiteral("PATIENT_CHART_ENTRY_FORMAT_INVALID"));
}

PatientDirectoryChartEntry entryFrom(const HttpResponse &response)
{
    if (response.status != 200) {
        ApiException::FromResponseOptions options;
        options.fallbackCode = response.status == 403 ? QStringLiteral("PATIENT_CHART_RESTRICTED")
                                                      : QStringLiteral("PATIENT_CHART_ACCESS_UNAVAILABLE");
        options.includeBody = false;
        options.includeMetadata = false;
        throw ApiException::fromResponse(response, QStringLiteral("Patient chart access failed"), options);
    }
    // A body of 2097152 bytes passes; one of 2097153, which the request's cap still admits, is
    // refused here.
    if (response.body.size() > PatientDirectoryChartEntry::maxBodyBytes)
        throw formatInvalid();
    try {
        // A copy of the shared limits with only the byte limit replaced, so that the parser agrees
        // with the size check above.
        JsonDocumentLimits limits = HttpResponse::jsonLimits;
        limits.maxBytes = PatientDirectoryChartEntry::maxBodyBytes;
        return PatientDirectoryChartEntry::fromJson(parseJsonDocument(response.body, limits));
    } catch (const FormatException &) {
        throw formatInvalid();
    }
}

} // namespace

const QString PatientDirectoryChartEntryService::attestationVersion =
    QStringLiteral("treatment-chart-access-v1");

PatientDirectoryChartEntryService::PatientDirectoryChartEntryService(const AuthorizedClient &client)
    : m_gateway(client)
{
}

void PatientDirectoryChartEntryService::close()
{
    m_gateway.close();
}

QCoro::Task<PatientDirectoryChartEntry> PatientDirectoryChartEntryService::openChart(QString directoryId)
{
    // Thrown inside a coroutine, so the caller meets it when awaiting the task; no request has
    // been sent by then.
    if (!kDirectoryId.match(directoryId).hasMatch())
        throw std::invalid_argument("Invalid patient chart entry request");
    const AuthorizedClient client = m_gateway.client();
    Json body = Json::object();
    body["directoryId"] = directoryId.toStdString();
    body["attestationVersion"] = attestationVersion.toStdString();
    body["purpose"] = "treatment";
    ApiRequest request =
        ApiRequest::post(ApiPath(QStringLiteral("/api/v2/patient-directory/open-chart")), body);
    request.withHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"))
        .withoutRedirects()
        .withTimeout(timeout)
        // One byte over the cap tells a body that is too large from one that fits.
        .withBodyCap(PatientDirectoryChartEntry::maxBodyBytes + 1);
    // The answer is read inside the guarded call: a refused token earns the
    // session's one refresh and retry.
    ResponseReader<PatientDirectoryChartEntry> read = &entryFrom;
    // Both stay empty only when the body was too large, and the last check then turns that into
    // the format error. Any other exception is kept and rethrown unchanged.
    std::optional<PatientDirectoryChartEntry> entry;
    std::exception_ptr failure;
    try {
        entry = co_await client.send<PatientDirectoryChartEntry>(std::move(request), std::move(read));
    } catch (const HttpTransportException &error) {
        // Larger than any chart entry may be: refused without reading it.
        if (error.kind() != HttpTransportException::Kind::BodyTooLarge)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!entry)
        throw formatInvalid();
    co_return std::move(*entry);
}

} // namespace np
