/*
 * Fetches, keeps and saves exports of one saved note version, and stops for good once that version
 * is no longer what the draft, session and route show. Previews and downloads share one coroutine,
 * run, which takes the single running slot from beginRequest, awaits the gateway, checks that it
 * is still wanted, then keeps the preview or hands the bytes to the export service. Its closing
 * steps dispose leftover bytes, sort out a failure, free the slot and notify. Invalidation and
 * disposal both go through releaseHeld, which cancels the request and zeroes the held preview.
 */
#include "app/workspace/note_export_controller.h"

#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/workspace_gateways.h"

#include <QByteArray>

#include <exception>
#include <utility>

namespace np {

// The initializers follow the declaration order in the class, so m_signed can read m_snapshot,
// which is built before it. Moving these fields in the header would break that.
CanonicalNoteExportController::CanonicalNoteExportController(
    std::optional<CanonicalExchangeArtifact> artifact, std::shared_ptr<ExportService> exportService,
    CanonicalDraftController &draft, std::shared_ptr<CanonicalCodingGateway> gateway,
    const CanonicalDraftWorkspace &document, CanonicalExportFormat previewFormat, RouteCurrent routeCurrent,
    QObject *parent)
    : QObject(parent)
    , m_draft(&draft)
    , m_gateway(std::move(gateway))
    , m_exportService(std::move(exportService))
    , m_routeCurrent(std::move(routeCurrent))
    , m_snapshot(CanonicalExportSnapshot::fromWorkspace(document))
    , m_binding(draft.gateway()->auth()->clinicalWorkspaceBinding())
    , m_signed(m_snapshot.isSigned())
    , m_previewFormat(previewFormat)
    , m_artifact(std::move(artifact))
    , m_appearance(document.signatureAppearance())
{
    // Both connections lead to sourceChanged, which judges the whole state afresh instead of
    // trusting what the signal meant. The handles are kept so that dispose can cut them.
    m_draftListening = connect(&draft, &CanonicalDraftController::changed, this,
                               &CanonicalNoteExportController::sourceChanged);
    m_authListening =
        connect(draft.gateway()->auth().get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                &CanonicalNoteExportController::sourceChanged);
    const bool valid = m_previewFormat == CanonicalExportFormat::preview
                           ? !m_artifact.has_value()
                           : isExchangeFormat(m_previewFormat) && m_signed && m_artifact.has_value();
    // An invalidation here emits changed before a caller can have connected, so whoever creates
    // the controller must ask isCurrent or isInvalidated rather than wait for the signal.
    if (!valid || !isCurrent())
        invalidate();
}

// The members still exist while dispose cancels, so a request resumed by that cancel can still
// reach them; m_disposed keeps it from notifying.
CanonicalNoteExportController::~CanonicalNoteExportController()
{
    dispose();
}

bool CanonicalNoteExportController::isCurrent() const
{
    // An empty route callback counts as not current. The flags are tested first, so the callback
    // is no longer asked once the controller has ended.
    if (m_disposed || m_invalidated || !m_routeCurrent || !m_routeCurrent())
        return false;
    const CanonicalDraftController *draft = m_draft.data();
    return draft && draft->showsSavedVersion(m_snapshot, m_binding);
}

// Runs on draft and session signals only. A route that moves on sends nothing here; it is noticed
// when isCurrent is next asked, and a false answer there does not by itself invalidate.
void CanonicalNoteExportController::sourceChanged()
{
    if (!isCurrent())
        invalidate();
}

std::optional<CanonicalExportCancellation> CanonicalNoteExportController::beginRequest()
{
    if (!isCurrent() || m_running)
        return std::nullopt;
    m_running.emplace();
    m_statusMessage.reset();
    notify();
    // Returned from the member, not a local copy: a listener that disposes the controller during
    // notify empties it, and the request then never starts.
    return m_running;
}

// Asked again after each await, because the draft, session, route or request may have changed
// while the coroutine was suspended.
bool CanonicalNoteExportController::stillRunning(const CanonicalExportCancellation &cancellation) const
{
    return isCurrent() && m_running && *m_running == cancellation && !cancellation.isCancelled();
}

std::optional<QString> CanonicalNoteExportController::previewText() const
{
    if (!m_preview || !isCurrent())
        return std::nullopt;
    return m_preview->previewText();
}

std::optional<SignedSignatureAppearance> CanonicalNoteExportController::signatureAppearance() const
{
    if (!isCurrent() || !m_signed || isExchange())
        return std::nullopt;
    return m_appearance;
}

namespace {

// Lets download, which is not a coroutine itself, return a finished task when it refuses.
QCoro::Task<void> nothing()
{
    co_return;
}

const char *const kPdfText = "PDF cannot display every character in this note. Download as text to "
                             "preserve the complete note.";
const char *const kPreviewFailed = "The preview could not be loaded. Try again.";
const char *const kDownloadFailed = "The download could not be prepared. Try again.";
const char *const kOpenFailed = "The download could not be opened. Try again.";

} // namespace

QCoro::Task<void> CanonicalNoteExportController::loadPreview()
{
    return run(QPointer(this), m_previewFormat, false, RunKind::preview);
}

QCoro::Task<void> CanonicalNoteExportController::download(CanonicalExportFormat format,
                                                          bool includeIdentifiers)
{
    // Downloads belong to the preview on screen: its own format for an
    // exchange document, a file of the note for the note.
    const bool fits = isExchange()
                          ? format == m_previewFormat
                          : format == CanonicalExportFormat::pdf || format == CanonicalExportFormat::txt;
    // A refusal is silent and sets no status message. Invalidation drops the preview, so an ended
    // controller is refused here too.
    if (!m_preview || !fits)
        return nothing();
    return run(QPointer(this), format, includeIdentifiers, RunKind::download);
}

// Static and handed a QPointer because the coroutine can outlive the controller: self must be
// tested after each co_await before it is used.
QCoro::Task<void> CanonicalNoteExportController::run(QPointer<CanonicalNoteExportController> self,
                                                     CanonicalExportFormat format, bool includeIdentifiers,
                                                     RunKind kind)
{
    if (!self)
        co_return;
    const std::optional<CanonicalExportCancellation> started = self->beginRequest();
    if (!started)
        co_return;
    const CanonicalExportCancellation cancellation = *started;
    const QString formatName = exportFormatName(format);
    std::shared_ptr<CanonicalNoteExport> received;
    std::exception_ptr failure;
    try {
        const ClinicalWorkspaceBindingPtr binding =
            self->m_draft->gateway()->auth()->clinicalWorkspaceBinding();
        // A local share keeps the gateway alive across the await even if the controller is
        // destroyed meanwhile.
        const std::shared_ptr<CanonicalCodingGateway> gateway = self->m_gateway;
        // The artifact can be dereferenced because the constructor invalidates an exchange preview
        // without one, and download accepts an exchange format only when it is the preview's own.
        if (isExchangeFormat(format)) {
            QCoro::Task<CanonicalNoteExport> exporting =
                gateway->exportExchange(self->m_snapshot, format, *self->m_artifact, binding, cancellation);
            received = std::make_shared<CanonicalNoteExport>(co_await std::move(exporting));
        } else {
            QCoro::Task<CanonicalNoteExport> exporting =
                gateway->exportNote(self->m_snapshot, format, binding, cancellation, includeIdentifiers);
            received = std::make_shared<CanonicalNoteExport>(co_await std::move(exporting));
        }
        // When the result is no longer wanted, received stays set, so the bytes are zeroed below
        // instead of being shown or saved.
        if (!self || !self->stillRunning(cancellation)) {
            if (self)
                self->invalidate();
        } else if (kind == RunKind::preview) {
            // Emptying received passes the export on; otherwise the dispose after the try block
            // would zero the preview just kept.
            self->keepPreview(std::exchange(received, nullptr));
        } else {
            const std::shared_ptr<ExportService> service = self->m_exportService;
            if (!service)
                throw PreparedExportUnavailable();
            // The service copies the bytes into its own cleansed buffer; the
            // view keeps the only other copy in the export's.
            const QByteArrayView bytes = received->bytes();
            // fromRawData does not copy, so the export must stay undisposed until the save has
            // been awaited. That is why received is released only after the try block.
            QByteArray shared = QByteArray::fromRawData(bytes.data(), bytes.size());
            // Lets the service ask during the save whether the download is still wanted. It holds
            // a QPointer, so it answers false once the controller is gone.
            std::function<bool()> current = [self, cancellation] {
                return self && self->stillRunning(cancellation);
            };
            QCoro::Task<PreparedExportSaveResult> saving =
                service->savePreparedNote(std::move(shared), formatName, std::move(current));
            const PreparedExportSaveResult saved = co_await std::move(saving);
            if (self && self->stillRunning(cancellation)) {
                if (saved.status == PreparedExportSaveStatus::cancelled)
                    self->m_statusMessage.reset();
                else
                    self->m_statusMessage = savedFileMessage(saved);
            } else if (self) {
                self->invalidate();
            }
        }
    } catch (...) {
        // Stored rather than handled here, so the received bytes are zeroed before fail can notify
        // listeners.
        failure = std::current_exception();
    }
    if (received)
        received->dispose();
    // Must come before the cancel below: fail asks stillRunning, which is false for a cancelled
    // request, and an ordinary error would then invalidate the controller instead of leaving a
    // message.
    if (failure && self)
        self->fail(failure, cancellation, kind == RunKind::preview);
    CanonicalExportCancellation(cancellation).cancel();
    if (self) {
        // Invalidation leaves the slot filled for this step to free, while disposal has already
        // emptied it.
        if (self->m_running && *self->m_running == cancellation)
            self->m_running.reset();
        self->notify();
    }
}

void CanonicalNoteExportController::fail(const std::exception_ptr &failure,
                                         const CanonicalExportCancellation &cancellation, bool preview)
{
    // Taken before any handler runs, since invalidate would change the answer.
    const bool running = stillRunning(cancellation);
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        invalidate();
    } catch (const ExportSuperseded &) {
        invalidate();
    } catch (const CanonicalWorkspaceException &error) {
        // Statuses and codes are tried in order. A 409 carrying CANONICAL_EXCHANGE_CHANGED sets
        // the flag and invalidates; a 409 with another code only invalidates; a 500 without a
        // known code leaves the controller usable with a retry message.
        const int status = error.status();
        const QString code = error.code().value_or(QString());
        if (!running) {
            invalidate();
        } else if (status == 401 || status == 403) {
            // Ending the draft's session may already invalidate this controller through its
            // signals; the second call then returns at once.
            if (m_draft)
                m_draft->invalidateSession();
            invalidate();
        } else if (code == QLatin1String("CANONICAL_EXCHANGE_CHANGED")) {
            // Set before invalidate, whose notification makes the dialog read this flag to choose
            // its wording.
            m_exchangeChanged = true;
            invalidate();
        } else if (status == 409) {
            invalidate();
        } else if (code == QLatin1String("NOTE_PDF_TEXT_UNSUPPORTED")) {
            m_statusMessage = QString::fromLatin1(kPdfText);
        } else {
            m_statusMessage = QString::fromLatin1(preview ? kPreviewFailed : kDownloadFailed);
        }
    } catch (...) {
        // Whatever no handler above matched leaves a message and a usable controller. The message
        // is only stored; the closing notify in run announces it.
        if (running)
            m_statusMessage = QString::fromLatin1(kOpenFailed);
    }
}

