/*
 * Checks the functions that turn role groups, ids, token claims and JSON into the profile records,
 * without a backend or a session. The rules pinned down for normalizeRoles, pickActiveRole and
 * stableIntFromId show up again in the profiles that profileFromValidation builds. The record
 * tests then show that toJson and fromJson agree and that wrong types raise FormatException, and
 * the last test combines a persona with a profile value into one role. Fixtures whose tests may
 * reach the current-time fallback for ids make a ManualClock current first, so that results are
 * exact.
 */
#include "app/account/linked_patient.h"
#include "app/account/role_info.h"
#include "app/account/token_info.h"
#include "app/account/user_profile.h"
#include "app/account/user_profile_notifier.h"
#include "app/account/user_role.h"
#include "app/account/user_role_notifier.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// --- Roles ---------------------------------------------------------------------

TEST(UserRoleText, FromStringLowerCasesAndFallsBackToPending)
{
    struct Case {
        const char *text;
        UserRole role;
    };
    // Only the letter case is forgiven. Blanks are not trimmed, so " patient" is pending, and
    // "admin" is pending as well, though normalizeRoles turns that group into hcp.
    const Case cases[] = {
        {"pending", UserRole::pending}, {"HCP", UserRole::hcp},          {"Physician", UserRole::physician},
        {"patient", UserRole::patient}, {" patient", UserRole::pending}, {"admin", UserRole::pending},
        {"", UserRole::pending}};
    for (const auto &c : cases)
        EXPECT_EQ(userRoleFromString(QString::fromUtf8(c.text)), c.role) << c.text;

    EXPECT_EQ(userRoleDisplayLabel(UserRole::pending), QStringLiteral("Pending Approval"));
    EXPECT_EQ(userRoleDisplayLabel(UserRole::hcp), QStringLiteral("Healthcare Provider"));
    EXPECT_EQ(userRoleDisplayLabel(UserRole::physician), QStringLiteral("Physician"));
    EXPECT_EQ(userRoleDisplayLabel(UserRole::patient), QStringLiteral("Patient Portal"));
}

// The what text becomes the test's name suffix, so it has to be unique and made of letters, digits
// and underscores, as googletest demands.
struct RolesCase {
    const char *what;
    QStringList groups;
    QStringList normalized;
    const char *active;
};

// googletest finds this through the type's namespace; without it a failure would print the
// parameter as raw bytes.
void PrintTo(const RolesCase &c, std::ostream *os)
{
    *os << c.what;
}

class RoleNormalization : public ::testing::TestWithParam<RolesCase> {};

TEST_P(RoleNormalization, GivesOneClinicalRoleAtMostThenPatient)
{
    const auto &c = GetParam();
    // The two functions are chained: {"patient", "physician", "physician"} first becomes
    // {"physician", "patient"}, with the duplicate gone and the clinical role in front, and the
    // pick is then physician.
    const QStringList normalized = UserProfileNotifier::normalizeRoles(c.groups);
    EXPECT_EQ(normalized, c.normalized);
    EXPECT_EQ(UserProfileNotifier::pickActiveRole(normalized), QString::fromUtf8(c.active));
}

