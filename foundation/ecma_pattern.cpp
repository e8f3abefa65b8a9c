/*
 * Compiles a subset of ECMAScript regular expressions into an instruction program and searches
 * UTF-16 text with it without backtracking. The constructor drives the build: Parser turns the
 * source into a Node tree and registers character sets in the Program, Emitter flattens the tree
 * into instructions, and computeFirst and computeRequired derive filters from the finished code. A
 * Runner then advances a priority-ordered list of threads one character at a time, so the leftmost
 * match with a backtracker's preferences wins. Unsupported syntax throws std::invalid_argument
 * during construction. Searches only read the Program; their state lives in the Runner.
 */
#include "foundation/ecma_pattern.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace np {

namespace {

using Range = std::pair<char32_t, char32_t>;

// ECMAScript WhiteSpace and LineTerminator: the ASCII ones, NBSP, U+FEFF and
// every Zs separator. The Zs list has been stable since U+180E left it.
const std::vector<Range> &whiteSpaceRanges()
{
    static const std::vector<Range> ranges = {
        {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
        {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
    };
    return ranges;
}

const std::vector<Range> &digitRanges()
{
    static const std::vector<Range> ranges = {{'0', '9'}};
    return ranges;
}

const std::vector<Range> &wordRanges()
{
    static const std::vector<Range> ranges = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
    return ranges;
}

// Must accept the same characters as wordRanges(): \b and \B are decided here, \w and \W by the
// ranges, and the two have to agree.
bool isWordUnit(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr uint32_t categoryBit(QChar::Category category)
{
    // Qt has fewer than 32 general categories, so a set of them fits one 32-bit word and
    // membership is a single AND.
    return 1u << static_cast<unsigned>(category);
}

// One piece of a class: ranges and general categories, possibly complemented
// (\S, \D, \W and \P{..} inside a class are complements within a union).
struct SetPart {
    std::vector<Range> ranges;
    uint32_t categories = 0;
    bool negated = false;

    bool contains(char32_t c) const
    {
        bool in = false;
        for (const auto &[lo, hi] : ranges) {
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        }
        if (!in && categories != 0)
            in = (categories & categoryBit(QChar::category(c))) != 0;
        // The complement comes last, over ranges and categories together: for \W and 'a' the
        // ranges give true and the answer is false.
        return in != negated;
    }
};

// A union of parts with an optional complement over the whole, as [^..] needs. finish() must run
// before contains(), which answers ASCII from the table built there.
struct CharSet {
    std::vector<SetPart> parts;
    bool negated = false;
    std::array<uint64_t, 2> ascii{};
    bool anyNonAscii = false; // whether some code unit above U+007F may belong

    bool containsSlow(char32_t c) const
    {
        bool in = false;
        for (const auto &part : parts) {
            if (part.contains(c)) {
                in = true;
                break;
            }
        }
        return in != negated;
    }

    bool contains(char32_t c) const
    {
        // One bit per character in two 64-bit words: 'A' is 65, so it sits in word 1 at bit 1.
        if (c < 128)
            return (ascii[c >> 6] >> (c & 63)) & 1u;
        return containsSlow(c);
    }

    // Ignoring case folds ASCII letters only: a class holding "k" also holds
    // "K", and never the Kelvin sign. Complemented parts (\S, \D, \W) are
    // already closed under that folding.
    void finish(bool ignoreCase)
    {
        if (ignoreCase) {
            for (auto &part : parts) {
                if (part.negated)
                    continue;
                // Collected apart because inserting into part.ranges while iterating over it would
                // invalidate the loop.
                std::vector<Range> extra;
                for (const auto &[lo, hi] : part.ranges) {
                    // The range is clipped to the upper-case and the lower-case letters in turn,
                    // and the overlap is added in the other case. For 'X' to 'c' the first clip
                    // gives X-Z and adds x-z, the second gives a-c and adds A-C.
                    const char32_t upLo = std::max<char32_t>(lo, 'A'), upHi = std::min<char32_t>(hi, 'Z');
                    if (upLo <= upHi)
                        extra.emplace_back(upLo + 32, upHi + 32);
                    const char32_t lowLo = std::max<char32_t>(lo, 'a'), lowHi = std::min<char32_t>(hi, 'z');
                    if (lowLo <= lowHi)
                        extra.emplace_back(lowLo - 32, lowHi - 32);
                }
                part.ranges.insert(part.ranges.end(), extra.begin(), extra.end());
            }
        }
        // Built after folding, so the table already holds the added letters and later lookups need
        // no case handling.
        ascii = {};
        for (char32_t c = 0; c < 128; ++c) {
            if (containsSlow(c))
                ascii[c >> 6] |= uint64_t(1) << (c & 63);
        }
        // Errs towards true: a complement or a category counts as reaching beyond ASCII without a
        // closer look. False is therefore reliable, and computeRequired depends on that.
        anyNonAscii = negated;
        for (const auto &part : parts) {
            if (part.negated || part.categories != 0)
                anyNonAscii = true;
            for (const auto &range : part.ranges) {
                if (range.second >= 128)
                    anyNonAscii = true;
            }
        }
    }
};

enum class Op : uint8_t { Char, Split, Jmp, Assert, Match };
enum class AssertKind : uint8_t { Start, End, WordBoundary, NotWordBoundary, Ahead, Behind };

// One instruction of the program. Char and Assert name no target because they continue at the
// instruction that follows them, which is why the emission order matters.
struct Inst {
    Op op = Op::Match;
    AssertKind kind = AssertKind::Start;
    bool edge = false;   // look-around: the text's end (ahead) or start (behind) satisfies it
    bool negate = false; // look-around: (?! and (?<!
    int x = 0;           // Split: preferred target; Jmp: target
    int y = 0;           // Split: other target
    int set = -1;        // Char and look-around
};

// A syntax tree node; kind decides which fields count. Set uses the index into the program's sets,
// Assert the ready-made instruction, Concat and Alt their children, and Repeat its first child
// with min and max.
struct Node {
    enum Kind { Empty, Set, Assert, Concat, Alt, Repeat } kind = Empty;
    int set = -1;
    Inst assertion;
    std::vector<Node> children;
    int min = 0;
    int max = 0; // -1: unbounded
};

} // namespace

struct EcmaPattern::Program {
    std::vector<Inst> code;
    std::vector<CharSet> sets;
    bool unicode = false;
    // True only when the top level is a single sequence beginning with ^. For "^a|b" it stays
    // false, since the second branch may match further on.
    bool anchoredStart = false;
    bool hasFirst = false; // a match must start on a code unit of `first`
    // Only the ASCII table and anyNonAscii are filled in. The parts stay empty, so mayStart()
    // reads those two fields directly instead of calling contains().
    CharSet first;
    int required = -1; // an ASCII-only set every match consumes a character of, if any
};

namespace {

[[noreturn]] void unsupported(const QString &source, std::size_t at, const char *what)
{
    throw std::invalid_argument("EcmaPattern: " + std::string(what) + " at " + std::to_string(at) + " in "
                                + source.toStdString());
}

// Recursive descent over the pattern: disjunction, alternative, term, atom. Sets go into the
// program as they are met and the tree refers to them by index. Whatever the grammar here does not
// cover ends in fail(), so a pattern is not silently read with another meaning.
class Parser {
public:
    Parser(const QString &source, unsigned flags, EcmaPattern::Program &program)
        : m_source(source)
        , m_ignoreCase(flags & EcmaPattern::IgnoreCase)
        , m_unicode(flags & EcmaPattern::Unicode)
        , m_program(program)
    {
        // In Unicode mode an atom is a whole code point, otherwise one UTF-16 unit, which matches
        // how Runner reads the text in that mode. Positions in error messages count these
        // elements.
        if (m_unicode) {
            for (char32_t c : source.toUcs4())
                m_text.push_back(c);
        } else {
            for (QChar c : source)
                m_text.push_back(c.unicode());
        }
    }

    Node parse()
    {
        Node node = disjunction();
        // disjunction() stops at a ')' without consuming it. Inside a group the caller takes it;
        // here nobody opened one, so leftover text means a stray parenthesis.
        if (m_pos != m_text.size())
            fail("unbalanced parenthesis");
        return node;
    }

private:
    [[noreturn]] void fail(const char *what) const { unsupported(m_source, m_pos, what); }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char32_t peek(std::size_t ahead = 0) const
    {
        // Past the end this yields a value no Unicode character has, so callers can compare
        // against syntax characters without checking the length first.
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : char32_t(0xFFFFFFFF);
    }
    bool eat(char32_t c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    int addSet(CharSet set)
    {
        // The tables must be complete before the set is stored, because the filters and the search
        // read them straight from the program.
        set.finish(m_ignoreCase);
        m_program.sets.push_back(std::move(set));
        return int(m_program.sets.size() - 1);
    }

    static CharSet single(SetPart part)
    {
        CharSet set;
        set.parts.push_back(std::move(part));
        return set;
    }

    static SetPart literal(char32_t c) { return SetPart{{{c, c}}, 0, false}; }

    Node disjunction()
    {
        std::vector<Node> alternatives;
        alternatives.push_back(alternative());
        while (eat('|'))
            alternatives.push_back(alternative());
        if (alternatives.size() == 1)
            return std::move(alternatives.front());
        Node node;
        node.kind = Node::Alt;
        node.children = std::move(alternatives);
        return node;
    }

    // May return a Concat without children, as for the right side of "a|"; it emits no
    // instructions and so matches the empty string.
    Node alternative()
    {
        Node node;
        node.kind = Node::Concat;
        while (!atEnd() && peek() != '|' && peek() != ')')
            node.children.push_back(term());
        return node;
    }

    Node assertion(AssertKind kind)
    {
        Node node;
        node.kind = Node::Assert;
        node.assertion.op = Op::Assert;
        node.assertion.kind = kind;
        return node;
    }

    Node term()
    {
        const char32_t c = peek();
        if (c == '^') {
            ++m_pos;
            return noQuantifier(assertion(AssertKind::Start));
        }
        if (c == '$') {
            ++m_pos;
            return noQuantifier(assertion(AssertKind::End));
        }
        // Tested before atom() gets the text, since escape() knows \b and \B only as errors.
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            m_pos += 2;
            return noQuantifier(
                assertion(m_text[m_pos - 1] == 'b' ? AssertKind::WordBoundary : AssertKind::NotWordBoundary));
        }
        // Only the four look-around openings are taken here. "(?:" falls through to atom(), which
        // also rejects the remaining "(?" forms.
        if (c == '(' && peek(1) == '?') {
            if (peek(2) == '=' || peek(2) == '!') {
                const bool negate = peek(2) == '!';
                m_pos += 3;
                return noQuantifier(lookAround(AssertKind::Ahead, negate));
            }
            if (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')) {
                const bool negate = peek(3) == '!';
                m_pos += 4;
                return noQuantifier(lookAround(AssertKind::Behind, negate));
            }
        }
        return quantified(atom());
    }

    Node noQuantifier(Node node)
    {
        const char32_t c = peek();
        if (c == '*' || c == '+' || c == '?' || c == '{')
            fail("quantified assertion");
        return node;
    }

    // Every look-around we accept tests exactly one character, or the edge
    // of the text on its side; that keeps it a check at one position.
    Node lookAround(AssertKind kind, bool negate)
    {
        CharSet set;
        bool edge = false;
        for (;;) {
            if (kind == AssertKind::Ahead && peek() == '$') {
                ++m_pos;
                edge = true;
            } else if (kind == AssertKind::Behind && peek() == '^') {
                ++m_pos;
                edge = true;
            } else {
                CharSet one = characterAtom();
                if (one.negated) {
                    // [^..] inside a union: fold the complement into one part
                    if (one.parts.size() != 1)
                        fail("complemented class with several parts in a look-around");
                    one.parts.front().negated = !one.parts.front().negated;
                }
                set.parts.insert(set.parts.end(), one.parts.begin(), one.parts.end());
            }
            // Branches add to one set: "(?=,|;|$)" ends as a set of two characters with edge true.
            // In "(?=ab)" the b stands where '|' or ')' is due, and the pattern is refused.
            if (eat('|'))
                continue;
            if (!eat(')'))
                fail("look-around wider than one character");
            break;
        }
        Node node = assertion(kind);
        node.assertion.edge = edge;
        node.assertion.negate = negate;
        node.assertion.set = addSet(std::move(set));
        return node;
    }

    // Plain and "(?:" groups are treated alike: the inner tree is returned as it is and nothing
    // records what the group matched.
    Node atom()
    {
        if (peek() == '(') {
            ++m_pos;
            if (peek() == '?') {
                if (peek(1) != ':')
                    fail("unsupported group");
                m_pos += 2;
            }
            Node inner = disjunction();
            if (!eat(')'))
                fail("unclosed group");
            return inner;
        }
        Node node;
        node.kind = Node::Set;
        node.set = addSet(characterAtom());
        return node;
    }

    // One character: a literal, ".", an escape or a class.
    CharSet characterAtom()
    {
        if (atEnd())
            fail("missing atom");
        const char32_t c = peek();
        if (c == '[')
            return characterClass();
        if (c == '.') {
            ++m_pos;
            // The complement sits on the part, not on the set, so "." can join other branches in a
            // look-around's union unchanged.
            CharSet set = single(SetPart{{{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}}, 0, true});
            return set;
        }
        if (c == '\\') {
            ++m_pos;
            return single(escape(false));
        }
        if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}' || c == ']' || c == ')' || c == '|'
            || c == '(')
            fail("syntax character where an atom is due");
        ++m_pos;
        return single(literal(c));
    }

