#include "app/workspace/billing_evidence.h"

#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <vector>

namespace np {

namespace {

// Writes the value as compact JSON text with the keys of every object in
// ascending order at every depth; lists keep their order. Written straight to
// text, without an intermediate copy, so that an object of many keys costs
// one sort. Documents from outside reach this only through the bounded
// reader, which caps the depth. Throws nlohmann's error for a string that is
// not UTF-8.
void appendOrdered(const nlohmann::ordered_json &value, std::string &out)
{
    if (value.is_object()) {
        std::vector<std::pair<const std::string *, const nlohmann::ordered_json *>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.emplace_back(&it.key(), &it.value());
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return *a.first < *b.first; });
        out += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += ',';
            out += nlohmann::ordered_json(*entries[i].first).dump();
            out += ':';
            appendOrdered(*entries[i].second, out);
        }
        out += '}';
        return;
    }
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ',';
            first = false;
            appendOrdered(element, out);
        }
        out += ']';
        return;
    }
    out += value.dump();
}

std::string orderedText(const nlohmann::ordered_json &value)
{
    std::string text;
    appendOrdered(value, text);
    return text;
}

bool isAbsent(const nlohmann::ordered_json *value)
{
    return value == nullptr || value->is_null();
}

// Text, not value equality: 4 and 4.0 are different evidence, as they are
// on the wire.
bool sameEvidence(const nlohmann::ordered_json *a, const nlohmann::ordered_json *b)
{
    if (isAbsent(a) || isAbsent(b))
        return isAbsent(a) && isAbsent(b);
    try {
        return orderedText(*a) == orderedText(*b);
    } catch (const nlohmann::json::exception &) {
        return false;
    }
}

} // namespace

bool sameMdmEvidence(const nlohmann::ordered_json *a, const nlohmann::ordered_json *b)
{
    return sameEvidence(a, b);
}

bool sameTimeEvidence(const nlohmann::ordered_json *a, const nlohmann::ordered_json *b)
{
    return sameEvidence(a, b);
}

namespace billing_rules {

bool hasExactKeys(const nlohmann::ordered_json &json, std::initializer_list<std::string_view> keys)
{
    if (!json.is_object() || json.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return json.contains(std::string(key)); });
}

bool isText(const nlohmann::ordered_json &json, std::string_view expected)
{
    return json.is_string() && json.get_ref<const std::string &>() == expected;
}

bool isOneOf(const nlohmann::ordered_json &json, std::initializer_list<std::string_view> allowed)
{
    return std::any_of(allowed.begin(), allowed.end(), [&](std::string_view value) { return isText(json, value); });
}

std::optional<QString> textOf(const nlohmann::ordered_json &json)
{
    if (!json.is_string())
        return std::nullopt;
    return QString::fromStdString(json.get_ref<const std::string &>());
}

std::optional<qint64> integerIn(const nlohmann::ordered_json &json, qint64 min, qint64 max)
{
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        const auto signedValue = static_cast<qint64>(value);
        if (signedValue < min || signedValue > max)
            return std::nullopt;
        return signedValue;
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (value < min || value > max)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool isActorUserId(const nlohmann::ordered_json &json)
{
    const auto text = textOf(json);
    return text && isValidIdentifier(*text);
}

bool isZonedDateTime(const nlohmann::ordered_json &json)
{
    static const QRegularExpression zone(QStringLiteral("(Z|[+-][0-9]{2}:[0-9]{2})$"));
    const auto text = textOf(json);
    if (!text || !zone.match(*text).hasMatch())
        return false;
    // The date-time reader trims and would carry "24:00" into the next day;
    // neither is the time the clinician confirmed.
    if (text->trimmed() != *text || text->mid(11, 3) == u"24:")
        return false;
    return tryParseLenientDateTime(*text).has_value();
}

} // namespace billing_rules

} // namespace np