// Groups are trimmed and lower-cased before they are matched. Admin, practice admin and clinician
// groups give hcp, physician wins over hcp, and unknown or blank groups are dropped. When no other
// role is left the result is pending, so these lists never come out empty.
INSTANTIATE_TEST_SUITE_P(
    Groups, RoleNormalization,
    ::testing::Values(
        RolesCase{"adminAndPatient", {"Admin", "Patient"}, {"hcp", "patient"}, "hcp"},
        RolesCase{"physicianAndHcp", {"physician", "hcp"}, {"physician"}, "physician"},
        RolesCase{"pendingAlone", {"pending"}, {"pending"}, "pending"},
        RolesCase{"noGroups", {}, {"pending"}, "pending"},
        RolesCase{"patientAlone", {" PATIENT "}, {"patient"}, "patient"},
        RolesCase{"practiceAdmins", {"nolder_practice_admins"}, {"hcp"}, "hcp"},
        RolesCase{"clinicianGroups", {"nolder-clinicians", "nolder-clinician", "clinician"}, {"hcp"}, "hcp"},
        RolesCase{"physicianWithPatient",
                  {"patient", "physician", "physician"},
                  {"physician", "patient"},
                  "physician"},
        RolesCase{"unknownGroupsIgnored", {"billing", "", "  "}, {"pending"}, "pending"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(ActiveRole, FirstThatIsNotPendingElseFirstElsePending)
{
    // In the table above pending only stands alone, so a mixed list is passed in directly: pending
    // comes first and is skipped for patient.
    EXPECT_EQ(UserProfileNotifier::pickActiveRole({QStringLiteral("pending"), QStringLiteral("patient")}),
              QStringLiteral("patient"));
    EXPECT_EQ(UserProfileNotifier::pickActiveRole({QStringLiteral("pending")}), QStringLiteral("pending"));
    EXPECT_EQ(UserProfileNotifier::pickActiveRole({}), QStringLiteral("pending"));
}

// --- Stable ids -------------------------------------------------------------------

class StableId : public ::testing::Test {
protected:
    void SetUp() override { clock.makeCurrent(); }
    qint64 nowMs() const { return clock.now().toMSecsSinceEpoch(); }
    ManualClock clock;
};

TEST_F(StableId, HexTextsKeepTheirLow63Bits)
{
    struct Case {
        const char *id;
        qint64 expected;
    };
    // Ids are read as hexadecimal even when they look decimal: "42" gives 0x42, which is 66. For
    // the UUID the hyphens go, the low 64 bits are a456426614174000, and clearing the top bit
    // turns the leading a (1010) into 2 (0010). "0000" gives a real 0 and not the current time.
    const Case cases[] = {
        {"0000", 0},
        {"42", 0x42},
        {"+ff", 0xff},
        {"7fffffffffffffff", 0x7FFFFFFFFFFFFFFF},
        {"ffffffffffffffff", 0x7FFFFFFFFFFFFFFF}, // the top bit is dropped
        {"00-01", 1},
        // A UUID: 128 bits, of which the low 63 count.
        {"123e4567-e89b-12d3-a456-426614174000", 0x2456426614174000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UserProfileNotifier::stableIntFromId(QString::fromUtf8(c.id)), c.expected) << c.id;
}

TEST_F(StableId, SameUuidInAnySpellingGivesTheSameId)
{
    const qint64 id =
        UserProfileNotifier::stableIntFromId(QStringLiteral("123e4567-e89b-12d3-a456-426614174000"));
    // Letter case, hyphens and blanks at the ends do not count, so one user keeps one id however
    // it is spelled.
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral("123E4567E89B12D3A456426614174000")), id);
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral(" 123e4567e89b12d3a456426614174000 ")), id);
}

// Three routes are told apart: hex digits are read as a number, other text is hashed, and text
// that yields nothing usable takes the clock's time. For "xy" the hash goes from 0 to 120 and then
// to 120 * 131 + 121 = 15841.
TEST_F(StableId, OtherTextsHashAndNothingGivesTheCurrentTime)
{
    // h = (h * 131 + unit) & 0x7FFFFFFF over "xy": 120 * 131 + 121.
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral("xy")), 120 * 131 + 121);
    // The hex reading goes before the hash, which would have given 97 * 131 + 98 = 12805 and not
    // 0xab, which is 171.
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral("ab")), 0xab) << "letters a to f are hex";
    // Hyphens are removed before hashing too, so both spellings agree. By the same step "---" is
    // left empty and gets the time.
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral("demo-clinician")),
              UserProfileNotifier::stableIntFromId(QStringLiteral("democlinician")));
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QStringLiteral("---")), nowMs());
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QString()), nowMs());
    // The hash of a single NUL is zero: no usable id, so the current time.
    EXPECT_EQ(UserProfileNotifier::stableIntFromId(QString(QChar(u'\0'))), nowMs());
    // A long text stays inside 31 bits.
    const qint64 hashed = UserProfileNotifier::stableIntFromId(QString(200, QLatin1Char('z')));
    EXPECT_GT(hashed, 0);
    EXPECT_LE(hashed, 0x7FFFFFFF);
}