    // Called with the backslash already consumed; reads the rest of the escape and returns it as
    // one part. The inClass flag only affects \b, which gets its own error inside a class.
    SetPart escape(bool inClass)
    {
        if (atEnd())
            fail("trailing backslash");
        const char32_t c = m_text[m_pos++];
        switch (c) {
        case 'd':
            return SetPart{digitRanges(), 0, false};
        case 'D':
            return SetPart{digitRanges(), 0, true};
        case 's':
            return SetPart{whiteSpaceRanges(), 0, false};
        case 'S':
            return SetPart{whiteSpaceRanges(), 0, true};
        case 'w':
            return SetPart{wordRanges(), 0, false};
        case 'W':
            return SetPart{wordRanges(), 0, true};
        case 'n':
            return literal('\n');
        case 'r':
            return literal('\r');
        case 't':
            return literal('\t');
        case 'f':
            return literal('\f');
        case 'v':
            return literal('\v');
        case 'p':
        case 'P':
            if (!m_unicode)
                fail("property class outside Unicode mode");
            return SetPart{{}, propertyCategories(), c == 'P'};
        case 'u': {
            char32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(peek());
                if (digit < 0)
                    fail("bad \\u escape");
                value = value * 16 + char32_t(digit);
                ++m_pos;
            }
            return literal(value);
        }
        default:
            break;
        }
        // Letters, digits and the underscore that no case above handles are refused, so
        // back-references such as \1 end in an error instead of matching a literal digit.
        if (c == 'b' && inClass)
            fail("backspace escape");
        // Identity escapes of syntax characters and other ASCII punctuation.
        if (c < 128 && !isWordUnit(c))
            return literal(c);
        fail("unsupported escape");
    }

    static int hexValue(char32_t c)
    {
        if (c >= '0' && c <= '9')
            return int(c - '0');
        if (c >= 'a' && c <= 'f')
            return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return int(c - 'A' + 10);
        return -1;
    }

    // Reads the braces and the name after \p or \P and returns the matching category bits; the
    // caller applies the complement for \P. Names are compared exactly, including case.
    uint32_t propertyCategories()
    {
        if (!eat('{'))
            fail("property class without braces");
        std::string name;
        while (!atEnd() && peek() != '}')
            name.push_back(char(m_text[m_pos++]));
        if (!eat('}'))
            fail("unclosed property class");
        using C = QChar::Category;
        if (name == "L" || name == "Letter")
            return categoryBit(C::Letter_Uppercase) | categoryBit(C::Letter_Lowercase)
                   | categoryBit(C::Letter_Titlecase) | categoryBit(C::Letter_Modifier)
                   | categoryBit(C::Letter_Other);
        if (name == "Lu")
            return categoryBit(C::Letter_Uppercase);
        if (name == "Ll")
            return categoryBit(C::Letter_Lowercase);
        if (name == "Lt")
            return categoryBit(C::Letter_Titlecase);
        if (name == "M" || name == "Mark")
            return categoryBit(C::Mark_NonSpacing) | categoryBit(C::Mark_SpacingCombining)
                   | categoryBit(C::Mark_Enclosing);
        if (name == "N" || name == "Number")
            return categoryBit(C::Number_DecimalDigit) | categoryBit(C::Number_Letter)
                   | categoryBit(C::Number_Other);
        if (name == "Nd")
            return categoryBit(C::Number_DecimalDigit);
        if (name == "Pd")
            return categoryBit(C::Punctuation_Dash);
        if (name == "Cf")
            return categoryBit(C::Other_Format);
        fail("unsupported property class");
    }

    CharSet characterClass()
    {
        ++m_pos; // [
        CharSet set;
        if (eat('^'))
            set.negated = true;
        // Single characters and explicit ranges share this part, while shorthands such as \d keep
        // their own because they may be complemented. "[a-f\d_]" gives one part for the digits and
        // one holding a-f and the underscore.
        SetPart literals;
        // A ']' straight after the opening closes the class: "[]" has no parts and matches
        // nothing, and "[^]" is its complement and matches every character.
        while (!eat(']')) {
            if (atEnd())
                fail("unclosed class");
            auto [part, isSingle, value] = classAtom();
            // A '-' makes a range only after a single character and when something other than ']'
            // follows. In "[a-]" and "[\d-x]" it is therefore a literal. The length test is needed
            // because classAtom() reads without checking for the end.
            if (isSingle && peek() == '-' && peek(1) != ']' && m_pos + 1 < m_text.size()) {
                ++m_pos; // -
                auto [hiPart, hiSingle, hiValue] = classAtom();
                // Refuses ranges that run backwards, such as "[z-a]", and ranges that end in a
                // shorthand, such as "[a-\d]".
                if (!hiSingle || hiValue < value)
                    fail("bad class range");
                literals.ranges.emplace_back(value, hiValue);
                continue;
            }
            if (isSingle)
                literals.ranges.emplace_back(value, value);
            else
                set.parts.push_back(std::move(part));
        }
        if (!literals.ranges.empty())
            set.parts.push_back(std::move(literals));
        return set;
    }

    struct ClassAtom {
        SetPart part;
        bool isSingle = false;
        char32_t value = 0;
    };

    ClassAtom classAtom()
    {
        const char32_t c = m_text[m_pos++];
        if (c == '\\') {
            SetPart part = escape(true);
            if (!part.negated && part.categories == 0 && part.ranges.size() == 1
                && part.ranges.front().first == part.ranges.front().second)
                return {part, true, part.ranges.front().first};
            return {std::move(part), false, 0};
        }
        if (c == '[')
            fail("nested class");
        return {literal(c), true, c};
    }

    // Wraps the atom in a Repeat when a quantifier follows and otherwise hands it back untouched.
    // Lazy and stacked quantifiers are refused.
    Node quantified(Node node)
    {
        int min = 0, max = 0;
        const char32_t c = peek();
        if (c == '*') {
            min = 0, max = -1;
            ++m_pos;
        } else if (c == '+') {
            min = 1, max = -1;
            ++m_pos;
        } else if (c == '?') {
            min = 0, max = 1;
            ++m_pos;
        } else if (c == '{') {
            ++m_pos;
            min = number();
            if (eat(',')) {
                // "{2,}" leaves max at -1 for unbounded, "{2,5}" reads a second number, and "{2}"
                // makes both ends equal.
                max = peek() == '}' ? -1 : number();
            } else {
                max = min;
            }
            if (!eat('}') || (max != -1 && max < min))
                fail("bad counted repetition");
        } else {
            return node;
        }
        if (peek() == '?')
            fail("lazy quantifier");
        if (peek() == '*' || peek() == '+' || peek() == '{')
            fail("nested quantifier");
        Node repeat;
        repeat.kind = Node::Repeat;
        repeat.min = min;
        repeat.max = max;
        repeat.children.push_back(std::move(node));
        return repeat;
    }

    int number()
    {
        int value = 0;
        bool any = false;
        while (peek() >= '0' && peek() <= '9') {
            value = value * 10 + int(m_text[m_pos++] - '0');
            any = true;
            // Checked after each digit, so the value cannot overflow however long the number is.
            // The limit also bounds the code, because Emitter writes out the body once per counted
            // repetition.
            if (value > 1000)
                fail("repetition count too large");
        }
        if (!any)
            fail("missing repetition count");
        return value;
    }

    const QString &m_source;
    bool m_ignoreCase;
    bool m_unicode;
    EcmaPattern::Program &m_program;
    std::vector<char32_t> m_text;
    std::size_t m_pos = 0;
};

