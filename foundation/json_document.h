#pragma once

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// What may stand at the top of a document.
enum class JsonRoot {
    Object, // one JSON object
    Any,    // an object, an array or a single value
};

struct JsonDocumentLimits {
    qsizetype maxBytes = 0; // bodies larger than this are refused before any parsing
    int maxDepth = 32;      // nested objects and arrays, the document itself counting as 1
    JsonRoot root = JsonRoot::Object;
};

// The one reader of JSON that comes from outside: the network, a link, a
// stored value or a file. It parses without recursion and stops at the first
// byte beyond a limit, so a hostile document never reaches code that copies,
// prints or compares values recursively. Invalid, truncated, oversized or too
// deeply nested input, a root the limits do not allow, and objects that
// repeat a key raise FormatException. Messages never quote the input.
nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, const JsonDocumentLimits &limits);
nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, qsizetype maxBytes);

// The same for readers to which any refused document simply is "not JSON":
// none instead of the exception.
std::optional<nlohmann::ordered_json> tryParseJsonDocument(QByteArrayView bytes,
                                                           const JsonDocumentLimits &limits);

} // namespace np
