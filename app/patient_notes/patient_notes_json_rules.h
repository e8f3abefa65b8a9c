#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The character rules the notes workspace documents share, written as plain
// scans over the UTF-8 the JSON reader holds: a page of a few thousand
// entries runs each of them tens of thousands of times, so none builds a
// QString or runs a regular expression.
namespace np::patient_notes_json {

using Json = nlohmann::ordered_json;

// The string a value holds, or none for any other value.
inline const std::string *stringOf(const Json &json)
{
    return json.is_string() ? &json.get_ref<const std::string &>() : nullptr;
}

inline QString toQString(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// One line, not empty, no control character (U+0000 to U+001F), no white
// space at either end.
bool isText(std::string_view utf8);
bool isTextValue(const Json &json);
// ^[A-Za-z0-9][A-Za-z0-9._:-]{0,254}$
bool isRevision(std::string_view text);
// ^[a-f0-9]{64}$
bool isFingerprint(std::string_view text);
// ^[A-Za-z0-9_-]{1,max}$
bool isIdentifier(std::string_view text, std::size_t max = 100);
bool isIdentifierValue(const Json &json);
// Not blank once trimmed and no control character (U+0000 to U+001F).
bool isPlainText(std::string_view utf8);

// A string ending in "Z" that reads as an ISO-8601 UTC date-time.
std::optional<QDateTime> instantOf(const Json &json);
// A JSON integer (not 4.0, not "4") above 0 that fits 64 bits.
std::optional<qint64> positiveIntegerOf(const Json &json);

// An object whose key set is exactly `keys`: same size, each present (null
// counts), so neither a missing nor an extra key passes.
bool hasExactKeys(const Json &json, std::initializer_list<std::string_view> keys);

// The bytes of the UTF-8 text dump() writes for `json` (compact, without
// escaping what is not ASCII), counted without writing it; the member
// `skippedKey` of a top-level object is left out as if absent.
std::size_t compactJsonBytes(const Json &json, std::string_view skippedKey = {});

// Equal entries of an identity map: the same value, and an integer stays an
// integer (4.0 does not stand for 4).
bool sameEntry(const Json &expected, const Json &actual);
// A map with exactly the entries of `expected`, each equal.
bool matchesMap(const Json &expected, const Json &actual);

} // namespace np::patient_notes_json
