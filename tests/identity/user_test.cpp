/*
 * Checks how User::fromJson maps differently spelled JSON keys onto one record, and how toJson
 * writes that record back. Lookups run through fallbacks, so an empty or unusable value passes the
 * choice on to the next candidate, down to fixed defaults for the id and the role. Timestamps are
 * stricter: a value that is neither text nor null throws FormatException. The table tests attach
 * the JSON document to each failure, which identifies the failing row.
 */
#include "app/identity/user.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The document has no email, plain role or numeric id, so several fields are filled from a
// substitute key.
TEST(UserRecord, ReadsTheIdentityServiceSpellings)
{
    const User user = User::fromJson(Json{{"sub", "abc-123"},
                                          {"preferred_username", "dr.who@example.test"},
                                          {"given_name", "Ada"},
                                          {"family_name", "Lovelace"},
                                          {"roles", {"hcp", "admin"}},
                                          {"legacy_user_id", "42"}});
    EXPECT_EQ(user.id, QStringLiteral("abc-123"));
    // Legacy ids may arrive as text: "42" is parsed to the number 42, while the record's own id
    // stays "abc-123".
    EXPECT_EQ(user.legacyId, 42);
    // With no email key, preferred_username fills both the email and the username.
    EXPECT_EQ(user.email, QStringLiteral("dr.who@example.test"));
    EXPECT_EQ(user.username, QStringLiteral("dr.who@example.test"));
    EXPECT_EQ(user.firstName, QStringLiteral("Ada"));
    EXPECT_EQ(user.lastName, QStringLiteral("Lovelace"));
    EXPECT_EQ(user.role, QStringLiteral("hcp"));
    // The full name is not composed from the given and family names; it stays empty unless the
    // document has one. The active flag likewise stays unknown instead of defaulting to true or
    // false.
    EXPECT_FALSE(user.fullName);
    EXPECT_FALSE(user.isActive);
}

TEST(UserRecord, ReadsTheBackendSpellings)
{
    const User user = User::fromJson(Json{{"userId", 7},
                                          {"email", "a@b.test"},
                                          {"username", "ab"},
                                          {"firstName", "A"},
                                          {"lastName", "B"},
                                          {"fullName", "A B"},
                                          {"role", "admin"},
                                          {"isActive", true},
                                          {"lastLoginAt", "2026-01-01T00:00:00Z"},
                                          {"createdAt", "2025-01-01"},
                                          {"updatedAt", "later"}});
    EXPECT_EQ(user.id, QStringLiteral("7"));
    EXPECT_EQ(user.legacyId, 7); // the id itself when no legacy key is given
    EXPECT_EQ(user.email, QStringLiteral("a@b.test"));
    EXPECT_EQ(user.username, QStringLiteral("ab"));
    EXPECT_EQ(user.fullName, QStringLiteral("A B"));
    EXPECT_EQ(user.role, QStringLiteral("admin"));
    EXPECT_EQ(user.isActive, true);
    EXPECT_EQ(user.lastLoginAt, QStringLiteral("2026-01-01T00:00:00Z"));
    EXPECT_EQ(user.createdAt, QStringLiteral("2025-01-01"));
    // Timestamps are kept as the text that came, without being parsed as dates, so even "later" is
    // accepted.
    EXPECT_EQ(user.updatedAt, QStringLiteral("later"));
}

// Shows the order of the id lookup: a direct key such as id, then sub, then a legacy number
// written as text, and finally the literal unknown-user.
TEST(UserRecord, IdFallsBackThroughItsGroups)
{
    struct Case {
        Json document;
        const char *id;
        std::optional<qint64> legacyId;
    };
    // An id of "" counts as missing, so sub gives "s2". The number 12.0 becomes the text "12"
    // without a decimal part and also the legacy id 12. A legacy_id of "x" is no number, so it
    // fills neither field. In the last row the two lookups are independent: id gives "u9" while
    // the text "31" still gives legacy id 31.
    const Case cases[] = {
        {Json{{"id", "u1"}, {"userId", "u2"}, {"sub", "s"}}, "u1", std::nullopt},
        {Json{{"uid", "u4"}}, "u4", std::nullopt},
        {Json{{"user_id", 12.0}}, "12", 12},
        {Json{{"sub", "s1"}, {"legacyId", 5}}, "s1", 5},
        {Json{{"legacyId", 5}}, "5", 5},
        {Json{{"legacy_user_id", 9}}, "9", 9},
        {Json{{"id", ""}, {"sub", "s2"}}, "s2", std::nullopt},
        {Json{{"legacy_id", "x"}}, "unknown-user", std::nullopt},
        {Json::object(), "unknown-user", std::nullopt},
        {Json{{"legacyUserId", "31"}, {"id", "u9"}}, "u9", 31},
    };
    for (const auto &c : cases) {
        const User user = User::fromJson(c.document);
        EXPECT_EQ(user.id, QString::fromUtf8(c.id)) << c.document.dump();
        EXPECT_EQ(user.legacyId, c.legacyId) << c.document.dump();
    }
}

