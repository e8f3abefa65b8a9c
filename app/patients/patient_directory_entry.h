#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One match of the organisation's patient directory: identity details and
// an opaque key to open the chart with, never the chart itself.
struct PatientDirectoryEntry {
    QString directoryId;                 // 1 to 256 characters, any at this stage
    std::optional<QString> givenName{};  // no control characters
    std::optional<QString> familyName{}; // no control characters
    std::optional<int> birthYear{};

    // Given and family name joined by a space; "Name unavailable" with neither.
    QString displayName() const;

    // Exactly these four keys; throws FormatException otherwise.
    static PatientDirectoryEntry fromJson(const nlohmann::ordered_json &json);

    bool operator==(const PatientDirectoryEntry &other) const = default;
};

// One discovery answer: the matches in the server's order, never more than
// were asked for, and whether the directory holds more.
struct PatientDirectoryPage {
    QList<PatientDirectoryEntry> results;
    bool hasMore = false;

    // Exactly "results" and "hasMore", at most `limit` results; throws
    // FormatException otherwise.
    static PatientDirectoryPage fromJson(const nlohmann::ordered_json &json, int limit);
};

} // namespace np
