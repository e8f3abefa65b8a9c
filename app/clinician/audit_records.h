#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The totals of the audit trail; a total the server leaves out is 0.
struct AuditSummary {
    int totalSystemActivities = 0;
    int totalDeletedRecords = 0;
    int totalUserActivities = 0;

    static AuditSummary fromJson(const nlohmann::ordered_json &json);
};

// One recorded action. The row's own ids, the metadata, the user agent and
// the e-mail are checked for their type and then dropped: nothing shows them.
struct UserActivity {
    QString action;
    std::optional<QString> resourceType;
    std::optional<qint64> resourceId;
    std::optional<QString> description;
    std::optional<QString> ipAddress;
    // As the server wrote it: a time with a zone is kept in UTC, one without
    // as the wall-clock time it names; never moved to this machine's zone.
    QDateTime createdAt;
    QString userName; // "Unknown" when the server has none

    // The description, or else the action.
    const QString &title() const { return description ? *description : action; }

    static UserActivity fromJson(const nlohmann::ordered_json &json);
};

// A record the backend keeps after its deletion, so it can be put back.
struct DeletedRecord {
    QString tableName;
    qint64 recordId = 0;
    nlohmann::ordered_json deletedData; // an object
    std::optional<QString> deletionReason;
    QDateTime deletedAt;
    QString deletedByName; // "Unknown" when the server has none

    // "key: value" per line, in the record's own key order. Made on demand:
    // a dashboard holds thousands of records and shows few of them.
    QString deletedDataText() const;

    static DeletedRecord fromJson(const nlohmann::ordered_json &json);
};

// The whole dashboard answer. A missing required key, or a value of the
// wrong type anywhere, refuses all of it (FormatException naming the key).
struct AuditDashboardData {
    AuditSummary summary;
    QList<UserActivity> systemActivity;
    QList<DeletedRecord> deletedRecords;
    QList<UserActivity> userActivity;

    static AuditDashboardData fromJson(const nlohmann::ordered_json &json);
};

// Audit times, in the default locale without a change of zone:
// "MMM dd, yyyy HH:mm" in lists, with seconds in dialogs, and
// "MMM dd, HH:mm" in the overview's short list.
QString auditListTime(const QDateTime &time);
QString auditDialogTime(const QDateTime &time);
QString auditShortTime(const QDateTime &time);

} // namespace np
