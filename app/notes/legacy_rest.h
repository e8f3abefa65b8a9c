#pragma once

#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/http_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include "foundation/source_location.h"
#include <optional>
#include <stdexcept>
#include <string_view>

namespace np {

// What the encounter, note and note-type calls of the older REST family
// share: each request goes to the configured API origin on a pinned client
// of its own, closed afterwards, carrying the caller's token.
class LegacyRest {
public:
    LegacyRest() = delete;

    static QCoro::Task<HttpResponse> send(ApiRequest request, QString token);

    // ApiException::fromResponse with a fallback code.
    static ApiException failure(const HttpResponse &response, const QString &fallbackMessage,
                                const QString &fallbackCode,
                                np::SourceLocation site = np::SourceLocation::current());
    // An error that carries only its message.
    static std::runtime_error plainError(const QString &message);
    // The body as a JSON object; FormatException for anything else.
    static nlohmann::ordered_json object(const HttpResponse &response);
    // The text form of `key` in the body when it is an object holding one.
    static std::optional<QString> textIn(const nlohmann::ordered_json &body, std::string_view key);
};

} // namespace np
