#include "app/account/user_profile.h"

#include "app/account/typed_json_reader.h"

namespace np {

namespace {

using Json = nlohmann::ordered_json;

Json textArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

} // namespace

UserProfile UserProfile::fromJson(const Json &json)
{
    if (!json.is_object())
        TypedJsonReader::typeError({}, "profile", "an object");
    const QString userPath = QStringLiteral("user");
    const Json &user = TypedJsonReader::object(json, "user", {});

    UserProfile profile;
    profile.id = TypedJsonReader::integer(user, "id", userPath);
    profile.name = TypedJsonReader::string(user, "name", userPath);
    profile.email = TypedJsonReader::string(user, "email", userPath);
    profile.activeRole = userRoleFromString(TypedJsonReader::string(user, "activeRole", userPath));
    profile.roles.clear();
    for (const QString &role : TypedJsonReader::stringArray(user, "roles", userPath))
        profile.roles.append(userRoleFromString(role));
    if (const Json *linked = TypedJsonReader::optionalObject(user, "linkedPatient", userPath))
        profile.linkedPatient = LinkedPatient::fromJson(*linked);
    profile.scopes = TypedJsonReader::stringArray(json, "scopes", {});
    profile.availableScopes = TypedJsonReader::stringArray(json, "availableScopes", {});
    if (const Json *tokenInfo = TypedJsonReader::find(json, "tokenInfo"))
        profile.tokenInfo = TokenInfo::fromJson(*tokenInfo);
    return profile;
}

Json UserProfile::toJson() const
{
    Json roleTexts = Json::array();
    for (const UserRole role : roles)
        roleTexts.push_back(userRoleText(role).toStdString());

    Json user = Json::object();
    user["id"] = id;
    user["name"] = name.toStdString();
    user["email"] = email.toStdString();
    user["activeRole"] = userRoleText(activeRole).toStdString();
    user["roles"] = std::move(roleTexts);
    user["linkedPatient"] = linkedPatient ? linkedPatient->toJson() : Json(nullptr);

    Json json = Json::object();
    json["user"] = std::move(user);
    json["scopes"] = textArray(scopes);
    json["availableScopes"] = textArray(availableScopes);
    json["tokenInfo"] = tokenInfo ? tokenInfo->toJson() : Json(nullptr);
    return json;
}

QString UserProfile::activeRoleText() const
{
    return userRoleText(activeRole);
}

} // namespace np
