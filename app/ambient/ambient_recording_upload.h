#pragma once

#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/upload_session.h"

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace np {

class AmbientRecoveryJournal;
class AmbientRequestCore;
class HttpAbortTrigger;

// What identifies one recording's upload to the server, whoever sends it
// and however often: the same clinician, encounter, patient, plain bytes
// and capture facts always give the same key, so a reopened encounter finds
// the session, object and recording of the first attempt.
struct AmbientUploadIdentity {
    QString userId;
    QString encounterId;
    QString patientId;
    QString checksum; // SHA-256 of the plain bytes, lower-case hex
};
QString ambientUploadKey(const AmbientUploadIdentity &identity, const AmbientRecordedAudio &audio);

// The presigned URL of `session` when the PUT may go there: HTTPS on the
// bucket's own virtual-hosted S3 endpoint, exactly the object key, and only
// the headers such an upload is signed with ("if-none-match" "*" among them,
// so a second PUT can never replace the object). FormatException
// "Unsupported upload destination" otherwise.
QUrl approvedAmbientUploadUri(const UploadSession &session);

// How long the object-store PUT may take: it fails after `stall` without
// progress (no body byte taken, or no answer after the last), and in any case
// past `stall` plus one second per 64 KiB of body.
struct AmbientUploadBounds {
    static constexpr std::chrono::milliseconds stall = std::chrono::seconds(120);
    static std::chrono::milliseconds total(qint64 bodyBytes);
};

// Delivers finished ambient recordings of one encounter for a gateway: an
// upload session, one PUT of the plain bytes streamed from the recording, a
// finalize, every step idempotent under the recording's upload key and
// saved as a receipt in the journal (when there is one) so an interrupted
// upload resumes where it stopped. Requests go through the gateway's core.
class AmbientRecordingUpload {
public:
    using RecordingReader = std::function<QCoro::Task<std::unique_ptr<QIODevice>>(QString file)>;

    static constexpr qint64 minBytes = 2'048;
    static constexpr qint64 maxBytes = 419'430'400;
    static constexpr qint64 minActiveCaptureMs = 3'000;
    static constexpr qint64 maxActiveCaptureMs = 7'200'000;

    AmbientRecordingUpload(std::shared_ptr<AmbientRequestCore> core, QString encounterId,
                           std::shared_ptr<AmbientRecoveryJournal> journal, RecordingReader reader);
    ~AmbientRecordingUpload();
    AmbientRecordingUpload(const AmbientRecordingUpload &) = delete;
    AmbientRecordingUpload &operator=(const AmbientRecordingUpload &) = delete;

    // The recording id. The caller keeps this object alive until it ends.
    QCoro::Task<QString> upload(AmbientRecordedAudio audio, QString patientId);
    // Forgets every remembered session, stored object and recording id.
    void forget();

private:
    struct Run;

    QCoro::Task<QString> steps(Run &run);
    QCoro::Task<void> readReceipt(Run &run);
    QCoro::Task<void> saveReceipt(const Run &run);
    QCoro::Task<void> createSession(Run &run);
    QCoro::Task<void> resumeSession(Run &run);
    QCoro::Task<void> store(Run &run);
    QCoro::Task<QString> finalize(Run &run);
    void checkSession(const UploadSession &session, const Run &run) const;

    std::shared_ptr<AmbientRequestCore> m_core;
    QString m_encounterId;
    std::shared_ptr<AmbientRecoveryJournal> m_journal;
    RecordingReader m_reader;
    QMap<QString, UploadSession> m_sessions;
    QSet<QString> m_uploaded;
    QMap<QString, QString> m_recordingIds;
};

} // namespace np
