/*
 * Checks how AccountPersonaState turns a JSON document into a validated state and back. One reader
 * takes the API form and another the stored form; they part ways over a missing, malformed or
 * empty persona list, which the stored reader accepts. Many tests start from one valid document,
 * change a key or two, and compare the resulting state or the message of the FormatException. The
 * remaining tests cover key spellings, defaults, integer and date parsing, and the round trip
 * through toJson.
 */
#include "app/identity/account_persona_state.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Both readers accept this document unchanged, so a failure comes from the change a test makes to
// it. The active persona must stay in availablePersonas, or cases about other fields would stop at
// the membership check instead.
Json baseDocument()
{
    return Json{{"activePersona", "hcp"},
                {"activeRole", "physician"},
                {"availablePersonas", Json::array({"hcp", "admin"})},
                {"personaVersion", 3},
                {"npSessionId", "s-9"}};
}

// The message the reader failed with, or "read" when it accepted the document.
std::string failureOf(AccountPersonaState (*reader)(const Json &), const Json &document)
{
    // Other exception types are let through on purpose of the check: a reader that throws
    // something else fails the test instead of yielding a text to compare.
    try {
        reader(document);
    } catch (const FormatException &error) {
        return error.what();
    }
    // No reader message equals this word, so acceptance and failure can share one string column in
    // the table.
    return "read";
}

// One faulty document with the outcome expected from each reader. The two outcomes differ in three
// rows, those where the persona list is missing, not an array, or empty.
struct ReaderCase {
    const char *name;
    Json patch;         // merged over the base document; null removes the key
    const char *stored; // message, or "read"
    const char *api;
};

class PersonaReaderFailures : public ::testing::TestWithParam<ReaderCase> {};

// Both readers get the same patched document. They take it by const reference, so the second call
// sees what the first saw.
TEST_P(PersonaReaderFailures, StopAtTheFirstFailedCheckWithItsMessage)
{
    const auto &c = GetParam();
    Json document = baseDocument();
    // A merge patch replaces the keys it names and keeps the others. A patch that isn't an object
    // replaces the whole document, which is how the "not an object" row hands the readers a bare
    // array.
    document.merge_patch(c.patch);
    // failureOf returns a std::string, so this compares text with the table's C string rather than
    // two pointers.
    EXPECT_EQ(failureOf(&AccountPersonaState::fromStoredJson, document), c.stored) << c.name;
    EXPECT_EQ(failureOf(&AccountPersonaState::fromApiJson, document), c.api) << c.name;
}