// Appends instructions for a tree in matching order. A target equal to the current code size means
// whatever is emitted next; the constructor's closing Match guarantees that such an instruction
// exists. Instructions are patched by index because growing the vector can move them.
class Emitter {
public:
    explicit Emitter(std::vector<Inst> &code)
        : m_code(code)
    {
    }

    void compile(const Node &node)
    {
        switch (node.kind) {
        case Node::Empty:
            break;
        case Node::Set: {
            Inst inst;
            inst.op = Op::Char;
            inst.set = node.set;
            m_code.push_back(inst);
            break;
        }
        case Node::Assert:
            m_code.push_back(node.assertion);
            break;
        case Node::Concat:
            for (const auto &child : node.children)
                compile(child);
            break;
        case Node::Alt: {
            std::vector<int> jumps;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (i + 1 < node.children.size()) {
                    // The earlier alternative is the preferred target. "a|b" becomes 0: Split 1,3;
                    // 1: Char a; 2: Jmp 4; 3: Char b, with 4 being whatever follows. The jumps are
                    // patched after the last alternative, when the end is known.
                    const int split = push(Op::Split);
                    m_code[split].x = split + 1;
                    compile(node.children[i]);
                    jumps.push_back(push(Op::Jmp));
                    m_code[split].y = int(m_code.size());
                } else {
                    compile(node.children[i]);
                }
            }
            for (int jump : jumps)
                m_code[jump].x = int(m_code.size());
            break;
        }
        case Node::Repeat: {
            const Node &body = node.children.front();
            // The mandatory copies come first and share the body's set index, so repeating adds
            // instructions but no sets. "{0}" emits nothing at all.
            for (int i = 0; i < node.min; ++i)
                compile(body);
            if (node.max == -1) {
                // "a+" becomes 0: Char a; 1: Split 2,4; 2: Char a; 3: Jmp 1. Staying in the loop
                // is preferred over leaving to 4, which makes the repeat greedy.
                const int split = push(Op::Split);
                m_code[split].x = split + 1;
                compile(body);
                const int jump = push(Op::Jmp);
                m_code[jump].x = split;
                m_code[split].y = int(m_code.size());
            } else {
                // Nested optionals, (?:x(?:x)?)?, so that a shorter repeat is
                // only tried after every longer one, as a backtracker would.
                std::vector<int> splits;
                // "a{1,3}" becomes 0: Char a; 1: Split 2,5; 2: Char a; 3: Split 4,5; 4: Char a.
                // Both splits leave to 5, so giving up one optional copy skips those after it as
                // well.
                for (int i = node.min; i < node.max; ++i) {
                    const int split = push(Op::Split);
                    m_code[split].x = split + 1;
                    splits.push_back(split);
                    compile(body);
                }
                for (int split : splits)
                    m_code[split].y = int(m_code.size());
            }
            break;
        }
        }
    }

