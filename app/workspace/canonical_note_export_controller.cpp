/*
 * Lets an export preview or exchange artifact be used just as long as its source note stays saved,
 * unchanged and under the same clinical owner. The constructor captures a snapshot and the
 * binding; later draft or binding signals repeat the test against them, and one failure
 * invalidates the controller permanently. A request starts with beginRequest(), whose returned
 * cancellation is fired when the controller is invalidated or disposed, and the held preview is
 * disposed along with it.
 */
#include "app/workspace/canonical_note_export_controller.h"

#include "app/identity/identity_registry.h"
#include "app/workspace/canonical_draft_controller.h"
#include "app/workspace/canonical_workspace_gateways.h"

#include <utility>

namespace np {

CanonicalNoteExportController::CanonicalNoteExportController(
    std::optional<CanonicalExchangeArtifact> artifact, ExportService *exportService,
    CanonicalDraftController &draft, std::shared_ptr<CanonicalCodingGateway> gateway,
    const CanonicalDraftWorkspace &document, CanonicalExportFormat previewFormat, RouteCurrent routeCurrent,
    QObject *parent)
    : QObject(parent)
    , m_draft(&draft)
    , m_gateway(std::move(gateway))
    , m_exportService(exportService)
    , m_routeCurrent(std::move(routeCurrent))
    , m_snapshot(CanonicalExportSnapshot::fromWorkspace(document))
    , m_binding(draft.gateway()->auth()->clinicalWorkspaceBinding())
    , m_signed(m_snapshot.isSigned())
    , m_previewFormat(previewFormat)
    , m_artifact(std::move(artifact))
{
    m_draftListening = connect(&draft, &CanonicalDraftController::changed, this,
                               &CanonicalNoteExportController::sourceChanged);
    m_authListening =
        connect(draft.gateway()->auth().get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                &CanonicalNoteExportController::sourceChanged);
    // A preview must come without an artifact; an exchange format needs both a signed note and an
    // artifact. An exchange format on an unsigned note therefore starts out invalidated.
    const bool valid = m_previewFormat == CanonicalExportFormat::preview
                           ? !m_artifact.has_value()
                           : isExchangeFormat(m_previewFormat) && m_signed && m_artifact.has_value();
    if (!valid || !isCurrent())
        invalidate();
}

CanonicalNoteExportController::~CanonicalNoteExportController()
{
    dispose();
}

bool CanonicalNoteExportController::isCurrent() const
{
    // An empty route callback counts as not current here, so the creator must supply one.
    if (m_disposed || m_invalidated || !m_routeCurrent || !m_routeCurrent())
        return false;
    const CanonicalDraftController *draft = m_draft.data();
    if (!draft || draft->isSessionInvalidated() || draft->saveState() != DraftSaveState::saved
        || draft->hasUnsavedChanges())
        return false;
    if (!draft->workspace() || !m_snapshot.matches(*draft->workspace()))
        return false;
    // Read afresh and compared with the owner captured by this controller, not with the draft's
    // own binding.
    const ClinicalWorkspaceBindingPtr published = draft->gateway()->auth()->clinicalWorkspaceBinding();
    return m_binding && m_binding->sameOwner(published.get());
}

void CanonicalNoteExportController::sourceChanged()
{
    if (!isCurrent())
        invalidate();
}

std::optional<CanonicalExportCancellation> CanonicalNoteExportController::beginRequest()
{
    if (!isCurrent() || m_running)
        return std::nullopt;
    // The copy returned below shares this completion, so releaseHeld() can stop the caller's
    // transfer.
    m_running.emplace();
    m_statusMessage.reset();
    notify();
    return m_running;
}

void CanonicalNoteExportController::keepPreview(std::shared_ptr<CanonicalNoteExport> preview)
{
    if (m_preview)
        m_preview->dispose();
    m_preview = std::move(preview);
}

void CanonicalNoteExportController::releaseHeld(bool forgetRunning)
{
    if (m_running) {
        // Copied first: cancelling resumes the request, which may clear it.
        const CanonicalExportCancellation running = *m_running;
        // On disposal the request is forgotten before the cancel, so code resumed by it finds no
        // running request.
        if (forgetRunning)
            m_running.reset();
        // cancel() is not const, so it runs on a temporary copy that shares the completion.
        CanonicalExportCancellation(running).cancel();
    }
    if (m_preview) {
        m_preview->dispose();
        m_preview.reset();
    }
}

void CanonicalNoteExportController::invalidate()
{
    if (m_disposed || m_invalidated)
        return;
    // Set before anything is released: the cancel resumes waiting code at once, and isCurrent()
    // must already answer false there.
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