// Rows keep the rest of the document valid so that the intended check is the one reached: the
// patient row also lists patient, leaving the physician role as its fault. "version fails before
// session" breaks two fields at once and so pins the order of those checks. In "expiry before
// issue" the texts mislead: 06:00 at +02:00 is 04:00 UTC, an hour before the 05:00 issue, so
// instants must be compared, not clock digits. Equal instants are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Documents, PersonaReaderFailures,
    ::testing::Values(
        ReaderCase{"unknown persona", Json{{"activePersona", "clinician"}},
                   "Account mode response is invalid.", "Account mode response is invalid."},
        ReaderCase{"no persona", Json{{"activePersona", nullptr}}, "Account mode response is invalid.",
                   "Account mode response is invalid."},
        ReaderCase{"blank role", Json{{"activeRole", "  "}}, "Account mode role is invalid.",
                   "Account mode role is invalid."},
        ReaderCase{"patient with clinical role",
                   Json{{"activePersona", "patient"},
                        {"activeRole", "physician"},
                        {"availablePersonas", {"patient"}}},
                   "Patient account mode role is invalid.", "Patient account mode role is invalid."},
        ReaderCase{"fractional version", Json{{"personaVersion", 2.5}}, "Account mode version is invalid.",
                   "Account mode version is invalid."},
        ReaderCase{"zero version", Json{{"personaVersion", 0}}, "Account mode version is invalid.",
                   "Account mode version is invalid."},
        ReaderCase{"text version", Json{{"personaVersion", "x"}}, "Account mode version is invalid.",
                   "Account mode version is invalid."},
        ReaderCase{"boolean version", Json{{"personaVersion", true}}, "Account mode version is invalid.",
                   "Account mode version is invalid."},
        ReaderCase{"blank session", Json{{"npSessionId", " "}}, "Account session reference is missing.",
                   "Account session reference is missing."},
        ReaderCase{"no session", Json{{"npSessionId", nullptr}}, "Account session reference is missing.",
                   "Account session reference is missing."},
        ReaderCase{"pending listed", Json{{"availablePersonas", {"hcp", "pending"}}},
                   "Available account modes are invalid.", "Available account modes are invalid."},
        ReaderCase{"unknown listed", Json{{"availablePersonas", {"hcp", "nurse"}}},
                   "Available account modes are invalid.", "Available account modes are invalid."},
        ReaderCase{"list missing", Json{{"availablePersonas", nullptr}}, "read",
                   "Available account modes are missing."},
        ReaderCase{"list not an array", Json{{"availablePersonas", "hcp"}}, "read",
                   "Available account modes are missing."},
        ReaderCase{"active not listed", Json{{"availablePersonas", {"admin"}}},
                   "Active account mode is not available.", "Active account mode is not available."},
        ReaderCase{"empty list", Json{{"availablePersonas", Json::array()}}, "read",
                   "Active account mode is not available."},
        ReaderCase{"garbled timestamp", Json{{"sessionIssuedAt", "yesterday"}},
                   "Account session timestamp is invalid.", "Account session timestamp is invalid."},
        ReaderCase{"numeric timestamp", Json{{"sessionExpiresAt", 1700000000}},
                   "Account session timestamp is invalid.", "Account session timestamp is invalid."},
        ReaderCase{
            "expiry equals issue",
            Json{{"sessionIssuedAt", "2026-03-04T05:00:00Z"}, {"sessionExpiresAt", "2026-03-04T05:00:00Z"}},
            "Account session lifetime is invalid.", "Account session lifetime is invalid."},
        ReaderCase{"expiry before issue",
                   Json{{"sessionIssuedAt", "2026-03-04T05:00:00Z"},
                        {"sessionExpiresAt", "2026-03-04T06:00:00+02:00"}},
                   "Account session lifetime is invalid.", "Account session lifetime is invalid."},
        ReaderCase{"version fails before session", Json{{"personaVersion", 0}, {"npSessionId", nullptr}},
                   "Account mode version is invalid.", "Account mode version is invalid."},
        ReaderCase{"not an object", Json::array({1, 2}), "Account mode response is invalid.",
                   "Account mode response is invalid."}),
    [](const auto &info) {
        // GoogleTest wants parameter names made of letters, digits and underscores, and unique
        // within the suite. "blank role" becomes blank_role; two names that differ just in
        // punctuation would collide. The cast in the loop matters because isalnum is undefined for
        // negative char values.
        std::string name = info.param.name;
        for (auto &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// With no list, the stored reader builds one from the active persona: hcp gives a list holding
// hcp. Pending is not allowed as a list entry, so it gives an empty list instead.
TEST(PersonaReader, StoredFormWithoutListMeansTheActivePersonaAlone)
{
    Json document = baseDocument();
    document.erase("availablePersonas");
    EXPECT_EQ(AccountPersonaState::fromStoredJson(document).availablePersonas, QList{AccountPersona::hcp});

    // The role changes along with the persona, so the document doesn't pair pending with the base
    // document's physician role.
    document["activePersona"] = "pending";
    document["activeRole"] = "pending";
    EXPECT_TRUE(AccountPersonaState::fromStoredJson(document).availablePersonas.isEmpty());
}

// The same list, holding admin alone, is refused for hcp in the failure table. Pending can't be
// listed at all, so demanding membership would make a pending account unreadable.
TEST(PersonaReader, PendingNeedsNoMembership)
{
    Json document = baseDocument();
    document["activePersona"] = "pending";
    document["availablePersonas"] = Json::array({"admin"});
    EXPECT_EQ(AccountPersonaState::fromApiJson(document).activePersona, AccountPersona::pending);
}

// Entries are compared after trimming and lowercasing: "HCP " counts as a second hcp and the last
// admin as a second admin, which leaves admin, hcp in the order of first appearance.
TEST(PersonaReader, DropsRepeatedPersonasKeepingTheFirstPlace)
{
    Json document = baseDocument();
    document["availablePersonas"] = Json::array({"admin", "hcp", "HCP ", "admin"});
    // The inner parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(AccountPersonaState::fromApiJson(document).availablePersonas,
              (QList{AccountPersona::admin, AccountPersona::hcp}));
}

// Covers the fallback for each key, along with trimming and case folding. A null activeRole with
// no active_role beside it counts as absent, so the role falls back to the persona's text,
// patient.
TEST(PersonaReader, ReadsSnakeCaseWhenCamelCaseIsAbsentOrNull)
{
    const Json document{{"active_persona", " Patient "},
                        {"activeRole", nullptr},
                        {"available_personas", {"patient", "hcp"}},
                        {"persona_version", "3"},
                        {"np_session_id", "  s-1  "},
                        {"session_issued_at", "2026-03-04T05:06:07Z"},
                        {"session_expires_at", "2026-03-04T07:06:07.500+02:00"},
                        {"changed", true},
                        {"cache_reset_required", true}};
    const auto state = AccountPersonaState::fromApiJson(document);
    EXPECT_EQ(state.activePersona, AccountPersona::patient);
    EXPECT_EQ(state.activeRole, QStringLiteral("patient"));
    EXPECT_EQ(state.availablePersonas, (QList{AccountPersona::patient, AccountPersona::hcp}));
    EXPECT_EQ(state.personaVersion, 3);
    EXPECT_EQ(state.npSessionId, QStringLiteral("s-1"));
    ASSERT_TRUE(state.sessionIssuedAt && state.sessionExpiresAt);
    // 07:06:07.500 at +02:00 is 05:06:07.500 UTC, half a second after the issue time. This fails
    // if either the offset or the milliseconds get lost.
    EXPECT_EQ(state.sessionExpiresAt->toMSecsSinceEpoch() - state.sessionIssuedAt->toMSecsSinceEpoch(), 500);
    EXPECT_TRUE(state.changed);
    EXPECT_TRUE(state.cacheResetRequired);

    // Both spellings are now present with different values. Taking the snake_case persona here
    // would pair patient with a nurse role instead of hcp with it.
    Json camelWins = document;
    camelWins["activePersona"] = "hcp";
    camelWins["activeRole"] = "NURSE ";
    EXPECT_EQ(AccountPersonaState::fromApiJson(camelWins).activeRole, QStringLiteral("nurse"));
}

// The default is the lowercase text of the persona, hcp, and not a role name such as the physician
// removed here.
TEST(PersonaReader, RoleDefaultsToThePersonaWireText)
{
    Json document = baseDocument();
    document.erase("activeRole");
    EXPECT_EQ(AccountPersonaState::fromApiJson(document).activeRole, QStringLiteral("hcp"));
}

// Text "true" and the number 1 don't count as true. In the second row a camelCase false is a real
// value, so it hides the snake_case true; the fallback applies to absent or null keys, not to
// false ones.
TEST(PersonaReader, FlagsAreTrueOnlyForTheBooleanTrue)
{
    struct Case {
        Json patch;
        bool changed;
        bool cacheReset;
    };
    const Case cases[] = {
        {Json{{"changed", "true"}, {"cacheResetRequired", 1}}, false, false},
        {Json{{"changed", true}, {"cacheResetRequired", false}, {"cache_reset_required", true}}, true, false},
        {Json{{"changed", nullptr}, {"cache_reset_required", true}}, false, true},
    };
    for (const auto &c : cases) {
        Json document = baseDocument();
        // A null in the patch removes the key, so the third row reaches the reader with no
        // "changed" key rather than with a null one.
        document.merge_patch(c.patch);
        const auto state = AccountPersonaState::fromApiJson(document);
        EXPECT_EQ(state.changed, c.changed) << c.patch.dump();
        EXPECT_EQ(state.cacheResetRequired, c.cacheReset) << c.patch.dump();
    }
}

// Blank text means no timestamp, unlike garbled text, which is an error. Assigning nullptr here
// stores a real null, which a merge patch would not do.
TEST(PersonaReader, BlankOrNullTimestampsAreAbsent)
{
    Json document = baseDocument();
    document["sessionIssuedAt"] = "   ";
    document["sessionExpiresAt"] = nullptr;
    const auto state = AccountPersonaState::fromStoredJson(document);
    EXPECT_FALSE(state.sessionIssuedAt);
    EXPECT_FALSE(state.sessionExpiresAt);
    // An absent timestamp is left out of the written form altogether, not written as null.
    EXPECT_FALSE(state.toJson().contains("sessionIssuedAt"));
}

// A refused value gives nullopt, not an exception. A whole-valued number such as 2.0 passes while
// the text "2.0" does not. The two large values don't fit a 32-bit int: cut to 32 bits, 4294967296
// would become 0 and 3000000000 would turn negative. They also cover signed and unsigned JSON
// storage.
TEST(PersonaReader, PositiveIntegersFromNumbersAndTexts)
{
    struct Case {
        Json value;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {3, 3},
        {2.0, 2},
        {" 7 ", 7},
        {"3", 3},
        {2.5, std::nullopt},
        {0, std::nullopt},
        {-4, std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"2.0", std::nullopt},
        {nullptr, std::nullopt},
        {false, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json(4294967296LL), std::nullopt},
        {Json(3000000000ULL), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountPersonaState::readPositiveInt(c.value), c.expected) << c.value.dump();
}

// Null and empty text give no date, while a text with month 13 throws, so callers can tell absent
// from malformed.
TEST(PersonaReader, DatesKeepTheInstantTheTextNamed)
{
    const auto utc = AccountPersonaState::readDate("2026-03-04T05:06:07Z");
    const auto offset = AccountPersonaState::readDate("2026-03-04T07:06:07+02:00");
    ASSERT_TRUE(utc && offset);
    EXPECT_EQ(*utc, *offset);
    // Equality of QDateTime values compares instants and would hold for an offset date too, so the
    // conversion to UTC needs its own check.
    EXPECT_EQ(offset->timeSpec(), Qt::UTC);
    EXPECT_FALSE(AccountPersonaState::readDate(Json()));
    EXPECT_FALSE(AccountPersonaState::readDate(""));
    EXPECT_THROW(AccountPersonaState::readDate("2026-13-04T05:06:07Z"), FormatException);
    // A time without a zone is local time, as written.
    const auto local = AccountPersonaState::readDate("2026-03-04T05:06:07");
    ASSERT_TRUE(local);
    // The checks look at the local clock time and not at the UTC instant, which would depend on
    // the time zone of the machine running the test.
    EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local->time(), QTime(5, 6, 7));
}

// Key order can be tested because ordered_json keeps insertion order. Flags are written even when
// false, as cacheResetRequired shows, whereas timestamps appear when they are set.
TEST(PersonaStoredForm, WritesKeysInOrderAndReadsBackEqual)
{
    Json document = baseDocument();
    document["sessionIssuedAt"] = "2026-03-04T07:06:07+02:00";
    document["sessionExpiresAt"] = "2026-03-04T06:06:07.250Z";
    document["changed"] = true;
    const auto state = AccountPersonaState::fromApiJson(document);
    const Json stored = state.toJson();

    std::vector<std::string> keys;
    for (const auto &item : stored.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"activePersona", "activeRole", "availablePersonas",
                                              "personaVersion", "npSessionId", "sessionIssuedAt",
                                              "sessionExpiresAt", "changed", "cacheResetRequired"}));
    EXPECT_EQ(stored["availablePersonas"], Json::array({"hcp", "admin"}));
    EXPECT_EQ(stored["personaVersion"], Json(3));
    // JSON equality treats 3 and 3.0 as equal, so the line above would accept a floating-point
    // version; this one doesn't.
    EXPECT_TRUE(stored["personaVersion"].is_number_integer());
    // Timestamps are written in UTC with three millisecond digits: 07:06:07+02:00 comes out as
    // 05:06:07.000Z.
    EXPECT_EQ(stored["sessionIssuedAt"], Json("2026-03-04T05:06:07.000Z"));
    EXPECT_EQ(stored["sessionExpiresAt"], Json("2026-03-04T06:06:07.250Z"));
    EXPECT_EQ(stored["changed"], Json(true));
    EXPECT_EQ(stored["cacheResetRequired"], Json(false));

    // The state came from the API reader and is reread by the stored one, so whatever toJson
    // writes must satisfy the stored reader's checks and lose no compared field.
    EXPECT_EQ(AccountPersonaState::fromStoredJson(stored), state);
}

} // namespace
} // namespace np
