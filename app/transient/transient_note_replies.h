#pragma once

#include "app/transient/transient_note_session.h"
#include "app/transient/transient_note_summary.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The reply to a generation request: how far generation got, and the note.
struct TransientGenerationResponse {
    QString status = QStringLiteral("unknown");
    TransientNoteSession session;

    // From the reply's "data": FormatException "Transient generation
    // response is incomplete" unless "session" is an object.
    static TransientGenerationResponse fromJson(const nlohmann::ordered_json &data);
};

// The reply to opening a conversion grace period.
struct TransientConversionGrace {
    TransientNoteSession session;
    qint64 gracePeriodSeconds = 900;

    // From the reply's "data": FormatException "Conversion grace response is
    // incomplete" unless "session" is an object, "deadline" an instant and
    // "nonRenewable" true: a grace period the server might extend is not the
    // one the clinician is told about.
    static TransientConversionGrace fromJson(const nlohmann::ordered_json &data);
};

// The reply to a conversion: the permanent draft, its patient and encounter.
struct TransientConvertResponse {
    std::optional<TransientNoteSession> session;
    std::optional<QString> noteId;
    std::optional<QString> patientId;
    std::optional<QString> encounterId;

    // From the reply's "data": FormatException "Transient conversion
    // response is incomplete" when it has neither a session nor a note id.
    static TransientConvertResponse fromJson(const nlohmann::ordered_json &data);
};

// One share link of a note.
struct TransientNoteShare {
    QString shareId;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> revokedAt;

    static TransientNoteShare fromJson(const nlohmann::ordered_json &json);

    bool operator==(const TransientNoteShare &) const = default;
};

// A new share link and the address to hand to its recipient.
struct TransientShareCreateResponse {
    TransientNoteShare share;
    QString shareUrl;

    static TransientShareCreateResponse fromJson(const nlohmann::ordered_json &data);
};

// The clinician's notes, in the order the server listed them.
struct TransientSessionListResponse {
    QList<TransientNoteSummary> sessions;

    // From the reply's "data": every object of "sessions" (anything else in
    // it is skipped), with "serverNow" as the list's clock. The first item
    // that cannot be read fails the whole list.
    static TransientSessionListResponse fromJson(const nlohmann::ordered_json &data,
                                                 const QDateTime &receivedAt);
};

} // namespace np
