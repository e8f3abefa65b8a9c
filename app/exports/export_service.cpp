/*
 * Runs two flows for clinical files: downloads that are encrypted, read back, opened in a viewer
 * and later deleted, and prepared bytes saved where the user picks. A download passes from
 * exportNote or exportPatientSummary into secureExportAndOpen, which leaves the last deletions to
 * timers. Both flows capture the signed-in identity first and ask about it again after waiting,
 * ending in ExportSuperseded when it changed. The download flow holds a failure in an
 * exception_ptr, so that wiping, deletion and trace records come before it is raised again. The
 * coroutines use the service's members after waiting, so the service must outlive their tasks.
 */
#include "app/exports/export_service.h"

#include "app/diagnostics/diagnostic_request_trace.h"
#include "app/exports/export_cipher.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/session/session_expired_exception.h"
#include "foundation/clock.h"
#include "foundation/secure_buffer.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"
#include "platform/application_support_directory.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

using std::chrono::milliseconds;

// ---- names ----------------------------------------------------------------

QString notePrefix()
{
    return QStringLiteral("note-export");
}

QString summaryPrefix()
{
    return QStringLiteral("patient-summary-export");
}

// The two names of one export come from separate clock readings, which may fall in the same
// millisecond or not. For pdf and note-export at 1000 ms this one is
// note-export-encrypted-1000-f4240.pdf.enc.
QString encryptedName(const QString &extension, const QString &prefix)
{
    return ExportService::buildSafeFilename(extension + QStringLiteral(".enc"),
                                            prefix + QStringLiteral("-encrypted"));
}

QString viewingName(const QString &extension, const QString &prefix)
{
    return ExportService::buildSafeFilename(extension, prefix + QStringLiteral("-view"));
}

// ---- failures -------------------------------------------------------------

std::runtime_error exportFailed(const std::exception_ptr &failure)
{
    // Stays in place when something other than a std::exception was thrown.
    QString text = QStringLiteral("unknown error");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        text = QString::fromUtf8(error.what());
    } catch (...) {
    }
    return std::runtime_error((QStringLiteral("Export failed: ") + text).toStdString());
}

std::runtime_error openFailed(const QString &message)
{
    return std::runtime_error((QStringLiteral("Failed to open file: ") + message).toStdString());
}

std::logic_error preparedOnly()
{
    return std::logic_error("This exporter accepts prepared downloads only");
}

// ---- who the export belongs to ----------------------------------------------

// Whether the identity signed in as the work began still is: every wait of an
// export may have let a sign-out (whose clean-up deleted every export), another
// user, another persona or a new sign-in come in between, and a persona
// switch under way speaks for nobody yet.
std::function<bool()> signedInIdentityStillCurrent()
{
    // Taken once, here, and copied into the returned function, so each later call compares against
    // the identity of this moment. It has to be captured before the first wait.
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    return [binding] {
        return !AuthService::isIdentityTransitionActive() && AuthService::isCurrentIdentity(binding);
    };
}

// The download on the session's client. The client hands no answer to an
// identity that is no longer signed in: for an export, that is one the
// identity change superseded.
QCoro::Task<QByteArray> download(QCoro::Task<QByteArray> downloading)
{
    try {
        co_return co_await std::move(downloading);
    } catch (const SessionExpiredException &) {
    }
    throw ExportSuperseded();
}

// ---- the summary export's troubleshooting event ---------------------------

DiagnosticRequestTrace beginSummaryTrace()
{
    return DiagnosticRequestTrace::begin(QStringLiteral("export"));
}

// None for what the user or the server's refusal explains (4xx) and for the
// save path's own outcomes: those are no trouble to shoot.
std::optional<DiagnosticRequestEvent> summaryFailure(const DiagnosticRequestTrace &trace,
                                                     bool reachedLocalSave, const std::exception_ptr &failure)
{
    const QString stage = reachedLocalSave ? QStringLiteral("local_save") : QStringLiteral("request");
    auto classify = [&trace, &stage](const char *failureName, const char *cause) {
        return trace.failed(stage, QString::fromLatin1(failureName), QString::fromLatin1(cause));
    };
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        // A 404 records nothing, a status of 0 is recorded as transport_unavailable, and one
        // outside both cases, such as 503, as server_rejected.
        const int status = error.statusCode();
        if (status >= 400 && status <= 499)
            return std::nullopt;
        if (status == 0)
            return classify("transport", "transport_unavailable");
        return classify("server", "server_rejected");
    } catch (const PreparedExportUnavailable &) {
        return std::nullopt;
    } catch (const ExportSuperseded &) {
        return std::nullopt;
    } catch (const HttpTransportException &error) {
        if (error.kind() == HttpTransportException::Kind::Timeout)
            return classify("timeout", "handled_error");
        return classify("transport", "transport_unavailable");
    } catch (...) {
        // The runtime_error for a viewer that did not open ends here, with the stage local_save.
        return classify("unexpected", "handled_error");
    }
}

