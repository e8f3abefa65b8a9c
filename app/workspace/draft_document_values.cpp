/*
 * Reads single values out of decoded JSON, checking a value's type before taking it. A lookup by
 * memberOf gives null for a missing member, and the tests that take a pointer accept that null, so
 * the two chain without a check between them. Only toQString leaves the type check to its caller.
 */
#include "app/workspace/draft_document_values.h"

#include <algorithm>
#include <limits>

namespace np {

const nlohmann::ordered_json *memberOf(const nlohmann::ordered_json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isAbsentOrNull(const nlohmann::ordered_json *value)
{
    return value == nullptr || value->is_null();
}

std::optional<QString> nonBlankText(const nlohmann::ordered_json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    QString text = toQString(*value);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> jsonInteger(const nlohmann::ordered_json *value)
{
    if (value == nullptr)
        return std::nullopt;
    // Unsigned comes first because is_number_integer() is also true for unsigned values:
    // 9223372036854775808 gives nothing here instead of wrapping to a negative number.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value->is_number_integer())
        return value->get<qint64>();
    return std::nullopt;
}

bool isString(const nlohmann::ordered_json *value, std::string_view expected)
{
    return value != nullptr && value->is_string() && value->get_ref<const std::string &>() == expected;
}

QString toQString(const nlohmann::ordered_json &string)
{
    // get_ref throws for a value that is not a string, so test is_string() first, as nonBlankText
    // does.
    const auto &bytes = string.get_ref<const std::string &>();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

bool isIdentifierText(QStringView value, qsizetype minLength, qsizetype maxLength)
{
    if (value.size() < minLength || value.size() > maxLength)
        return false;
    // Plain ASCII ranges, so an accented letter fails; an empty text passes when minLength is 0.
    return std::all_of(value.begin(), value.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
               || u == '-';
    });
}

} // namespace np
