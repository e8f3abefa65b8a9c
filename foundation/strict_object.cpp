/*
 * Reads typed values out of a JSON object and refuses what does not fit, with an error that names
 * the key by its path. Getters go through one chain: `find` checks that the key was declared,
 * `value` adds that it is present and not null, and a checked helper tests type and bounds.
 * Optional getters ask `isNull` first and then hand over to the same chain. Nested readers are
 * built on the child JSON with an extended path, so a failure deep in a document still shows where
 * it happened. A lenient reader shares all of this but skips the declaration check.
 */
#include "foundation/strict_object.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// A linear search, which suits the short key lists that callers spell out.
bool listed(const std::vector<std::string> &keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Keys of the document are outside input as well: a key is only quoted back
// when it looks like a key and not like data.
bool quotable(std::string_view key)
{
    // At most 64 ASCII letters, digits, "_" or "-" pass. A key such as "a b" or an empty one is
    // reported without being quoted.
    return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
               || c == '-';
    });
}

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

// The root object has an empty path, so it gets a message of its own instead of one that quotes an
// empty key.
[[noreturn]] void notAnObject(const QString &path)
{
    if (path.isEmpty())
        throw FormatException(u"document must be an object"_s);
    throw FormatException(u"key \"%1\" must be an object"_s.arg(path));
}

// A static value, because `member` returns a reference that must stay valid after the call.
const Json &nullJson()
{
    static const Json value;
    return value;
}

// Beyond this a double no longer holds every integer, so its decimal form
// would invent digits.
constexpr double kLargestExactInteger = 9007199254740992.0;

} // namespace

// The key lists are copied into owned strings, since an initializer_list's storage ends with the
// constructing expression while getters consult the lists later. The JSON itself is kept only as a
// pointer.
StrictObject::StrictObject(const nlohmann::ordered_json &json, Keys required, Keys optional, QString path)
    : m_json(&json)
    , m_required(required.begin(), required.end())
    , m_optional(optional.begin(), optional.end())
    , m_path(std::move(path))
{
    if (!json.is_object())
        notAnObject(m_path);
    // Unknown keys are looked for before missing ones, so a misspelt required key is reported as
    // not allowed, not as missing.
    for (const auto &entry : json.items()) {
        const std::string &key = entry.key();
        if (listed(m_required, key) || listed(m_optional, key))
            continue;
        if (!quotable(key)) {
            throw FormatException(m_path.isEmpty() ? u"an unexpected key is present"_s
                                                   : u"an unexpected key is present in \"%1\""_s.arg(m_path));
        }
        fail(key, "is not allowed");
    }
    // Presence is all that counts here: a required key holding null passes, and it is left to the
    // getter to accept or refuse the null.
    for (const auto &key : m_required) {
        if (!json.contains(key))
            fail(key, "is missing");
    }
}

// Both key lists stay empty; `m_lenient` is what keeps `find` from treating each key as
// undeclared.
StrictObject::StrictObject(LenientTag, const nlohmann::ordered_json &json, QString path)
    : m_json(&json)
    , m_path(std::move(path))
    , m_lenient(true)
{
    if (!json.is_object())
        notAnObject(m_path);
}

StrictObject StrictObject::lenient(const nlohmann::ordered_json &json, QString path)
{
    return StrictObject(LenientTag{}, json, std::move(path));
}

StrictObject StrictObject::lenientOrEmpty(const nlohmann::ordered_json &json, QString path)
{
    // Static because the view stores a pointer to it; a local object would leave that pointer
    // dangling.
    static const Json empty = Json::object();
    return lenient(json.is_object() ? json : empty, std::move(path));
}

QString StrictObject::pathOf(std::string_view key) const
{
    // Joins with dots: key "id" under path "items[2]" gives "items[2].id", while at the root it is
    // just "id".
    return m_path.isEmpty() ? keyText(key) : m_path + u'.' + keyText(key);
}

void StrictObject::fail(std::string_view key, const char *problem) const
{
    // Both arguments go into one arg() call, which substitutes in a single pass, so a "%2"
    // occurring inside the path is not replaced by the problem text.
    throw FormatException(u"key \"%1\" %2"_s.arg(pathOf(key), QLatin1StringView(problem)));
}