// ---- the persistent save --------------------------------------------------

bool acceptedPreparedFormat(const QString &format)
{
    // Compared as given, before any normalising: fhir is accepted, while FHIR and json are
    // refused.
    static const QStringList formats{QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("fhir"),
                                     QStringLiteral("ccda")};
    return formats.contains(format);
}

SaveFileRequest saveRequestFor(const QString &extension)
{
    return SaveFileRequest{QStringLiteral("Save clinical note"),
                           ExportService::buildSafeFilename(extension, QStringLiteral("clinical-note")),
                           extension};
}

// The extension is already lower-case, so only the path is folded: /tmp/Note.PDF matches pdf. The
// dot is part of the test, so /tmp/notepdf does not.
bool targetMatches(const QString &path, const QString &extension)
{
    return !path.trimmed().isEmpty() && path.toLower().endsWith(QLatin1Char('.') + extension);
}

// A fresh partial file beside the target, never one that something else
// (another save, or a leftover) already holds.
QString createExclusivePartial(const QString &target)
{
    // The partial goes into the target's own folder, so the rename that commits it need not cross
    // file systems. That folder must exist already; it is not created here.
    const QFileInfo targetInfo(target);
    const QDir parent = targetInfo.absoluteDir();
    if (!parent.exists())
        throw PreparedExportUnavailable();
    const qint64 micros = Clock::current().now().toMSecsSinceEpoch() * 1000;
    const QString stem = QStringLiteral(".nolder-export-") + QString::number(micros, 16) + QLatin1Char('-');
    // The attempt number tells names from the same clock reading apart: at 1000 ms they run from
    // .nolder-export-f4240-0.partial to .nolder-export-f4240-7.partial. After eight failed
    // creations the save is given up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = parent.filePath(stem + QString::number(attempt) + QStringLiteral(".partial"));
        if (PrivateFiles::createExclusive(path) == PrivateFiles::Creation::Created)
            return path;
    }
    throw PreparedExportUnavailable();
}

// Has no suspension point between creating the partial and committing it. Apart from
// ExportSuperseded, a failure in the try block, including one thrown by isCurrent or commit,
// becomes PreparedExportUnavailable.
PreparedExportSaveResult writeAndCommitNow(const ExportService::CommitPartial &commit, QByteArrayView bytes,
                                           const QString &target, const std::function<bool()> &isCurrent)
{
    SecureBuffer copy = SecureBuffer::copyOf(bytes);
    // Set only once this call has created the file, so the handlers never remove one that belongs
    // to something else.
    std::optional<QString> partial;
    try {
        partial = createExclusivePartial(target);
        PrivateFiles::writeAll(*partial, copy.view());
        // Asked after the write and directly before the commit: past that point the file stands
        // under the user's name and is not withdrawn.
        if (!isCurrent())
            throw ExportSuperseded();
        commit(*partial, target);
    } catch (const ExportSuperseded &) {
        copy.clear();
        if (partial)
            PrivateFiles::removeQuietly(*partial);
        throw;
    } catch (...) {
        copy.clear();
        if (partial)
            PrivateFiles::removeQuietly(*partial);
        throw PreparedExportUnavailable();
    }
    copy.clear();
    return PreparedExportSaveResult{PreparedExportSaveStatus::saved, target};
}

// ---- temporary files --------------------------------------------------------

void attemptDelete(const QString &path)
{
    PrivateFiles::removeQuietly(path);
}

void wipe(QByteArray &bytes)
{
    std::fill(bytes.begin(), bytes.end(), '\0');
}

// Writes one temporary file; remembers it for deletion as soon as it exists.
void writeTemporary(const QString &path, QByteArrayView bytes, std::vector<QString> &written)
{
    // A taken name is refused before it is recorded, so the file already holding it is not deleted
    // along with this export's own.
    if (PrivateFiles::createExclusive(path) == PrivateFiles::Creation::NameTaken)
        throw std::runtime_error("An export file of the same name already exists.");
    // Recorded before the bytes are written, so a write that fails part-way still has its file
    // deleted.
    written.push_back(path);
    PrivateFiles::writeAll(path, bytes);
}

} // namespace

