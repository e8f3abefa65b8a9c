/*
 * Loads and deletes the protected recordings of one encounter. All four file operations go through
 * owned(), which checks the name, the place and the links of a path before it is used; reading
 * adds a size limit. The encounter may be superseded while work runs, so checkCurrent() is asked
 * again between the steps. Failures leave through rethrowTyped(), which reports 422 for reading
 * and 503 for deleting when an error has no type of its own.
 */
#include "app/ambient/ambient_capture_files.h"

#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/protected_recording_reader.h"
#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_storage_service.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/digest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

const QString kScopeInvalid = QStringLiteral("AMBIENT_CAPTURE_SCOPE_INVALID");
const QString kTooLarge = QStringLiteral("AMBIENT_CAPTURE_TOO_LARGE");
const QString kUnavailable = QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE");
const QString kCleanupPending = QStringLiteral("AMBIENT_CAPTURE_CLEANUP_PENDING");
const QRegularExpression kProtectedName(QStringLiteral("^recording_[0-9]{13,17}\\.wav\\.enc$"));

[[noreturn]] void refuseScope()
{
    throw CanonicalWorkspaceException(422, kScopeInvalid);
}

// Passes the typed errors on and turns every other failure into `fallback`.
[[noreturn]] void rethrowTyped(std::exception_ptr error, int status, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const CanonicalWorkspaceException &) {
        throw;
    } catch (const CanonicalWorkspaceSuperseded &) {
        throw;
    } catch (...) {
        throw CanonicalWorkspaceException(status, fallback);
    }
}

} // namespace

AmbientCaptureFiles::AmbientCaptureFiles(QString encounterId, StillCurrent stillCurrent,
                                         ClinicalWorkspaceBindingPtr binding, QString patientId)
    : m_encounterId(std::move(encounterId))
    , m_stillCurrent(std::move(stillCurrent))
    , m_binding(std::move(binding))
    , m_patientId(std::move(patientId))
{
    // The tests read the members, since the parameters have been moved from. They must come before
    // storageScope(), which is given the dereferenced binding.
    if (!m_binding || !m_binding->isClinical() || m_encounterId.isEmpty() || m_patientId.isEmpty()
        || !m_stillCurrent)
        throw std::invalid_argument("An accepted clinical encounter is required");
    m_storageScope = storageScope(m_encounterId, *m_binding);
}

QString AmbientCaptureFiles::storageScope(const QString &encounterId, const ClinicalWorkspaceBinding &binding)
{
    // Dumping a JSON array keeps the parts apart: "ab","c" and "a","bc" would be equal if simply
    // joined, but differ here. The hash selects the encounter's directory, so changing the parts
    // or their order would lead away from recordings already stored.
    const nlohmann::ordered_json parts =
        nlohmann::ordered_json::array({"ambient-capture-v1", binding.userId().toStdString(),
                                       binding.key().toStdString(), encounterId.toStdString()});
    return sha256Hex(QByteArray::fromStdString(parts.dump()));
}

void AmbientCaptureFiles::checkCurrent() const
{
    if (!m_stillCurrent())
        throw CanonicalWorkspaceSuperseded();
}

QString AmbientCaptureFiles::encounterDirectory() const
{
    return RecordingStorageService::encounterDirectory(m_patientId, m_storageScope);
}

