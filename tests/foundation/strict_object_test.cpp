/*
 * Exercises the typed reader np::StrictObject over parsed JSON. In strict mode the caller declares
 * the required and optional keys, and the constructor refuses a document that does not fit before
 * any getter runs. In lenient mode any key may be asked for and absence reads as null, but present
 * values are still checked for their type. Refusals are FormatExceptions whose exact text is
 * compared, because a message may name a key and its path but must not carry a value. The last
 * suite covers text(), which turns any kind of value into a string.
 */
#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;
using np::StrictObject;

// Broken JSON in a test raises the JSON library's own exception, so a typing mistake is not taken
// for a refusal by the reader.
Json parse(const char *text)
{
    return Json::parse(text);
}

TEST(StrictObject, ReadsEveryKindOfValueFromAConformingRecord)
{
    // The size is 2^53 + 1, which a double cannot represent, so it comes back intact only when
    // read as an integer. The note is null on purpose, to tell a null value from an absent key.
    const Json json = parse(R"({
        "schemaVersion": "capture-calendar-v1",
        "id": "note_01-A",
        "version": 4,
        "size": 9007199254740993,
        "ratio": 2,
        "label": "Follow-up",
        "code": "AB-12",
        "flag": false,
        "startedAt": "2026-03-04T05:06:07.089Z",
        "calendar": {"offsetMinutes": -300},
        "items": [{"id": "a"}, {"id": "b"}],
        "tags": ["x", "y"],
        "note": null
    })");
    // The first list holds keys that must be present, the second keys that may be absent. "note"
    // satisfies the first list although its value is null.
    const StrictObject object(json,
                              {"schemaVersion", "id", "version", "size", "ratio", "label", "code", "flag",
                               "startedAt", "calendar", "items", "tags", "note"},
                              {"missing"});

    EXPECT_EQ(object.schemaVersion("schemaVersion", "capture-calendar-v1"),
              QStringLiteral("capture-calendar-v1"));
    EXPECT_EQ(object.identifier("id"), QStringLiteral("note_01-A"));
    EXPECT_EQ(object.positiveInt("version"), 4);
    EXPECT_EQ(object.int64("size"), 9007199254740993LL);
    // A whole number is accepted where a fraction may stand. The reverse does not hold: 4.0 is
    // refused as an integer in the table below.
    EXPECT_DOUBLE_EQ(object.number("ratio"), 2.0);
    EXPECT_EQ(object.string("label", 20), QStringLiteral("Follow-up"));
    EXPECT_EQ(object.string("code", 10, QRegularExpression(QStringLiteral("^[A-Z]+-[0-9]+$"))),
              QStringLiteral("AB-12"));
    EXPECT_FALSE(object.boolean("flag"));
    EXPECT_EQ(object.instant("startedAt"),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc()));
    // A nested object gets a key list of its own, and the two numbers are the range allowed for
    // the value.
    EXPECT_EQ(object.object("calendar", {"offsetMinutes"}).integer("offsetMinutes", -840, 840), -300);
    const auto items = object.objectArray("items", 5, {"id"});
    // Stops the test here if the count is wrong, because the next line indexes the second item.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].identifier("id"), QStringLiteral("b"));
    // The limits are the number of items and the length of each. Two items of one character meet
    // both exactly, so the limits themselves are allowed.
    EXPECT_EQ(object.stringArray("tags", 2, 1), QStringList({QStringLiteral("x"), QStringLiteral("y")}));

    // Optional getters: null (on a required key) and absence (on an optional key) both read as nothing.
    EXPECT_EQ(object.optionalString("note", 10), std::nullopt);
    EXPECT_EQ(object.optionalString("missing", 10), std::nullopt);
    EXPECT_EQ(object.optionalInteger("missing"), std::nullopt);
    EXPECT_EQ(object.optionalInstant("note"), std::nullopt);
    EXPECT_FALSE(object.optionalObject("missing", {"x"}).has_value());
    // With a value present, the optional getters return the same result as the required ones.
    EXPECT_EQ(object.optionalIdentifier("id"), QStringLiteral("note_01-A"));
    EXPECT_EQ(object.optionalNumber("ratio"), 2.0);
    EXPECT_TRUE(object.isNull("note"));
    // A null value still counts as contained; only isNull tells it apart from other values.
    EXPECT_TRUE(object.contains("note"));
    EXPECT_FALSE(object.contains("missing"));

    // Asking for a key the caller never declared is a bug in the caller, not in the document.
    EXPECT_THROW(object.string("undeclared", 10), std::logic_error);
    // The expected version is checked for its form as well. The document is valid here, so this is
    // again the caller's mistake and not a FormatException.
    EXPECT_THROW(object.schemaVersion("schemaVersion", "Capture calendar 1"), std::logic_error);
}