private:
    int push(Op op)
    {
        Inst inst;
        inst.op = op;
        m_code.push_back(inst);
        return int(m_code.size() - 1);
    }

    std::vector<Inst> &m_code;
};

// The code units a match can begin with, to skip quickly over text where no
// match can start. None when some path reaches the end without a character.
void computeFirst(EcmaPattern::Program &program)
{
    CharSet first;
    SetPart part;
    std::vector<bool> seen(program.code.size(), false);
    std::vector<int> stack{0};
    bool anyNonAscii = false;
    std::array<uint64_t, 2> ascii{};
    while (!stack.empty()) {
        const int pc = stack.back();
        stack.pop_back();
        // Loops jump backwards, so without this mark the walk would not end.
        if (seen[pc])
            continue;
        seen[pc] = true;
        const Inst &inst = program.code[pc];
        switch (inst.op) {
        case Op::Match:
            return; // can match without consuming: no filter
        case Op::Jmp:
            stack.push_back(inst.x);
            break;
        case Op::Split:
            stack.push_back(inst.y);
            stack.push_back(inst.x);
            break;
        // Assertions are taken as passing. The result can then admit characters that fail later,
        // but it does not exclude a valid start.
        case Op::Assert:
            stack.push_back(pc + 1);
            break;
        case Op::Char: {
            const CharSet &set = program.sets[inst.set];
            ascii[0] |= set.ascii[0];
            ascii[1] |= set.ascii[1];
            anyNonAscii = anyNonAscii || set.anyNonAscii;
            break;
        }
        }
    }
    // Stored only after the walk has ended without meeting Match; the early return leaves hasFirst
    // false, and searches then try each position.
    program.first.ascii = ascii;
    program.first.anyNonAscii = anyNonAscii;
    program.hasFirst = true;
}

