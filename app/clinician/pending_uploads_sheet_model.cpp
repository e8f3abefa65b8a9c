/*
 * Lets a QML sheet retry or discard queued recordings. attach() copies the entries and the token
 * out of the container; the invokable methods check that a row is free, mark it busy and spawn a
 * coroutine. The coroutines are static and hold the sheet through a QPointer, so the work goes on
 * after the sheet closes and only the updates to it are skipped. retryPendingUpload() and
 * discardPendingUpload() change the queue itself, after which the provider is refreshed and the
 * sheet's own copy is brought into line.
 */
#include "app/clinician/pending_uploads_sheet_model.h"

#include "app/ambient/pending_upload_queue.h"
#include "app/ambient/transcription_upload_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_formats.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <utility>

namespace np {

namespace {

QString trimmedOrEmpty(const std::optional<QString> &text)
{
    // Treats a missing text and a blank one alike, so callers need a single isEmpty() test.
    return text ? text->trimmed() : QString();
}

void tell(const QString &message, bool success)
{
    // Without a navigator the message is dropped; the outcome in the queue does not depend on it.
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(message, success ? AppNavigator::SnackBarKind::Success
                                                 : AppNavigator::SnackBarKind::Error);
}

} // namespace

PendingUploadsSheetModel::PendingUploadsSheetModel(QObject *parent)
    : QObject(parent)
{
}

PendingUploadsSheetModel::~PendingUploadsSheetModel() = default;

void PendingUploadsSheetModel::classBegin() {}

void PendingUploadsSheetModel::componentComplete()
{
    // A container attached earlier is kept, so the engine's does not replace one set by a test.
    if (m_container != nullptr)
        return;
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void PendingUploadsSheetModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto &state = container.read(pendingUploadsProvider)->state();
    // The list is empty when the provider holds no value yet, and the token is a default
    // SecretText when nobody is signed in. Neither is followed afterwards, so a later change in
    // the provider does not reach an open sheet by itself.
    m_entries = state.value().value_or(QList<PendingUploadEntry>());
    m_token = container.read(authStateProvider)->state().token().value_or(SecretText());
    emit entriesChanged();
}

QString PendingUploadsSheetModel::recordedLine(const QDateTime &recordedAt)
{
    const QDateTime local = recordedAt.toLocalTime();
    return tr("Recorded: ") + DateFormats::shortDate(local) + QLatin1Char(' ')
           + DateFormats::timeOfDay(local);
}

QVariantList PendingUploadsSheetModel::entries() const
{
    QVariantList rows;
    for (const PendingUploadEntry &entry : m_entries) {
        const QString lastError = trimmedOrEmpty(entry.lastError);
        rows.append(QVariantMap{
            {QStringLiteral("filePath"), entry.filePath},
            {QStringLiteral("patientLine"),
             entry.patientId.isEmpty() ? tr("Unknown patient") : tr("Patient: ") + entry.patientId},
            {QStringLiteral("retryLine"), tr("Retry ") + QString::number(entry.retryCount)},
            {QStringLiteral("recordedLine"), recordedLine(entry.recordedAt)},
            {QStringLiteral("lastError"), lastError.isEmpty() ? QString() : *entry.lastError},
            {QStringLiteral("busy"), m_retryingAll || m_busy.contains(entry.filePath)},
        });
    }
    return rows;
}

std::optional<PendingUploadEntry> PendingUploadsSheetModel::entryAt(const QString &filePath) const
{
    for (const PendingUploadEntry &entry : m_entries) {
        if (entry.filePath == filePath)
            return entry;
    }
    return std::nullopt;
}

QCoro::Task<PendingUploadActionResult> PendingUploadsSheetModel::retryPendingUpload(PendingUploadEntry entry,
                                                                                    SecretText accessToken)
{
    PendingUploadActionResult result;
    // Without the recording there is nothing left to send, so the entry goes and no retry is
    // counted.
    if (!QFileInfo::exists(entry.filePath)) {
        co_await PendingUploadQueue::remove(entry.filePath);
        result.message = tr("Recording file was not found on this device. The pending entry was removed.");
        co_return result;
    }
    const QString encounterId = trimmedOrEmpty(entry.encounterId);
    FinalizeUploadResult upload;
    if (encounterId.isEmpty()) {
        // A patient id is no encounter: sent as one, the recording would be
        // filed under an encounter that does not exist, or another's.
        upload = FinalizeUploadResult::failed(tr("Upload could not be completed."));
    } else {
        LegacyAudioUpload request;
        request.file = entry.filePath;
        request.accessToken = accessToken;
        request.deviceInfo = entry.deviceInfo;
        request.durationSeconds = entry.durationSeconds;
        request.endedAt = entry.endedAt;
        request.patientId = entry.patientId;
        request.startedAt = entry.startedAt;
        request.encounterId = encounterId;
        upload = co_await TranscriptionUploadService::uploadAudioFile(std::move(request));
    }
    if (upload.success) {
        // The entry stays queued until the upload has reported success. The recording file itself
        // is not deleted here.
        co_await PendingUploadQueue::remove(entry.filePath);
        result.success = true;
        result.message = tr("Upload succeeded and the pending entry was cleared.");
        co_return result;
    }
    // The queue keeps the entry's former error and reference when this attempt brought none, so a
    // silent failure does not wipe the last known cause. An entry without an encounter also comes
    // through here and has its retry counted.
    const std::optional<QString> lastError = upload.message ? upload.message : entry.lastError;
    const std::optional<QString> referenceId = upload.referenceId ? upload.referenceId : entry.referenceId;
    co_await PendingUploadQueue::incrementRetry(entry.filePath, lastError, referenceId);
    QString message = upload.message.value_or(tr("Upload could not be completed."));
    // The message shown uses only this attempt's reference, not the stored one. A reference of
    // "R1" appends " Reference ID: R1." to the text.
    if (const QString reference = trimmedOrEmpty(upload.referenceId); !reference.isEmpty())
        message += tr(" Reference ID: ") + reference + QLatin1Char('.');
    result.message = message;
    co_return result;
}

QCoro::Task<PendingUploadActionResult>
PendingUploadsSheetModel::discardPendingUpload(PendingUploadEntry entry)
{
    if (QFileInfo::exists(entry.filePath))
        QFile::remove(entry.filePath); // a file that will not go is no reason to keep the entry
    co_await PendingUploadQueue::remove(entry.filePath);
    PendingUploadActionResult result;
    result.success = true;
    result.message = tr("Pending upload removed from this device.");
    co_return result;
}

void PendingUploadsSheetModel::retry(const QString &filePath)
{
    const std::optional<PendingUploadEntry> entry = entryAt(filePath);
    if (m_container == nullptr || !entry || m_retryingAll || m_busy.contains(filePath))
        return;
    // Marked busy before the coroutine starts, so a second tap is refused and finishOne() finds
    // the mark to remove even if the work ends at once.
    m_busy.insert(filePath);
    emit entriesChanged();
    spawn(runRetry(QPointer(this), *entry));
}

void PendingUploadsSheetModel::askDiscard(const QString &filePath)
{
    if (!entryAt(filePath) || m_retryingAll || m_busy.contains(filePath))
        return;
    // One path waits at a time; asking about another row replaces it.
    m_discardPending = filePath;
    emit discardPendingChanged();
}

void PendingUploadsSheetModel::cancelDiscard()
{
    if (m_discardPending.isEmpty())
        return;
    m_discardPending.clear();
    emit discardPendingChanged();
}

void PendingUploadsSheetModel::confirmDiscard()
{
    // Copied out first, because cancelDiscard() clears the path it is looked up by. The busy
    // checks are repeated since a retry may have started between the question and the answer.
    const std::optional<PendingUploadEntry> entry = entryAt(m_discardPending);
    cancelDiscard();
    if (m_container == nullptr || !entry || m_retryingAll || m_busy.contains(entry->filePath))
        return;
    m_busy.insert(entry->filePath);
    emit entriesChanged();
    spawn(runDiscard(QPointer(this), *entry));
}

void PendingUploadsSheetModel::finishOne(const QString &filePath, const PendingUploadActionResult &result)
{
    m_busy.remove(filePath);
    // filePath refers to the calling coroutine's own copy of the entry, so it stays valid while
    // the row is removed. After a failure the row stays as it was last read, and clearing the busy
    // mark lets it be tried again.
    if (result.success)
        m_entries.removeIf([&](const PendingUploadEntry &entry) { return entry.filePath == filePath; });
    emit entriesChanged();
    tell(result.message, result.success);
}

QCoro::Task<void> PendingUploadsSheetModel::runRetry(QPointer<PendingUploadsSheetModel> self,
                                                     PendingUploadEntry entry)
{
    // Container and token are taken before the first co_await, while the sheet still exists;
    // afterwards self may be null. The container is used again after the wait, so it has to
    // outlive the upload.
    ProviderContainer *container = self->m_container;
    const SecretText token = self->m_token;
    const PendingUploadActionResult result = co_await retryPendingUpload(entry, token);
    // Closed meanwhile or not, the home's banner follows the list.
    refreshPendingUploads(*container);
    if (self)
        self->finishOne(entry.filePath, result);
}

QCoro::Task<void> PendingUploadsSheetModel::runDiscard(QPointer<PendingUploadsSheetModel> self,
                                                       PendingUploadEntry entry)
{
    ProviderContainer *container = self->m_container;
    const PendingUploadActionResult result = co_await discardPendingUpload(entry);
    refreshPendingUploads(*container);
    if (self)
        self->finishOne(entry.filePath, result);
}

void PendingUploadsSheetModel::retryAll()
{
    if (m_container == nullptr || !canRetryAll())
        return;
    m_retryingAll = true;
    emit entriesChanged();
    spawn(runRetryAll(QPointer(this)));
}

QCoro::Task<void> PendingUploadsSheetModel::runRetryAll(QPointer<PendingUploadsSheetModel> self)
{
    ProviderContainer *container = self->m_container;
    const SecretText token = self->m_token;
    // A copy is walked because m_entries shrinks during the loop and may vanish with the sheet.
    // Entries are awaited one after another, so uploads of this run do not overlap.
    const QList<PendingUploadEntry> snapshot = self->m_entries;
    int succeeded = 0;
    int failed = 0;
    for (const PendingUploadEntry &entry : snapshot) {
        const PendingUploadActionResult result = co_await retryPendingUpload(entry, token);
        if (result.success) {
            ++succeeded;
            // The row is taken out without a signal; the entriesChanged at the end announces all
            // removals together.
            if (self)
                self->m_entries.removeIf(
                    [&](const PendingUploadEntry &kept) { return kept.filePath == entry.filePath; });
        } else {
            ++failed;
        }
    }
    refreshPendingUploads(*container);
    // The entries as the list now holds them: retry counts and last errors
    // included, so what the sheet shows is what a retry would find.
    std::optional<QList<PendingUploadEntry>> reloaded;
    // If the reload throws, the sheet keeps the rows the loop left. The exception must not escape,
    // or m_retryingAll would stay set and the rows would remain busy.
    try {
        const auto notifier = container->read(pendingUploadsProvider);
        reloaded = co_await notifier->future();
    } catch (...) {
        reloaded.reset();
    }
    if (!self)
        co_return;
    if (reloaded)
        self->m_entries = *reloaded;
    self->m_retryingAll = false;
    emit self->entriesChanged();
    // With 3 uploads done and 1 failed the text is "Retried 3 upload(s). 1 still need attention.",
    // shown as an error; a single failure is enough for that.
    if (failed > 0)
        tell(tr("Retried %1 upload(s). %2 still need attention.").arg(succeeded).arg(failed), false);
    else
        tell(tr("Retried %1 pending upload(s) successfully.").arg(succeeded), true);
}

} // namespace np
