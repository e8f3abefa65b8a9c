#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The text a lenient reader takes from any JSON value: a string as it is, a
// number in decimal (an integral number without a fraction), a boolean as
// "true" or "false", an object or array as its compact JSON. Null gives none.
std::optional<QString> jsonTextForm(const nlohmann::ordered_json &value);

// The member `key` of an object, or null when the value is not an object or
// the key is absent.
const nlohmann::ordered_json &jsonMember(const nlohmann::ordered_json &object, const char *key);

} // namespace np
