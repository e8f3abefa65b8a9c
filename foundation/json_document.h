#pragma once

#include <QByteArrayView>

#include <nlohmann/json.hpp>

namespace np {

struct JsonDocumentLimits {
    qsizetype maxBytes = 0; // bodies larger than this are refused before any parsing
    int maxDepth = 32;      // nested objects and arrays, the document itself counting as 1
};

// Parses a server or file document that must be one JSON object. Invalid,
// truncated, oversized, too deeply nested or non-object input, and objects
// that repeat a key, raise FormatException. Messages never quote the input.
nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, const JsonDocumentLimits &limits);
nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, qsizetype maxBytes);

} // namespace np
