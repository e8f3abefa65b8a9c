#pragma once

#include "app/encounters/note_type.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One clinical encounter of a patient, with the note type chosen for it.
class Encounter {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)

public:
    QString id;
    QString patientId{};
    std::optional<QString> primaryProviderId{};
    QDateTime date{};
    QString type = QStringLiteral("office_visit");
    QString location{};
    QString reason{};
    QString status = QStringLiteral("open");
    std::optional<QString> notes{};
    QDateTime createdAt{};
    QDateTime updatedAt{};
    std::optional<QDateTime> deletedAt{};
    std::optional<NoteTypeSelection> noteTypeSelection{};

    // Fails (FormatException) without an id or a patient id, or for an
    // instant that does not parse. Missing instants are the current local time.
    static Encounter fromJson(const nlohmann::ordered_json &json);
    // Keys in the order the server writes them; "date" as its calendar date.
    nlohmann::ordered_json toJson() const;

    // The same encounter: equal ids.
    bool operator==(const Encounter &other) const;
    QString toString() const;
};

} // namespace np
