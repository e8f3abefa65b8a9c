/*
 * Builds and sends the token-bearing REST calls for note history, versions, reverts, exports,
 * share links and patient summaries. Each operation runs in three steps: a request builder checks
 * the id and assembles address, headers and body; PinnedHttpClient::sendOnce carries it and
 * returns the answer whatever its status; a reader refuses any status but 200 before it touches
 * the body. The object holds the base address and the token, which are copied into the request at
 * the start, so calls share no changing state.
 */
#include "app/notes/nolder_api.h"

#include "app/net/api_exception.h"
#include "app/net/http_request.h"
#include "app/net/http_response.h"
#include "app/net/pinned_http_client.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace np {
namespace {

// Each wording opens the failure sentence built in throwUnlessOk, as in "Export failed (HTTP 500).
// Please try again."
const QString kHistoryWording = QStringLiteral("Get note history");
const QString kVersionWording = QStringLiteral("Get note version");
const QString kRevertWording = QStringLiteral("Revert note");
const QString kExportWording = QStringLiteral("Export");
const QString kShareWording = QStringLiteral("Create note share link");
const char *const kMissingSharePayload = "Note share response missing data payload";

HttpRequestOptions requestOptions(const QString &accessToken)
{
    HttpRequestOptions options;
    options.headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + accessToken.toUtf8()}};
    return options;
}

// Query values are percent-encoded in full, so a format can never add a
// parameter of its own.
QString queryOf(const QList<std::pair<QString, QString>> &items)
{
    // The escaping covers '&' and '=' as well: a format of "a&b=c" is sent as "a%26b%3Dc" and
    // stays one value.
    QStringList parts;
    for (const auto &[key, value] : items)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
    return parts.join(QLatin1Char('&'));
}

// Base and path are joined as plain text and the paths used here start with a slash, so the base
// must come without one at its end. An empty query is not set at all, which keeps a bare "?" off
// the address.
QUrl urlOf(const QString &baseUrl, const QString &path, const QList<std::pair<QString, QString>> &query = {})
{
    QUrl url(baseUrl + path);
    if (!query.isEmpty())
        url.setQuery(queryOf(query));
    return url;
}

// The id enters the path unescaped, so it is checked before the join: a '/' or '?' inside it would
// otherwise lead to a different address.
QString notePath(const QString &noteId, const QString &rest)
{
    requireIdentifier(noteId, u"note id");
    return QStringLiteral("/api/v2/notes/") + noteId + rest;
}

// Every status but 200 is a failure, 201 included.
void throwUnlessOk(const HttpResponse &response, const QString &wording)
{
    if (response.status == 200)
        return;
    ApiException::FromResponseOptions options;
    options.includeBody = false;
    throw ApiException::fromResponse(
        response.text(),
        wording
            + QStringLiteral(" failed (HTTP %1). Please try again.").arg(QString::number(response.status)),
        response.status, options);
}

nlohmann::ordered_json objectOf(const HttpResponse &response)
{
    auto json = response.json();
    if (!json.is_object())
        throw FormatException(QStringLiteral("The response body is not a JSON object"));
    return json;
}

bool isDiagnosticReference(const QString &value)
{
    return isLowerHex(value, 32);
}

// The token goes into the headers of GET and POST alike. A GET leaves the body at its empty
// default.
HttpRequest requestOf(const char *method, QUrl url, const QString &accessToken, QByteArray body = {})
{
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.body = std::move(body);
    request.options = requestOptions(accessToken);
    return request;
}

HttpRequest historyRequest(const QString &baseUrl, const QString &token, const QString &noteId)
{
    return requestOf("GET", urlOf(baseUrl, notePath(noteId, QStringLiteral("/history"))), token);
}

HttpRequest versionRequest(const QString &baseUrl, const QString &token, const QString &noteId, int version)
{
    return requestOf("GET", urlOf(baseUrl, notePath(noteId, QStringLiteral("/history/%1").arg(version))),
                     token);
}

// The version to return to travels in the path, so the JSON body is an empty object.
HttpRequest revertRequest(const QString &baseUrl, const QString &token, const QString &noteId, int version)
{
    return requestOf("POST", urlOf(baseUrl, notePath(noteId, QStringLiteral("/revert/%1").arg(version))),
                     token, QByteArrayLiteral("{}"));
}

HttpRequest exportRequest(const QString &baseUrl, const QString &token, const QString &noteId,
                          const QString &format, bool includeClinical, bool includeIdentifiers)
{
    // Case does not matter for these names: "C-CDA", "ccda" and "XML" lead to
    // /projections/ccda/current, "FHIR" to /projections/fhir/current. Neither address takes a
    // query, so the two include flags play no part on this branch.
    const QString lower = format.toLower();
    if (lower == QLatin1String("ccda") || lower == QLatin1String("c-cda") || lower == QLatin1String("xml")
        || lower == QLatin1String("fhir")) {
        const QString kind = lower == QLatin1String("fhir") ? QStringLiteral("fhir") : QStringLiteral("ccda");
        return requestOf("GET",
                         urlOf(baseUrl, notePath(noteId, QStringLiteral("/projections/") + kind
                                                             + QStringLiteral("/current"))),
                         token);
    }
    // The format is sent as the caller wrote it, not lowercased. includeIdentifiers is sent either
    // way, as 1 or 0, while includeClinical appears only when on: "pdf" with both off gives
    // format=pdf&includeIdentifiers=0.
    QList<std::pair<QString, QString>> query{
        {QStringLiteral("format"), format},
        {QStringLiteral("includeIdentifiers"),
         includeIdentifiers ? QStringLiteral("1") : QStringLiteral("0")}};
    if (includeClinical)
        query.append({QStringLiteral("includeClinical"), QStringLiteral("1")});
    return requestOf("GET", urlOf(baseUrl, notePath(noteId, QStringLiteral("/export")), query), token);
}

