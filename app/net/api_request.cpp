/*
 * Turns a path and an optional JSON document into an ApiRequest, a plain value; nothing is sent
 * here. ApiPath grows by one slash and one part at a time, and the factory methods copy its text
 * through requestOf, which leaves the other fields at their defaults. The with and without methods
 * then change that request in place. Audit text passes through auditHeaderText before it becomes a
 * header.
 */
#include "app/net/api_request.h"

#include "foundation/identifiers.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace np {

ApiPath::ApiPath(QString fixed)
    : m_text(std::move(fixed))
{
}

ApiPath &ApiPath::literal(QStringView fixed)
{
    m_text += u'/';
    m_text += fixed;
    return *this;
}

ApiPath &ApiPath::id(QStringView value, QStringView what)
{
    // The check runs before the append, so a refused id leaves the path as it was. An accepted id
    // has no character that needs encoding, which is why it can go through literal.
    requireIdentifier(value, what);
    return literal(value);
}

ApiPath &ApiPath::segment(QStringView value)
{
    m_text += u'/';
    // Slash, question mark and hash are encoded too, so "a/b" becomes "a%2Fb" and stays one
    // segment. The result is pure ASCII, so Latin-1 loses nothing.
    m_text += QString::fromLatin1(QUrl::toPercentEncoding(value.toString()));
    return *this;
}

ApiPath &ApiPath::number(qint64 value)
{
    m_text += u'/';
    m_text += QString::number(value);
    return *this;
}

namespace {

ApiRequest requestOf(const char *method, const ApiPath &path, QByteArray body = {})
{
    ApiRequest request;
    request.method = method;
    request.path = path.text();
    request.body = std::move(body);
    return request;
}

QByteArray jsonText(const nlohmann::ordered_json &body)
{
    // dump throws on a string that is not valid UTF-8, so such a document fails here, before a
    // request exists.
    return QByteArray::fromStdString(body.dump());
}

} // namespace

ApiRequest ApiRequest::get(const ApiPath &path)
{
    return requestOf("GET", path);
}

ApiRequest ApiRequest::deleteResource(const ApiPath &path)
{
    return requestOf("DELETE", path);
}

ApiRequest ApiRequest::post(const ApiPath &path, const nlohmann::ordered_json &body)
{
    return requestOf("POST", path, jsonText(body));
}

ApiRequest ApiRequest::put(const ApiPath &path, const nlohmann::ordered_json &body)
{
    return requestOf("PUT", path, jsonText(body));
}

ApiRequest ApiRequest::patch(const ApiPath &path, const nlohmann::ordered_json &body)
{
    return requestOf("PATCH", path, jsonText(body));
}

// Returns the request itself, not a copy: a chain begun on a temporary must be copied or used up
// within the same expression.
ApiRequest &ApiRequest::withQuery(QString key, QString value)
{
    query.append({std::move(key), std::move(value)});
    return *this;
}

ApiRequest &ApiRequest::withHeader(QByteArray name, QByteArray value)
{
    // Appends without looking for the name, so giving a name twice keeps both entries.
    headers.append({std::move(name), std::move(value)});
    return *this;
}

ApiRequest &ApiRequest::withTimeout(std::chrono::milliseconds value)
{
    timeout = value;
    return *this;
}

ApiRequest &ApiRequest::withBodyCap(qint64 bytes)
{
    bodyCap = bytes;
    return *this;
}

ApiRequest &ApiRequest::withoutContentType()
{
    contentType.reset();
    return *this;
}

ApiRequest &ApiRequest::withoutRedirects()
{
    followRedirects = false;
    return *this;
}

ApiRequest &ApiRequest::withAbortTrigger(std::shared_ptr<HttpAbortTrigger> trigger)
{
    abortTrigger = std::move(trigger);
    return *this;
}

ApiRequest &ApiRequest::withStreaming(HttpStreaming value)
{
    streaming = std::move(value);
    return *this;
}

ApiRequest &ApiRequest::withSensitiveBody()
{
    sensitiveBody = true;
    return *this;
}

ApiRequest &ApiRequest::withAuditContext(QStringView reason, QStringView ticket)
{
    withHeader(QByteArray(kAuditReasonHeader), auditHeaderText(reason).toUtf8());
    return withHeader(QByteArray(kAuditTicketHeader), auditHeaderText(ticket).toUtf8());
}

namespace {

// C0 and C1 controls (CR, LF, tab, NUL, DEL, NEL, ...) and the Unicode line
// and paragraph separators: whatever a viewer may take for a line break.
bool breaksLine(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString auditHeaderText(QStringView typed)
{
    QString line;
    line.reserve(typed.size());
    // True while the previous character was a line-breaking one, so a CR LF pair between two words
    // gives one blank. An ordinary blank ends the run: a line feed followed by a blank leaves two
    // blanks.
    bool inRun = false;
    for (const QChar c : typed) {
        if (breaksLine(c)) {
            if (!inRun)
                line += u' ';
            inRun = true;
            continue;
        }
        inRun = false;
        line += c;
    }
    // Text made only of breaks and blanks comes out empty.
    return line.trimmed();
}

QByteArray bearerAuthorization(const SecretText &accessToken)
{
    // Sized once: a buffer grown out of would be freed with the token in it.
    const QByteArrayView scheme("Bearer ");
    QByteArray value;
    value.reserve(scheme.size() + accessToken.utf8().size());
    value.append(scheme).append(accessToken.utf8());
    return value;
}

} // namespace np
