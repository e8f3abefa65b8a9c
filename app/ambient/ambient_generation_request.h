#pragma once

#include "app/workspace/note_profile.h"

#include <QString>
#include <QStringList>

namespace np {

// The body of a note-generation request for saved recordings, held as its
// finished JSON text: {"contractVersion", "operationId", "recordingIds",
// "profile": {"noteTypeKey", "profileVersion"}}, keys in that order.
class AmbientGenerationRequest {
public:
    static constexpr qsizetype kMaxRecordings = 32;

    // Throws std::invalid_argument "A saved clinical profile and recording
    // selection are required" unless the operation id is an id of at least
    // 12 characters, there are 1 to 32 distinct recording ids, and the
    // profile names a note type by id and a version as "YYYY.MM.DD".
    AmbientGenerationRequest(QString operationId, const CanonicalNoteProfile &profile,
                             QStringList recordingIds);

    const QString &operationId() const { return m_operationId; }
    const QStringList &recordingIds() const { return m_recordingIds; }
    const QString &body() const { return m_body; }

private:
    QString m_operationId;
    QStringList m_recordingIds;
    QString m_body;
};

// Operation ids of ambient work: an id of at least 12 characters.
bool isAmbientOperationId(QStringView value);
// Profile versions as "YYYY.MM.DD" in ASCII digits.
bool isProfileVersion(QStringView value);

} // namespace np