// A character that every path to a match consumes ("@" of an e-mail address,
// the digits of a date): a text without one has no match, which a plain
// scan of the code units tells far faster than running the threads. Of
// several, the one with the fewest members filters best.
void computeRequired(EcmaPattern::Program &program)
{
    const int size = int(program.code.size());
    std::vector<char> seen(size);
    std::vector<int> stack;
    // Walks the code as if the blocked instruction did not exist and the other Char and Assert
    // instructions succeeded. If Match is out of reach, no match can avoid the blocked one.
    const auto matchReachableWithout = [&](int blocked) {
        std::fill(seen.begin(), seen.end(), 0);
        stack.assign(1, 0);
        while (!stack.empty()) {
            const int pc = stack.back();
            stack.pop_back();
            if (pc == blocked || seen[pc])
                continue;
            seen[pc] = 1;
            const Inst &inst = program.code[pc];
            switch (inst.op) {
            case Op::Match:
                return true;
            case Op::Jmp:
                stack.push_back(inst.x);
                break;
            case Op::Split:
                stack.push_back(inst.x);
                stack.push_back(inst.y);
                break;
            case Op::Assert:
            case Op::Char:
                stack.push_back(pc + 1);
                break;
            }
        }
        return false;
    };
    // One more than the 128 characters an ASCII table can hold, so the first candidate is accepted
    // whatever its size.
    int bestCount = 129;
    for (int pc = 0; pc < size; ++pc) {
        const Inst &inst = program.code[pc];
        if (inst.op != Op::Char)
            continue;
        const CharSet &set = program.sets[inst.set];
        // The pre-scan looks at single code units below 128, so a set that may match beyond ASCII
        // cannot serve as the required one.
        if (set.anyNonAscii)
            continue;
        const int count = std::popcount(set.ascii[0]) + std::popcount(set.ascii[1]);
        // The cheap size comparison comes first and spares a walk through the code. In
        // "\d{4}-\d{2}" the first digit set counts 10; the '-' counts 1 and replaces it, and the
        // later digits lose on size.
        if (count >= bestCount || matchReachableWithout(pc))
            continue;
        bestCount = count;
        program.required = inst.set;
    }
}

