#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One recording whose upload did not complete, as an earlier version of the
// application left it in the pending upload list. The file path identifies it.
struct PendingUploadEntry {
    QString filePath;
    QString patientId;
    QString scopeId;
    std::optional<QString> encounterId;
    QDateTime recordedAt;
    qint64 retryCount = 0;
    std::optional<QString> lastError;
    std::optional<QString> referenceId;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<double> durationSeconds;
    std::optional<nlohmann::ordered_json> deviceInfo; // an object
    std::optional<QDateTime> updatedAt;

    // The stored form is loose: any value stands for a text in its text form,
    // times are read in the older lenient forms, and a missing or unreadable
    // "recordedAt" is the current local time. FormatException when
    // "retryCount" or "durationSeconds" is there but not a number, or
    // "deviceInfo" is there but not an object.
    static PendingUploadEntry fromJson(const nlohmann::ordered_json &json);
    // Every key, absent optionals as null; "updatedAt" is the current local
    // time when the entry has none, so a write stamps an entry that had neither time.
    nlohmann::ordered_json toJson() const;

    // Each value that is given replaces the entry's own.
    PendingUploadEntry copyWith(std::optional<QString> lastError, std::optional<QString> referenceId,
                                std::optional<qint64> retryCount, std::optional<QDateTime> updatedAt) const;

    // The type name only: the fields identify a patient.
    QString toString() const;
};

} // namespace np
