#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace np {

// Small value tests shared by the readers of the draft workspace family. They
// work on the decoded document as it stands and never throw: each reader
// decides which of its fixed messages a failed test gives.

// The member of an object, or null when the value is no object or lacks the key.
const nlohmann::ordered_json *memberOf(const nlohmann::ordered_json &object, std::string_view key);

// Absent or JSON null.
bool isAbsentOrNull(const nlohmann::ordered_json *value);

// A string that is not blank after trimming, as it was sent (untrimmed).
std::optional<QString> nonBlankText(const nlohmann::ordered_json *value);

// A JSON integer (never a number with a fraction, 4.0 included) that fits 64 bits.
std::optional<qint64> jsonInteger(const nlohmann::ordered_json *value);

// The value is a string equal to `expected`.
bool isString(const nlohmann::ordered_json *value, std::string_view expected);

QString toQString(const nlohmann::ordered_json &string);

// Only letters, digits, "_" and "-", between `minLength` and `maxLength` characters.
bool isIdentifierText(QStringView value, qsizetype minLength, qsizetype maxLength);

} // namespace np
