/*
 * Checks that the JSON reader enforces its limits on size, nesting, repeated keys and the kind of
 * root, and that its errors do not reveal the input. Two helpers build documents of a chosen depth
 * or width, which the tests place just inside and just outside the limits. Refusals are compared
 * by their exact message in a parameterized test, and the remaining tests cover accepted
 * documents, roots other than objects and the variant that returns an empty optional instead of
 * throwing.
 */
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// For example, nested(3) gives {"a":[[0]]}: the object and two arrays.
std::string nested(int depth)
{
    // depth 1 is the document object itself
    std::string text = "{\"a\":";
    for (int i = 1; i < depth; ++i)
        text += "[";
    text += "0";
    for (int i = 1; i < depth; ++i)
        text += "]";
    return text + "}";
}

// Builds keys + 1 entries. wideObject(2, true) gives {"k0":0,"k1":1,"k1":0}; with false the last
// key is "last", so all names differ.
std::string wideObject(int keys, bool repeatLast)
{
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += repeatLast ? "\"k" + std::to_string(keys - 1) + "\":0}" : "\"last\":0}";
    return text;
}

struct RejectCase {
    const char *name;
    // A std::string can hold the very long generated inputs, and its size is passed on explicitly.
    std::string input;
    qsizetype maxBytes;
    const char *expectedMessage;
};

class JsonDocumentRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(JsonDocumentRejects, WithFormatExceptionThatNeverQuotesTheInput)
{
    const auto &c = GetParam();
    try {
        np::parseJsonDocument(QByteArrayView(c.input.data(), qsizetype(c.input.size())), c.maxBytes);
        FAIL() << "accepted " << c.name;
    } catch (const np::FormatException &error) {
        EXPECT_EQ(error.message().toStdString(), c.expectedMessage);
        // The inputs use "sekret" as a marker for private content, which must not turn up in the
        // error text.
        EXPECT_FALSE(error.message().contains(QStringLiteral("sekret")));
    }
}

