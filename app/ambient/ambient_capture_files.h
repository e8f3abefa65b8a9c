#pragma once

#include "app/identity/clinical_workspace_binding.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class AmbientRecordedAudio;

// The guarded access of one open ambient encounter to its recordings: read
// for the upload, delete once the server acknowledged the recording. A file
// is used only when it is a plain file named recording_<13-17 digits>.wav.enc
// directly in the encounter's directory, with no symbolic link on its path
// (else 422 "AMBIENT_CAPTURE_SCOPE_INVALID"), and only while the encounter is
// still current (else CanonicalWorkspaceSuperseded).
class AmbientCaptureFiles {
public:
    using StillCurrent = std::function<bool()>;

    static constexpr qint64 MaxProtectedFileSize = 419'430'429; // 400 MiB of audio plus the header

    // std::invalid_argument "An accepted clinical encounter is required"
    // unless the binding is clinical and both ids are non-empty.
    AmbientCaptureFiles(QString encounterId, StillCurrent stillCurrent, ClinicalWorkspaceBindingPtr binding,
                        QString patientId);

    // 64 hex digits of SHA-256 over ["ambient-capture-v1", user id, binding key, encounter id].
    static QString storageScope(const QString &encounterId, const ClinicalWorkspaceBinding &binding);

    // The plain recording bytes. 422 "AMBIENT_CAPTURE_TOO_LARGE" above the
    // size limit; any failure other than the typed ones becomes 422
    // "AMBIENT_CAPTURE_UNAVAILABLE".
    QCoro::Task<QByteArray> read(QString file);
    // The same checks and errors, giving a re-readable plain stream instead.
    QCoro::Task<std::unique_ptr<QIODevice>> openForUpload(QString file);
    // Deletes the recording's file; a file already gone is fine. Failures
    // other than the typed ones become 503 "AMBIENT_CAPTURE_CLEANUP_PENDING".
    QCoro::Task<void> removeAcknowledged(AmbientRecordedAudio audio);
    // Deletes every recording file of the encounter, for a recording the
    // clinician gave up. Only owned files go: entries of another name or
    // kind (a link) stay, and a linked directory on the way is refused.
    // A missing directory is fine; other failures are as removeAcknowledged's.
    QCoro::Task<void> removeEncounterRecordings();

private:
    void checkCurrent() const;
    QString encounterDirectory() const;
    std::optional<QString> owned(const QString &file, bool allowMissing) const;
    QString checkedForReading(const QString &file) const;
    // The ownership and size checks, `load`, and the last look at the
    // encounter, with the errors mapped as read() describes.
    template<typename Loaded, typename Load>
    QCoro::Task<Loaded> loadChecked(QString file, Load load);

    QString m_encounterId;
    StillCurrent m_stillCurrent;
    ClinicalWorkspaceBindingPtr m_binding;
    QString m_patientId;
    QString m_storageScope;
};

} // namespace np