// The role is a non-empty text role, else the first entry of roles or roles itself when it is
// text, else "user".
TEST(UserRecord, RoleAndActiveFlagResolution)
{
    struct Case {
        Json document;
        const char *role;
        std::optional<bool> isActive;
    };
    // The active flag accepts booleans and numbers, with 1 as true and 0 as false. The text "true"
    // yields false, not true, and null leaves the flag unset. A role of 3 is not turned into text;
    // with only a blank entry in roles, that row ends at "user".
    const Case cases[] = {
        {Json{{"roles", {"hcp", "admin"}}, {"isActive", 1}}, "hcp", true},
        {Json{{"role", ""}, {"roles", "patient"}, {"isActive", 0}}, "patient", false},
        {Json{{"role", 3}, {"roles", {""}}, {"isActive", "true"}}, "user", false},
        {Json{{"roles", Json::array()}, {"isActive", nullptr}}, "user", std::nullopt},
        {Json{{"role", "admin"}, {"roles", {"hcp"}}, {"isActive", false}}, "admin", false},
    };
    for (const auto &c : cases) {
        const User user = User::fromJson(c.document);
        EXPECT_EQ(user.role, QString::fromUtf8(c.role)) << c.document.dump();
        EXPECT_EQ(user.isActive, c.isActive) << c.document.dump();
    }
}

TEST(UserRecord, TimestampThatIsNotTextIsRefused)
{
    // One key at a time, so a check missing for a single timestamp is reported by name. Null is
    // treated like an absent key.
    for (const char *key : {"lastLoginAt", "createdAt", "updatedAt"}) {
        EXPECT_THROW(User::fromJson(Json{{"id", "u1"}, {key, 1700000000}}), FormatException) << key;
        EXPECT_NO_THROW(User::fromJson(Json{{"id", "u1"}, {key, nullptr}})) << key;
    }
}

TEST(UserRecord, WritesEveryKeyInOrderWithNullsAndReadsBack)
{
    User user = User::fromJson(Json{{"id", "u1"}, {"email", "e@x.test"}});
    // The ordered JSON type keeps insertion order, so the key sequence can be compared. This user
    // has no legacy id, and that key is left out entirely, whereas other unset fields are written
    // as null.
    const Json written = user.toJson();
    std::vector<std::string> keys;
    for (const auto &item : written.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "email", "role", "username", "firstName", "lastName",
                                        "fullName", "isActive", "lastLoginAt", "createdAt", "updatedAt"}));
    EXPECT_TRUE(written["username"].is_null());
    EXPECT_TRUE(written["isActive"].is_null());
    EXPECT_EQ(User::fromJson(written), user);

    // The text id "42" is numeric, so it also becomes legacy id 42, which brings the extra key
    // into the output directly after id.
    user = User::fromJson(Json{{"id", "42"}, {"isActive", 1}, {"createdAt", "c"}});
    const Json withLegacy = user.toJson();
    EXPECT_EQ(withLegacy["legacyId"], Json(42));
    EXPECT_EQ(std::next(withLegacy.begin()).key(), "legacyId");
    // Given as 1 but written as a real boolean, so reading back does not depend on the number
    // rule.
    EXPECT_EQ(withLegacy["isActive"], Json(true));
    EXPECT_EQ(User::fromJson(withLegacy), user);
}

} // namespace
} // namespace np
