/*
 * Sends the signed-in user's JSON requests through an AuthorizedClient and reads the answers. The
 * verb methods build an ApiRequest and meet in the last send, which makes handleResponse the
 * reader of the guarded call and wraps the whole in handleRequest. handleResponse tells the
 * rate-limit monitor first, raises an ApiException for a status outside 200 to 299, and otherwise
 * parses the body under the charset its content type declares. The static readers are also used by
 * BaseService, so a change to them reaches both clients.
 */
#include "app/session/rest_json_client.h"

#include "app/net/api_client.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/utf8.h"

#include <QStringDecoder>

#include <utility>

namespace np {
namespace {

const QByteArray kContentType = QByteArrayLiteral("Content-Type");
const QByteArray kJsonType = QByteArrayLiteral("application/json");

struct MediaType {
    QByteArray type;                   // lower case, e.g. "application/json"
    std::optional<QByteArray> charset; // lower case, unquoted
};

// Splits the header at its semicolons: Application/JSON; Charset="UTF-8" gives the type
// "application/json" and the charset "utf-8". Without a header both stay unset, which the readers
// below treat as Latin-1.
MediaType parseContentType(const std::optional<QByteArray> &header)
{
    MediaType media;
    if (!header)
        return media;
    const QList<QByteArray> parts = header->split(';');
    media.type = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        // Parameters without "=" and those of another name are passed over.
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        media.charset = value.trimmed().toLower();
        // The first charset wins; a repeated one is not looked at.
        break;
    }
    return media;
}

bool isUtf8(const MediaType &media)
{
    // A declared charset decides alone, so "application/json; charset=iso-8859-1" is not UTF-8.
    // The JSON default applies when none is declared, and to that exact type only: "text/plain"
    // without a charset is not UTF-8.
    return media.charset ? (*media.charset == "utf-8" || *media.charset == "utf8") : media.type == kJsonType;
}

// Replaces a header of the same name, whatever its letter case: a header
// sent twice would leave the server to pick one.
void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    // Stops at the first match and overwrites it in place, so the other headers keep their order.
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

// The request of one call: the path as the caller gave it (ApiClient refuses
// one that leaves the origin), the JSON content type, and the additional
// headers, each replacing a base or earlier header of the same name.
ApiRequest requestOf(const QByteArray &method, const QString &path, const QByteArray &body,
                     const HttpHeaders &additionalHeaders)
{
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    // Content-Type goes to the request's own field instead of the list. For names given twice the
    // last value stays.
    for (const auto &[name, value] : additionalHeaders) {
        if (name.compare(kContentType, Qt::CaseInsensitive) == 0)
            request.contentType = value;
        else
            setHeader(request.headers, name, value);
    }
    return request;
}

} // namespace

const QString RestJsonClient::networkErrorMessage =
    QStringLiteral("Network error. Please check your connection and try again.");
const QString RestJsonClient::networkErrorCode = QStringLiteral("NETWORK_REQUEST_FAILED");

// The monitor is shared with the requests, so one still running can report its headers after this
// object is gone.
RestJsonClient::RestJsonClient(AuthorizedClient client)
    : m_client(std::move(client))
    , m_monitor(std::make_shared<RateLimitMonitor>())
{
}