// A possible match in progress: the instruction it waits at and where it began. The start is
// carried along because threads with different starts share one list.
struct Thread {
    int pc;
    qsizetype start;
};

// Holds the state of searches over one text. It borrows both the program and the characters, so
// they must outlive it; reusing one Runner for several searches keeps the buffers and the result
// of the required-character scan.
class Runner {
public:
    Runner(const EcmaPattern::Program &program, QStringView text)
        : m_program(program)
        , m_text(reinterpret_cast<const char16_t *>(text.utf16()))
        , m_length(text.size())
        , m_stamp(program.code.size(), 0)
    {
        // A list holds an instruction at most once per position, so the code size is the largest
        // length it can reach.
        m_current.reserve(program.code.size());
        m_next.reserve(program.code.size());
        m_stack.reserve(program.code.size());
    }

    // Steps the threads through the text from the given position. With "a+" on "baa", the filter
    // skips b; after the first a, Match is reached as {1,2}, yet the looping thread ranks higher
    // and survives, so at the end of the text the result becomes {1,3}.
    std::optional<EcmaPattern::Match> find(qsizetype from)
    {
        std::optional<EcmaPattern::Match> matched;
        // A start equal to the length is allowed, since an empty match can lie at the very end.
        if (from > m_length || !requiredPresentFrom(from))
            return matched;
        m_current.clear();
        qsizetype pos = from;
        uint32_t currentStamp = ++m_generation;
        for (;;) {
            // New starts stop once something matched, because a later start can never beat an
            // earlier one. Until then a start is added behind the running threads and so ranks
            // below them.
            if (!matched) {
                if (m_current.empty()) {
                    // Offsets count from the beginning of the text, so an anchored pattern
                    // searched from a later position finds nothing.
                    if (m_program.anchoredStart && pos > 0)
                        break;
                    // With no thread alive, positions that cannot begin a match are skipped in a
                    // tight loop. Reaching the end means failure, because hasFirst implies that a
                    // match consumes a character.
                    if (m_program.hasFirst && !m_program.anchoredStart) {
                        while (pos < m_length && !mayStart(m_text[pos]))
                            ++pos;
                        if (pos >= m_length)
                            break;
                    }
                    // The skip may have moved the position, so marks left from the previous one
                    // must not suppress instructions here: an assertion that failed there may hold
                    // now.
                    currentStamp = ++m_generation;
                }
                // A position whose character no match can begin with starts no thread.
                if (!m_program.hasFirst || (pos < m_length && mayStart(m_text[pos])))
                    addThread(m_current, 0, pos, pos, currentStamp);
            }
            qsizetype nextPos = pos;
            char32_t c = 0;
            if (pos < m_length)
                c = codePointAt(pos, nextPos);
            const uint32_t nextStamp = ++m_generation;
            m_next.clear();
            for (const Thread &thread : m_current) {
                const Inst &inst = m_program.code[thread.pc];
                if (inst.op == Op::Match) {
                    // Replaces an earlier result on purpose: the threads still alive after a match
                    // all rank above the one that reported it.
                    matched = EcmaPattern::Match{thread.start, pos};
                    break; // threads after this one have lower priority
                }
                // Lists contain only Char and Match threads, because addThread() resolves the
                // other instructions at once; the set index is therefore valid here.
                if (pos < m_length && m_program.sets[inst.set].contains(c))
                    addThread(m_next, thread.pc + 1, thread.start, nextPos, nextStamp);
            }
            // Tested after the threads have run, so that a Match reached exactly at the end of the
            // text is still seen.
            if (pos >= m_length)
                break;
            std::swap(m_current, m_next);
            currentStamp = nextStamp;
            pos = nextPos;
            // No thread of higher rank is left to improve on the match.
            if (matched && m_current.empty())
                break;
        }
        return matched;
    }