const nlohmann::ordered_json *StrictObject::find(std::string_view key) const
{
    // A logic_error, not a FormatException, so that a mistake in the calling code is not mistaken
    // for a bad document. `contains`, `isNull` and the optional getters pass through here too, so
    // they also throw for an undeclared key.
    if (!m_lenient && !listed(m_required, key) && !listed(m_optional, key))
        throw std::logic_error("strict reader asked for an undeclared key: " + std::string(key));
    const auto found = m_json->find(key);
    return found == m_json->end() ? nullptr : &*found;
}

// Common entry for the required getters. Absent and null are told apart in the message, and the
// returned reference points into the viewed JSON, not into this reader.
const nlohmann::ordered_json &StrictObject::value(std::string_view key) const
{
    const auto *json = find(key);
    if (json == nullptr)
        fail(key, "is missing");
    if (json->is_null())
        fail(key, "must not be null");
    return *json;
}

bool StrictObject::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

bool StrictObject::isNull(std::string_view key) const
{
    const auto *json = find(key);
    return json == nullptr || json->is_null();
}

const nlohmann::ordered_json &StrictObject::member(std::string_view key) const
{
    const auto *json = find(key);
    return json == nullptr ? nullJson() : *json;
}

std::optional<std::string_view> StrictObject::firstPresent(Keys keys) const
{
    // The order of `keys` is the order of preference. The result views the caller's own text, not
    // the document, so it lasts as long as that text does.
    for (const std::string_view key : keys) {
        if (!isNull(key))
            return key;
    }
    return std::nullopt;
}

std::optional<QString> StrictObject::textForm(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::nullopt;
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const Json::string_t &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? u"true"_s : u"false"_s;
    // The library keeps signed and unsigned integers as separate types, so each is read in its own
    // type; reading a large unsigned number as signed would turn it negative.
    case Json::value_t::number_integer:
        return QString::number(value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // 4.0 passes all three tests and becomes "4", while 0.5 fails the trunc test and keeps its
        // fraction. The size bound also keeps the cast inside the range of qint64, so the order
        // matters: test first, then cast.
        if (std::isfinite(number) && std::trunc(number) == number
            && std::fabs(number) <= kLargestExactInteger)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        // Reached by objects and arrays; dump() without an indent argument writes them on one
        // line.
        return QString::fromStdString(value.dump());
    }
}

std::optional<QString> StrictObject::text(std::string_view key) const
{
    return textForm(member(key));
}

// Takes the JSON value separately from the key so that `stringArray` can check items under the
// array's key.
QString StrictObject::checkedString(std::string_view key, const nlohmann::ordered_json &json,
                                    qsizetype maxLength, qsizetype minLength) const
{
    if (!json.is_string())
        fail(key, "must be a string");
    const auto &text = json.get_ref<const Json::string_t &>();
    // Quick refusal of huge values before converting: a UTF-8 byte count is
    // never smaller than the UTF-16 length.
    if (qsizetype(text.size()) / 3 > maxLength)
        fail(key, "is too long");
    QString value = QString::fromStdString(text);
    if (value.size() > maxLength)
        fail(key, "is too long");
    if (value.size() < minLength)
        fail(key, "is too short");
    return value;
}

QString StrictObject::matchedString(std::string_view key, const nlohmann::ordered_json &json,
                                    qsizetype maxLength, const QRegularExpression &pattern) const
{
    // The length limit is applied before the pattern runs, which bounds the text the regular
    // expression has to work on.
    QString value = checkedString(key, json, maxLength, 0);
    const auto match = pattern.match(value);
    // The pattern itself need not be anchored, but the first match found must span the value.
    // Alternatives are tried in order, so `a|ab` on "ab" captures only "a" and is refused; put the
    // longer alternative first.
    if (!match.hasMatch() || match.capturedStart() != 0 || match.capturedLength() != value.size())
        fail(key, "does not match its pattern");
    return value;
}

QString StrictObject::string(std::string_view key, qsizetype maxLength, qsizetype minLength) const
{
    return checkedString(key, value(key), maxLength, minLength);
}

QString StrictObject::string(std::string_view key, qsizetype maxLength,
                             const QRegularExpression &pattern) const
{
    return matchedString(key, value(key), maxLength, pattern);
}

std::optional<QString> StrictObject::optionalString(std::string_view key, qsizetype maxLength,
                                                    qsizetype minLength) const
{
    // Absent and null both end here; a value that is there must pass the same checks as in the
    // required getter.
    if (isNull(key))
        return std::nullopt;
    return checkedString(key, value(key), maxLength, minLength);
}

