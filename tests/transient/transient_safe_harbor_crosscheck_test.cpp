/*
 * Replays recorded RegExp results against EcmaPattern and fails on the first sign that the two
 * engines differ. Both tests read the same JSON through load(): one checks that the recorded
 * pattern names and sources equal the current table, entry by entry, and the other runs the
 * patterns on the recorded inputs and compares match offsets. The second result means little while
 * the first test fails, because the recorded matches then belong to other pattern texts.
 */
#include "app/transient/transient_safe_harbor_patterns.h"
#include "foundation/ecma_pattern.h"

#include <QFile>
#include <QStringDecoder>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace np {
namespace {

// The matches an ECMAScript engine's RegExp gave for every scrubber pattern
// on the hand-written inputs and a few hundred generated ones, written by
// tools/ecma_crosscheck/ecma_matches.mjs (scripts/fuzz). Ours must be the same.
// QString::fromUtf8 drops a leading U+FEFF, which is white space the
// patterns must see.
QString decodeKeepingBom(const std::string &utf8)
{
    // Losing the mark would also move every later offset down by one, so no recorded start and end
    // pair would line up.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

class EcmaScriptEngineMatches : public ::testing::Test {
protected:
    static nlohmann::json load()
    {
        // An unreadable file gives a null value, which callers must rule out with is_object()
        // before at(); malformed JSON throws from parse and fails the test.
        QFile file(QStringLiteral(NP_SCRUBBER_EXPECTATIONS));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::json::parse(file.readAll().toStdString());
    }
};

TEST_F(EcmaScriptEngineMatches, PatternTextsAreTheOnesTheEngineRan)
{
    const auto expectations = load();
    ASSERT_TRUE(expectations.is_object()) << "missing " << NP_SCRUBBER_EXPECTATIONS;
    const auto &sources = transientSafeHarborPatternSources();
    // The sizes must agree before the loop, since it indexes the JSON array by position.
    ASSERT_EQ(expectations.at("patterns").size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(expectations.at("patterns")[i].at("name"), sources[i].name);
        EXPECT_EQ(expectations.at("patterns")[i].at("source"),
                  QString::fromUtf16(sources[i].source).toStdString())
            << sources[i].name << ": regenerate the expectations with scripts/fuzz";
    }
}

TEST_F(EcmaScriptEngineMatches, EveryPatternMatchesAsTheEngineDid)
{
    const auto expectations = load();
    ASSERT_TRUE(expectations.is_object());
    std::vector<std::pair<std::string, EcmaPattern>> patterns;
    for (const auto &source : transientSafeHarborPatternSources())
        patterns.emplace_back(source.name, EcmaPattern(QStringView(source.source), source.flags));
    int compared = 0;
    for (const auto &input : expectations.at("inputs")) {
        const QString text = decodeKeepingBom(input.at("text").get<std::string>());
        const auto &matches = input.at("matches");
        for (const auto &[name, pattern] : patterns) {
            nlohmann::json ours = nlohmann::json::array();
            for (const auto &match : pattern.findAll(text))
                ours.push_back({match.start, match.end});
            // A pattern that matched nothing may be absent from the record, which counts as an
            // empty array.
            const nlohmann::json theirs = matches.contains(name) ? matches.at(name) : nlohmann::json::array();
            EXPECT_EQ(ours, theirs) << name << " on " << input.at("text").dump() << " (engine Unicode "
                                    << expectations.at("unicode").get<std::string>() << ")";
            ++compared;
        }
    }
    // Without this an expectations file with no inputs would pass.
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace np