// Byte positions count from 1. In the trailing case {"a":1} and the space take 8 bytes, so the
// error is at 9; the truncated text has 16 bytes and fails at 17, just past its end. The oversized
// one has 14 bytes against a cap of 13. The hostile nesting fits its cap and has an array as root,
// yet the depth is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonDocumentRejects,
    ::testing::Values(
        RejectCase{"empty", "", 100, "document is not valid JSON (byte 1)"},
        RejectCase{"array", "[1,2]", 100, "document is not a JSON object"},
        RejectCase{"string", "\"sekret\"", 100, "document is not a JSON object"},
        RejectCase{"truncated", "{\"token\":\"sekret", 100, "document is not valid JSON (byte 17)"},
        RejectCase{"trailing", "{\"a\":1} sekret", 100, "document is not valid JSON (byte 9)"},
        RejectCase{"bad literal", "{\"a\":sekret}", 100, "document is not valid JSON (byte 6)"},
        RejectCase{"bad utf-8", "{\"a\":\"\xff\"}", 100, "document is not valid JSON (byte 7)"},
        RejectCase{"oversized", "{\"a\":\"sekret\"}", 13, "document exceeds 13 bytes"},
        RejectCase{"no cap", "{}", 0, "document exceeds 0 bytes"},
        RejectCase{"too deep", nested(33), 1000, "document nests deeper than 32 levels"},
        RejectCase{"repeated key", "{\"a\":1,\"a\":\"sekret\"}", 100, "document repeats a key"},
        RejectCase{"repeated key in a wide object", wideObject(40, true), 10000, "document repeats a key"},
        RejectCase{"repeated key nested", "{\"a\":[{\"b\":1,\"b\":2}]}", 100, "document repeats a key"},
        // What a bent answer sends to overflow recursive readers: 100,000 open arrays.
        RejectCase{"hostile nesting", std::string(100000, '[') + std::string(100000, ']'), 300000,
                   "document nests deeper than 32 levels"}),
    [](const auto &info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "bad utf-8"
        // becomes "bad_utf_8". The cast is needed because isalnum is undefined for negative char
        // values.
        for (auto &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(JsonDocument, AcceptsObjectsAtTheLimitsAndKeepsKeyOrderAndNumberKinds)
{
    // 32 levels is the deepest document accepted; the 33 used elsewhere is the first refused.
    const std::string deepest = nested(32);
    EXPECT_NO_THROW(np::parseJsonDocument(QByteArrayView(deepest.data(), qsizetype(deepest.size())), 1000));

    const QByteArray text = R"({"z":1,"a":4.0,"m":{"y":[true,null,"x"],"b":18446744073709551615},"n":-7})";
    // The cap equals the length of the text, which shows that the limit is inclusive.
    const auto json = np::parseJsonDocument(text, text.size());
    ASSERT_TRUE(json.is_object());
    std::string order;
    for (const auto &entry : json.items())
        order += entry.key();
    // The keys come back in document order; a sorted map would give "amnz".
    EXPECT_EQ(order, "zamn");
    EXPECT_TRUE(json["z"].is_number_integer());
    EXPECT_TRUE(json["a"].is_number_float());
    // This is the largest unsigned 64-bit value. It does not fit a signed integer and must not be
    // turned into a floating-point number.
    EXPECT_TRUE(json["m"]["b"].is_number_unsigned());
    EXPECT_EQ(json["n"].get<int>(), -7);
    EXPECT_EQ(json["m"]["y"].dump(), R"([true,null,"x"])");

    const std::string wide = wideObject(40, false);
    const auto wideJson = np::parseJsonDocument(QByteArrayView(wide.data(), qsizetype(wide.size())), 10000);
    // 40 numbered keys and "last".
    EXPECT_EQ(wideJson.size(), 41u);
    EXPECT_EQ(wideJson["k39"].get<int>(), 39);
}

TEST(JsonDocument, AnyRootTakesArraysAndValuesUnderTheSameLimits)
{
    const np::JsonDocumentLimits any{.maxBytes = 300000, .root = np::JsonRoot::Any};
    EXPECT_EQ(np::parseJsonDocument("[1,{\"a\":2}]", any).dump(), R"([1,{"a":2}])");
    EXPECT_EQ(np::parseJsonDocument("\"text\"", any), "text");
    EXPECT_TRUE(np::parseJsonDocument("null", any).is_null());
    EXPECT_TRUE(np::parseJsonDocument("{}", any).is_object());

    // 200,000 bytes stay below the cap of 300,000, so the depth limit has to refuse this.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(np::parseJsonDocument(QByteArrayView(deep.data(), qsizetype(deep.size())), any),
                 np::FormatException);
    // A repeated key is refused even when both values are equal.
    EXPECT_THROW(np::parseJsonDocument("[{\"a\":1,\"a\":1}]", any), np::FormatException);
    EXPECT_THROW(np::parseJsonDocument("[1,", any), np::FormatException);
}

TEST(JsonDocument, TryParseGivesNothingForEveryRefusal)
{
    // No root is given, so the default applies, and that refuses the array "[1]" below.
    const np::JsonDocumentLimits limits{.maxBytes = 100};
    EXPECT_EQ(np::tryParseJsonDocument(R"({"a":[1]})", limits), np::parseJsonDocument(R"({"a":[1]})", 100));
    for (const char *refused : {"", "{", "[1]", R"({"a":1,"a":2})", "{\"a\":\"\xff\"}"})
        EXPECT_EQ(np::tryParseJsonDocument(refused, limits), std::nullopt) << refused;
    const std::string deep = nested(33);
    EXPECT_EQ(
        np::tryParseJsonDocument(QByteArrayView(deep.data(), qsizetype(deep.size())), {.maxBytes = 1000}),
        std::nullopt);
    // The document is valid but 18 bytes long, so the cap of 10 alone refuses it.
    EXPECT_EQ(np::tryParseJsonDocument(R"({"a":"0123456789"})", {.maxBytes = 10}), std::nullopt);
}

} // namespace
