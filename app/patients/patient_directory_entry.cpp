/*
 * Turns the parsed JSON of a directory search answer into page and entry values, and refuses
 * whatever departs from the expected shape with FormatException. The page's envelope is checked
 * first, then each result is parsed in turn, so one bad result discards the whole page instead of
 * being skipped. Key sets are compared before a field is read, which is why the later at() calls
 * need no handling for a missing key.
 */
#include "app/patients/patient_directory_entry.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <QStringList>

#include <algorithm>
#include <climits>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kInvalidResult = QStringLiteral("Invalid patient directory result");
const QString kInvalidResponse = QStringLiteral("Invalid patient directory response");

bool isControl(QChar c)
{
    return c.unicode() <= 0x1f || c.unicode() == 0x7f;
}

// Null becomes an absent name, while an empty string stays a present but empty one; displayName
// passes over both.
std::optional<QString> nameOf(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw FormatException(kInvalidResult);
    QString text = QString::fromStdString(value.get<std::string>());
    if (std::any_of(text.begin(), text.end(), isControl))
        throw FormatException(kInvalidResult);
    return text;
}

// The exact key set, whatever the order.
bool hasExactKeys(const Json &json, std::initializer_list<const char *> keys)
{
    // Equal counts plus every expected key found leave no room for an extra key.
    if (!json.is_object() || json.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&json](const char *key) { return json.contains(key); });
}

} // namespace

QString PatientDirectoryEntry::displayName() const
{
    QStringList parts;
    // `*part` is the optional and `**part` its text. Collecting the parts before joining keeps a
    // lone family name free of a leading space.
    for (const auto *part : {&givenName, &familyName}) {
        if (*part && !(*part)->isEmpty())
            parts << **part;
    }
    return parts.isEmpty() ? QStringLiteral("Name unavailable") : parts.join(QLatin1Char(' '));
}

PatientDirectoryEntry PatientDirectoryEntry::fromJson(const nlohmann::ordered_json &json)
{
    if (!hasExactKeys(json, {"directoryId", "givenName", "familyName", "birthYear"}))
        throw FormatException(kInvalidResult);
    const Json &id = json.at("directoryId");
    if (!id.is_string())
        throw FormatException(kInvalidResult);
    PatientDirectoryEntry entry;
    entry.directoryId = QString::fromStdString(id.get<std::string>());
    // The length counts UTF-16 units, so a character outside the basic plane uses up two of the
    // 256.
    if (entry.directoryId.isEmpty() || entry.directoryId.size() > 256)
        throw FormatException(kInvalidResult);
    entry.givenName = nameOf(json.at("givenName"));
    entry.familyName = nameOf(json.at("familyName"));
    const Json &year = json.at("birthYear");
    if (!year.is_null()) {
        // 1990.0 is no year here, and neither is a number beyond an int.
        if (!year.is_number_integer())
            throw FormatException(kInvalidResult);
        // The library keeps unsigned and signed integers apart, so each is compared in its own
        // type: an unsigned value too large for the signed type could otherwise pass as a negative
        // number. 3000000000 is refused as above INT_MAX, and once the check has passed the signed
        // read and the cast to int keep the value.
        const bool fits = year.is_number_unsigned()
                              ? year.get<Json::number_unsigned_t>() <= Json::number_unsigned_t(INT_MAX)
                              : year.get<Json::number_integer_t>() >= INT_MIN
                                    && year.get<Json::number_integer_t>() <= INT_MAX;
        if (!fits)
            throw FormatException(kInvalidResult);
        entry.birthYear = int(year.get<Json::number_integer_t>());
    }
    return entry;
}

PatientDirectoryPage PatientDirectoryPage::fromJson(const nlohmann::ordered_json &json, int limit)
{
    if (!hasExactKeys(json, {"results", "hasMore"}))
        throw FormatException(kInvalidResponse);
    const Json &results = json.at("results");
    const Json &hasMore = json.at("hasMore");
    // Without the clamp a negative limit would become a huge size_t and let an answer of any
    // length through; with it, a limit of -1 accepts an empty list only. For a limit of 25, a list
    // of 26 is refused, not cut.
    if (!results.is_array() || !hasMore.is_boolean() || results.size() > std::size_t(std::max(limit, 0)))
        throw FormatException(kInvalidResponse);
    PatientDirectoryPage page;
    page.hasMore = hasMore.get<bool>();
    page.results.reserve(qsizetype(results.size()));
    for (const Json &result : results)
        page.results.append(PatientDirectoryEntry::fromJson(result));
    return page;
}

} // namespace np
