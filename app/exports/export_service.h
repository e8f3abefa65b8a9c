#pragma once

#include "app/encounters/nolder_api.h"
#include "app/exports/temporary_exports.h"
#include "platform/file_opener.h"
#include "platform/save_file_dialog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np {

class ApplicationSupportDirectory;
class ExportCipher;

enum class PreparedExportSaveStatus { saved, opened, cancelled };

struct PreparedExportSaveResult {
    PreparedExportSaveStatus status = PreparedExportSaveStatus::cancelled;
    std::optional<QString> path; // the saved target; none when cancelled
};

// What a screen says once a prepared export was saved: "File saved to " and
// the folder it went to, written as the desktop writes paths, then "."; so
// the user can find the file whichever folder the dialog was in. Without a
// path, "File saved.".
QString savedFileMessage(const PreparedExportSaveResult &result);

// The work that asked for a save stopped being current before the file was committed.
class ExportSuperseded : public std::exception {
public:
    const char *what() const noexcept override;
};

// The prepared export cannot be saved: input refused, dialog or file-system failure.
class PreparedExportUnavailable : public std::exception {
public:
    const char *what() const noexcept override;
};

// The one writer of note and summary files on this machine.
//
// Downloaded exports are kept on disk only encrypted, beside a plain viewing
// copy that the default application opens; both go on a fixed schedule
// (15, 45 and 120 seconds after the open), the later attempts covering a
// viewer that still held the file. Prepared exports are saved where the user
// picks, through an exclusively created partial file renamed onto the target,
// so a save that stops half-way never leaves a torn file under the user's name.
class ExportService {
public:
    using OpenFile = std::function<QCoro::Task<FileOpenResult>(QString path)>;
    // None: the user dismissed the dialog. Throws when no dialog could be shown.
    using PickSavePath = std::function<QCoro::Task<std::optional<QString>>(SaveFileRequest request)>;
    using CommitPartial = std::function<void(const QString &partialPath, const QString &targetPath)>;
    using LocateFolder = std::function<QString()>;

    // The four facilities the service reaches the machine through.
    struct Platform {
        OpenFile openFile;
        PickSavePath pickSavePath;
        CommitPartial commitPartial;
        LocateFolder locateExportFolder;
    };

    // The desktop's opener and save dialog, the rename commit and the owner-only
    // exports folder. All three objects must outlive the service.
    static Platform desktopPlatform(FileOpener &opener, SaveFileDialog &dialog,
                                    ApplicationSupportDirectory &supportDirectory);

    // Saving through the platform's dialog, which must outlive the service;
    // none: every save fails as PreparedExportUnavailable.
    static PickSavePath pickSavePathWith(SaveFileDialog *dialog);

    static std::vector<std::chrono::milliseconds> defaultDeleteSchedule();

    // For the two download exports and for saving. The cipher is the
    // process's one (its key is read once per process).
    ExportService(NolderApi api, std::shared_ptr<ExportCipher> cipher, Platform platform,
                  std::vector<std::chrono::milliseconds> deleteSchedule = defaultDeleteSchedule());

    // For savePreparedNote only.
    static ExportService
    prepared(Platform platform,
             std::vector<std::chrono::milliseconds> deleteSchedule = defaultDeleteSchedule());

    // Throws std::logic_error when the service was made by prepared().
    const NolderApi &api() const;

    const std::vector<std::chrono::milliseconds> &deleteSchedule() const { return m_deleteSchedule; }

    // Complete once the viewing copy was handed to the default application.
    // Every failure arrives as std::runtime_error "Export failed: ...". Both
    // belong to whoever is signed in when they start: once the identity, its
    // persona or its sign-in changed, nothing more is written or opened,
    // what was written is deleted, and they fail with "Export failed:
    // ExportSuperseded".
    QCoro::Task<void> exportNote(QString format, bool includeClinical, bool includeIdentifiers,
                                 QString noteId);
    QCoro::Task<void> exportPatientSummary(QString format, QString patientId);

    // The local half of both download exports: the bytes are encrypted into
    // the exports folder, read back, decrypted into the viewing copy and
    // opened; both files are scheduled for deletion whatever happens, and
    // every buffer is wiped. The extension is already normalised. isCurrent
    // is asked before the first file is written and after every step that
    // waits or writes; once it answers false the files written are deleted at
    // once, nothing is opened, and ExportSuperseded is raised.
    QCoro::Task<void> secureExportAndOpen(QByteArray bytes, QString extension, QString prefix,
                                          std::function<bool()> isCurrent);

    // Raises only ExportSuperseded or PreparedExportUnavailable; isCurrent and
    // the identity signed in when the save began are asked before the dialog,
    // after it and after writing. The caller's bytes are never changed.
    QCoro::Task<PreparedExportSaveResult> savePreparedNote(QByteArray bytes, QString format,
                                                           std::function<bool()> isCurrent);

    static constexpr std::chrono::milliseconds kDefaultMaxAge = TemporaryExports::kDefaultMaxAge;
    static constexpr qsizetype kMaxPreparedSize = 8 * 1024 * 1024;

    // The folder's path (which need not exist).
    static QString exportsFolderPath(ApplicationSupportDirectory &supportDirectory);
    static QCoro::Task<void> cleanupStaleExports(ApplicationSupportDirectory &supportDirectory,
                                                 std::chrono::milliseconds maxAge = kDefaultMaxAge,
                                                 bool failClosed = false);
    static QCoro::Task<void> cleanupAllExports(ApplicationSupportDirectory &supportDirectory,
                                               bool failClosed = false);

    // prefix-(ms)-(µs in hex).(extension trimmed, lower-cased), from one clock reading.
    static QString buildSafeFilename(const QString &extension, const QString &prefix);
    // "fhir" is written as json and "ccda" as xml; other formats keep their name.
    static QString normalizeExportExtension(const QString &format);

private:
    ExportService(std::optional<NolderApi> api, std::shared_ptr<ExportCipher> cipher, Platform platform,
                  std::vector<std::chrono::milliseconds> deleteSchedule);

    QCoro::Task<void> downloadSummaryAndOpen(QString format, QString patientId);
    void scheduleDelete(const QString &path) const;

    std::optional<NolderApi> m_api;
    std::shared_ptr<ExportCipher> m_cipher;
    Platform m_platform;
    std::vector<std::chrono::milliseconds> m_deleteSchedule;
};

} // namespace np
