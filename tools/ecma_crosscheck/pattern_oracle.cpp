// The C++ side of comparing the scrubber's patterns with an ECMAScript
// engine (tools/ecma_crosscheck/ecma_matches.mjs, run by scripts/fuzz).
//
//   pattern_oracle patterns      the pattern texts with their flags, and the
//                                general category of every code point as
//                                this build's Unicode tables have it (JSON)
//   pattern_oracle check FILE    reads lines of {"text", "matches"} that the
//                                engine produced and compares every pattern's
//                                matches with ours; exit status 1 on a difference
#include "app/transient/transient_safe_harbor_patterns.h"
#include "foundation/ecma_pattern.h"

#include <QChar>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char *categoryName(QChar::Category category)
{
    // The category value is used directly as the index, so the order must follow the
    // QChar::Category enumerators: Mark_NonSpacing is 0 and gives "Mn", Symbol_Other is 29 and
    // gives "So".
    static const char *names[] = {"Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp", "Cc",
                                  "Cf", "Cs", "Co", "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Pc",
                                  "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};
    return names[static_cast<int>(category)];
}

// QString::fromUtf8 drops a leading U+FEFF, which is white space the
// patterns must see.
QString decodeKeepingBom(const std::string &utf8)
{
    // ConvertInitialBom makes the decoder keep a leading U+FEFF as an ordinary character. If it
    // were dropped, every later match offset in that text would be one lower than the engine's.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

std::string flagsText(unsigned flags)
{
    // "g" is always present because check compares the full list of matches, not just the first.
    // Flag bits other than these two add no letter.
    std::string text = "g";
    if (flags & np::EcmaPattern::IgnoreCase)
        text += "i";
    if (flags & np::EcmaPattern::Unicode)
        text += "u";
    return text;
}

int printPatterns()
{
    nlohmann::ordered_json out;
    out["unicode"] = QChar::currentUnicodeVersion() == QChar::Unicode_14_0 ? "14.0" : "other";
    auto &patterns = out["patterns"] = nlohmann::ordered_json::array();
    for (const auto &source : np::transientSafeHarborPatternSources()) {
        patterns.push_back({{"name", source.name},
                            {"source", QString::fromUtf16(source.source).toStdString()},
                            {"flags", flagsText(source.flags)}});
    }
    auto &runs = out["categories"] = nlohmann::ordered_json::array();
    char32_t first = 0;
    QChar::Category current = QChar::category(char32_t(0));
    // Neighbouring code points of equal category are merged into [first, last, name] runs with
    // both ends included. At c = 0x20 the category changes from Cc to Zs, so [0, 31, "Cc"] is
    // written. The loop goes one step past U+10FFFF so that the last run is written too; the
    // category given to that extra step is only a filler.
    for (char32_t c = 1; c <= 0x110000; ++c) {
        const QChar::Category next = c < 0x110000 ? QChar::category(c) : QChar::Other_NotAssigned;
        if (c == 0x110000 || next != current) {
            runs.push_back({first, c - 1, categoryName(current)});
            first = c;
            current = next;
        }
    }
    std::cout << out.dump() << "\n";
    return 0;
}

int check(const char *path)
{
    std::vector<std::pair<std::string, np::EcmaPattern>> patterns;
    // Built once before the file is read, then reused for every input line.
    for (const auto &source : np::transientSafeHarborPatternSources())
        patterns.emplace_back(source.name, np::EcmaPattern(QStringView(source.source), source.flags));
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "cannot read " << path << "\n";
        // Status 2 means the comparison never ran, as distinct from 1 for a difference.
        return 2;
    }
    long inputs = 0, differences = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const auto json = nlohmann::json::parse(line.toStdString());
        const QString text = decodeKeepingBom(json.at("text").get<std::string>());
        ++inputs;
        for (const auto &[name, pattern] : patterns) {
            nlohmann::json ours = nlohmann::json::array();
            for (const auto &match : pattern.findAll(text))
                ours.push_back({match.start, match.end});
            const auto &matches = json.at("matches");
            // A pattern missing from the engine's object counts as having no matches, so it equals
            // an empty list of ours.
            const nlohmann::json theirs = matches.contains(name) ? matches.at(name) : nlohmann::json::array();
            // Equality needs the same spans in the same order: [[0,5]] against [[0,4]] is one
            // difference, however many spans disagree within that pattern and text.
            if (ours != theirs) {
                // The count goes up for every difference, but only the first ten are printed.
                if (++differences <= 10)
                    std::cerr << name << " on " << json.at("text").dump() << ": engine " << theirs.dump()
                              << ", ours " << ours.dump() << "\n";
            }
        }
    }
    std::cout << inputs << " inputs, " << differences << " differences\n";
    return differences == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The argument count must match exactly; anything else falls through to the usage text and
    // status 2.
    if (argc == 2 && std::string(argv[1]) == "patterns")
        return printPatterns();
    if (argc == 3 && std::string(argv[1]) == "check")
        return check(argv[2]);
    std::cerr << "usage: pattern_oracle patterns | pattern_oracle check FILE\n";
    return 2;
}
