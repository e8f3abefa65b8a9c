#pragma once

#include "app/ambient/ambient_generation_request.h"
#include "app/ambient/ambient_recorded_audio.h"
#include "app/workspace/note_profile.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// A finished recording of an encounter that still has to be submitted: the
// operation it belongs to, the chosen note profile, the recording and, once
// the upload returned one, the server's recording id. Kept as the capture
// record of the recovery journal.
class AmbientCaptureDraft {
public:
    AmbientCaptureDraft(QString operationId, CanonicalNoteProfile profile, AmbientRecordedAudio audio,
                        std::optional<QString> recordingId = std::nullopt);

    // Reads versions 1 (written before capture calendars) and 2. Refusals are
    // FormatException "Unsupported protected capture receipt", or
    // "Unsupported protected capture timing" for start and end times; the
    // calendar's own refusals pass through.
    static AmbientCaptureDraft fromJson(const nlohmann::ordered_json &json);
    // Always version 2, keys in a fixed order.
    nlohmann::ordered_json toJson() const;

    // The generation request for this draft's one recording (the argument
    // error of the request while the recording id is not yet known).
    AmbientGenerationRequest request() const;
    // A copy carrying the recording id. Throws std::invalid_argument for an
    // id the record could not be read back with.
    AmbientCaptureDraft withRecording(QString recordingId) const;

    const QString &operationId() const { return m_operationId; }
    const CanonicalNoteProfile &profile() const { return m_profile; }
    const AmbientRecordedAudio &audio() const { return m_audio; }
    const std::optional<QString> &recordingId() const { return m_recordingId; }

private:
    QString m_operationId;
    CanonicalNoteProfile m_profile;
    AmbientRecordedAudio m_audio;
    std::optional<QString> m_recordingId;
};

} // namespace np