HttpRequest shareRequest(const QString &baseUrl, const QString &token, const QString &noteId,
                         const QString &format)
{
    // The library writes the JSON, so a quote in the format is escaped and cannot break the
    // document; "pdf" gives {"format":"pdf"}.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["format"] = format.toStdString();
    return requestOf("POST", urlOf(baseUrl, notePath(noteId, QStringLiteral("/export/share"))), token,
                     QByteArray::fromStdString(document.dump()));
}

HttpRequest summaryRequest(const QString &baseUrl, const QString &token, const QString &patientId,
                           const QString &format, const std::optional<QString> &diagnosticRef)
{
    // This path is not built by notePath, so the patient id needs its own check before it is
    // joined.
    requireIdentifier(patientId, u"patient id");
    HttpRequest request = requestOf(
        "GET",
        urlOf(baseUrl, QStringLiteral("/api/v2/patients/") + patientId + QStringLiteral("/export/summary"),
              {{QStringLiteral("format"), format}}),
        token);
    // A reference that fails the check is left out without an error, and the summary is still
    // requested.
    if (diagnosticRef && isDiagnosticReference(*diagnosticRef))
        request.options.headers.append({QByteArrayLiteral("X-Diagnostic-Ref"), diagnosticRef->toLatin1()});
    return request;
}

// An empty list is a valid history and gives an empty result; a missing or non-array "history"
// raises FormatException.
QList<nlohmann::ordered_json> historyFrom(const HttpResponse &response)
{
    throwUnlessOk(response, kHistoryWording);
    const auto body = objectOf(response);
    const auto history = body.find("history");
    if (history == body.end() || !history->is_array())
        throw FormatException(QStringLiteral("The note history is not a list"));
    QList<nlohmann::ordered_json> entries;
    for (const auto &entry : *history) {
        // One entry of the wrong type refuses the whole history, so a caller never gets a list
        // with gaps.
        if (!entry.is_object())
            throw FormatException(QStringLiteral("A note history entry is not an object"));
        entries.append(entry);
    }
    return entries;
}

nlohmann::ordered_json objectFrom(const HttpResponse &response, const QString &wording)
{
    // The status comes first because a failed answer need not hold JSON, and parsing it would hide
    // the HTTP error behind a format error.
    throwUnlessOk(response, wording);
    return objectOf(response);
}

// The body is returned as it arrived, since an export may be in a format that is not text.
QByteArray bytesFrom(const HttpResponse &response, const QString &wording)
{
    throwUnlessOk(response, wording);
    return response.body;
}

nlohmann::ordered_json shareDataFrom(const HttpResponse &response)
{
    throwUnlessOk(response, kShareWording);
    const auto answer = objectOf(response);
    const auto data = answer.find("data");
    // This is a plain runtime_error, not a FormatException, so sanitizeErrorForDisplay shows its
    // "unexpected error" sentence here, while a body that is no object at all gets the "invalid
    // data format" one.
    if (data == answer.end() || !data->is_object())
        throw std::runtime_error(kMissingSharePayload);
    return *data;
}

} // namespace

NolderApi::NolderApi(QString baseUrl, QString accessToken)
    : m_baseUrl(std::move(baseUrl))
    , m_accessToken(std::move(accessToken))
{
}

NolderApi createNolderApi(QString baseUrl, QString accessToken)
{
    return NolderApi(std::move(baseUrl), std::move(accessToken));
}

// Each operation builds its request before its first wait (an invalid id
// fails there, before anything is sent) and never looks at the object again:
// the caller's NolderApi may be a temporary.

QCoro::Task<QList<nlohmann::ordered_json>> NolderApi::getNoteHistory(QString noteId) const
{
    // An exception thrown while building the request does not leave the call directly: the task
    // keeps it and raises it when awaited.
    const HttpRequest request = historyRequest(m_baseUrl, m_accessToken, noteId);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    co_return historyFrom(response);
}

QCoro::Task<nlohmann::ordered_json> NolderApi::getNoteVersion(QString noteId, int version) const
{
    const HttpRequest request = versionRequest(m_baseUrl, m_accessToken, noteId, version);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    co_return objectFrom(response, kVersionWording);
}

QCoro::Task<nlohmann::ordered_json> NolderApi::revertNoteToVersion(QString noteId, int version) const
{
    const HttpRequest request = revertRequest(m_baseUrl, m_accessToken, noteId, version);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    // The server's JSON object is passed on unchanged; its fields are not checked here.
    co_return objectFrom(response, kRevertWording);
}

QCoro::Task<QByteArray> NolderApi::exportNote(QString noteId, QString format, bool includeClinical,
                                              bool includeIdentifiers) const
{
    const HttpRequest request =
        exportRequest(m_baseUrl, m_accessToken, noteId, format, includeClinical, includeIdentifiers);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    co_return bytesFrom(response, kExportWording);
}

QCoro::Task<nlohmann::ordered_json> NolderApi::createNoteShareLink(QString noteId, QString format) const
{
    const HttpRequest request = shareRequest(m_baseUrl, m_accessToken, noteId, format);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    co_return shareDataFrom(response);
}

QCoro::Task<QByteArray> NolderApi::exportPatientSummary(QString patientId, QString format,
                                                        std::optional<QString> diagnosticRef) const
{
    const HttpRequest request = summaryRequest(m_baseUrl, m_accessToken, patientId, format, diagnosticRef);
    const HttpResponse response = co_await PinnedHttpClient::sendOnce(request);
    // The summary shares the wording of the note export, so a failure of either reads the same to
    // the user.
    co_return bytesFrom(response, kExportWording);
}

} // namespace np
