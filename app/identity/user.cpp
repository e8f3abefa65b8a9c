/*
 * Maps a sign-in document with varying key spellings onto one User, and writes a User back under a
 * single spelling. Reading tries the keys of each field in order of preference and falls back to
 * defaults for id, email and role. Wrong types are mostly tolerated, but a time stamp that is
 * present and not text makes the whole read fail. The id and the numeric legacy id are linked:
 * without a legacy key, the legacy id is parsed from the id itself.
 */
#include "app/identity/user.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The text form of the first of the keys that holds a value.
std::optional<QString> textOfFirst(const StrictObject &json, StrictObject::Keys keys)
{
    const auto key = json.firstPresent(keys);
    return key ? json.text(*key) : std::nullopt;
}

std::optional<qint64> readLegacyId(const Json &value)
{
    // is_number_integer() is true for unsigned numbers too. Those go through their text instead,
    // so a value above the qint64 range fails to parse and gives none rather than wrapping to a
    // negative number.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    const auto text = StrictObject::textForm(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

// A role only counts as text with something in it.
std::optional<QString> nonEmptyString(const Json &value)
{
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

QString resolveRole(const StrictObject &json)
{
    if (const auto role = nonEmptyString(json.member("role")))
        return *role;
    const Json &roles = json.member("roles");
    // Only the first entry is considered: ["", "hcp"] does not yield "hcp" but ends at the default
    // role.
    if (roles.is_array() && !roles.empty()) {
        if (const auto first = nonEmptyString(roles.front()))
            return *first;
    }
    // "roles" may also be a single text; for an array this gives none.
    if (const auto single = nonEmptyString(roles))
        return *single;
    return QStringLiteral("user");
}

// Time stamps are passed on as the text the server wrote; anything else means
// the document is not what we think it is.
std::optional<QString> readTimestamp(const StrictObject &json, const char *key)
{
    const Json &value = json.member(key);
    // Absent and null are both no time stamp; a number, such as epoch seconds, throws.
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
    // Whatever the document is, the user it names is read from its members:
    // a value that is no object names nobody, and reads as the unknown user.
    const auto document = StrictObject::lenientOrEmpty(json);
    User user;

    const auto idKey = document.firstPresent({"id", "userId", "user_id", "uid"});
    user.id = idKey ? document.text(*idKey).value_or(QString()) : QString();
    // Also reached when an id key is present but its text is empty, so {"id": "", "sub": "7f"}
    // gives "7f".
    if (user.id.isEmpty())
        user.id = textOfFirst(document, {"sub", "legacyId", "legacy_user_id"}).value_or(QString());
    if (user.id.isEmpty())
        user.id = QStringLiteral("unknown-user");

    // The id serves as legacy id only when no legacy key is present: id "42" alone gives 42, and
    // id "ab-1" gives none. A legacy key that does not parse leaves none, without trying the id.
    // An id taken from "sub" is not tried either.
    const auto legacyKey = document.firstPresent({"legacyId", "legacy_id", "legacyUserId", "legacy_user_id"});
    if (legacyKey)
        user.legacyId = readLegacyId(document.member(*legacyKey));
    else if (idKey)
        user.legacyId = readLegacyId(document.member(*idKey));

    // Email and username share two keys in opposite order: with "username" and
    // "preferred_username" but no "email", the email takes the preferred one and the username the
    // plain one.
    user.email = textOfFirst(document, {"email", "preferred_username", "username"}).value_or(QString());
    user.role = resolveRole(document);
    user.username = textOfFirst(document, {"username", "preferred_username"});
    user.firstName = textOfFirst(document, {"firstName", "given_name", "first_name"});
    user.lastName = textOfFirst(document, {"lastName", "family_name", "last_name"});
    user.fullName = textOfFirst(document, {"fullName"});

    const Json &active = document.member("isActive");
    // Absent or null leaves the flag unknown. Otherwise only true and the number 1 count as
    // active; 0, 2 and the text "true" all read as false.
    if (!active.is_null())
        user.isActive = (active.is_boolean() && active.get<bool>())
                        || (active.is_number() && active.get<double>() == 1.0);

    user.lastLoginAt = readTimestamp(document, "lastLoginAt");
    user.createdAt = readTimestamp(document, "createdAt");
    user.updatedAt = readTimestamp(document, "updatedAt");
    return user;
}

nlohmann::ordered_json User::toJson() const
{
    // An ordered object keeps its members in the order they are added below.
    Json json = Json::object();
    json["id"] = id.toStdString();
    // Left out when there is none, unlike the optional fields below, which are written as null.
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