    // Steps over one character after an empty match, taking a surrogate pair whole in Unicode
    // mode. At the end it returns length + 1, which ends the loop in findAll().
    qsizetype advance(qsizetype pos) const
    {
        qsizetype next = pos;
        if (pos < m_length)
            codePointAt(pos, next);
        else
            next = pos + 1;
        return next;
    }

private:
    // Tells whether the character that a match must consume still occurs at or after the position.
    // The remembered scan covers starts from m_requiredScannedFrom up to the hit at m_requiredAt;
    // a start beyond the hit needs a new scan.
    bool requiredPresentFrom(qsizetype from)
    {
        if (m_program.required < 0)
            return true;
        // Remembered, so that the searches of findAll scan each stretch once.
        if (m_requiredScannedFrom >= 0 && from >= m_requiredScannedFrom && from <= m_requiredAt)
            return m_requiredAt < m_length;
        const CharSet &set = m_program.sets[m_program.required];
        qsizetype pos = from;
        while (pos < m_length && !(m_text[pos] < 128 && set.contains(m_text[pos])))
            ++pos;
        // When the scan found nothing, m_requiredAt is the text length, and later starts in the
        // stretch get their negative answer from memory.
        m_requiredScannedFrom = from;
        m_requiredAt = pos;
        return pos < m_length;
    }

    // Judges by one code unit. The first half of a surrogate pair is above 127, so characters
    // outside the basic plane are covered by anyNonAscii without being decoded.
    bool mayStart(char16_t unit) const
    {
        if (unit < 128)
            return (m_program.first.ascii[unit >> 6] >> (unit & 63)) & 1u;
        return m_program.first.anyNonAscii;
    }

    // Reads the character at the position and sets next to the position after it. Pairs are joined
    // only in Unicode mode; an unpaired surrogate is returned as it is. The position must be below
    // the length.
    char32_t codePointAt(qsizetype pos, qsizetype &next) const
    {
        const char16_t unit = m_text[pos];
        next = pos + 1;
        if (m_program.unicode && QChar::isHighSurrogate(unit) && pos + 1 < m_length
            && QChar::isLowSurrogate(m_text[pos + 1])) {
            next = pos + 2;
            return QChar::surrogateToUcs4(unit, m_text[pos + 1]);
        }
        return unit;
    }

    // Mirrors codePointAt() for look-behind and needs a position above 0. Checking for at least
    // two units keeps a low surrogate at the start of the text from reading before it.
    char32_t codePointBefore(qsizetype pos) const
    {
        const char16_t unit = m_text[pos - 1];
        if (m_program.unicode && QChar::isLowSurrogate(unit) && pos >= 2
            && QChar::isHighSurrogate(m_text[pos - 2]))
            return QChar::surrogateToUcs4(m_text[pos - 2], unit);
        return unit;
    }

    // Evaluates an assertion at a position between characters without consuming anything. ^ and $
    // hold only at the ends of the whole text, not at line breaks.
    bool holds(const Inst &inst, qsizetype pos) const
    {
        switch (inst.kind) {
        case AssertKind::Start:
            return pos == 0;
        case AssertKind::End:
            return pos == m_length;
        case AssertKind::WordBoundary:
        case AssertKind::NotWordBoundary: {
            // The outside of the text counts as a non-word character, so \b holds at 0 when the
            // text begins with a letter.
            const bool before = pos > 0 && isWordUnit(m_text[pos - 1]);
            const bool after = pos < m_length && isWordUnit(m_text[pos]);
            return (before != after) == (inst.kind == AssertKind::WordBoundary);
        }
        // At the end of the text there is no character to test, so the edge flag answers instead.
        // "(?!\d)" has edge false and holds there; "(?!\d|$)" has edge true and does not.
        case AssertKind::Ahead: {
            qsizetype next = 0;
            const bool in =
                pos == m_length ? inst.edge : m_program.sets[inst.set].contains(codePointAt(pos, next));
            return in != inst.negate;
        }
        case AssertKind::Behind: {
            const bool in = pos == 0 ? inst.edge : m_program.sets[inst.set].contains(codePointBefore(pos));
            return in != inst.negate;
        }
        }
        return false;
    }