std::optional<QString> StrictObject::optionalString(std::string_view key, qsizetype maxLength,
                                                    const QRegularExpression &pattern) const
{
    if (isNull(key))
        return std::nullopt;
    return matchedString(key, value(key), maxLength, pattern);
}

QString StrictObject::identifier(std::string_view key) const
{
    const auto &json = value(key);
    if (!json.is_string())
        fail(key, "must be a string");
    const auto &text = json.get_ref<const Json::string_t &>();
    // Allowed characters are ASCII, so bytes and characters count the same, and text over 100
    // bytes cannot be valid. It is replaced by an empty id, skipping the conversion, and the check
    // below refuses it.
    QString id = text.size() <= 100 ? QString::fromStdString(text) : QString();
    if (!isValidIdentifier(id))
        fail(key, "must be an identifier");
    return id;
}

std::optional<QString> StrictObject::optionalIdentifier(std::string_view key) const
{
    if (isNull(key))
        return std::nullopt;
    return identifier(key);
}

qint64 StrictObject::checkedInt64(std::string_view key, const nlohmann::ordered_json &json, qint64 min,
                                  qint64 max) const
{
    // True for both the signed and the unsigned integer type, which are told apart below.
    if (!json.is_number_integer())
        fail(key, "must be an integer");
    qint64 number = 0;
    if (json.is_number_unsigned()) {
        const auto unsignedValue = json.get<Json::number_unsigned_t>();
        // Must precede the cast: 9223372036854775808 is one above the qint64 maximum and would
        // otherwise wrap to a negative number that might pass the range check.
        if (unsignedValue > Json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            fail(key, "is out of range");
        number = qint64(unsignedValue);
    } else {
        number = json.get<Json::number_integer_t>();
    }
    if (number < min || number > max)
        fail(key, "is out of range");
    return number;
}

int StrictObject::integer(std::string_view key, int min, int max) const
{
    // The narrowing loses nothing, because `min` and `max` are ints and the number has already
    // been held between them.
    return int(checkedInt64(key, value(key), min, max));
}

std::optional<int> StrictObject::optionalInteger(std::string_view key, int min, int max) const
{
    if (isNull(key))
        return std::nullopt;
    return integer(key, min, max);
}

int StrictObject::positiveInt(std::string_view key) const
{
    // Only the lower bound is given; the upper one stays at the largest int, so a bigger number is
    // refused and not truncated.
    return integer(key, 1);
}

int StrictObject::nonNegativeInt(std::string_view key) const
{
    return integer(key, 0);
}

qint64 StrictObject::int64(std::string_view key, qint64 min, qint64 max) const
{
    return checkedInt64(key, value(key), min, max);
}

std::optional<qint64> StrictObject::optionalInt64(std::string_view key, qint64 min, qint64 max) const
{
    if (isNull(key))
        return std::nullopt;
    return int64(key, min, max);
}

double StrictObject::checkedNumber(std::string_view key, const nlohmann::ordered_json &json, double min,
                                   double max) const
{
    if (!json.is_number())
        fail(key, "must be a number");
    // Integers are converted as well, so one beyond 2^53 may be rounded to a neighbouring double.
    const double number = json.get<double>();
    // isfinite is needed besides the bounds, since NaN compares false with both and would slip
    // through.
    if (!std::isfinite(number) || number < min || number > max)
        fail(key, "is out of range");
    return number;
}

double StrictObject::number(std::string_view key, double min, double max) const
{
    return checkedNumber(key, value(key), min, max);
}

std::optional<double> StrictObject::optionalNumber(std::string_view key, double min, double max) const
{
    if (isNull(key))
        return std::nullopt;
    return number(key, min, max);
}

bool StrictObject::boolean(std::string_view key) const
{
    const auto &json = value(key);
    if (!json.is_boolean())
        fail(key, "must be a boolean");
    return json.get<bool>();
}

std::optional<bool> StrictObject::optionalBoolean(std::string_view key) const
{
    if (isNull(key))
        return std::nullopt;
    return boolean(key);
}

QDateTime StrictObject::instant(std::string_view key) const
{
    const auto &json = value(key);
    if (!json.is_string())
        fail(key, "must be a string");
    const auto &text = json.get_ref<const Json::string_t &>();
    std::optional<QDateTime> parsed;
    // Longer text is never handed to the parser; `parsed` stays empty and the failure reads the
    // same as for a malformed instant.
    if (text.size() <= 40)
        parsed = tryParseInstant(QString::fromStdString(text));
    if (!parsed)
        fail(key, "must be a UTC instant");
    return *parsed;
}

std::optional<QDateTime> StrictObject::optionalInstant(std::string_view key) const
{
    if (isNull(key))
        return std::nullopt;
    return instant(key);
}

// "capture-calendar-v1" passes; "calendar-v0" and "calendar-v01" fail because the number must
// start with 1 to 9, and it has nine digits at most. The pattern ends in \z because $ would also
// accept a trailing newline.
bool StrictObject::isSchemaVersion(std::string_view value)
{
    // name ("capture-calendar"), "-v", then a number without leading zeros.
    static const QRegularExpression form(u"^[a-z][a-z0-9]*(?:-[a-z0-9]+)*-v[1-9][0-9]{0,8}\\z"_s);
    // The size test comes first, so overlong input is neither converted nor matched.
    return value.size() <= 128
           && form.match(QString::fromUtf8(value.data(), qsizetype(value.size()))).hasMatch();
}

QString StrictObject::schemaVersion(std::string_view key, std::string_view expected) const
{
    // Checks the caller's argument before looking at the document, so a malformed expected version
    // shows up whatever the document holds.
    if (!isSchemaVersion(expected))
        throw std::logic_error("expected schema version has the wrong form: " + std::string(expected));
    const auto &json = value(key);
    if (!json.is_string())
        fail(key, "must be a string");
    // Compared byte for byte, with no ordering of versions: a document at "-v2" is refused where
    // "-v1" is expected.
    if (json.get_ref<const Json::string_t &>() != expected)
        fail(key, "has an unsupported version");
    return keyText(expected);
}

StrictObject StrictObject::object(std::string_view key, Keys required, Keys optional) const
{
    // The child has its own key lists and points straight into the JSON, so it may outlive this
    // reader but not the document.
    return StrictObject(value(key), required, optional, pathOf(key));
}

std::optional<StrictObject> StrictObject::optionalObject(std::string_view key, Keys required,
                                                         Keys optional) const
{
    if (isNull(key))
        return std::nullopt;
    return object(key, required, optional);
}

StrictObject StrictObject::lenientObject(std::string_view key) const
{
    // The child is lenient even under a strict parent, yet the key itself must still be declared
    // there, be present and hold an object.
    return lenient(value(key), pathOf(key));
}

std::optional<StrictObject> StrictObject::optionalLenientObject(std::string_view key) const
{
    if (isNull(key))
        return std::nullopt;
    return lenientObject(key);
}

const nlohmann::ordered_json &StrictObject::array(std::string_view key, qsizetype maxItems) const
{
    const auto &json = value(key);
    if (!json.is_array())
        fail(key, "must be an array");
    // Checked here, before callers reserve memory or visit items, so both array readers below are
    // bounded by `maxItems`.
    if (qsizetype(json.size()) > maxItems)
        fail(key, "has too many items");
    return json;
}

std::vector<StrictObject> StrictObject::objectArray(std::string_view key, qsizetype maxItems, Keys required,
                                                    Keys optional) const
{
    const auto &items = array(key, maxItems);
    std::vector<StrictObject> objects;
    objects.reserve(items.size());
    const QString base = pathOf(key);
    qsizetype index = 0;
    // Each item is validated as it is added, so the first bad one throws and no partial list is
    // returned. Its index goes into the path: a missing "id" in the second item of "items" is
    // reported as "items[1].id". A null item is refused as not being an object.
    for (const auto &item : items)
        objects.emplace_back(item, required, optional, base + u'[' + QString::number(index++) + u']');
    return objects;
}

QStringList StrictObject::stringArray(std::string_view key, qsizetype maxItems, qsizetype maxLength) const
{
    const auto &items = array(key, maxItems);
    QStringList strings;
    strings.reserve(qsizetype(items.size()));
    // Items may be empty strings, but null is refused. An error names the array's key without the
    // item's index.
    for (const auto &item : items)
        strings.append(checkedString(key, item, maxLength, 0));
    return strings;
}

} // namespace np
