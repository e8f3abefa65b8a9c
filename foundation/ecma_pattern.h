#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace np {

// A compiled regular expression with ECMAScript semantics, for the small
// subset our text rules are written in: alternation, groups, classes (ranges,
// negation, \d \s \w and, in Unicode mode, \p{..} general categories),
// greedy quantifiers, ^ $ \b \B, and look-ahead or look-behind of exactly
// one character (or the text's edge).
//
// It runs as a leftmost-first simulation of all threads at once, so the time
// is linear in the text whatever the pattern or the input: a transcript turn
// of hostile text cannot make it backtrack. Results are the ones an
// ECMAScript engine gives: \s is the ECMAScript white space (NBSP, U+FEFF,
// U+2028 and the other Zs included), \d and \b are ASCII, ignoring case folds
// ASCII only, and a pattern not in Unicode mode steps over UTF-16 code units.
// Offsets are UTF-16 code units in both modes.
//
// The constructor throws std::invalid_argument for anything outside the
// subset; patterns are fixed texts, so a test that compiles each of them
// catches that before it ships.
class EcmaPattern {
public:
    enum Flag : unsigned {
        NoFlags = 0,
        IgnoreCase = 1, // "i"
        Unicode = 2,    // "u"
    };

    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Match &) const = default;
    };

    EcmaPattern(QStringView source, unsigned flags);
    ~EcmaPattern();
    EcmaPattern(EcmaPattern &&) noexcept;
    EcmaPattern &operator=(EcmaPattern &&) noexcept;

    // The leftmost match starting at or after `from` (like exec with lastIndex).
    std::optional<Match> find(QStringView text, qsizetype from = 0) const;
    // Every match left to right, none overlapping; an empty match moves the
    // search on by one character, as matchAll and replace do.
    std::vector<Match> findAll(QStringView text) const;
    bool test(QStringView text) const { return find(text).has_value(); }

    const QString &source() const { return m_source; }
    unsigned flags() const { return m_flags; }

    struct Program;

private:
    QString m_source;
    unsigned m_flags = 0;
    std::unique_ptr<Program> m_program;
};

// ECMAScript white space and line terminators, the set of \s and of
// String.prototype.trim; a trim by any other set would move offsets.
bool isEcmaWhiteSpace(char32_t c);
QStringView ecmaTrimmed(QStringView text);

} // namespace np