// The reader receives the raw JSON, so a case can fail either in the StrictObject constructor or
// in a getter. The message is compared in full.
struct RejectCase {
    const char *name;
    const char *json;
    std::function<void(const Json &)> read;
    const char *expectedMessage;
};

class StrictObjectRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(StrictObjectRejects, NamingTheKeyButNeverTheValue)
{
    const auto &c = GetParam();
    const Json json = parse(c.json);
    try {
        c.read(json);
        // Reached only when the reader accepted the document. An exception of another type passes
        // the handler below and fails the test too.
        FAIL() << "accepted " << c.name;
    } catch (const np::FormatException &error) {
        EXPECT_EQ(error.message().toStdString(), c.expectedMessage);
        // The word is planted in values, and in keys that look like data, so that any echo of the
        // input into a message is noticed.
        EXPECT_FALSE(error.message().contains(QStringLiteral("sekret")));
    }
}

// Wraps a getter call so that the object is built with "v" as its only declared key. A case with
// an empty reader therefore tests the constructor alone. The function is captured by value because
// the returned lambda is run long after this call.
auto readOne(std::function<void(const StrictObject &)> read)
{
    return [read](const Json &json) { read(StrictObject(json, {"v"})); };
}

const QRegularExpression upperCode(QStringLiteral("^[A-Z]{2}$"));
// Finds "AB" inside "xABx", yet that value must be refused: the whole value has to match even when
// the pattern has no anchors.
const QRegularExpression unanchored(QStringLiteral("AB"));

