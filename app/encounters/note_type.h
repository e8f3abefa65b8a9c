#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The code system every note type's LOINC code belongs to.
inline constexpr char kLoincSystem[] = "http://loinc.org";

// One entry of the note-type catalogue.
struct NoteType {
    QString noteTypeKey;
    QString display;
    QString loincSystem = QString::fromLatin1(kLoincSystem);
    QString loincCode;
    QString loincDisplay;
    QString shape = QStringLiteral("DocumentReference");
    QString profileUrl;
    QString defaultGatingMatrixVersion = QStringLiteral("2025.01");
    // Kept as the server sent it.
    std::optional<nlohmann::ordered_json> linkageHints{};

    // Takes the text form of what it finds; fails (FormatException) only for
    // "linkageHints" that are present and not an object.
    static NoteType fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const NoteType &other) const { return noteTypeKey == other.noteTypeKey; }
    QString toString() const;
};

// The note type chosen (and possibly locked) for one encounter.
struct NoteTypeSelection {
    QString noteTypeKey;
    QString loincSystem = QString::fromLatin1(kLoincSystem);
    QString loincCode;
    QString loincDisplay;
    QString shape;
    QString profileUrl;
    QString gatingMatrixVersion;
    bool locked = false;
    std::optional<QDateTime> lockedAt{};
    std::optional<QString> selectedBy{};

    // Converts nothing: a required value that is missing or of another type
    // fails the read with FormatException.
    static NoteTypeSelection fromJson(const nlohmann::ordered_json &json);
    // Always all eight keys.
    nlohmann::ordered_json toJson() const;

    bool operator==(const NoteTypeSelection &other) const { return noteTypeKey == other.noteTypeKey; }
    QString toString() const;
};

// The ten built-in note types, used whenever the server's catalogue cannot be had.
QList<NoteType> buildFallbackNoteTypes();

// A sorted copy: the built-in types in their fixed order, then unknown ones
// in the order they came.
QList<NoteType> sortNoteTypesByDisplayOrder(const QList<NoteType> &noteTypes);

} // namespace np