QString savedFileMessage(const PreparedExportSaveResult &result)
{
    // The status is not consulted: a cancelled result has no path and would also read "File
    // saved.", so the caller must check the status first.
    if (!result.path || result.path->trimmed().isEmpty())
        return QStringLiteral("File saved.");
    const QString folder = QDir::toNativeSeparators(QFileInfo(*result.path).absolutePath());
    return QStringLiteral("File saved to %1.").arg(folder);
}

const char *ExportSuperseded::what() const noexcept
{
    return "ExportSuperseded";
}

const char *PreparedExportUnavailable::what() const noexcept
{
    return "PreparedExportUnavailable";
}

ExportService::Platform ExportService::desktopPlatform(FileOpener &opener, SaveFileDialog &dialog,
                                                       ApplicationSupportDirectory &supportDirectory)
{
    return Platform{
        [&opener](QString path) { return opener.open(std::move(path)); },
        [&dialog](SaveFileRequest request) { return dialog.pickSavePath(std::move(request)); },
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [&supportDirectory] { return TemporaryExports::locateFolder(supportDirectory); },
    };
}

ExportService::PickSavePath ExportService::pickSavePathWith(SaveFileDialog *dialog)
{
    // This lambda is no coroutine, so without a dialog it throws at the call itself and not
    // through a task; savePreparedNote makes the call inside its try block for that case too.
    return [dialog](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
        if (dialog == nullptr)
            throw PreparedExportUnavailable();
        return dialog->pickSavePath(std::move(request));
    };
}

std::vector<milliseconds> ExportService::defaultDeleteSchedule()
{
    // The delays count from the call of scheduleDelete, not from one another: the third attempt
    // comes after 120 seconds, not after 180.
    return {std::chrono::seconds(15), std::chrono::seconds(45), std::chrono::seconds(120)};
}

// The explicit std::optional selects the private constructor; a bare NolderApi would choose this
// one again and delegate without end.
ExportService::ExportService(NolderApi api, std::shared_ptr<ExportCipher> cipher, Platform platform,
                             std::vector<milliseconds> deleteSchedule)
    : ExportService(std::optional<NolderApi>(std::move(api)), std::move(cipher), std::move(platform),
                    std::move(deleteSchedule))
{
}

// Both public ways of making a service end here, so the schedule is filtered in one place: {-1, 0,
// 15000} ms becomes {0, 15000}. With an empty schedule no timed deletion takes place.
ExportService::ExportService(std::optional<NolderApi> api, std::shared_ptr<ExportCipher> cipher,
                             Platform platform, std::vector<milliseconds> deleteSchedule)
    : m_api(std::move(api))
    , m_cipher(std::move(cipher))
    , m_platform(std::move(platform))
    , m_deleteSchedule(std::move(deleteSchedule))
{
    // A further attempt before the first would delete under a viewer that is still starting.
    std::erase_if(m_deleteSchedule, [](milliseconds delay) { return delay < milliseconds(0); });
}

ExportService ExportService::prepared(Platform platform, std::vector<milliseconds> deleteSchedule)
{
    // Without a client, a download export fails in api(), inside its try block, and so arrives as
    // "Export failed: This exporter accepts prepared downloads only".
    return ExportService(std::nullopt, nullptr, std::move(platform), std::move(deleteSchedule));
}

const NolderApi &ExportService::api() const
{
    if (!m_api)
        throw preparedOnly();
    return *m_api;
}

// " PDF " with the prefix clinical-note at 1000 ms gives clinical-note-1000-f4240.pdf. Equal
// arguments within one millisecond give equal names; the exclusive creation in writeTemporary
// catches that.
QString ExportService::buildSafeFilename(const QString &extension, const QString &prefix)
{
    const qint64 millis = Clock::current().now().toMSecsSinceEpoch();
    const qint64 micros = millis * 1000;
    return prefix + QLatin1Char('-') + QString::number(millis) + QLatin1Char('-')
           + QString::number(micros, 16) + QLatin1Char('.') + extension.trimmed().toLower();
}

QString ExportService::normalizeExportExtension(const QString &format)
{
    const QString lower = format.toLower();
    if (lower == QLatin1String("fhir"))
        return QStringLiteral("json");
    if (lower == QLatin1String("ccda"))
        return QStringLiteral("xml");
    return lower;
}