// --- Building the profile from a validation answer -------------------------------------

class ProfileFromValidation : public ::testing::Test {
protected:
    void SetUp() override { clock.makeCurrent(); }
    static UserProfile build(const Json &response)
    {
        return UserProfileNotifier::profileFromValidation(response);
    }
    ManualClock clock;
};

TEST_F(ProfileFromValidation, PrefersTheAnswersOwnListsAndUserOverTheClaims)
{
    // Most claims here have a rival outside the payload, and the rival wins: id "0000" over sub
    // "42", the user's email over the claim's, roles over cognito:groups, and scopes over the
    // scope claim.
    const UserProfile profile = build({
        {"payload",
         {{"sub", "42"},
          {"email", "claim@example.test"},
          {"cognito:groups", {"patient"}},
          {"scope", "ignored.scope"},
          {"exp", 1767261600},
          {"iat", 1767258000.5}}},
        {"user", {{"id", "0000"}, {"email", "user@example.test"}, {"name", " Ada "}}},
        {"roles", {"Admin", "patient"}},
        {"scopes", {"user.read", "notes.write"}},
    });
    EXPECT_EQ(profile.id, 0);
    EXPECT_EQ(profile.email, QStringLiteral("user@example.test"));
    EXPECT_EQ(profile.name, QStringLiteral(" Ada ")) << "the chosen name is used untrimmed";
    EXPECT_EQ(profile.roles, (QList<UserRole>{UserRole::hcp, UserRole::patient}));
    EXPECT_EQ(profile.activeRole, UserRole::hcp);
    EXPECT_EQ(profile.scopes, (QStringList{"user.read", "notes.write"}));
    EXPECT_EQ(profile.availableScopes, profile.scopes);
    ASSERT_TRUE(profile.tokenInfo.has_value());
    // The claims count seconds since 1970, and the texts are UTC with milliseconds. A fraction is
    // kept: 1767258000.5 becomes 09:00:00.500.
    EXPECT_EQ(profile.tokenInfo->expiresAt, QStringLiteral("2026-01-01T10:00:00.000Z"));
    EXPECT_EQ(profile.tokenInfo->issuedAt, QStringLiteral("2026-01-01T09:00:00.500Z"));
    EXPECT_FALSE(profile.linkedPatient.has_value());
}

TEST_F(ProfileFromValidation, FallsBackToTheClaimsAndDefaultScopes)
{
    const UserProfile profile = build({{"payload",
                                        {{"sub", "42"},
                                         {"email", "claim@example.test"},
                                         {"cognito:groups", {"physician"}},
                                         {"given_name", "  Grace "},
                                         {"family_name", "Hopper"}}}});
    // The sub claim stands in for the missing user id and is read as hexadecimal in the same way.
    EXPECT_EQ(profile.id, 0x42);
    EXPECT_EQ(profile.email, QStringLiteral("claim@example.test"));
    EXPECT_EQ(profile.name, QStringLiteral("Grace Hopper"));
    EXPECT_EQ(profile.activeRole, UserRole::physician);
    // With neither a scopes list nor a scope claim the defaults apply. The two lists then differ,
    // as patient.write is among the available scopes only.
    EXPECT_EQ(profile.scopes, (QStringList{"user.read", "patient.read"}));
    EXPECT_EQ(profile.availableScopes, (QStringList{"user.read", "patient.read", "patient.write"}));
    // The token info exists even without exp and iat; only its two times are empty.
    ASSERT_TRUE(profile.tokenInfo.has_value());
    EXPECT_EQ(profile.tokenInfo->expiresAt, std::nullopt);
    EXPECT_EQ(profile.tokenInfo->issuedAt, std::nullopt);
}

TEST_F(ProfileFromValidation, ScopeClaimSplitsAtBlanks)
{
    const UserProfile profile = build({{"payload", {{"scope", " openid  user.read "}}}});
    // The double blank and the blanks at the ends leave no empty scope behind.
    EXPECT_EQ(profile.scopes, (QStringList{"openid", "user.read"}));
    EXPECT_EQ(profile.availableScopes, profile.scopes);
}

