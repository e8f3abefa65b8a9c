#include "app/identity/user.h"

#include "app/identity/json_text_form.h"
#include "foundation/format_exception.h"

#include <initializer_list>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const Json &nullJson()
{
    static const Json value;
    return value;
}

// The first of the keys that holds a value; null when none does.
const Json &firstPresent(const Json &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const Json &value = jsonMember(json, key);
        if (!value.is_null())
            return value;
    }
    return nullJson();
}

std::optional<QString> textOfFirst(const Json &json, std::initializer_list<const char *> keys)
{
    return jsonTextForm(firstPresent(json, keys));
}

QString nonEmptyText(const Json &value)
{
    return jsonTextForm(value).value_or(QString());
}

std::optional<qint64> readLegacyId(const Json &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    const auto text = jsonTextForm(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

QString resolveRole(const Json &json)
{
    const Json &role = jsonMember(json, "role");
    if (role.is_string() && !role.get_ref<const std::string &>().empty())
        return QString::fromStdString(role.get_ref<const std::string &>());
    const Json &roles = jsonMember(json, "roles");
    if (roles.is_array() && !roles.empty() && roles.front().is_string()
        && !roles.front().get_ref<const std::string &>().empty())
        return QString::fromStdString(roles.front().get_ref<const std::string &>());
    if (roles.is_string() && !roles.get_ref<const std::string &>().empty())
        return QString::fromStdString(roles.get_ref<const std::string &>());
    return QStringLiteral("user");
}

// Time stamps are passed on as the text the server wrote; anything else means
// the document is not what we think it is.
std::optional<QString> readTimestamp(const Json &json, const char *key)
{
    const Json &value = jsonMember(json, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw FormatException(QStringLiteral("User field \"%1\" is not text.").arg(QLatin1String(key)));
    return QString::fromStdString(value.get_ref<const std::string &>());
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

} // namespace

User User::fromJson(const nlohmann::ordered_json &json)
{
    User user;

    const Json &rawId = firstPresent(json, {"id", "userId", "user_id", "uid"});
    user.id = nonEmptyText(rawId);
    if (user.id.isEmpty())
        user.id = nonEmptyText(firstPresent(json, {"sub", "legacyId", "legacy_user_id"}));
    if (user.id.isEmpty())
        user.id = QStringLiteral("unknown-user");

    const Json &rawLegacyId = firstPresent(json, {"legacyId", "legacy_id", "legacyUserId", "legacy_user_id"});
    user.legacyId = readLegacyId(rawLegacyId.is_null() ? rawId : rawLegacyId);

    user.email = textOfFirst(json, {"email", "preferred_username", "username"}).value_or(QString());
    user.role = resolveRole(json);
    user.username = textOfFirst(json, {"username", "preferred_username"});
    user.firstName = textOfFirst(json, {"firstName", "given_name", "first_name"});
    user.lastName = textOfFirst(json, {"lastName", "family_name", "last_name"});
    user.fullName = textOfFirst(json, {"fullName"});

    const Json &active = jsonMember(json, "isActive");
    if (!active.is_null())
        user.isActive = (active.is_boolean() && active.get<bool>())
                        || (active.is_number() && active.get<double>() == 1.0);

    user.lastLoginAt = readTimestamp(json, "lastLoginAt");
    user.createdAt = readTimestamp(json, "createdAt");
    user.updatedAt = readTimestamp(json, "updatedAt");
    return user;
}

nlohmann::ordered_json User::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    if (legacyId)
        json["legacyId"] = *legacyId;
    json["email"] = email.toStdString();
    json["role"] = role.toStdString();
    json["username"] = textOrNull(username);
    json["firstName"] = textOrNull(firstName);
    json["lastName"] = textOrNull(lastName);
    json["fullName"] = textOrNull(fullName);
    json["isActive"] = isActive ? Json(*isActive) : Json();
    json["lastLoginAt"] = textOrNull(lastLoginAt);
    json["createdAt"] = textOrNull(createdAt);
    json["updatedAt"] = textOrNull(updatedAt);
    return json;
}

} // namespace np