QCoro::Task<void> ExportService::exportNote(QString format, bool includeClinical, bool includeIdentifiers,
                                            QString noteId)
{
    std::exception_ptr failure;
    try {
        // Captured before the request starts, so an identity change during the download counts
        // too; secureExportAndOpen asks for the first time once the bytes are here.
        const std::function<bool()> stillCurrent = signedInIdentityStillCurrent();
        const NolderApi &client = api();
        QByteArray bytes =
            co_await download(client.exportNote(noteId, format, includeClinical, includeIdentifiers));
        // The bytes are moved, not copied: QByteArray copies share their data, and wiping a shared
        // one would detach first and zero only a private copy.
        co_await secureExportAndOpen(std::move(bytes), normalizeExportExtension(format), notePrefix(),
                                     stillCurrent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw exportFailed(failure);
}

QCoro::Task<void> ExportService::exportPatientSummary(QString format, QString patientId)
{
    const DiagnosticRequestTrace trace = beginSummaryTrace();
    bool reachedLocalSave = false;
    std::exception_ptr failure;
    try {
        const std::function<bool()> stillCurrent = signedInIdentityStillCurrent();
        const NolderApi &client = api();
        QByteArray bytes =
            co_await download(client.exportPatientSummary(patientId, format, trace.activeReference()));
        // Decides the recorded stage: a failure before this line counts as request, one after it
        // as local_save.
        reachedLocalSave = true;
        co_await secureExportAndOpen(std::move(bytes), normalizeExportExtension(format), summaryPrefix(),
                                     stillCurrent);
    } catch (...) {
        failure = std::current_exception();
    }
    // Recorded outside the try block because a handler cannot co_await; the record is finished
    // before the task completes.
    if (!failure) {
        auto recording = trace.record(trace.succeeded());
        co_await std::move(recording);
        co_return;
    }
    // Classified from the original exception, since exportFailed keeps only its text.
    if (std::optional<DiagnosticRequestEvent> event = summaryFailure(trace, reachedLocalSave, failure)) {
        auto recording = trace.record(std::move(*event));
        co_await std::move(recording);
    }
    throw exportFailed(failure);
}

QCoro::Task<void> ExportService::secureExportAndOpen(QByteArray bytes, QString extension, QString prefix,
                                                     std::function<bool()> isCurrent)
{
    // Declared outside the try block so that the steps after it can wipe the buffers and find the
    // files, whichever step failed.
    std::vector<QString> written;
    std::exception_ptr failure;
    SecureBuffer blob;
    SecureBuffer readBack;
    bool bytesWiped = false;
    bool superseded = false;
    // Asked once each wait or write is over: a file written for someone who
    // has gone (their sign-out already cleaned the folder) must not stay,
    // and none is opened on the next person's screen.
    const auto requireCurrent = [&isCurrent] {
        if (!isCurrent())
            throw ExportSuperseded();
    };
    try {
        requireCurrent();
        const QDir folder(m_platform.locateExportFolder());
        const QString encryptedPath = folder.filePath(encryptedName(extension, prefix));
        const QString viewPath = folder.filePath(viewingName(extension, prefix));
        if (!m_cipher)
            throw preparedOnly();
        // One copy of the plaintext, encrypted where it lies.
        blob = co_await m_cipher->encrypt(bytes);
        // The plaintext is not needed again: the viewing copy is made from the encrypted file, not
        // from these bytes.
        wipe(bytes);
        bytesWiped = true;
        requireCurrent();
        writeTemporary(encryptedPath, blob.view(), written);
        blob.clear();
        requireCurrent();
        // What the viewer gets is what the disk holds, proven by its tag.
        PrivateFiles::readAll(encryptedPath, [&readBack](qsizetype size) {
            // The buffer takes the file's size and lives outside the callback, since the blob is
            // decrypted inside it. For 100 bytes of plaintext it holds 129: the 29-byte header,
            // then the part that plain covers.
            readBack = SecureBuffer(size);
            return std::span<unsigned char>(readBack.data(), static_cast<size_t>(size));
        });
        const std::span<unsigned char> plain = co_await m_cipher->decryptInPlace(readBack);
        requireCurrent();
        writeTemporary(viewPath, QByteArrayView(plain.data(), static_cast<qsizetype>(plain.size())), written);
        // plain points into readBack, so the buffer can be cleared only once the viewing copy is
        // written.
        readBack.clear();
        requireCurrent();
        const FileOpenResult opened = co_await m_platform.openFile(viewPath);
        // Too late to keep the viewer from it, but the files go now rather
        // than on the schedule.
        requireCurrent();
        // A viewer that did not open is an ordinary failure: superseded stays false, and the files
        // remain until the schedule removes them.
        if (!opened.opened)
            throw openFailed(opened.message);
    } catch (const ExportSuperseded &) {
        failure = std::current_exception();
        superseded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!bytesWiped)
        wipe(bytes);
    blob.clear();
    readBack.clear();
    if (superseded) {
        for (const QString &path : written)
            attemptDelete(path);
    }
    // Also after a deletion above: a viewer may have held the file.
    for (const QString &path : written)
        scheduleDelete(path);
    // Raised after wiping and scheduling, and with its own type, so that callers can still tell
    // ExportSuperseded from other failures.
    if (failure)
        std::rethrow_exception(failure);
}

void ExportService::scheduleDelete(const QString &path) const
{
    // Each attempt owns its timer until it fires, so the deletions happen
    // even when the screen that asked for the export (and this service) are gone.
    for (const milliseconds delay : m_deleteSchedule) {
        // The timer's callback keeps the holder and the holder owns the timer, so this cycle keeps
        // both alive with no other owner. Moving the timer into self breaks the cycle when it
        // fires, and the timer is destroyed once attemptDelete is over. By default, an export of
        // two files starts six such timers.
        auto holder = std::make_shared<std::unique_ptr<Timer>>();
        *holder = TimerFactory::current().startSingleShot(delay, [path, holder] {
            const std::unique_ptr<Timer> self = std::move(*holder);
            attemptDelete(path);
        });
    }
}

QCoro::Task<PreparedExportSaveResult> ExportService::savePreparedNote(QByteArray bytes, QString format,
                                                                      std::function<bool()> isCurrent)
{
    // The caller's test, and the identity the save began under, which the
    // service keeps to itself so that no caller can leave it out.
    const std::function<bool()> identityCurrent = signedInIdentityStillCurrent();
    // Both tests are copied in, so the function stays usable across the wait for the dialog. Once
    // the identity test fails, the caller's is not asked.
    const std::function<bool()> current = [isCurrent, identityCurrent] {
        return identityCurrent() && isCurrent();
    };
    if (!current())
        throw ExportSuperseded();
    // Exactly 8 MiB, 8388608 bytes, is still accepted and one byte more is refused, before a
    // dialog is shown.
    if (!acceptedPreparedFormat(format) || bytes.isEmpty() || bytes.size() > kMaxPreparedSize)
        throw PreparedExportUnavailable();
    const QString extension = normalizeExportExtension(format);
    std::optional<QString> chosen;
    bool dialogFailed = false;
    try {
        auto picking = m_platform.pickSavePath(saveRequestFor(extension));
        chosen = co_await std::move(picking);
    } catch (...) {
        // A dialog that throws, at the call or through its task, differs from one dismissed, which
        // leaves chosen empty without an error.
        dialogFailed = true;
    }
    if (dialogFailed)
        throw PreparedExportUnavailable();
    // Asked before the answer is looked at, so a dialog dismissed after the identity changed
    // raises ExportSuperseded rather than reporting cancelled.
    if (!current())
        throw ExportSuperseded();
    if (!chosen)
        co_return PreparedExportSaveResult{PreparedExportSaveStatus::cancelled, std::nullopt};
    // The chosen extension is checked, not corrected: for fhir the path must end in .json.
    if (!targetMatches(*chosen, extension))
        throw PreparedExportUnavailable();
    PreparedExportSaveResult result = writeAndCommitNow(m_platform.commitPartial, bytes, *chosen, current);
    co_return result;
}

QString ExportService::exportsFolderPath(ApplicationSupportDirectory &supportDirectory)
{
    return TemporaryExports::folderPath(supportDirectory);
}

QCoro::Task<void> ExportService::cleanupStaleExports(ApplicationSupportDirectory &supportDirectory,
                                                     milliseconds maxAge, bool failClosed)
{
    return TemporaryExports::cleanupStale(supportDirectory, maxAge, failClosed);
}

QCoro::Task<void> ExportService::cleanupAllExports(ApplicationSupportDirectory &supportDirectory,
                                                   bool failClosed)
{
    return TemporaryExports::cleanupAll(supportDirectory, failClosed);
}

} // namespace np
