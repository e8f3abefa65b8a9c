/*
 * Builds the requests for a note's history, versions, revert, exports and share links and for a
 * patient's summary export, and turns the answers into JSON or raw bytes. Each operation pairs a
 * request builder with a reader: the builder runs first and puts the id through its check, then
 * send passes the request and the reader to the authorised client. Each reader tests the status
 * before it touches the body, so nothing is parsed or returned unless the status was 200. Builders
 * and readers keep nothing between calls; the only member state is the client.
 */
#include "app/encounters/nolder_api.h"

#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/provider_container.h"
#include "foundation/strict_object.h"

#include <stdexcept>
#include <utility>

namespace np {
namespace {

// These five open the sentence that throwUnlessOk completes: kExportWording with status 500 reads
// "Export failed (HTTP 500). Please try again."
const QString kHistoryWording = QStringLiteral("Get note history");
const QString kVersionWording = QStringLiteral("Get note version");
const QString kRevertWording = QStringLiteral("Revert note");
const QString kExportWording = QStringLiteral("Export");
const QString kShareWording = QStringLiteral("Create note share link");
const char *const kMissingSharePayload = "Note share response missing data payload";

// Ids are refused here, before anything is sent, when they are no identifiers.
ApiPath notePath(const QString &noteId)
{
    ApiPath path(QStringLiteral("/api/v2/notes"));
    path.id(noteId, u"note id");
    return path;
}

// Every status but 200 is a failure, 201 included.
void throwUnlessOk(const HttpResponse &response, const QString &wording)
{
    if (response.status == 200)
        return;
    ApiException::FromResponseOptions options;
    options.includeBody = false;
    // The status goes into the sentence and also travels as a number, so a caller need not parse
    // the text to branch on it.
    throw ApiException::fromResponse(
        response.text(),
        wording
            + QStringLiteral(" failed (HTTP %1). Please try again.").arg(QString::number(response.status)),
        response.status, options);
}

// Looks at the type of the body and not at the status, so it must come after throwUnlessOk; an
// error answer with an object for a body would pass here. A list, a string, a number or null
// raises FormatException.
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

ApiRequest historyRequest(const QString &noteId)
{
    return ApiRequest::get(notePath(noteId).literal(u"history"));
}

// For note n1 and version 3 the path is /api/v2/notes/n1/history/3.
ApiRequest versionRequest(const QString &noteId, int version)
{
    return ApiRequest::get(notePath(noteId).literal(u"history").number(version));
}

ApiRequest revertRequest(const QString &noteId, int version)
{
    // The path says which note and version to go back to, so the body is an empty JSON object.
    return ApiRequest::post(notePath(noteId).literal(u"revert").number(version),
                            nlohmann::ordered_json::object());
}

ApiRequest exportRequest(const QString &noteId, const QString &format, bool includeClinical,
                         bool includeIdentifiers)
{
    const QString lower = format.toLower();
    // Three spellings share one projection: "C-CDA" is lowered to "c-cda" and asks for
    // projections/ccda/current, as "xml" does. This branch returns early, so neither include flag
    // is sent with a projection.
    if (lower == QLatin1String("ccda") || lower == QLatin1String("c-cda") || lower == QLatin1String("xml")
        || lower == QLatin1String("fhir")) {
        const QString kind = lower == QLatin1String("fhir") ? QStringLiteral("fhir") : QStringLiteral("ccda");
        return ApiRequest::get(notePath(noteId).literal(u"projections").literal(kind).literal(u"current"));
    }
    ApiRequest request = ApiRequest::get(notePath(noteId).literal(u"export"));
    // The format goes out in the caller's own letter case, since the lowered copy serves only the
    // comparison above. The identifiers flag is sent as 1 or 0 in both cases, while the clinical
    // flag appears only when it is set.
    request.withQuery(QStringLiteral("format"), format)
        .withQuery(QStringLiteral("includeIdentifiers"),
                   includeIdentifiers ? QStringLiteral("1") : QStringLiteral("0"));
    if (includeClinical)
        request.withQuery(QStringLiteral("includeClinical"), QStringLiteral("1"));
    return request;
}

ApiRequest shareRequest(const QString &noteId, const QString &format)
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    // toStdString gives UTF-8, which is the encoding the JSON library expects in its strings.
    document["format"] = format.toStdString();
    return ApiRequest::post(notePath(noteId).literal(u"export").literal(u"share"), document);
}

ApiRequest summaryRequest(const QString &patientId, const QString &format,
                          const std::optional<QString> &diagnosticRef)
{
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/patients"))
                                             .id(patientId, u"patient id")
                                             .literal(u"export")
                                             .literal(u"summary"));
    request.withQuery(QStringLiteral("format"), format);
    // The test has to precede the conversion: 32 hex digits are plain ASCII, so toLatin1 loses
    // nothing and no line break can enter the header. A reference that fails the test does not
    // fail the export.
    if (diagnosticRef && isDiagnosticReference(*diagnosticRef))
        request.withHeader(QByteArrayLiteral("X-Diagnostic-Ref"), diagnosticRef->toLatin1());
    return request;
}

