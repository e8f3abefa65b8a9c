#include "app/account/role_info.h"

#include "app/account/typed_json_reader.h"

namespace np {

RoleInfo RoleInfo::fromJson(const nlohmann::ordered_json &json)
{
    const QString path = QStringLiteral("roleInfo");
    if (!json.is_object())
        TypedJsonReader::typeError({}, "roleInfo", "an object");
    RoleInfo info;
    info.role = TypedJsonReader::string(json, "role", path);
    info.scopes = TypedJsonReader::stringArray(json, "scopes", path);
    info.description = TypedJsonReader::string(json, "description", path);
    return info;
}

nlohmann::ordered_json RoleInfo::toJson() const
{
    nlohmann::ordered_json scopeArray = nlohmann::ordered_json::array();
    for (const QString &scope : scopes)
        scopeArray.push_back(scope.toStdString());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["role"] = role.toStdString();
    json["scopes"] = std::move(scopeArray);
    json["description"] = description.toStdString();
    return json;
}

} // namespace np
