/*
 * Locates the folder of temporary exports and deletes old files from it. Both clean-ups derive a
 * cutoff from the clock and hand it to removeExportsModifiedBefore, which goes through the folder
 * once. cleanUp turns whatever was thrown into a returned exception, and failClosed decides
 * whether the caller sees it. The deletion subscribed to the clean-up event uses the strict form,
 * so its failures reach the event's task.
 */
#include "app/exports/temporary_exports.h"

#include "app/exports/export_cleanup_exception.h"
#include "foundation/clean_up_event.h"
#include "foundation/clock.h"
#include "platform/application_support_directory.h"
#include "platform/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace np {

namespace {

namespace fs = std::filesystem;

const QString &exportsFolderName()
{
    static const QString name = QStringLiteral("secure-exports");
    return name;
}

fs::file_time_type toFileTime(const QDateTime &instant)
{
    // The file clock may count from another epoch than the system clock, so the instant has to be
    // converted before it is compared with a file's time.
    const std::chrono::system_clock::time_point systemTime{
        std::chrono::milliseconds(instant.toMSecsSinceEpoch())};
    return fs::file_time_type::clock::from_sys(systemTime);
}

// Gone, or a path element is no folder: either way there is nothing there.
bool isMissing(const std::error_code &error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Throws after trying every file, so one stuck file does not keep the rest.
void removeExportsModifiedBefore(const fs::path &folder, fs::file_time_type cutoff)
{
    std::error_code error;
    // symlink_status does not follow a link standing at the folder's own path; following it would
    // delete files in some other folder.
    const fs::file_status folderStatus = fs::symlink_status(folder, error);
    if (error && !isMissing(error))
        throw ExportCleanupException(QStringLiteral("The exports folder could not be inspected."));
    if (folderStatus.type() == fs::file_type::not_found)
        return;
    if (fs::is_symlink(folderStatus))
        throw ExportCleanupException(QStringLiteral("The exports folder is a link and was not cleaned."));
    if (!fs::is_directory(folderStatus))
        return; // no folder, so no exports

    fs::directory_iterator entries(folder, error);
    if (error)
        throw ExportCleanupException(QStringLiteral("The exports folder could not be read."));

    int failures = 0;
    // A failed increment sets error and makes the iterator equal the end, so the loop stops and
    // the test after it reports the failure.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        const fs::directory_entry &entry = *entries;
        std::error_code entryError;
        // symlink_status: a link is a link here, never the file it points at.
        const fs::file_status status = entry.symlink_status(entryError);
        if (entryError) {
            // A file that vanished since it was listed, perhaps through a deletion timer, needs no
            // more work and is no failure.
            if (!isMissing(entryError))
                ++failures;
            continue;
        }
        // Subfolders and links are left in place and do not count as failures.
        if (!fs::is_regular_file(status))
            continue;
        const fs::file_time_type modified = fs::last_write_time(entry.path(), entryError);
        if (entryError) {
            if (!isMissing(entryError))
                ++failures;
            continue;
        }
        // Only strictly older files go: with a cutoff of 11:00:00 a file modified at 11:00:00
        // stays and one from 10:59:59 is removed.
        if (modified >= cutoff)
            continue;
        // remove() unlinks; should the file have been swapped for a link in
        // the meantime, the link goes, not its target.
        fs::remove(entry.path(), entryError);
        if (entryError && !isMissing(entryError))
            ++failures;
    }
    if (error)
        throw ExportCleanupException(QStringLiteral("The exports folder could not be read to the end."));
    if (failures > 0)
        throw ExportCleanupException(
            QStringLiteral("%1 exported file(s) could not be removed.").arg(failures));
}

std::exception_ptr cleanUp(ApplicationSupportDirectory &supportDirectory, std::chrono::milliseconds maxAge)
{
    try {
        const QDateTime cutoff = Clock::current().now().addMSecs(-maxAge.count());
        const fs::path folder =
            QFileInfo(TemporaryExports::folderPath(supportDirectory)).filesystemFilePath();
        removeExportsModifiedBefore(folder, toFileTime(cutoff));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

QString TemporaryExports::folderPath(ApplicationSupportDirectory &supportDirectory)
{
    return QDir(supportDirectory.path()).filePath(exportsFolderName());
}

QString TemporaryExports::locateFolder(ApplicationSupportDirectory &supportDirectory)
{
    const QString path = folderPath(supportDirectory);
    // A link in the folder's place is refused, never followed.
    PrivateFiles::ensureDirectory(path);
    return path;
}

QCoro::Task<void> TemporaryExports::cleanupStale(ApplicationSupportDirectory &supportDirectory,
                                                 std::chrono::milliseconds maxAge, bool failClosed)
{
    // With failClosed false the failure is dropped here, so a completed task does not prove that
    // the files are gone.
    const std::exception_ptr failure = cleanUp(supportDirectory, maxAge);
    if (failure && failClosed)
        std::rethrow_exception(failure);
    co_return;
}

QCoro::Task<void> TemporaryExports::cleanupAll(ApplicationSupportDirectory &supportDirectory, bool failClosed)
{
    // Age zero puts the cutoff at the clock's reading itself, so files modified before it are
    // removed however recent they are.
    co_await cleanupStale(supportDirectory, std::chrono::milliseconds(0), failClosed);
}

namespace {

QCoro::Task<> deleteAllExports(ApplicationSupportDirectory *supportDirectory)
{
    // Thrown inside the coroutine, so a null directory is accepted when subscribing and fails
    // through the task when the deletion runs.
    if (supportDirectory == nullptr)
        throw std::logic_error("the exports folder is unknown without an application-support directory");
    co_await TemporaryExports::cleanupAll(*supportDirectory, true);
}

} // namespace

void subscribeExportsToCleanUp(CleanUpEvent &event, ApplicationSupportDirectory *supportDirectory)
{
    // Only the pointer is captured, so the directory must outlive the subscription.
    event.subscribeDeletion([supportDirectory] { return deleteAllExports(supportDirectory); });
}

} // namespace np
