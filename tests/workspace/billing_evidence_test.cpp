/*
 * Checks when two billing statements, given as JSON, count as the same evidence. Each table row is
 * parsed into two optional values and passed by pointer to the MDM and the time comparison, in
 * both directions, with one expected answer for the four calls. Key order in maps is ignored at
 * any depth tested, while list order, number kind and value type count. A last test covers text
 * that cannot be serialized.
 */
#include "app/workspace/billing_evidence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

struct EvidenceCase {
    const char *name;
    const char *a; // JSON text, or nullptr for an absent statement
    const char *b;
    bool same;
};

// Keeps two kinds of nothing apart: a null pointer gives no value at all, while the text "null"
// gives a value holding JSON null.
std::optional<Json> parsed(const char *text)
{
    if (text == nullptr)
        return std::nullopt;
    return Json::parse(text);
}

class EvidenceComparison : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(EvidenceComparison, MatchesOnlyWhenEveryValueAndListOrderAgree)
{
    const auto &c = GetParam();
    const auto a = parsed(c.a);
    const auto b = parsed(c.b);
    // These point into the optionals above, which must stay alive through the four calls.
    const Json *left = a ? &*a : nullptr;
    const Json *right = b ? &*b : nullptr;
    EXPECT_EQ(sameMdmEvidence(left, right), c.same);
    EXPECT_EQ(sameTimeEvidence(left, right), c.same);
    // The comparison has no direction.
    EXPECT_EQ(sameMdmEvidence(right, left), c.same);
    EXPECT_EQ(sameTimeEvidence(right, left), c.same);
}

// Absent and null are equal to each other but to nothing else, not even an empty map or false. A
// key holding null still counts as a key, and 4 differs from 4.0.
INSTANTIATE_TEST_SUITE_P(
    Statements, EvidenceComparison,
    ::testing::Values(
        EvidenceCase{"SameKeysAnotherOrder", R"({"a":1,"b":"x"})", R"({"b":"x","a":1})", true},
        EvidenceCase{"NestedMapsAnotherOrder", R"({"x":{"a":1,"b":{"c":true,"d":null}}})",
                     R"({"x":{"b":{"d":null,"c":true},"a":1}})", true},
        EvidenceCase{"MapsInsideListsAnotherOrder", R"({"l":[{"a":1,"b":2},[{"c":3,"d":4}]]})",
                     R"({"l":[{"b":2,"a":1},[{"d":4,"c":3}]]})", true},
        EvidenceCase{"ListInAnotherOrder", R"({"l":[1,2]})", R"({"l":[2,1]})", false},
        EvidenceCase{"ListOfMapsInAnotherOrder", R"([{"a":1},{"b":2}])", R"([{"b":2},{"a":1}])", false},
        EvidenceCase{"OneValueDiffers", R"({"a":{"b":[1,{"c":"x"}]}})", R"({"a":{"b":[1,{"c":"y"}]}})", false},
        EvidenceCase{"ExtraKeyEvenIfNull", R"({"a":1})", R"({"a":1,"b":null})", false},
        EvidenceCase{"IntegerAgainstFraction", R"({"m":4})", R"({"m":4.0})", false},
        EvidenceCase{"StringAgainstBoolean", R"({"c":"true"})", R"({"c":true})", false},
        EvidenceCase{"NonAsciiKeysAnotherOrder", R"({"é":1,"z":2,"日":3})", R"({"日":3,"z":2,"é":1})", true},
        EvidenceCase{"EmptyMaps", "{}", "{}", true},
        EvidenceCase{"BothAbsent", nullptr, nullptr, true},
        EvidenceCase{"AbsentAgainstNull", nullptr, "null", true},
        EvidenceCase{"BothNull", "null", "null", true},
        EvidenceCase{"AbsentAgainstEmptyMap", nullptr, "{}", false},
        EvidenceCase{"AbsentAgainstMap", nullptr, R"({"a":1})", false},
        EvidenceCase{"NullAgainstMap", "null", R"({"a":1})", false},
        EvidenceCase{"NullAgainstFalse", "null", "false", false},
        EvidenceCase{"SameScalars", "45", "45", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EvidenceComparison, AValueThatCannotBeWrittenMatchesNothingAndDoesNotThrow)
{
    // The bytes FF FE are not valid UTF-8, and nlohmann's dump throws on such text by default. The
    // answer must be false even for a value compared with itself, so a shortcut on equal pointers
    // would break this.
    const Json broken{{"a", std::string("\xff\xfe")}};
    EXPECT_FALSE(sameMdmEvidence(&broken, &broken));
    EXPECT_FALSE(sameTimeEvidence(&broken, &broken));
}

} // namespace
} // namespace np::test
