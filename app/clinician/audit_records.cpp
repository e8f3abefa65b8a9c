/*
 * Reads the audit dashboard's JSON into plain records and formats their times as text.
 * AuditDashboardData::fromJson takes the summary, makes sure the three lists are there, and hands
 * each row to UserActivity or DeletedRecord. The readers go through a lenient StrictObject or
 * through refuse(), and both report trouble by throwing, so one bad row leaves the caller with no
 * dashboard at all rather than a partial one. Nothing but constants is shared between calls, and
 * the time formatters at the end stand apart from the reading.
 */
#include "app/clinician/audit_records.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <QLocale>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kUnknown = QStringLiteral("Unknown");
constexpr qsizetype kAnyLength = StrictObject::unlimited;

// Marked noreturn so that a value-returning caller such as dateTimeOf may end with it. A
// "created_at" that cannot be read gives "Audit dashboard: created_at is not a date-time".
[[noreturn]] void refuse(const QString &what, const char *problem)
{
    throw FormatException(QStringLiteral("Audit dashboard: %1 %2").arg(what, QString::fromLatin1(problem)));
}

// ISO-8601 as the server writes it. The plain UTC form is by far the most
// common and is read by hand; any other form goes through the general reader.
QDateTime dateTimeOf(const StrictObject &object, std::string_view key)
{
    const QString text = object.string(key, 64);
    // An empty optional from the first reader moves on to the second; only a text that neither
    // understands is refused.
    if (auto instant = tryParseInstant(text))
        return *instant;
    if (auto parsed = tryParseLenientDateTime(text))
        return *parsed;
    refuse(QString::fromLatin1(key.data(), qsizetype(key.size())), "is not a date-time");
}

// Lets null pass and refuses a text, number or list; the object's contents are not looked at.
void checkOptionalObject(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    if (!value.is_null() && !value.is_object())
        refuse(QString::fromLatin1(key.data(), qsizetype(key.size())), "is not an object");
}

// Hands back a reference into the parsed document, not a copy, so the JSON must outlive the loop
// that walks it. An empty list passes; null is reported as missing, another type as not a list.
const Json &requiredArray(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    if (!value.is_array())
        refuse(QString::fromLatin1(key.data(), qsizetype(key.size())),
               value.is_null() ? "is missing" : "is not a list");
    return value;
}

QString localeTime(const QDateTime &time, const QString &pattern)
{
    // QLocale keeps the value's own zone: an audit time is shown as recorded.
    return QLocale().toString(time, pattern);
}

} // namespace

AuditSummary AuditSummary::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json, QStringLiteral("summary"));
    AuditSummary summary;
    summary.totalSystemActivities = object.optionalInteger("totalSystemActivities").value_or(0);
    summary.totalDeletedRecords = object.optionalInteger("totalDeletedRecords").value_or(0);
    summary.totalUserActivities = object.optionalInteger("totalUserActivities").value_or(0);
    return summary;
}

UserActivity UserActivity::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    UserActivity activity;
    // Called for the exception they throw; without them a row with a malformed id would be
    // accepted.
    object.int64("id");
    object.int64("user_id");
    activity.action = object.string("action", kAnyLength);
    activity.resourceType = object.optionalString("resource_type", kAnyLength);
    activity.resourceId = object.optionalInt64("resource_id");
    activity.description = object.optionalString("description", kAnyLength);
    checkOptionalObject(object, "metadata");
    activity.ipAddress = object.optionalString("ip_address", kAnyLength);
    object.optionalString("user_agent", kAnyLength);
    activity.createdAt = dateTimeOf(object, "created_at");
    activity.userName = object.optionalString("user_name", kAnyLength).value_or(kUnknown);
    object.optionalString("user_email", kAnyLength);
    return activity;
}

DeletedRecord DeletedRecord::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    DeletedRecord record;
    object.int64("id");
    record.tableName = object.string("table_name", kAnyLength);
    record.recordId = object.int64("record_id");
    const Json &data = object.member("deleted_data");
    if (!data.is_object())
        refuse(QStringLiteral("deleted_data"), data.is_null() ? "is missing" : "is not an object");
    // Copies the object, so the record stays usable after the parsed answer is gone.
    record.deletedData = data;
    object.int64("deleted_by");
    record.deletionReason = object.optionalString("deletion_reason", kAnyLength);
    record.deletedAt = dateTimeOf(object, "deleted_at");
    record.deletedByName = object.optionalString("deleted_by_name", kAnyLength).value_or(kUnknown);
    object.optionalString("deleted_by_email", kAnyLength);
    return record;
}

// Values without a text form are written as "null", and an empty object gives an empty text. The
// iterator's key() is valid only for objects, which fromJson has made certain of before storing
// the data.
QString DeletedRecord::deletedDataText() const
{
    QStringList lines;
    for (auto it = deletedData.begin(); it != deletedData.end(); ++it) {
        const std::optional<QString> value = StrictObject::textForm(it.value());
        lines << QString::fromStdString(it.key()) + QStringLiteral(": ")
                     + value.value_or(QStringLiteral("null"));
    }
    return lines.join(QLatin1Char('\n'));
}

AuditDashboardData AuditDashboardData::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json, QStringLiteral("dashboard"));
    const Json &summary = object.member("summary");
    if (!summary.is_object())
        refuse(QStringLiteral("summary"), summary.is_null() ? "is missing" : "is not an object");
    AuditDashboardData data;
    data.summary = AuditSummary::fromJson(summary);
    // All three lists are looked up before the first row is read, so an absent userActivity is
    // reported ahead of a faulty row in systemActivity.
    const Json &system = requiredArray(object, "systemActivity");
    const Json &deleted = requiredArray(object, "deletedRecords");
    const Json &user = requiredArray(object, "userActivity");
    data.systemActivity.reserve(qsizetype(system.size()));
    for (const Json &row : system)
        data.systemActivity.append(UserActivity::fromJson(row));
    data.deletedRecords.reserve(qsizetype(deleted.size()));
    for (const Json &row : deleted)
        data.deletedRecords.append(DeletedRecord::fromJson(row));
    data.userActivity.reserve(qsizetype(user.size()));
    for (const Json &row : user)
        data.userActivity.append(UserActivity::fromJson(row));
    return data;
}

// In an English locale 5 March 2024, 14:07:09 reads "Mar 05, 2024 14:07"; the seconds are left
// out, not rounded.
QString auditListTime(const QDateTime &time)
{
    return localeTime(time, QStringLiteral("MMM dd, yyyy HH:mm"));
}

QString auditDialogTime(const QDateTime &time)
{
    return localeTime(time, QStringLiteral("MMM dd, yyyy HH:mm:ss"));
}

QString auditShortTime(const QDateTime &time)
{
    return localeTime(time, QStringLiteral("MMM dd, HH:mm"));
}

} // namespace np
