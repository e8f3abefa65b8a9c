/*
 * Carries a failed API call: status code, message, optional code and JSON body. The body is
 * searched on demand, at its top level and inside its "error" object, and fields that are missing
 * or of the wrong type count as absent instead of raising another exception. safeDisplayMessage()
 * takes its wording from ApiException and adds the support reference when the body holds a usable
 * one.
 */
#include "app/transient/transient_api_exception.h"

#include "app/net/api_exception.h"

#include <limits>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// Accepts 6 to 64 ASCII letters, digits, underscores or hyphens: "abc-12" passes, "abc 12" fails
// on its space. Other body text thus stays out of the displayed message.
bool isTraceId(const QString &text)
{
    if (text.size() < 6 || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                             || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

// The trace id the body names: its own "traceId", else (when it names none
// at the top) the one inside its "error" object.
const Json *namedTraceId(const Json &body)
{
    if (!body.is_object())
        return nullptr;
    // A null counts as not named, but another value of the wrong type still wins: a number here
    // yields no reference, even with a valid text inside "error".
    if (const auto top = body.find("traceId"); top != body.end() && !top->is_null())
        return &*top;
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object())
        return nullptr;
    const auto inner = error->find("traceId");
    return inner == error->end() ? nullptr : &*inner;
}

bool asksForNewKey(const Json &object)
{
    if (!object.is_object())
        return false;
    // Only a JSON true counts, not the text "true" or the number 1.
    const auto found = object.find("retryWithNewIdempotencyKey");
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

// m_text is built by toString(), which reads m_statusCode and m_message, so the class must declare
// those two before it.
TransientApiException::TransientApiException(qint64 statusCode, QString message, std::optional<QString> code,
                                             std::optional<Json> body, np::SourceLocation site)
    : ThrowSite(site)
    , m_statusCode(statusCode)
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_body(std::move(body))
    , m_text(toString().toStdString())
{
}

QString TransientApiException::toString() const
{
    return QStringLiteral("TransientApiException(") + QString::number(m_statusCode) + QStringLiteral("): ")
           + m_message;
}

const char *TransientApiException::what() const noexcept
{
    // The pointer stays valid only as long as this exception object.
    return m_text.c_str();
}

QString TransientApiException::safeDisplayMessage() const
{
    // Statuses beyond an int are no HTTP status; they read as one the table
    // does not know.
    const int status = m_statusCode > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
                       : m_statusCode < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                                        : int(m_statusCode);
    QString text = ApiException(status, m_message, std::nullopt, m_code).safeDisplayMessage();
    if (const std::optional<QString> reference = supportReference())
        text += QStringLiteral(" Support reference: ") + *reference + QStringLiteral(".");
    return text;
}

std::optional<QString> TransientApiException::supportReference() const
{
    const Json *named = m_body ? namedTraceId(*m_body) : nullptr;
    if (named == nullptr || !named->is_string())
        return std::nullopt;
    const QString trimmed = QString::fromStdString(named->get<std::string>()).trimmed();
    if (!isTraceId(trimmed))
        return std::nullopt;
    return trimmed;
}

bool TransientApiException::retryWithNewIdempotencyKey() const
{
    if (!m_body)
        return false;
    // Either place is enough; a false here does not outweigh a true inside "error".
    if (asksForNewKey(*m_body))
        return true;
    if (!m_body->is_object())
        return false;
    const auto error = m_body->find("error");
    return error != m_body->end() && asksForNewKey(*error);
}

} // namespace np
