/*
 * Turns an HTTP response into the exceptions, JSON object or optional text that callers work with;
 * nothing is kept between calls.
 */
#include "app/encounters/rest_envelope.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

namespace np {

ApiException RestEnvelope::failure(const HttpResponse &response, const QString &fallbackMessage,
                                   const QString &fallbackCode, np::SourceLocation site)
{
    ApiException::FromResponseOptions options;
    options.fallbackCode = fallbackCode;
    return ApiException::fromResponse(response, fallbackMessage, options, site);
}

std::runtime_error RestEnvelope::plainError(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

nlohmann::ordered_json RestEnvelope::object(const HttpResponse &response)
{
    auto json = response.json();
    if (!json.is_object())
        throw FormatException(QStringLiteral("The response body is not a JSON object"));
    return json;
}

std::optional<QString> RestEnvelope::textIn(const nlohmann::ordered_json &body, std::string_view key)
{
    // An array, a plain string or null as the body gives no text here, where object() would throw,
    // so an error body of any shape can be passed in.
    if (!body.is_object())
        return std::nullopt;
    return StrictObject::lenient(body).text(key);
}

} // namespace np
