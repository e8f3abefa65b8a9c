#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_cancellation.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/note_export.h"
#include "app/workspace/signed_signature_appearance.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class CanonicalCodingGateway;
class CanonicalDraftController;
class CanonicalDraftWorkspace;
class ExportService;

// The preview and downloads of one saved version of the open note. Bound to
// that version and to the clinician who opened it: once the draft changes,
// is unsaved or saved again, the clinician's session moves on or the route
// stops showing the note, it drops its preview, cancels its request and
// stays invalid for good.
class CanonicalNoteExportController : public QObject {
    Q_OBJECT
public:
    // Whether the route that opened the controller still shows this note.
    using RouteCurrent = std::function<bool()>;

    // `artifact` is given exactly for a fhir or ccda preview of a signed
    // note; `exportService` saves prepared downloads (none: downloads are
    // not offered). Invalid at once unless current and the preview format
    // fits: preview without an artifact, or fhir or ccda of a signed note
    // with one.
    CanonicalNoteExportController(std::optional<CanonicalExchangeArtifact> artifact,
                                  std::shared_ptr<ExportService> exportService,
                                  CanonicalDraftController &draft,
                                  std::shared_ptr<CanonicalCodingGateway> gateway,
                                  const CanonicalDraftWorkspace &document,
                                  CanonicalExportFormat previewFormat, RouteCurrent routeCurrent,
                                  QObject *parent = nullptr);
    ~CanonicalNoteExportController() override;

    // Neither disposed nor invalidated; the route still shows the note; the
    // draft's session is alive, everything saved and its document is the
    // snapshot's version; the captured binding has the owner published now.
    bool isCurrent() const;
    bool isExchange() const { return isExchangeFormat(m_previewFormat); }

    const CanonicalExportSnapshot &snapshot() const { return m_snapshot; }
    const ClinicalWorkspaceBindingPtr &binding() const { return m_binding; }
    bool isSigned() const { return m_signed; }
    CanonicalExportFormat previewFormat() const { return m_previewFormat; }
    const std::optional<CanonicalExchangeArtifact> &artifact() const { return m_artifact; }
    const std::shared_ptr<CanonicalNoteExport> &preview() const { return m_preview; }
    // Set while a request runs: the controller is busy.
    const std::optional<CanonicalExportCancellation> &running() const { return m_running; }
    bool isBusy() const { return m_running.has_value(); }
    bool isDisposed() const { return m_disposed; }
    bool isInvalidated() const { return m_invalidated; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    bool exchangeChanged() const { return m_exchangeChanged; }
    ExportService *exportService() const { return m_exportService.get(); }

    // Runs an export of the preview format and keeps it as the preview.
    QCoro::Task<void> loadPreview();
    // A fresh export of `format`, saved through the export service. Only once
    // a preview is held, and only a format of that preview: exactly its own
    // for an exchange document, pdf or txt for the note.
    QCoro::Task<void> download(CanonicalExportFormat format, bool includeIdentifiers = false);

    // The preview's text while current and a preview is held. Decodes the
    // bytes on every call: callers keep what they show.
    std::optional<QString> previewText() const;
    // Changes whenever the held preview is replaced or dropped.
    quint64 previewGeneration() const { return m_previewGeneration; }
    // While current, for a signed note's own preview: its signature appearance.
    std::optional<SignedSignatureAppearance> signatureAppearance() const;

    // The start of a request: a new running cancellation, no status message.
    // None while one runs or when not current.
    std::optional<CanonicalExportCancellation> beginRequest();
    // A loaded preview replaces (and disposes) the one held so far.
    void keepPreview(std::shared_ptr<CanonicalNoteExport> preview);

    // Ends the controller for good: cancels the running request, disposes
    // the held preview, clears the status message and notifies. Once.
    void invalidate();
    // Idempotent: stops listening, cancels and disposes what it holds;
    // notifies nobody afterwards.
    void dispose();

signals:
    void changed();

private:
    enum class RunKind { preview, download };

    void sourceChanged();
    void releaseHeld(bool forgetRunning);
    void notify();
    // Current, and `cancellation` is still the running, uncancelled request.
    bool stillRunning(const CanonicalExportCancellation &cancellation) const;
    // What a failed run leaves behind; `preview` tells a preview from a download.
    void fail(const std::exception_ptr &failure, const CanonicalExportCancellation &cancellation,
              bool preview);
    static QCoro::Task<void> run(QPointer<CanonicalNoteExportController> self, CanonicalExportFormat format,
                                 bool includeIdentifiers, RunKind kind);

    QPointer<CanonicalDraftController> m_draft;
    std::shared_ptr<CanonicalCodingGateway> m_gateway;
    std::shared_ptr<ExportService> m_exportService;
    RouteCurrent m_routeCurrent;
    CanonicalExportSnapshot m_snapshot;
    ClinicalWorkspaceBindingPtr m_binding;
    bool m_signed;
    CanonicalExportFormat m_previewFormat;
    std::optional<CanonicalExchangeArtifact> m_artifact;
    std::optional<SignedSignatureAppearance> m_appearance;
    std::shared_ptr<CanonicalNoteExport> m_preview;
    quint64 m_previewGeneration = 0;
    std::optional<CanonicalExportCancellation> m_running;
    bool m_disposed = false;
    bool m_invalidated = false;
    std::optional<QString> m_statusMessage;
    bool m_exchangeChanged = false;
    QMetaObject::Connection m_draftListening;
    QMetaObject::Connection m_authListening;
};

} // namespace np
