#pragma once

#include "app/net/http_request.h"
#include "foundation/secret_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace np {

// A path under the API origin, built from fixed parts and the values a
// caller hands in. Fixed parts are written as they are; an id must be an
// identifier (^[A-Za-z0-9_-]{1,100}$) and is refused with FormatException
// before anything is sent; any other value is percent-encoded into exactly
// one segment. Nothing a caller hands in can add a segment, a query or a
// fragment, or move the request to another host.
class ApiPath {
public:
    // The fixed start, beginning with "/": "/api/v2/notes".
    explicit ApiPath(QString fixed);

    ApiPath &literal(QStringView fixed);              // "/" and the fixed part
    ApiPath &id(QStringView value, QStringView what); // "/" and the id; `what` names it in the refusal
    ApiPath &segment(QStringView value);              // "/" and the value, percent-encoded
    ApiPath &number(qint64 value);                    // "/" and the number in decimal

    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// What a service sends to the API, described once: method, path, query,
// body, the headers of its own, the body cap and the time-out. The service
// never writes "Authorization": ApiClient adds it from the token it is given.
struct ApiRequest {
    using Query = QList<std::pair<QString, QString>>;

    QByteArray method;
    // Starts with "/"; an ApiPath's text, or a path the caller was handed
    // (which may carry its own query; it is refused if it leaves the origin).
    QString path;
    // Keys and values are percent-encoded in full, in this order; when set it
    // replaces a query written into the path.
    Query query{};
    QByteArray body{};
    // The application's REST calls speak JSON, GETs included; none sends no
    // "Content-Type".
    std::optional<QByteArray> contentType = QByteArray("application/json");
    HttpHeaders headers{}; // sent after "Authorization" and "Content-Type", in this order
    std::optional<std::chrono::milliseconds> timeout{};
    qint64 bodyCap = HttpRequestOptions::defaultBodyCap;
    bool followRedirects = true;
    std::shared_ptr<HttpAbortTrigger> abortTrigger{};
    // Reading the answer as it arrives (HttpStreaming).
    HttpStreaming streaming{};
    // HttpRequestOptions::sensitiveBody.
    bool sensitiveBody = false;

    static ApiRequest get(const ApiPath &path);
    static ApiRequest deleteResource(const ApiPath &path);
    // The body as compact JSON text, keys in the order the document has them.
    static ApiRequest post(const ApiPath &path, const nlohmann::ordered_json &body);
    static ApiRequest put(const ApiPath &path, const nlohmann::ordered_json &body);
    static ApiRequest patch(const ApiPath &path, const nlohmann::ordered_json &body);

    // Chained on a request being built: ApiRequest::get(path).withTimeout(30s).
    ApiRequest &withQuery(QString key, QString value);
    ApiRequest &withHeader(QByteArray name, QByteArray value);
    ApiRequest &withTimeout(std::chrono::milliseconds value);
    ApiRequest &withBodyCap(qint64 bytes);
    ApiRequest &withoutContentType();
    ApiRequest &withoutRedirects();
    ApiRequest &withAbortTrigger(std::shared_ptr<HttpAbortTrigger> trigger);
    ApiRequest &withStreaming(HttpStreaming value);
    ApiRequest &withSensitiveBody();
    // "X-Audit-Reason" and "X-Audit-Ticket", each the one line
    // auditHeaderText makes of what the person typed, in UTF-8.
    ApiRequest &withAuditContext(QStringView reason, QStringView ticket);
};

inline constexpr char kAuditReasonHeader[] = "X-Audit-Reason";
inline constexpr char kAuditTicketHeader[] = "X-Audit-Ticket";

// What an audit reason or ticket typed into a form becomes on the wire: each
// run of line breaks or other control characters one blank, then trimmed.
// A header value goes out as given, so a line break typed into a reason
// would start a header of its own; the audit trail also reads one line per
// entry. Rules on the typed text (a minimum length) apply to this form, the
// one the server records.
QString auditHeaderText(QStringView typed);

// The name of the header that carries the access token.
inline constexpr char kAuthorizationHeader[] = "Authorization";

// "Bearer " and the token: the one place the "Authorization" value is made,
// for every request of the application, the sign-in client's included. The
// value is the only copy of the token it makes: it goes to the request.
QByteArray bearerAuthorization(const SecretText &accessToken);

} // namespace np