// Several values sit just past a limit: 2147483648 is one more than the largest int, and
// 18446744073709551615 exceeds a signed 64-bit integer. Three emoji are six UTF-16 units and so
// too long for a limit of five. An unknown key is quoted only when it looks like a key; "sekret
// value" contains a space and is left out of the message.
INSTANTIATE_TEST_SUITE_P(
    Values, StrictObjectRejects,
    ::testing::Values(
        RejectCase{"unknown key", R"({"v":1,"extra":"sekret"})", readOne([](auto &) {}),
                   "key \"extra\" is not allowed"},
        RejectCase{"unknown key that looks like data", R"({"v":1,"sekret value":1})", readOne([](auto &) {}),
                   "an unexpected key is present"},
        RejectCase{"missing key", R"({})", readOne([](auto &) {}), "key \"v\" is missing"},
        RejectCase{"not an object", R"([1])", [](const Json &json) { StrictObject(json, {}); },
                   "document must be an object"},
        RejectCase{"float for integer", R"({"v":4.0})", readOne([](auto &o) { o.integer("v"); }),
                   "key \"v\" must be an integer"},
        RejectCase{"string for integer", R"({"v":"4"})", readOne([](auto &o) { o.integer("v"); }),
                   "key \"v\" must be an integer"},
        RejectCase{"zero for positive", R"({"v":0})", readOne([](auto &o) { o.positiveInt("v"); }),
                   "key \"v\" is out of range"},
        RejectCase{"negative for non-negative", R"({"v":-1})",
                   readOne([](auto &o) { o.nonNegativeInt("v"); }), "key \"v\" is out of range"},
        RejectCase{"beyond int", R"({"v":2147483648})", readOne([](auto &o) { o.integer("v"); }),
                   "key \"v\" is out of range"},
        RejectCase{"beyond int64", R"({"v":18446744073709551615})", readOne([](auto &o) { o.int64("v"); }),
                   "key \"v\" is out of range"},
        RejectCase{"above range", R"({"v":11})", readOne([](auto &o) { o.integer("v", 0, 10); }),
                   "key \"v\" is out of range"},
        RejectCase{"string for number", R"({"v":"1.5"})", readOne([](auto &o) { o.number("v"); }),
                   "key \"v\" must be a number"},
        RejectCase{"number out of range", R"({"v":2.5})", readOne([](auto &o) { o.number("v", 1.0, 2.25); }),
                   "key \"v\" is out of range"},
        RejectCase{"null for required string", R"({"v":null})", readOne([](auto &o) { o.string("v", 10); }),
                   "key \"v\" must not be null"},
        RejectCase{"number for string", R"({"v":12})", readOne([](auto &o) { o.string("v", 10); }),
                   "key \"v\" must be a string"},
        RejectCase{"too long", R"({"v":"sekret"})", readOne([](auto &o) { o.string("v", 5); }),
                   "key \"v\" is too long"},
        RejectCase{"too long in UTF-16 units", R"({"v":"\ud83d\ude00\ud83d\ude00\ud83d\ude00"})",
                   readOne([](auto &o) { o.string("v", 5); }), "key \"v\" is too long"},
        RejectCase{"too short", R"({"v":""})", readOne([](auto &o) { o.string("v", 5, 1); }),
                   "key \"v\" is too short"},
        RejectCase{"pattern", R"({"v":"sekret"})", readOne([](auto &o) { o.string("v", 10, upperCode); }),
                   "key \"v\" does not match its pattern"},
        RejectCase{"pattern must cover the whole value", R"({"v":"xABx"})",
                   readOne([](auto &o) { o.string("v", 10, unanchored); }),
                   "key \"v\" does not match its pattern"},
        RejectCase{"identifier with a slash", R"({"v":"a/../b"})",
                   readOne([](auto &o) { o.identifier("v"); }), "key \"v\" must be an identifier"},
        RejectCase{
            "identifier too long",
            R"({"v":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
            readOne([](auto &o) { o.identifier("v"); }), "key \"v\" must be an identifier"},
        RejectCase{"string for boolean", R"({"v":"true"})", readOne([](auto &o) { o.boolean("v"); }),
                   "key \"v\" must be a boolean"},
        RejectCase{"instant with offset", R"({"v":"2026-03-04T05:06:07+00:00"})",
                   readOne([](auto &o) { o.instant("v"); }), "key \"v\" must be a UTC instant"},
        RejectCase{"other schema version", R"({"v":"capture-calendar-v2"})",
                   readOne([](auto &o) { o.schemaVersion("v", "capture-calendar-v1"); }),
                   "key \"v\" has an unsupported version"},
        RejectCase{"too many items", R"({"v":[1,2,3]})", readOne([](auto &o) { o.array("v", 2); }),
                   "key \"v\" has too many items"},
        RejectCase{"object for array", R"({"v":{}})", readOne([](auto &o) { o.array("v", 2); }),
                   "key \"v\" must be an array"},
        RejectCase{"long string in string array", R"({"v":["ok","sekret"]})",
                   readOne([](auto &o) { o.stringArray("v", 2, 3); }), "key \"v\" is too long"},
        RejectCase{"nested missing key", R"({"v":{"a":1}})", readOne([](auto &o) {
                       // The outer object passes, since "v" is declared and present. The nested
                       // one fails as it is built, and its message carries the path "v.b".
                       o.object("v", {"a", "b"});
                   }),
                   "key \"v.b\" is missing"},
        RejectCase{"nested not an object", R"({"v":[]})", readOne([](auto &o) { o.object("v", {"a"}); }),
                   "key \"v\" must be an object"},
        RejectCase{"nested unknown key", R"({"v":{"a":1,"sekret value":2}})",
                   readOne([](auto &o) { o.object("v", {"a"}); }), "an unexpected key is present in \"v\""},
        RejectCase{"item of an object array", R"({"v":[{"id":"a"},{"id":"sek ret"}]})",
                   readOne([](auto &o) { o.objectArray("v", 5, {"id"})[1].identifier("id"); }),
                   "key \"v[1].id\" must be an identifier"}),
    [](const auto &info) {
        // Case names are written as phrases, and GoogleTest accepts only letters, digits and
        // underscores.
        std::string name = info.param.name;
        for (auto &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(StrictObject, SchemaVersionFormIsNameDashVNumber)
{
    // A name may have several parts joined by dashes and may contain digits, and the number may
    // have more than one digit.
    for (const char *valid : {"capture-calendar-v1", "master-note-revision-v3", "a-v10", "x2-v1"})
        EXPECT_TRUE(StrictObject::isSchemaVersion(valid)) << valid;
    // The number must start at 1 without leading zeros. The name must not be empty, hold an empty
    // part, an upper-case letter or an underscore. The trailing space shows that the whole text
    // has to match.
    for (const char *invalid :
         {"capture-calendar", "capture-calendar-v0", "capture-calendar-v01", "Capture-v1", "-v1",
          "capture--calendar-v1", "capture-calendar-v1 ", "capture_calendar-v1", "capture-calendar-1"})
        EXPECT_FALSE(StrictObject::isSchemaVersion(invalid)) << invalid;
}

} // namespace

// --- The lenient mode -----------------------------------------------------------

TEST(LenientObject, AllowsAnyKeyReadsAbsenceAsNullAndStillChecksTypes)
{
    const Json json = parse(R"({
        "name": "Ada", "id": 42, "roles": ["hcp"], "extra": {"anything": [1, 2]},
        "nothing": null, "user": {"email": "a@example.test", "more": true}
    })");
    const auto object = StrictObject::lenient(json);
    // Switches off a limit, whether it is a string length or an item count; stringArray below
    // takes it for both.
    constexpr qsizetype any = StrictObject::unlimited;

    EXPECT_TRUE(object.isLenient());
    EXPECT_EQ(object.string("name", any), QStringLiteral("Ada"));
    EXPECT_EQ(object.int64("id"), 42);
    EXPECT_EQ(object.stringArray("roles", any, any), QStringList{QStringLiteral("hcp")});
    EXPECT_EQ(object.optionalString("missing", any), std::nullopt) << "any key may be asked for";
    EXPECT_EQ(object.optionalString("nothing", any), std::nullopt);
    // Absence comes back as a JSON null, so the caller cannot tell the two apart through member().
    EXPECT_TRUE(object.member("missing").is_null());
    EXPECT_EQ(object.member("extra"), parse(R"({"anything": [1, 2]})"));
    EXPECT_EQ(object.lenientObject("user").string("email", any), QStringLiteral("a@example.test"));
    EXPECT_FALSE(object.optionalLenientObject("nothing").has_value());
    // The order of the question decides, not that of the document. "nothing" is null and "missing"
    // is absent, so both are passed over, and "name" is found before "id" is considered.
    EXPECT_EQ(object.firstPresent({"nothing", "missing", "name", "id"}),
              std::optional<std::string_view>("name"));
    EXPECT_EQ(object.firstPresent({"nothing", "missing"}), std::nullopt);

    // Present values of the wrong type are refused, naming the key (with its path) only.
    const auto refusal = [](const std::function<void()> &read) {
        // Turns the outcome into a string, so that an unexpected acceptance shows up as "accepted"
        // in a readable comparison.
        try {
            read();
        } catch (const np::FormatException &error) {
            return error.message().toStdString();
        }
        return std::string("accepted");
    };
    // Optional covers absence and null only. A number where text is expected is refused as in
    // strict mode.
    EXPECT_EQ(refusal([&] { object.optionalString("id", any); }), "key \"id\" must be a string");
    EXPECT_EQ(refusal([&] { object.int64("name"); }), "key \"name\" must be an integer");
    // The required getters still tell absence from null, each with its own message, although
    // member() does not.
    EXPECT_EQ(refusal([&] { object.string("missing", any); }), "key \"missing\" is missing");
    EXPECT_EQ(refusal([&] { object.string("nothing", any); }), "key \"nothing\" must not be null");
    EXPECT_EQ(refusal([&] { object.lenientObject("roles"); }), "key \"roles\" must be an object");
    // The nested reader remembers where it came from, so the message names "user.email" and not
    // just "email".
    EXPECT_EQ(refusal([&] { object.lenientObject("user").int64("email"); }),
              "key \"user.email\" must be an integer");
    EXPECT_EQ(refusal([] { StrictObject::lenient(parse("[1]")); }), "document must be an object");
}

TEST(LenientObject, LenientOrEmptyReadsAnythingButAnObjectAsHoldingNothing)
{
    for (const char *text : {"[1, 2]", "\"text\"", "7", "null", "true"}) {
        SCOPED_TRACE(text);
        const Json json = parse(text);
        const auto object = StrictObject::lenientOrEmpty(json);
        // The key "0" would match the first element if an array were read by index; it must find
        // nothing.
        EXPECT_EQ(object.text("0"), std::nullopt);
        EXPECT_EQ(object.firstPresent({"a", "b"}), std::nullopt);
    }
    // The counterpart: a real object keeps its contents and is not treated as empty.
    const Json json = parse(R"({"a": "b"})");
    EXPECT_EQ(StrictObject::lenientOrEmpty(json).text("a"), QStringLiteral("b"));
}

// The first field is a piece of JSON source, not a string value. An empty second field means that
// no text is expected.
struct TextFormCase {
    const char *json;
    std::optional<const char *> text;
};

class TextForm : public ::testing::TestWithParam<TextFormCase> {};

TEST_P(TextForm, OfEveryKindOfValue)
{
    const auto &c = GetParam();
    // The piece is pasted into the source before parsing, so that the parser sees the number
    // exactly as spelled; "2.0" arrives as a fraction and not as the integer 2.
    const Json document = Json::parse(std::string(R"({"v":)") + c.json + "}");
    const auto text = StrictObject::lenient(document).text("v");
    if (c.text)
        EXPECT_EQ(text, QString::fromUtf8(*c.text));
    else
        EXPECT_EQ(text, std::nullopt);
}

// 18446744073709551615 must keep its digits although it does not fit a signed 64-bit integer. The
// object keeps "b" before "a", so keys are written in document order and not sorted, and the
// spaces are dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, TextForm,
    ::testing::Values(TextFormCase{R"("as it is ")", "as it is "}, TextFormCase{"null", std::nullopt},
                      TextFormCase{"true", "true"}, TextFormCase{"false", "false"},
                      TextFormCase{"-42", "-42"},
                      TextFormCase{"18446744073709551615", "18446744073709551615"},
                      // A fraction of zero is no fraction; past 2^53 a double's digits are not all real.
                      TextFormCase{"2.0", "2"}, TextFormCase{"9007199254740992.0", "9007199254740992"},
                      TextFormCase{"1e20", "1e+20"}, TextFormCase{"2.5", "2.5"}, TextFormCase{"0.1", "0.1"},
                      TextFormCase{R"({"b": 1, "a": [true]})", R"({"b":1,"a":[true]})"},
                      TextFormCase{"[]", "[]"}));
