/*
 * Maps a profile to and from a nested document: identity, roles and linked patient sit under
 * "user", while scopes and token times stay at the top level. The linked patient and token times
 * delegate to their own types' conversions, and roles pass through the text conversions of
 * UserRole.
 */
#include "app/account/user_profile.h"

#include "foundation/strict_object.h"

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
    constexpr qsizetype any = StrictObject::unlimited;
    const auto document = StrictObject::lenient(json);
    const auto user = document.lenientObject("user");

    UserProfile profile;
    profile.id = user.int64("id");
    profile.name = user.string("name", any);
    profile.email = user.string("email", any);
    profile.activeRole = userRoleFromString(user.string("activeRole", any));
    // A new profile starts with the pending role in its list; without clearing it, pending would
    // stand ahead of the roles read here.
    profile.roles.clear();
    for (const QString &role : user.stringArray("roles", any, any))
        profile.roles.append(userRoleFromString(role));
    // Null is tested first so that the optional stays empty and LinkedPatient::fromJson is not
    // handed a null.
    if (!user.isNull("linkedPatient"))
        profile.linkedPatient = LinkedPatient::fromJson(user.member("linkedPatient"));
    profile.scopes = document.stringArray("scopes", any, any);
    profile.availableScopes = document.stringArray("availableScopes", any, any);
    if (!document.isNull("tokenInfo"))
        profile.tokenInfo = TokenInfo::fromJson(document.member("tokenInfo"));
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
    // An empty optional is written as an explicit null, which fromJson turns back into an empty
    // optional.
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
