#include "app/account/token_info.h"

#include "app/account/typed_json_reader.h"

namespace np {

namespace {

nlohmann::ordered_json textOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

TokenInfo TokenInfo::fromJson(const nlohmann::ordered_json &json)
{
    const QString path = QStringLiteral("tokenInfo");
    if (!json.is_object())
        TypedJsonReader::typeError({}, "tokenInfo", "an object");
    TokenInfo info;
    info.expiresAt = TypedJsonReader::optionalString(json, "expiresAt", path);
    info.issuedAt = TypedJsonReader::optionalString(json, "issuedAt", path);
    return info;
}

nlohmann::ordered_json TokenInfo::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["expiresAt"] = textOrNull(expiresAt);
    json["issuedAt"] = textOrNull(issuedAt);
    return json;
}

} // namespace np