TEST_F(ProfileFromValidation, NameIsTheFirstCandidateWithSomethingInIt)
{
    struct Case {
        const char *what;
        Json payload;
        Json user;
        const char *expected;
    };
    // A blank name counts as missing, so the next candidate is tried. A family_name of 7 is left
    // out without an error and leaves no trailing blank after "Ada". The user's own username goes
    // before the claim's, but preferred_username goes before both.
    const std::vector<Case> cases = {
        {"userName", {{"name", "Claim"}}, {{"name", "User"}}, "User"},
        {"blankUserNameThenClaim", {{"name", "Claim"}}, {{"name", "  "}}, "Claim"},
        {"joinedParts", {{"given_name", "Ada"}, {"family_name", 7}}, Json::object(), "Ada"},
        {"preferredUsername",
         {{"preferred_username", "ada.l"}, {"username", "x"}},
         {{"username", "y"}},
         "ada.l"},
        {"userUsername", {{"username", "claimed"}}, {{"username", "own"}}, "own"},
        {"claimUsername", {{"username", "claimed"}}, Json::object(), "claimed"},
        {"email", Json::object(), {{"email", "ada@example.test"}}, "ada@example.test"},
        {"nothing", Json::object(), Json::object(), "Unknown User"},
    };
    for (const auto &c : cases) {
        const UserProfile profile = build({{"payload", c.payload}, {"user", c.user}});
        EXPECT_EQ(profile.name.toStdString(), c.expected) << c.what;
    }
}

TEST_F(ProfileFromValidation, MembersOfTheWrongTypeFailTheBuild)
{
    struct Case {
        const char *what;
        Json response;
    };
    // One bad member fails the whole build, even a single role in a list. Members are checked even
    // when they are not needed: in the last case the name is already "Ada", yet the numeric
    // username is refused. Numbers are not read from text either, so exp as "1767261600" fails.
    const std::vector<Case> cases = {
        {"notAnObject", Json::array()},
        {"payloadNotObject", {{"payload", "x"}}},
        {"userNotObject", {{"user", {1, 2}}}},
        {"rolesNotArray", {{"roles", "hcp"}}},
        {"roleNotText", {{"roles", {"hcp", 3}}}},
        {"groupsNotArray", {{"payload", {{"cognito:groups", "hcp"}}}}},
        {"scopesNotArray", {{"scopes", "user.read"}}},
        {"scopeClaimNotText", {{"payload", {{"scope", {"user.read"}}}}}},
        {"expNotNumber", {{"payload", {{"exp", "1767261600"}}}}},
        {"iatNotNumber", {{"payload", {{"iat", true}}}}},
        {"userIdNotText", {{"user", {{"id", 42}}}}},
        {"subNotText", {{"payload", {{"sub", 42}}}}},
        {"emailNotText", {{"user", {{"email", false}}}}},
        {"nameNotText", {{"payload", {{"name", {{"first", "Ada"}}}}}}},
        {"preferredUsernameNotText", {{"payload", {{"preferred_username", 1}}}}},
        {"usernameNotText", {{"user", {{"name", "Ada"}, {"username", 1}}}}},
    };
    for (const auto &c : cases)
        EXPECT_THROW(build(c.response), FormatException) << c.what;
}