QCoro::Task<nlohmann::ordered_json> RestJsonClient::get(QString path, HttpHeaders additionalHeaders) const
{
    return send(m_client, m_monitor, QByteArrayLiteral("GET"), std::move(path), QByteArray(),
                std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> RestJsonClient::post(QString path, nlohmann::ordered_json body,
                                                         HttpHeaders additionalHeaders) const
{
    // The JSON tree becomes compact bytes once, here; a second attempt under the guard sends the
    // same bytes again.
    QByteArray encoded = QByteArray::fromStdString(body.dump());
    return send(m_client, m_monitor, QByteArrayLiteral("POST"), std::move(path), std::move(encoded),
                std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> RestJsonClient::patch(QString path, nlohmann::ordered_json body,
                                                          HttpHeaders additionalHeaders) const
{
    QByteArray encoded = QByteArray::fromStdString(body.dump());
    return send(m_client, m_monitor, QByteArrayLiteral("PATCH"), std::move(path), std::move(encoded),
                std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> RestJsonClient::deleteResource(QString path) const
{
    return send(m_client, m_monitor, QByteArrayLiteral("DELETE"), std::move(path), QByteArray(),
                HttpHeaders());
}

// Takes the request as the caller built it: requestOf is not run, so its header replacement does
// not apply.
QCoro::Task<nlohmann::ordered_json> RestJsonClient::sendRequest(ApiRequest request) const
{
    return send(m_client, m_monitor, std::move(request));
}

QCoro::Task<nlohmann::ordered_json> RestJsonClient::send(AuthorizedClient client,
                                                         std::shared_ptr<RateLimitMonitor> monitor,
                                                         QByteArray method, QString path, QByteArray body,
                                                         HttpHeaders additionalHeaders)
{
    return send(std::move(client), std::move(monitor), requestOf(method, path, body, additionalHeaders));
}

// A static coroutine that owns its arguments: it needs neither this object nor the caller's
// variables after it suspends. The container behind the client must still outlive it.
QCoro::Task<nlohmann::ordered_json>
RestJsonClient::send(AuthorizedClient client, std::shared_ptr<RateLimitMonitor> monitor, ApiRequest request)
{
    // The reader runs inside the guarded call: a 401 it raises earns the
    // session's one refresh and retry, as every other call of the user.
    ResponseReader<nlohmann::ordered_json> read = [monitor](const HttpResponse &response) {
        return handleResponse(response, *monitor);
    };
    // The request and reader are captured by value and copied again for the call, so nothing
    // refers back to this frame's locals.
    std::function<QCoro::Task<nlohmann::ordered_json>()> call = [client, request, read] {
        return client.send<nlohmann::ordered_json>(request, read);
    };
    co_return co_await handleRequest<nlohmann::ordered_json>(std::move(call));
}

ApiException RestJsonClient::networkError()
{
    return ApiException(0, networkErrorMessage, std::nullopt, networkErrorCode);
}

nlohmann::ordered_json RestJsonClient::handleResponse(const HttpResponse &response,
                                                      const RateLimitMonitor &monitor)
{
    // Comes before the status test, so refused answers such as a 429 are watched too. Since the
    // reader runs once per attempt, a 401 and the answer to its retry are both checked.
    monitor.check(response.headers);

    // Redirects and informational statuses are errors here as well. The fallback text for 503 is
    // "HTTP 503: Service Unavailable"; a status without a phrase, such as 599, leaves nothing
    // after the colon.
    if (response.status < 200 || response.status > 299) {
        const QString fallback = QStringLiteral("HTTP %1: %2")
                                     .arg(QString::number(response.status), reasonPhrase(response.status));
        ApiException::FromResponseOptions options;
        options.fallbackCode =
            response.status == 403 ? QStringLiteral("FORBIDDEN") : QStringLiteral("HTTP_ERROR");
        options.includeBody = false;
        throw ApiException::fromResponse(response.text(), fallback, response.status, options);
    }

    // A copy of the common limits, narrowed to an object at the top level: a body of [] is refused
    // although it is valid JSON.
    JsonDocumentLimits limits = HttpResponse::jsonLimits;
    limits.root = JsonRoot::Object;
    if (isUtf8(parseContentType(response.header(QByteArrayLiteral("content-type"))))) {
        // The bytes are parsed as they came: decoding them to text and back
        // would only hold two more copies of a large answer. What decoding
        // would do is kept: the check, and a leading byte order mark dropped.
        QByteArrayView body(response.body);
        if (!isValidUtf8(body))
            throw FormatException(QStringLiteral("The response body is not valid UTF-8"));
        // The mark is dropped before the empty test, so a body of just these three bytes gives an
        // empty object like a body of none.
        if (body.startsWith("\xef\xbb\xbf"))
            body = body.sliced(3);
        if (body.isEmpty())
            return nlohmann::ordered_json::object();
        return parseJsonDocument(body, limits);
    }
    // Here the text is Latin-1 or ASCII and must be encoded as UTF-8 for the parser: the single
    // byte E9 becomes U+00E9 and then the two bytes C3 A9.
    const QString text = decodeBody(response);
    if (text.isEmpty())
        return nlohmann::ordered_json::object();
    return parseJsonDocument(text.toUtf8(), limits);
}

QString RestJsonClient::decodeBody(const HttpResponse &response)
{
    const MediaType media = parseContentType(response.header(QByteArrayLiteral("content-type")));
    if (isUtf8(media)) {
        // Stateless makes a sequence cut off at the end of the body an error; otherwise the
        // decoder would hold it back for a next chunk that does not come.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(response.body);
        // Must follow the assignment to text: decode returns a lazy object, and the bytes are
        // converted when the QString is made from it.
        if (decoder.hasError())
            throw FormatException(QStringLiteral("The response body is not valid UTF-8"));
        return text;
    }
    if (media.charset && (*media.charset == "us-ascii" || *media.charset == "ascii")) {
        for (const char byte : response.body) {
            // char may be signed, and then the byte E9 would be negative and pass the comparison
            // without the cast.
            if (static_cast<unsigned char>(byte) > 0x7f)
                throw FormatException(QStringLiteral("The response body is not valid ASCII"));
        }
    }
    // Latin-1 gives each byte the character of the same number, so this cannot fail. Charsets not
    // handled above, such as "windows-1252", are read this way too.
    return QString::fromLatin1(response.body);
}

QString RestJsonClient::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return QStringLiteral("Continue");
    case 101:
        return QStringLiteral("Switching Protocols");
    case 200:
        return QStringLiteral("OK");
    case 201:
        return QStringLiteral("Created");
    case 202:
        return QStringLiteral("Accepted");
    case 203:
        return QStringLiteral("Non-Authoritative Information");
    case 204:
        return QStringLiteral("No Content");
    case 205:
        return QStringLiteral("Reset Content");
    case 206:
        return QStringLiteral("Partial Content");
    case 300:
        return QStringLiteral("Multiple Choices");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 303:
        return QStringLiteral("See Other");
    case 304:
        return QStringLiteral("Not Modified");
    case 307:
        return QStringLiteral("Temporary Redirect");
    case 308:
        return QStringLiteral("Permanent Redirect");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 414:
        return QStringLiteral("URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 418:
        return QStringLiteral("I'm a teapot");
    case 421:
        return QStringLiteral("Misdirected Request");
    case 422:
        return QStringLiteral("Unprocessable Entity");
    case 423:
        return QStringLiteral("Locked");
    case 424:
        return QStringLiteral("Failed Dependency");
    case 425:
        return QStringLiteral("Too Early");
    case 426:
        return QStringLiteral("Upgrade Required");
    case 428:
        return QStringLiteral("Precondition Required");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 451:
        return QStringLiteral("Unavailable For Legal Reasons");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    case 511:
        return QStringLiteral("Network Authentication Required");
    // An unlisted status is no error: the empty phrase simply ends the fallback message early.
    default:
        return QString();
    }
}

} // namespace np
