#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

// Where the recordings of each encounter live, and the protection of a
// finished recording. Speaks for the installed RecordingVault.
//
// Layout: <application support>/recordings/<P>/<S>/recording_<ms>.wav[.enc],
// P and S the first 16 hex digits of SHA-256 of the patient id and of the
// encounter's storage scope. Folders are 0700, files 0600.
class RecordingStorageService {
public:
    RecordingStorageService() = delete;

    static QString recordingsRoot();
    // Computed only; nothing is created.
    static QString encounterDirectory(const QString &patientId, const QString &encounterStorageScope);
    // The same directory, created with every missing parent (0700).
    static QCoro::Task<QString> ensureEncounterDirectory(QString patientId, QString encounterStorageScope);
    // Removes the whole recordings folder, when it is there.
    static QCoro::Task<void> deleteAllLocalRecordings();
    // Encrypts the plain file beside itself as path + ".enc" and removes the
    // plain file; returns the ".enc" path. A path already ending in ".enc"
    // comes back unchanged. Errors: "Recording path unavailable",
    // "Recording file not found", "Recording protection is incomplete".
    static QCoro::Task<QString> protectAtRest(QString path);
    // Protects every plain recording a crashed run left anywhere under the
    // recordings folder (WAV sizes repaired from the file's length). Runs
    // once per process; later callers wait for the same run.
    static QCoro::Task<void> protectLeftoverRecordings();
};

} // namespace np
