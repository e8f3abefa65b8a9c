#pragma once

#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "foundation/source_location.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace np {

// How the encounter, note and note-type answers of the older REST family
// are unwrapped: the errors they raise for a refused call and the body as
// the object they are read from.
class RestEnvelope {
public:
    RestEnvelope() = delete;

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
