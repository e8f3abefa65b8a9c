/*
 * Reads and writes the two token times as text without parsing them as dates.
 */
#include "app/account/token_info.h"

#include "foundation/strict_object.h"

namespace np {

namespace {

// Both branches are wrapped in the JSON type because the conditional operator needs a common type.
nlohmann::ordered_json textOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

TokenInfo TokenInfo::fromJson(const nlohmann::ordered_json &json)
{
    const auto object = StrictObject::lenient(json, QStringLiteral("tokenInfo"));
    TokenInfo info;
    info.expiresAt = object.optionalString("expiresAt", StrictObject::unlimited);
    info.issuedAt = object.optionalString("issuedAt", StrictObject::unlimited);
    return info;
}

nlohmann::ordered_json TokenInfo::toJson() const
{
    // Both keys are written even when a time is unknown; the null then reads back as an empty
    // optional.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["expiresAt"] = textOrNull(expiresAt);
    json["issuedAt"] = textOrNull(issuedAt);
    return json;
}

} // namespace np
