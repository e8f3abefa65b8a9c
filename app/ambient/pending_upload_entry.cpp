/*
 * Converts a pending upload record between its stored JSON object and PendingUploadEntry. Reading
 * is tolerant of missing values and unreadable times but throws on a number or device information
 * of the wrong type, which lets the caller set that element aside. Writing produces a fixed set of
 * keys, so a new field has to be added to both fromJson and toJson to survive a rewrite. The "now"
 * used for missing times comes from the replaceable Clock.
 */
#include "app/ambient/pending_upload_entry.h"

#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

QDateTime localNow()
{
    return Clock::current().now().toLocalTime();
}

// A missing text and one that cannot be parsed as a time give the same empty result.
std::optional<QDateTime> dateTimeIn(const StrictObject &object, std::string_view key)
{
    const std::optional<QString> text = object.text(key);
    if (!text)
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

// A number where one is due; null counts as absent.
const Json *numberIn(const StrictObject &object, std::string_view key)
{
    // The value is handed back as a pointer without a copy, so it must be used while the JSON
    // object still exists.
    const Json &value = object.member(key);
    if (value.is_null())
        return nullptr;
    if (!value.is_number())
        throw FormatException(QStringLiteral("A pending upload's number is not a number"));
    return &value;
}

qint64 truncatedCount(const Json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. Converting a double outside
    // the qint64 range is undefined in C++, so values from 9.2e18, just below the limit of about
    // 9.22e18, are clamped first; 1e19 gives the maximum.
    const double number = std::trunc(value.get<double>());
    if (number >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

Json dateTimeOrNull(const std::optional<QDateTime> &value)
{
    return value ? Json(formatLenientDateTime(*value).toStdString()) : Json();
}

} // namespace

PendingUploadEntry PendingUploadEntry::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    PendingUploadEntry entry;
    // A missing path becomes an empty one instead of an error; the queue's readList then treats
    // the element as unreadable, as the path is what identifies an entry.
    entry.filePath = object.text("filePath").value_or(QString());
    entry.patientId = object.text("patientId").value_or(QString());
    entry.scopeId = object.text("scopeId").value_or(QString());
    entry.encounterId = object.text("encounterId");
    // An entry with neither time thus looks freshly recorded at each read, and its age starts to
    // count only once a write has stored the times.
    entry.recordedAt = dateTimeIn(object, "recordedAt").value_or(localNow());
    // An absent or null count leaves the default of 0.
    if (const Json *count = numberIn(object, "retryCount"))
        entry.retryCount = truncatedCount(*count);
    entry.lastError = object.text("lastError");
    entry.referenceId = object.text("referenceId");
    entry.startedAt = dateTimeIn(object, "startedAt");
    entry.endedAt = dateTimeIn(object, "endedAt");
    if (const Json *duration = numberIn(object, "durationSeconds"))
        entry.durationSeconds = duration->get<double>();
    const Json &deviceInfo = object.member("deviceInfo");
    if (!deviceInfo.is_null()) {
        if (!deviceInfo.is_object())
            throw FormatException(QStringLiteral("A pending upload's device information is not an object"));
        entry.deviceInfo = deviceInfo;
    }
    entry.updatedAt = dateTimeIn(object, "updatedAt");
    return entry;
}

Json PendingUploadEntry::toJson() const
{
    return Json{
        {"filePath", filePath.toStdString()},
        {"patientId", patientId.toStdString()},
        {"scopeId", scopeId.toStdString()},
        {"encounterId", textOrNull(encounterId)},
        {"recordedAt", formatLenientDateTime(recordedAt).toStdString()},
        {"retryCount", retryCount},
        {"lastError", textOrNull(lastError)},
        {"referenceId", textOrNull(referenceId)},
        {"startedAt", dateTimeOrNull(startedAt)},
        {"endedAt", dateTimeOrNull(endedAt)},
        {"durationSeconds", durationSeconds ? Json(*durationSeconds) : Json()},
        {"deviceInfo", deviceInfo ? *deviceInfo : Json()},
        {"updatedAt", formatLenientDateTime(updatedAt.value_or(localNow())).toStdString()},
    };
}

// An empty argument means "keep", so this cannot clear a field: passing no lastError leaves the
// earlier error in place.
PendingUploadEntry PendingUploadEntry::copyWith(std::optional<QString> lastError,
                                                std::optional<QString> referenceId,
                                                std::optional<qint64> retryCount,
                                                std::optional<QDateTime> updatedAt) const
{
    PendingUploadEntry copy = *this;
    if (lastError)
        copy.lastError = std::move(lastError);
    if (referenceId)
        copy.referenceId = std::move(referenceId);
    if (retryCount)
        copy.retryCount = *retryCount;
    if (updatedAt)
        copy.updatedAt = std::move(updatedAt);
    return copy;
}

QString PendingUploadEntry::toString() const
{
    return QStringLiteral("PendingUploadEntry");
}

} // namespace np