// The claims arrive as any JSON number: only an instant the profile can write
// is taken, and anything else fails the build like a claim of the wrong type,
// never as a conversion beyond the integer range.
TEST_F(ProfileFromValidation, TokenTimesOutsideTheWritableRangeFailTheBuild)
{
    struct Case {
        const char *claim;   // as the server writes it
        const char *instant; // none: refused
    };
    // The limits are the first second of year 1 and the last second of year 9999: 253402300799
    // passes and one more is refused, just as one below -62135596800 is. The values after that
    // reach the ends of the 64-bit ranges and go beyond them with 1e300.
    const Case cases[] = {
        {"0", "1970-01-01T00:00:00.000Z"},
        {"1767258000.25", "2026-01-01T09:00:00.250Z"},
        {"253402300799", "9999-12-31T23:59:59.000Z"},
        {"-62135596800", "0001-01-01T00:00:00.000Z"},
        {"253402300800", nullptr},
        {"-62135596801", nullptr},
        {"9223372036854775807", nullptr},
        {"9300000000000000000", nullptr},
        {"18446744073709551615", nullptr},
        {"-9223372036854775808", nullptr},
        {"1e300", nullptr},
        {"-1e300", nullptr},
    };
    for (const Case &c : cases) {
        for (const char *claim : {"exp", "iat"}) {
            SCOPED_TRACE(std::string(claim) + " " + c.claim);
            // The document is put together as text so that the parser picks the number's type,
            // signed, unsigned or floating, as it would for a server's answer.
            const QByteArray text = QByteArray(R"({"payload":{")") + claim + "\":" + c.claim + "}}";
            const Json response = parseJsonDocument(text, text.size());
            if (!c.instant) {
                EXPECT_THROW(build(response), FormatException);
                continue;
            }
            const auto info = build(response).tokenInfo;
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(std::string(claim) == "exp" ? info->expiresAt : info->issuedAt,
                      QString::fromLatin1(c.instant));
        }
    }
    // JSON has no spelling for NaN or infinity, so these values are placed in the document
    // directly and not parsed.
    const Json notANumber = {{"payload", {{"exp", std::nan("")}}}};
    EXPECT_THROW(build(notANumber), FormatException);
    const Json infinite = {{"payload", {{"iat", -std::numeric_limits<double>::infinity()}}}};
    EXPECT_THROW(build(infinite), FormatException);
}

// --- The records' JSON forms -------------------------------------------------------------

TEST(UserProfileJson, RoundTripsEveryMember)
{
    UserProfile profile;
    // This is 2^53 + 1, which a double can't hold: a trip through floating point would come back
    // as 9007199254740992.
    profile.id = 9007199254740993;
    profile.name = QStringLiteral("Pat Jordan");
    profile.email = QStringLiteral("pat@example.test");
    profile.activeRole = UserRole::patient;
    profile.roles = {UserRole::patient};
    profile.linkedPatient = LinkedPatient{17, QStringLiteral("Pat Jordan"), QStringLiteral("1980-05-01")};
    profile.scopes = {QStringLiteral("user.read")};
    profile.availableScopes = {QStringLiteral("user.read"), QStringLiteral("patient.read")};
    profile.tokenInfo = TokenInfo{QStringLiteral("2026-01-01T10:00:00.000Z"), std::nullopt};

    const Json json = profile.toJson();
    EXPECT_EQ(json["user"]["activeRole"], "patient");
    // An absent time is written as null, and reading has to turn that back into nullopt for the
    // comparison below to hold.
    EXPECT_TRUE(json["tokenInfo"]["issuedAt"].is_null());
    EXPECT_EQ(UserProfile::fromJson(json), profile);

    // The optional members must also survive the trip when they are absent; neither may come back
    // as an empty record.
    profile.linkedPatient.reset();
    profile.tokenInfo.reset();
    EXPECT_EQ(UserProfile::fromJson(profile.toJson()), profile);
}