void CanonicalNoteExportController::keepPreview(std::shared_ptr<CanonicalNoteExport> preview)
{
    if (m_preview)
        m_preview->dispose();
    m_preview = std::move(preview);
    // The first preview moves the count from 0 to 1. Nothing is announced here; the caller
    // notifies.
    ++m_previewGeneration;
}

void CanonicalNoteExportController::releaseHeld(bool forgetRunning)
{
    if (m_running) {
        // Copied first: cancelling resumes the request, which may clear it.
        const CanonicalExportCancellation running = *m_running;
        // Disposal forgets the request before cancelling it. Invalidation keeps it, so isBusy
        // stays true until run has finished.
        if (forgetRunning)
            m_running.reset();
        CanonicalExportCancellation(running).cancel();
    }
    if (m_preview) {
        m_preview->dispose();
        m_preview.reset();
        ++m_previewGeneration;
    }
}

void CanonicalNoteExportController::invalidate()
{
    if (m_disposed || m_invalidated)
        return;
    // Set before the release: cancelling can resume run, which may call invalidate again and must
    // find it already done.
    m_invalidated = true;
    // The request winds down through its own finish, which forgets it.
    releaseHeld(false);
    m_statusMessage.reset();
    notify();
}

void CanonicalNoteExportController::dispose()
{
    if (m_disposed)
        return;
    // Set first so that a request resumed by the cancel in releaseHeld sees a controller that is
    // not current and emits nothing.
    m_disposed = true;
    disconnect(m_draftListening);
    disconnect(m_authListening);
    releaseHeld(true);
}

void CanonicalNoteExportController::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace np
