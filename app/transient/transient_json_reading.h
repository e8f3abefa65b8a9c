#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace np::transient_json {

// The forgiving readings of the transient note documents. The server writes
// these records in more than one way over its versions (a version as "7" or
// 7.0, a flag as "true"), and a summary or session read for display must
// not fail over that; what a reading cannot make sense of takes its default.

using Json = nlohmann::ordered_json;

// The member, or null when `object` is no object or lacks the key.
const Json &member(const Json &object, std::string_view key);
bool contains(const Json &object, std::string_view key);

// The string form of any value (a number in decimal, a boolean as text, an
// object or array as compact JSON); none for null or a missing key.
std::optional<QString> stringForm(const Json &object, std::string_view key);

// The string form trimmed; none when missing, null or blank.
std::optional<QString> textValue(const Json &object, std::string_view key);

// The string form untrimmed; `fallback` when missing or null.
QString textWithDefault(const Json &object, std::string_view key, const QString &fallback);

// A JSON integer as it is; another number truncated toward zero; a text
// that is a decimal integer (optional sign, surrounding blanks ignored);
// none for anything else, or a value beyond 64 bits.
std::optional<qint64> integerOf(const Json &value);
std::optional<qint64> integer(const Json &object, std::string_view key);

// The text value read as an ISO-8601 date-time, in UTC; none when absent or
// unreadable.
std::optional<QDateTime> instant(const Json &object, std::string_view key);

// True only for the JSON boolean true: "true" as text or 1 are not consent
// to anything.
bool flag(const Json &object, std::string_view key);

// The value when it is a JSON object.
std::optional<Json> object(const Json &object, std::string_view key);

// Templates travel as short lower-case keys; older names are mapped onto
// the current ones ("soap" is "progress", "hp" and "admission" are "h&p").
std::optional<QString> normalisedTemplate(const std::optional<QString> &raw);

// The server's clock at the device's `now`: the `serverNow` a record carried,
// moved on by the device time since `receivedAt`; the device's own without it.
QDateTime serverTimeAt(const std::optional<QDateTime> &serverNow, const QDateTime &receivedAt,
                       const QDateTime &now);

} // namespace np::transient_json
