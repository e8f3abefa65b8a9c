/*
 * Converts a role to and from JSON, using the same three keys in both directions so that written
 * output can be read back.
 */
#include "app/account/role_info.h"

#include "foundation/strict_object.h"

namespace np {

RoleInfo RoleInfo::fromJson(const nlohmann::ordered_json &json)
{
    constexpr qsizetype any = StrictObject::unlimited;
    const auto object = StrictObject::lenient(json, QStringLiteral("roleInfo"));
    RoleInfo info;
    info.role = object.string("role", any);
    info.scopes = object.stringArray("scopes", any, any);
    info.description = object.string("description", any);
    return info;
}

nlohmann::ordered_json RoleInfo::toJson() const
{
    // Starting from an explicit array makes an empty scope list come out as [] and not null.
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