// Gives the cleaned absolute path of an owned file, or nothing when allowMissing is set and the
// file or a folder above it is gone. Whatever else does not fit is refused.
std::optional<QString> AmbientCaptureFiles::owned(const QString &file, bool allowMissing) const
{
    using recording_files::EntryType;
    checkCurrent();
    const QString directory = QDir::cleanPath(QFileInfo(encounterDirectory()).absoluteFilePath());
    checkCurrent();

    // cleanPath() folds ".." before the comparison, so a path leading through "../other/" ends up
    // with another parent and is refused. The file must sit directly in the directory; one in a
    // subfolder fails as well.
    const QFileInfo info(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
    const QString path = info.filePath();
    if (info.path() != directory || !kProtectedName.match(info.fileName()).hasMatch())
        refuseScope();

    // Each level on its own, never through a link: a link anywhere could
    // lead the upload or the deletion to another encounter's files.
    const QString patientDirectory = QFileInfo(directory).path();
    // For /r/p/s/name the folders are /r, /r/p and /r/p/s, checked from the top down, so a missing
    // upper folder ends the search before anything below it is looked at.
    const QString root = QFileInfo(patientDirectory).path();
    for (const QString &folder : {root, patientDirectory, directory}) {
        const EntryType type = recording_files::entryType(folder);
        checkCurrent();
        if (type == EntryType::Missing && allowMissing)
            return std::nullopt;
        if (type != EntryType::Directory)
            refuseScope();
    }
    const EntryType type = recording_files::entryType(path);
    checkCurrent();
    if (type == EntryType::Missing && allowMissing)
        return std::nullopt;
    if (type != EntryType::RegularFile)
        refuseScope();

    // Resolving both sides tolerates a link above the root, which changes both paths alike, while
    // a file that resolves to another place differs. An empty result means that the path could not
    // be resolved.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString resolvedDirectory = QFileInfo(directory).canonicalFilePath();
    if (resolved.isEmpty() || resolvedDirectory.isEmpty()
        || resolved != resolvedDirectory + QLatin1Char('/') + info.fileName())
        refuseScope();
    checkCurrent();
    return path;
}

QString AmbientCaptureFiles::checkedForReading(const QString &file) const
{
    // The dereference holds because owned() either returns a value or throws when allowMissing is
    // false.
    const QString path = *owned(file, false);
    if (QFileInfo(path).size() > MaxProtectedFileSize)
        throw CanonicalWorkspaceException(422, kTooLarge);
    checkCurrent();
    return path;
}

// load is taken by value so that it lives in the coroutine's frame across the await. Loaded needs
// a default value to start from and may be move-only, as the stream of openForUpload() is.
template<typename Loaded, typename Load>
QCoro::Task<Loaded> AmbientCaptureFiles::loadChecked(QString file, Load load)
{
    std::exception_ptr failure;
    Loaded loaded{};
    try {
        const QString path = checkedForReading(file);
        loaded = co_await load(path);
        checkCurrent();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowTyped(failure, 422, kUnavailable);
    co_return loaded;
}

QCoro::Task<QByteArray> AmbientCaptureFiles::read(QString file)
{
    return loadChecked<QByteArray>(std::move(file),
                                   [](QString path) { return loadProtectedUploadBytes(std::move(path)); });
}

QCoro::Task<std::unique_ptr<QIODevice>> AmbientCaptureFiles::openForUpload(QString file)
{
    return loadChecked<std::unique_ptr<QIODevice>>(
        std::move(file), [](QString path) { return openProtectedUploadStream(std::move(path)); });
}

QCoro::Task<void> AmbientCaptureFiles::removeAcknowledged(AmbientRecordedAudio audio)
{
    try {
        const std::optional<QString> path = owned(audio.file(), true);
        if (!path)
            co_return;
        checkCurrent();
        if (!recording_files::removeFile(*path))
            throw std::runtime_error("Recording file could not be deleted");
        checkCurrent();
    } catch (...) {
        rethrowTyped(std::current_exception(), 503, kCleanupPending);
    }
}

QCoro::Task<void> AmbientCaptureFiles::removeEncounterRecordings()
{
    try {
        const QString directory = QDir::cleanPath(QFileInfo(encounterDirectory()).absoluteFilePath());
        checkCurrent();
        // Links are not listed; owned() checks each name again, level by level.
        const QStringList names =
            QDir(directory).entryList({QStringLiteral("recording_*.wav.enc")},
                                      QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
        for (const QString &name : names) {
            // The wildcard above is looser than this pattern: recording_x.wav.enc is listed but
            // skipped here.
            if (!kProtectedName.match(name).hasMatch())
                continue;
            const std::optional<QString> path = owned(directory + QLatin1Char('/') + name, true);
            if (!path)
                continue;
            // The first failure ends the loop. Files deleted before it stay deleted, and a later
            // call lists only the rest.
            if (!recording_files::removeFile(*path))
                throw std::runtime_error("Recording file could not be deleted");
            checkCurrent();
        }
    } catch (...) {
        rethrowTyped(std::current_exception(), 503, kCleanupPending);
    }
    co_return;
}

} // namespace np