TEST(UserProfileJson, ReadsStrictlyByType)
{
    const Json valid = {{"user",
                         {{"id", 1},
                          {"name", "A"},
                          {"email", ""},
                          {"activeRole", "hcp"},
                          {"roles", {"hcp"}},
                          {"linkedPatient", nullptr}}},
                        {"scopes", Json::array()},
                        {"availableScopes", Json::array()}};
    // The base document has to be accepted first, or the refusals below could come from a flaw in
    // it. It also shows what is allowed: an empty email, a null linkedPatient and no tokenInfo at
    // all.
    EXPECT_NO_THROW(UserProfile::fromJson(valid));

    // Each entry breaks one member of the valid document. Types are not converted, so "1" and 1.5
    // both fail as ids, and a null email is refused where an empty one passes.
    const std::vector<std::pair<const char *, std::function<void(Json &)>>> breaks = {
        {"idAsText", [](Json &j) { j["user"]["id"] = "1"; }},
        {"idAsFloat", [](Json &j) { j["user"]["id"] = 1.5; }},
        {"nameMissing", [](Json &j) { j["user"].erase("name"); }},
        {"emailNull", [](Json &j) { j["user"]["email"] = nullptr; }},
        {"activeRoleNumber", [](Json &j) { j["user"]["activeRole"] = 2; }},
        {"rolesNotArray", [](Json &j) { j["user"]["roles"] = "hcp"; }},
        {"linkedPatientText", [](Json &j) { j["user"]["linkedPatient"] = "17"; }},
        {"linkedPatientWithoutName",
         [](Json &j) {
             j["user"]["linkedPatient"] = {{"id", 1}};
         }},
        {"scopesMissing", [](Json &j) { j.erase("scopes"); }},
        {"availableScopeNotText", [](Json &j) { j["availableScopes"] = {1}; }},
        {"tokenInfoText", [](Json &j) { j["tokenInfo"] = "soon"; }},
        {"tokenTimeNumber",
         [](Json &j) {
             j["tokenInfo"] = {{"expiresAt", 5}};
         }},
    };
    for (const auto &[what, change] : breaks) {
        Json broken = valid;
        change(broken);
        EXPECT_THROW(UserProfile::fromJson(broken), FormatException) << what;
    }
}

TEST(RoleInfoJson, RoundTripsAndChecksTypes)
{
    const RoleInfo info{QStringLiteral("hcp"), {QStringLiteral("user.read")}, QStringLiteral("Clinician")};
    EXPECT_EQ(RoleInfo::fromJson(info.toJson()), info);
    // Each document has a single flaw: scopes as text, then role as a number, then no description
    // at all.
    EXPECT_THROW(RoleInfo::fromJson({{"role", "hcp"}, {"scopes", "user.read"}, {"description", ""}}),
                 FormatException);
    EXPECT_THROW(RoleInfo::fromJson({{"role", 1}, {"scopes", Json::array()}, {"description", ""}}),
                 FormatException);
    EXPECT_THROW(RoleInfo::fromJson({{"role", "hcp"}, {"scopes", Json::array()}}), FormatException);
}

// --- The derived role ----------------------------------------------------------------------

UserProfileValue loadedWith(UserRole active)
{
    UserProfile profile;
    profile.activeRole = active;
    profile.roles = {active};
    return UserProfileValue::data(profile);
}

TEST(DerivedUserRole, PersonaDecidesThenTheProfile)
{
    using P = AccountPersona;
    using R = UserRole;
    struct Case {
        const char *what;
        std::optional<P> persona;
        UserProfileValue profile;
        std::optional<R> expected;
    };
    // A finished answer without a profile, which is not the same as loading: with the hcp persona
    // it still gives hcp, while the loading and failed cases give no role although a persona is
    // set.
    const UserProfileValue none = UserProfileValue::data(std::nullopt);
    const UserProfileValue loading = UserProfileValue::loading();
    const UserProfileValue failed = UserProfileValue::error(std::make_exception_ptr(FormatException({})));
    // With a finished profile value the patient and pending personas decide alone. The hcp persona
    // gives way to a physician profile, while the admin persona stays hcp. Without a persona the
    // profile's active role is taken, or none if there is no profile.
    const std::vector<Case> cases = {
        {"patientPersona", P::patient, loadedWith(R::physician), R::patient},
        {"hcpPersonaPhysician", P::hcp, loadedWith(R::physician), R::physician},
        {"hcpPersonaHcp", P::hcp, loadedWith(R::hcp), R::hcp},
        {"hcpPersonaNoProfile", P::hcp, none, R::hcp},
        {"adminPersonaPhysician", P::admin, loadedWith(R::physician), R::hcp},
        {"pendingPersona", P::pending, loadedWith(R::hcp), R::pending},
        {"noPersonaProfile", std::nullopt, loadedWith(R::patient), R::patient},
        {"noPersonaNoProfile", std::nullopt, none, std::nullopt},
        {"loading", P::patient, loading, std::nullopt},
        {"failed", P::hcp, failed, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deriveUserRole(c.persona, c.profile), c.expected) << c.what;
}

} // namespace
} // namespace np