    // Follows every path that consumes nothing, depth first and preferred
    // branch first, so that the list keeps the threads in priority order.
    void addThread(std::vector<Thread> &list, int pc0, qsizetype start, qsizetype pos, uint32_t stamp)
    {
        m_stack.clear();
        m_stack.push_back(pc0);
        while (!m_stack.empty()) {
            const int pc = m_stack.back();
            m_stack.pop_back();
            // An instruction already visited at this position was reached by a thread of higher
            // priority, so the later arrival is dropped. This also ends loops whose body consumes
            // nothing.
            if (m_stamp[pc] == stamp)
                continue;
            m_stamp[pc] = stamp;
            const Inst &inst = m_program.code[pc];
            switch (inst.op) {
            case Op::Jmp:
                m_stack.push_back(inst.x);
                break;
            case Op::Split:
                // The stack returns the last push first, so the preferred target goes on top and
                // its threads enter the list earlier.
                m_stack.push_back(inst.y);
                m_stack.push_back(inst.x);
                break;
            case Op::Assert:
                if (holds(inst, pos))
                    m_stack.push_back(pc + 1);
                break;
            case Op::Char:
            case Op::Match:
                list.push_back(Thread{pc, start});
                break;
            }
        }
    }

    const EcmaPattern::Program &m_program;
    const char16_t *m_text;
    qsizetype m_length;
    // Per instruction, the generation that last visited it. Raising m_generation invalidates the
    // marks at once, without clearing the vector for each character; generations in use start at
    // 1, so the initial 0 means unvisited.
    std::vector<uint32_t> m_stamp;
    uint32_t m_generation = 0;
    std::vector<Thread> m_current;
    std::vector<Thread> m_next;
    std::vector<int> m_stack;
    // Negative until a scan has run, which keeps the memory from being consulted too early.
    qsizetype m_requiredScannedFrom = -1;
    qsizetype m_requiredAt = 0;
};

} // namespace

EcmaPattern::EcmaPattern(QStringView source, unsigned flags)
    : m_source(source.toString())
    , m_flags(flags)
    , m_program(std::make_unique<Program>())
{
    if ((flags & IgnoreCase) && (flags & Unicode)) {
        // Unicode mode folds case by Unicode simple folding (the Kelvin sign
        // becomes "k"); none of our patterns needs that, so it is not built.
        unsupported(m_source, 0, "ignoring case in Unicode mode");
    }
    // Set before any search because Runner decides by it whether to join surrogate pairs; it must
    // agree with how Parser split the pattern.
    m_program->unicode = flags & Unicode;
    Parser parser(m_source, flags, *m_program);
    const Node root = parser.parse();
    // Looks only at the top-level sequence. A ^ inside a group, as in "(?:^a)", is not recognised;
    // the match stays correct but without this shortcut.
    m_program->anchoredStart = root.kind == Node::Concat && !root.children.empty()
                               && root.children.front().kind == Node::Assert
                               && root.children.front().assertion.kind == AssertKind::Start;
    Emitter(m_program->code).compile(root);
    // Match must be the last instruction: it gives a target to jumps that lead past the end of the
    // tree, and the filters below walk the code until they reach it.
    Inst match;
    match.op = Op::Match;
    m_program->code.push_back(match);
    computeFirst(*m_program);
    // An anchored pattern looks at the start only; a scan of the rest of
    // the text would cost more than the match.
    if (!m_program->anchoredStart)
        computeRequired(*m_program);
}

// Program is only complete in this file, and destroying the owned object needs its definition, so
// these members are defaulted here.
EcmaPattern::~EcmaPattern() = default;
EcmaPattern::EcmaPattern(EcmaPattern &&) noexcept = default;
EcmaPattern &EcmaPattern::operator=(EcmaPattern &&) noexcept = default;

// The result holds offsets into the given text, counted from its beginning even when the search
// starts later.
std::optional<EcmaPattern::Match> EcmaPattern::find(QStringView text, qsizetype from) const
{
    Runner runner(*m_program, text);
    return runner.find(from);
}

// Collects non-overlapping matches from left to right with one Runner, so that consecutive
// searches share its remembered scan.
std::vector<EcmaPattern::Match> EcmaPattern::findAll(QStringView text) const
{
    std::vector<Match> matches;
    Runner runner(*m_program, text);
    qsizetype pos = 0;
    while (pos <= text.size()) {
        const auto match = runner.find(pos);
        if (!match)
            break;
        matches.push_back(*match);
        // An empty match would be found again at the same place, so the search moves on by one
        // character. "a*" on "ba" yields {0,0}, {1,2} and {2,2}.
        pos = match->end == match->start ? runner.advance(match->end) : match->end;
    }
    return matches;
}

bool isEcmaWhiteSpace(char32_t c)
{
    for (const auto &[lo, hi] : whiteSpaceRanges()) {
        if (c >= lo && c <= hi)
            return true;
    }
    return false;
}

// Returns a view into the caller's text, so that text must outlive the result. Testing single
// units is enough because the listed white space lies within the basic plane. Text made only of
// white space gives an empty view, as start then meets end.
QStringView ecmaTrimmed(QStringView text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isEcmaWhiteSpace(text[start].unicode()))
        ++start;
    while (end > start && isEcmaWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(start, end - start);
}

} // namespace np