QList<nlohmann::ordered_json> historyFrom(const HttpResponse &response)
{
    throwUnlessOk(response, kHistoryWording);
    const auto body = objectOf(response);
    // The history may refer into body, so body has to stay a named local until the entries are
    // copied.
    const auto &history = StrictObject::lenient(body).member("history");
    if (!history.is_array())
        throw FormatException(QStringLiteral("The note history is not a list"));
    QList<nlohmann::ordered_json> entries;
    for (const auto &entry : history) {
        // One entry of another type fails the whole list, so callers never get a partial history.
        // An empty list is valid and gives an empty result.
        if (!entry.is_object())
            throw FormatException(QStringLiteral("A note history entry is not an object"));
        entries.append(entry);
    }
    return entries;
}

nlohmann::ordered_json objectFrom(const HttpResponse &response, const QString &wording)
{
    throwUnlessOk(response, wording);
    return objectOf(response);
}

// Hands back the body as it arrived, with no check of its format; an empty body with status 200
// gives an empty array.
QByteArray bytesFrom(const HttpResponse &response, const QString &wording)
{
    throwUnlessOk(response, wording);
    return response.body;
}

nlohmann::ordered_json shareDataFrom(const HttpResponse &response)
{
    throwUnlessOk(response, kShareWording);
    const auto answer = objectOf(response);
    const auto &data = StrictObject::lenient(answer).member("data");
    // An object without a usable payload raises std::runtime_error with a fixed text, unlike a
    // body that is no object, which raises FormatException in objectOf. Handlers have to expect
    // both.
    if (!data.is_object())
        throw std::runtime_error(kMissingSharePayload);
    // The return type is a value, so this copies the payload out before answer is destroyed.
    return data;
}

} // namespace

NolderApi::NolderApi(AuthorizedClient client)
    : m_client(std::move(client))
{
}

NolderApi createNolderApi(ProviderContainer &container)
{
    return NolderApi(*container.read(authorizedClientProvider));
}

// Each operation builds its request before its first wait: an invalid id
// fails the operation there, before anything is sent. The authorised client
// copies what it needs as the call starts, so the caller's NolderApi may be
// a temporary.
template<typename T>
QCoro::Task<T> NolderApi::send(ApiRequest request, ResponseReader<T> read) const
{
    // A plain function, not a coroutine: it starts the client's call and returns that task, with
    // no frame of its own that would need this object later.
    return m_client.send<T>(std::move(request), std::move(read), AuthorizedClient::Retry::none);
}

QCoro::Task<QList<nlohmann::ordered_json>> NolderApi::getNoteHistory(QString noteId) const
{
    // This runs inside the coroutine, so a FormatException from the builder is stored in the task
    // and reaches the caller when the task is awaited, not at the call itself.
    ApiRequest request = historyRequest(noteId);
    co_return co_await send<QList<nlohmann::ordered_json>>(std::move(request), historyFrom);
}

QCoro::Task<nlohmann::ordered_json> NolderApi::getNoteVersion(QString noteId, int version) const
{
    ApiRequest request = versionRequest(noteId, version);
    // The reader receives the response alone, so the lambda supplies the wording. It captures
    // nothing, because the wording has namespace scope and outlives the wait.
    co_return co_await send<nlohmann::ordered_json>(std::move(request), [](const HttpResponse &response) {
        return objectFrom(response, kVersionWording);
    });
}

QCoro::Task<nlohmann::ordered_json> NolderApi::revertNoteToVersion(QString noteId, int version) const
{
    ApiRequest request = revertRequest(noteId, version);
    co_return co_await send<nlohmann::ordered_json>(std::move(request), [](const HttpResponse &response) {
        return objectFrom(response, kRevertWording);
    });
}

QCoro::Task<QByteArray> NolderApi::exportNote(QString noteId, QString format, bool includeClinical,
                                              bool includeIdentifiers) const
{
    ApiRequest request = exportRequest(noteId, format, includeClinical, includeIdentifiers);
    co_return co_await send<QByteArray>(
        std::move(request), [](const HttpResponse &response) { return bytesFrom(response, kExportWording); });
}

QCoro::Task<nlohmann::ordered_json> NolderApi::createNoteShareLink(QString noteId, QString format) const
{
    ApiRequest request = shareRequest(noteId, format);
    co_return co_await send<nlohmann::ordered_json>(std::move(request), shareDataFrom);
}

QCoro::Task<QByteArray> NolderApi::exportPatientSummary(QString patientId, QString format,
                                                        std::optional<QString> diagnosticRef) const
{
    ApiRequest request = summaryRequest(patientId, format, diagnosticRef);
    // Shares its wording with exportNote, so a failed summary and a failed note export read alike.
    co_return co_await send<QByteArray>(
        std::move(request), [](const HttpResponse &response) { return bytesFrom(response, kExportWording); });
}

} // namespace np
