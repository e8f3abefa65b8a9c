#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace np {

class RecordingVault;

// Encrypts a finished plain recording file to file under the vault's key
// into path + ".enc" and removes the plain file, through one reused buffer,
// handing the event loop a turn between chunks so the window stays live
// while a long recording is protected. Returns the ".enc" path.
QCoro::Task<QString> protectRecording(RecordingVault &vault, QString path);

// The bytes each turn of the protection encrypts and writes.
inline constexpr qsizetype kProtectionChunkSize = 1024 * 1024;

// The name capture gives a plain recording: "recording_<ms>.wav", the
// milliseconds of its start (13 to 17 digits).
bool isPlainRecordingName(const QString &name);

// Plain recordings ("recording_<ms>.wav", plain files, no link on the way)
// anywhere under the recordings folder, which only a crash leaves behind.
QStringList leftoverPlainRecordings(const QString &recordingsRoot);

// Folders under the recordings folder to 0700, encrypted recordings to 0600,
// whatever an earlier version or a crash left; entries it cannot change are
// passed over.
void narrowRecordingPermissions(const QString &recordingsRoot);

} // namespace np
