#include "app/net/http_response.h"

#include "foundation/format_exception.h"

namespace np {

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    const auto it = headers.constFind(name.toLower());
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

nlohmann::ordered_json HttpResponse::json() const
{
    auto parsed = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        throw FormatException(QStringLiteral("The response body is not valid JSON"));
    return parsed;
}

} // namespace np
