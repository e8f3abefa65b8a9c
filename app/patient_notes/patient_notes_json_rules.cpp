/*
 * Checks and measures JSON values and UTF-8 text by scanning bytes in place. The text rules share
 * one small decoder, needed only where white space matters; control characters and ASCII patterns
 * are tested byte by byte. The variants that take a JSON value first get its string and refuse
 * other kinds, then apply the text rule. The byte counter walks a value recursively, using a width
 * table built at compile time. No state is kept between calls, so they may come in any order.
 */
#include "app/patient_notes/patient_notes_json_rules.h"

#include "foundation/iso_instant.h"

#include <array>
#include <cstdint>
#include <limits>

namespace np::patient_notes_json {

namespace {

// The white space of the server's patterns ("\s"): spaces and line breaks,
// the control characters among them aside, which no text may hold anyway.
bool isPatternSpace(char32_t cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028
           || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// What trimming removes: the same, and NEXT LINE.
bool isTrimmedSpace(char32_t cp)
{
    return isPatternSpace(cp) || cp == 0x85;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point that starts at `at`, and how many bytes it takes. Broken
// sequences read as U+FFFD, which is no white space.
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t *length = nullptr)
{
    // The byte is read without a bounds check, so `at` must be below text.size().
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t following = 0;
    char32_t cp = lead;
    if (lead >= 0xF0) {
        following = 3;
        cp = lead & 0x07;
    } else if (lead >= 0xE0) {
        following = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
        following = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0x80) {
        cp = 0xFFFD;
    }
    // The lead byte needs all its followers inside the text. For E2 80 alone, 0 + 2 >= 2 holds, so
    // it reads as U+FFFD of length 1 and nothing past the end is touched.
    if (following > 0 && at + following >= text.size()) {
        if (length)
            *length = 1;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= following; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        // The length stops short of the byte that broke the sequence, so a scan reads that byte
        // again as a possible start.
        if (!isContinuation(byte)) {
            if (length)
                *length = i;
            return 0xFFFD;
        }
        // Each follower adds six bits: C2 A0 starts as 0x02, and (0x02 << 6) | 0x20 gives 0xA0,
        // the no-break space.
        cp = (cp << 6) | (byte & 0x3F);
    }
    if (length)
        *length = following + 1;
    return cp;
}

char32_t lastCodePoint(std::string_view text)
{
    // Steps back over at most three continuation bytes, as many as the longest UTF-8 sequence has.
    // The text must not be empty, or size() - 1 wraps around.
    std::size_t at = text.size() - 1;
    for (int steps = 0; steps < 3 && at > 0 && isContinuation(static_cast<unsigned char>(text[at])); ++steps)
        --at;
    return decodeAt(text, at);
}

bool hasControl(std::string_view text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    }
    return false;
}

bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Bytes dump() writes for one byte of a string's UTF-8: the short escapes,
// \u00XX for the other control characters, the byte itself otherwise.
constexpr std::array<uint8_t, 256> escapedWidths()
{
    std::array<uint8_t, 256> widths{};
    for (auto &width : widths)
        width = 1;
    for (int c = 0; c < 0x20; ++c)
        widths[std::size_t(c)] = 6;
    // Has to come after the loop above: \b, \f, \n, \r and \t lie below 0x20 and would otherwise
    // end up as 6.
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        widths[static_cast<unsigned char>(c)] = 2;
    return widths;
}

constexpr std::array<uint8_t, 256> kEscapedWidth = escapedWidths();

std::size_t quotedBytes(const std::string &text)
{
    // Starts at 2 for the quotes; a"b counts 2 + 1 + 2 + 1 = 6.
    std::size_t bytes = 2;
    for (const char c : text)
        bytes += kEscapedWidth[static_cast<unsigned char>(c)];
    return bytes;
}

std::size_t decimalDigits(std::uint64_t value)
{
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

bool isText(std::string_view utf8)
{
    if (utf8.empty() || hasControl(utf8))
        return false;
    // Both decodes need at least one byte, which the test for an empty text above ensures.
    return !isPatternSpace(decodeAt(utf8, 0)) && !isPatternSpace(lastCodePoint(utf8));
}

bool isTextValue(const Json &json)
{
    const std::string *text = stringOf(json);
    return text && isText(*text);
}

bool isRevision(std::string_view text)
{
    if (text.empty() || text.size() > 255 || !isAlnum(text.front()))
        return false;
    for (const char c : text) {
        if (!isAlnum(c) && c != '.' && c != '_' && c != ':' && c != '-')
            return false;
    }
    return true;
}

bool isFingerprint(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool isIdentifier(std::string_view text, std::size_t max)
{
    if (text.empty() || text.size() > max)
        return false;
    for (const char c : text) {
        if (!isAlnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool isIdentifierValue(const Json &json)
{
    const std::string *text = stringOf(json);
    return text && isIdentifier(*text);
}

bool isPlainText(std::string_view utf8)
{
    if (hasControl(utf8))
        return false;
    // The first code point that is not white space settles it, a broken sequence included. An
    // empty or blank text runs the loop out and fails.
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t length = 1;
        if (!isTrimmedSpace(decodeAt(utf8, at, &length)))
            return true;
        at += length;
    }
    return false;
}

std::optional<QDateTime> instantOf(const Json &json)
{
    const std::string *text = stringOf(json);
    if (!text)
        return std::nullopt;
    // Servers write instants with milliseconds; that form is read without a
    // QString or a date parser, anything else by the full reader.
    if (const auto millis = canonicalInstantMillis(*text))
        return QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC);
    return tryParseInstant(toQString(*text));
}

std::optional<qint64> positiveIntegerOf(const Json &json)
{
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        // The upper bound keeps the cast below from turning 2^63 into a negative number.
        if (value == 0 || value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    // is_number_integer() is true for unsigned values as well, so those must be dealt with first.
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        return value > 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

bool hasExactKeys(const Json &json, std::initializer_list<std::string_view> keys)
{
    // Equal sizes plus every key found leave no room for an extra one, provided `keys` has no
    // repeats: {a, a} would match an object with a and b.
    if (!json.is_object() || json.size() != keys.size())
        return false;
    for (const std::string_view key : keys) {
        if (json.find(key) == json.end())
            return false;
    }
    return true;
}

std::size_t compactJsonBytes(const Json &json, std::string_view skippedKey)
{
    switch (json.type()) {
    case Json::value_t::null:
        return 4;
    case Json::value_t::boolean:
        return json.get<bool>() ? 4 : 5;
    case Json::value_t::number_unsigned:
        return decimalDigits(json.get<std::uint64_t>());
    case Json::value_t::number_integer: {
        const auto value = json.get<std::int64_t>();
        // Subtracting as unsigned gives the magnitude even for the smallest 64-bit value, whose
        // negation would overflow. -42 counts 1 + 2 = 3.
        return value < 0 ? 1 + decimalDigits(std::uint64_t(0) - std::uint64_t(value))
                         : decimalDigits(std::uint64_t(value));
    }
    case Json::value_t::string:
        return quotedBytes(json.get_ref<const std::string &>());
    case Json::value_t::array: {
        // Two brackets and n - 1 commas make 1 + n: [1,2,3] is 4 + 3 = 7 bytes.
        std::size_t bytes = json.empty() ? 2 : 1 + json.size(); // brackets and commas
        for (const auto &item : json)
            bytes += compactJsonBytes(item);
        return bytes;
    }
    case Json::value_t::object: {
        std::size_t members = 0;
        std::size_t bytes = 0;
        for (auto it = json.begin(); it != json.end(); ++it) {
            // The recursive calls pass no skipped key, so a nested member of the same name still
            // counts.
            if (!skippedKey.empty() && it.key() == skippedKey)
                continue;
            ++members;
            bytes += quotedBytes(it.key()) + 1 + compactJsonBytes(*it);
        }
        // Only counted members get a comma. {"a":1,"b":2} has two members of 3 + 1 + 1 bytes, and
        // 10 + 1 + 2 = 13.
        return bytes + (members == 0 ? 2 : 1 + members);
    }
    default:
        // Floating-point numbers (and the binary values no reader makes):
        // their text is short, so writing it is the sure count.
        return json.dump().size();
    }
}

bool sameEntry(const Json &expected, const Json &actual)
{
    // The library's == finds 4 and 4.0 equal, so the number kind is compared as well.
    return expected == actual && expected.is_number_float() == actual.is_number_float();
}

bool matchesMap(const Json &expected, const Json &actual)
{
    if (!expected.is_object() || !actual.is_object() || actual.size() != expected.size())
        return false;
    // Members are looked up by key, so their order does not matter although Json keeps it.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const auto found = actual.find(it.key());
        if (found == actual.end() || !sameEntry(*it, *found))
            return false;
    }
    return true;
}

} // namespace np::patient_notes_json
