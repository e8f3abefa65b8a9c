/*
 * Turns loosely typed JSON values into text and looks up members without throwing for a missing
 * key or a value that is no object. Both functions treat absence as JSON null, so the result of
 * jsonMember() can go straight into jsonTextForm(), which answers null with no text.
 */
#include "app/identity/json_text_form.h"

#include <QLocale>

#include <cmath>

namespace np {
namespace {

// Static, so that jsonMember() can return a reference when there is no member to refer to.
const nlohmann::ordered_json &nullJson()
{
    static const nlohmann::ordered_json value;
    return value;
}

// Beyond this a double no longer holds every integer, so its decimal form
// would invent digits.
constexpr double kLargestExactInteger = 9007199254740992.0;

} // namespace

std::optional<QString> jsonTextForm(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
        return std::nullopt;
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case nlohmann::ordered_json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case nlohmann::ordered_json::value_t::number_float: {
        const double number = value.get<double>();
        // 3.0 becomes "3", while 2.5 and 1e300 take the shortest form below. The range check also
        // keeps the cast within qint64.
        if (std::isfinite(number) && std::trunc(number) == number
            && std::fabs(number) <= kLargestExactInteger)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        // dump() throws on text that is not valid UTF-8.
        return QString::fromStdString(value.dump());
    }
}

const nlohmann::ordered_json &jsonMember(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return nullJson();
    const auto found = object.find(key);
    // The reference points into `object`, which must outlive its use.
    return found == object.end() ? nullJson() : *found;
}

} // namespace np
