#include "foundation/ecma_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np {
namespace {

using Matches = std::vector<std::pair<int, int>>;

struct MatchCase {
    const char *name;
    const char16_t *pattern;
    unsigned flags;
    const char16_t *text;
    Matches expected; // every match of findAll, as [start, end) in code units
};

void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class EcmaPatternMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(EcmaPatternMatches, FindsWhatAnEcmaScriptEngineFinds)
{
    const auto &c = GetParam();
    const EcmaPattern pattern(QStringView(c.pattern), c.flags);
    Matches actual;
    for (const auto &match : pattern.findAll(QStringView(c.text)))
        actual.emplace_back(int(match.start), int(match.end));
    EXPECT_EQ(actual, c.expected);
}

constexpr unsigned I = EcmaPattern::IgnoreCase;
constexpr unsigned U = EcmaPattern::Unicode;

INSTANTIATE_TEST_SUITE_P(
    Semantics, EcmaPatternMatches,
    ::testing::Values(
        // Leftmost first: the earlier alternative wins even when a later one is longer.
        MatchCase{"AlternativeOrder", u"a|ab", 0, u"ab", {{0, 1}}},
        MatchCase{"GreedyThenGiveBack", u"a+ab", 0, u"aaab", {{0, 4}}},
        // A bounded repeat prefers more iterations, and an inner alternative's order holds in each.
        MatchCase{"CountedPrefersMore", u"(?:ab|a){0,2}b", 0, u"abab", {{0, 4}}},
        MatchCase{"CountedBounds", u"\\d{2,3}", 0, u"1 12 1234", {{2, 4}, {5, 8}}},
        MatchCase{"OptionalGroup", u"x(?:[:=]\\s*)?y", 0, u"xy x= y x:y", {{0, 2}, {3, 7}, {8, 11}}},
        // White space is ECMAScript's: NBSP, ogham, en quad to hair space, line and
        // paragraph separators, narrow NBSP, medium space, ideographic space, BOM.
        MatchCase{
            "WhiteSpaceUnicode",
            u"a\\sb",
            0,
            u"a\u00A0b a\u1680b a\u2000b a\u200Ab a\u2028b a\u2029b a\u202Fb a\u205Fb a\u3000b a\uFEFFb",
            {{0, 3}, {4, 7}, {8, 11}, {12, 15}, {16, 19}, {20, 23}, {24, 27}, {28, 31}, {32, 35}, {36, 39}}},
        // Not white space: zero width space, mongolian vowel separator, next line.
        MatchCase{"NotWhiteSpace", u"a\\sb", 0, u"a\u200Bb a\u180Eb a\u0085b", {}},
        MatchCase{"DigitsAreAscii", u"\\d+", 0, u"\u0661\u0662 \uFF11 42", {{5, 7}}},
        MatchCase{"WordBoundaryIsAscii", u"\\bab", 0, u"\u00E9ab ab", {{1, 3}, {4, 6}}},
        MatchCase{"NotWordBoundary", u"\\Bb", 0, u"ab b", {{1, 2}}},
        // Ignoring case folds ASCII only: no Kelvin sign for "k", no long s for "s".
        MatchCase{"IgnoreCaseAscii", u"ks", I, u"KS kS \u212As k\u017F", {{0, 2}, {3, 5}}},
        MatchCase{"IgnoreCaseClass", u"[A-C]+", I, u"abcABCd", {{0, 6}}},
        MatchCase{"IgnoreCaseNegatedClass", u"[^a]+", I, u"xAay", {{0, 1}, {3, 4}}},
        // Outside Unicode mode a character beyond the BMP is two code units.
        MatchCase{"CodeUnits", u"a.{2}b", 0, u"a\U0001F600b", {{0, 4}}},
        MatchCase{"CodeUnitsTooShort", u"a.b", 0, u"a\U0001F600b", {}},
        MatchCase{"CodePoints", u"a.b", U, u"a\U0001F600b", {{0, 4}}},
        MatchCase{"PropertyClasses",
                  u"[\\p{Lu}\\p{Lt}][\\p{L}\\p{M}]*",
                  U,
                  u"x\u01C5e\u0301 \u00C9l\u00E8ve",
                  {{1, 4}, {5, 10}}},
        MatchCase{"PropertySupplementary", u"\\p{L}+", U, u"1\U0001D400\U0001D401 2", {{1, 5}}},
        MatchCase{"PropertyDashAndFormat",
                  u"[\\p{Pd}\\p{Cf}]",
                  U,
                  u"a-b\u2013c\u200Dd\u00ADe",
                  {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        MatchCase{"LookBehind", u"(?<!\\d)\\d{2}", 0, u"12 345 67", {{0, 2}, {3, 5}, {7, 9}}},
        MatchCase{"LookBehindStart", u"(?<=^|-)x", 0, u"x-xax", {{0, 1}, {2, 3}}},
        MatchCase{"LookAheadEnd", u"ab(?=\\s|[:=]|$)", 0, u"ab: abc ab=ab", {{0, 2}, {8, 10}, {11, 13}}},
        MatchCase{"NegativeLookAheadUnicode", u"^\\p{Lu}\\p{L}*(?![\\p{N}'])", U, u"Ann5", {{0, 2}}},
        MatchCase{"AnchorsNotMultiline", u"^a|b$", 0, u"a\nb\na\nb", {{0, 1}, {6, 7}}},
        // An empty match moves the search on by one unit, or one code point in Unicode mode.
        MatchCase{"EmptyMatchAdvance", u"x*", 0, u"axx", {{0, 0}, {1, 3}, {3, 3}}},
        MatchCase{"EmptyMatchAdvanceCodePoint", u"x*", U, u"\U0001F600", {{0, 0}, {2, 2}}},
        MatchCase{"EmptyMatchAdvanceCodeUnit", u"x*", 0, u"\U0001F600", {{0, 0}, {1, 1}, {2, 2}}},
        MatchCase{"EscapedSyntax", u"\\[R_(?:N|P)\\]", 0, u"[R_N] [R_X] [R_P]", {{0, 5}, {12, 17}}},
        MatchCase{"Apostrophes", u"x['\u2019]s", 0, u"x's x\u2019s x`s", {{0, 3}, {4, 7}}}));

TEST(EcmaPattern, FindStartsAtTheOffsetAndSeesTheTextBeforeIt)
{
    const EcmaPattern pattern(u"\\bab", 0);
    EXPECT_FALSE(pattern.find(u"xab", 1).has_value()); // "x" before the offset is a word character
    EXPECT_EQ(pattern.find(u"x ab", 1), (EcmaPattern::Match{2, 4}));
    EXPECT_FALSE(pattern.find(u"ab", 3).has_value());
}

TEST(EcmaPattern, RefusesWhatItDoesNotImplement)
{
    for (const char16_t *source :
         {u"a*?", u"a+?", u"(a)\\1", u"(?=ab)", u"(?<=a+)", u"(?<name>a)", u"\\p{L}", u"[a", u"(a", u"a)",
          u"a{2,1}", u"a**", u"\\k", u"\\b+", u"(?=a)*", u"\\p{Sc}"}) {
        const unsigned flags = QStringView(source) == u"\\p{Sc}" ? EcmaPattern::Unicode : 0u;
        EXPECT_THROW(EcmaPattern(QStringView(source), flags), std::invalid_argument)
            << QString::fromUtf16(source).toStdString();
    }
    EXPECT_THROW(EcmaPattern(u"k", EcmaPattern::IgnoreCase | EcmaPattern::Unicode), std::invalid_argument);
}

// The time is linear whatever the input: a pattern that backtracks
// exponentially in a backtracking engine finishes here at once.
TEST(EcmaPattern, NoCatastrophicBacktracking)
{
    const EcmaPattern pattern(u"(?:a|a)*(?:a+)+b", 0);
    const QString text = QString(40000, u'a');
    EXPECT_TRUE(pattern.findAll(text).empty());
}

} // namespace
} // namespace np
