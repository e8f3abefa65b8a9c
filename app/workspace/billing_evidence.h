#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace np {

// Whether two billing statements are the same evidence: the values are
// compared as JSON text with the keys of every object sorted, so the order
// in which the server or the draft wrote the keys never matters while list
// order and every value do. A null pointer stands for a statement that is
// absent; absent and JSON null are the same (no statement) and equal only
// each other. A value that cannot be written as JSON text (a string that is
// not UTF-8) matches nothing: a comparison never fails.
bool sameMdmEvidence(const nlohmann::ordered_json *a, const nlohmann::ordered_json *b);
bool sameTimeEvidence(const nlohmann::ordered_json *a, const nlohmann::ordered_json *b);

// The rules the two billing documents share, each answering whether the
// value passes; the readers raise their own document's error.
namespace billing_rules {

// A JSON object with exactly these keys: as many keys as the set and each
// of them in the set.
bool hasExactKeys(const nlohmann::ordered_json &json, std::initializer_list<std::string_view> keys);

// A string equal to `expected`.
bool isText(const nlohmann::ordered_json &json, std::string_view expected);

// A string that is one of `allowed`.
bool isOneOf(const nlohmann::ordered_json &json, std::initializer_list<std::string_view> allowed);

// The string's text, none for any other value.
std::optional<QString> textOf(const nlohmann::ordered_json &json);

// An integer (4.0 is not one) from `min` to `max`.
std::optional<qint64> integerIn(const nlohmann::ordered_json &json, qint64 min, qint64 max);

// The user id of a confirming clinician: "^[A-Za-z0-9_-]{1,100}$".
bool isActorUserId(const nlohmann::ordered_json &json);

// A confirmation time: a string that ends in a zone designator ("Z" or
// "+hh:mm"/"-hh:mm") and as a whole is a real date-time; an impossible date
// or time is refused, never rolled over into the next day or month.
bool isZonedDateTime(const nlohmann::ordered_json &json);

} // namespace billing_rules

} // namespace np
