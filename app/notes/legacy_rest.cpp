/*
 * Sends a request with the caller's token to the configured API origin, and offers the helpers
 * that read the answer or turn it into an error. send does not look at the status itself.
 */
#include "app/notes/legacy_rest.h"

#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

namespace np {

QCoro::Task<HttpResponse> LegacyRest::send(ApiRequest request, QString token)
{
    // A local of the coroutine lives in its frame until the awaited answer is in; handing back the
    // inner task without awaiting it would destroy the client first.
    const ApiClient api(AppConfig::apiBaseUrl());
    const std::optional<SecretText> secret = SecretText(token);
    co_return co_await api.send(std::move(request), secret);
}

ApiException LegacyRest::failure(const HttpResponse &response, const QString &fallbackMessage,
                                 const QString &fallbackCode, np::SourceLocation site)
{
    ApiException::FromResponseOptions options;
    options.fallbackCode = fallbackCode;
    return ApiException::fromResponse(response, fallbackMessage, options, site);
}

std::runtime_error LegacyRest::plainError(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

nlohmann::ordered_json LegacyRest::object(const HttpResponse &response)
{
    auto json = response.json();
    if (!json.is_object())
        throw FormatException(QStringLiteral("The response body is not a JSON object"));
    return json;
}

std::optional<QString> LegacyRest::textIn(const nlohmann::ordered_json &body, std::string_view key)
{
    // An array or scalar body gives none here and never reaches StrictObject.
    if (!body.is_object())
        return std::nullopt;
    return StrictObject::lenient(body).text(key);
}

} // namespace np
