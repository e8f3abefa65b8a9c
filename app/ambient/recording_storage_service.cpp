/*
 * Turns patient and encounter ids into hashed folders under the vault's recordings root, creates
 * or deletes those folders, and hands protection on to the installed vault. It holds no state: the
 * root, the key and the sweep flag belong to the vault.
 */
#include "app/ambient/recording_storage_service.h"

#include "app/ambient/recording_file_exception.h"
#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_protection.h"
#include "app/ambient/recording_vault.h"
#include "foundation/digest.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace np {

namespace {

const QString kDeleteFailed = QStringLiteral("Local recordings could not be deleted");

// 16 hex digits name a folder without showing what they were made from.
QString folderName(const QString &text)
{
    // Keeps 16 of the digest's 64 hex digits. Equal text gives an equal name, so a later recording
    // of the same encounter lands in the same folder.
    return sha256Hex(text.toUtf8()).left(16);
}

} // namespace

QString RecordingStorageService::recordingsRoot()
{
    return RecordingVault::require().recordingsRoot();
}

QString RecordingStorageService::encounterDirectory(const QString &patientId,
                                                    const QString &encounterStorageScope)
{
    return recordingsRoot() + QLatin1Char('/') + folderName(patientId) + QLatin1Char('/')
           + folderName(encounterStorageScope);
}

QCoro::Task<QString> RecordingStorageService::ensureEncounterDirectory(QString patientId,
                                                                       QString encounterStorageScope)
{
    const QString root = recordingsRoot();
    const QString patient = root + QLatin1Char('/') + folderName(patientId);
    const QString encounter = patient + QLatin1Char('/') + folderName(encounterStorageScope);
    // Parent before child, so each level is itself made private, not just the innermost.
    for (const QString &folder : {root, patient, encounter})
        recording_files::ensurePrivateDirectory(folder);
    co_return encounter;
}

QCoro::Task<void> RecordingStorageService::deleteAllLocalRecordings()
{
    const QString root = recordingsRoot();
    // remove_all takes a link for what it is and never descends through one.
    std::error_code error;
    // With the error code, a failure is reported there, and a root that does not exist counts as
    // success. A failure partway may leave some recordings already deleted.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(root).toStdString()), error);
    if (error)
        throw RecordingFileException(kDeleteFailed);
    co_return;
}

QCoro::Task<QString> RecordingStorageService::protectAtRest(QString path)
{
    co_return co_await protectRecording(RecordingVault::require(), std::move(path));
}

QCoro::Task<void> RecordingStorageService::protectLeftoverRecordings()
{
    // Returns at once after a completed sweep. One that threw leaves the vault's flag unset, so
    // the next call queues another.
    co_await RecordingVault::require().protectLeftoverRecordings();
}

} // namespace np
