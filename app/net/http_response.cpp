/*
 * Looks up headers and converts the body on demand, caching nothing between calls.
 */
#include "app/net/http_response.h"

namespace np {

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    // Lowering `name` lets "Content-Type" find the stored "content-type".
    const auto it = headers.constFind(name.toLower());
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}

QString HttpResponse::text() const
{
    // Bytes that are not valid UTF-8 become replacement characters instead of an error.
    return QString::fromUtf8(body);
}

nlohmann::ordered_json HttpResponse::json() const
{
    return parseJsonDocument(body, jsonLimits);
}

} // namespace np
