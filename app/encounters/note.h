#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The summary of a note of the older REST family: ids and classification,
// never its text. Lists of a patient's notes and of open drafts carry it.
struct Note {
    QString id;
    std::optional<QString> encounterId{};
    QString patientId;
    // As the server sent it; nothing here compares or formats it.
    QString createdAt;
    QString status = QStringLiteral("draft");
    QString setting = QStringLiteral("outpatient");
    QString intent = QStringLiteral("progress");
    QString captureMode = QStringLiteral("ambient");
    QString revisionType = QStringLiteral("original");
    int version = 1;

    // Never fails: servers of several ages spell the keys differently, and a
    // key that says nothing leaves the default.
    static Note fromJson(const nlohmann::ordered_json &json);

    bool operator==(const Note &other) const = default;
};

} // namespace np
