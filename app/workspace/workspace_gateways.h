#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/workspace/addendum_targets.h"
#include "app/workspace/coding_operation.h"
#include "app/workspace/coding_review.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_cancellation.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/note_exchange.h"
#include "app/workspace/note_export.h"
#include "app/workspace/sign_request.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;

// What the draft, sign-off, coding and exchange controllers of one open note
// talk to. Every binding argument is the clinical binding the caller captured
// when its work began; every failure is a CanonicalWorkspaceException or
// CanonicalWorkspaceSuperseded.
class CanonicalWorkspaceSigningGateway {
public:
    virtual ~CanonicalWorkspaceSigningGateway();

    // Where the published clinical binding is read and listened to
    // (clinicalWorkspaceBinding, clinicalWorkspaceBindingChanged).
    virtual std::shared_ptr<IdentityRegistry> auth() const = 0;

    virtual QCoro::Task<CanonicalDraftWorkspace> load(QString noteId,
                                                      ClinicalWorkspaceBindingPtr binding) = 0;
    virtual QCoro::Task<CanonicalDraftWorkspace> apply(QString noteId, CanonicalDraftOperation operation,
                                                       ClinicalWorkspaceBindingPtr binding) = 0;
    virtual QCoro::Task<CanonicalDraftWorkspace> sign(QString noteId, CanonicalSignRequest request,
                                                      ClinicalWorkspaceBindingPtr binding) = 0;
    virtual QCoro::Task<CanonicalAddendumTargetsPage> loadAddendumTargets(QString noteId,
                                                                          ClinicalWorkspaceBindingPtr binding,
                                                                          std::optional<QString> cursor) = 0;

    virtual QCoro::Task<CanonicalCodingWorkspace> loadCoding(QString noteId,
                                                             ClinicalWorkspaceBindingPtr binding) = 0;
    virtual QCoro::Task<CanonicalCodingWorkspace>
    applyCoding(QString noteId, CanonicalCodingOperation operation, ClinicalWorkspaceBindingPtr binding) = 0;
    // At most 20 entries, in the server's order.
    virtual QCoro::Task<QList<CodingCatalogEntry>> searchCoding(CanonicalCodingWorkspace record,
                                                                CodeFamily family, QString query,
                                                                ClinicalWorkspaceBindingPtr binding) = 0;

    virtual QCoro::Task<CanonicalNoteExchange> readExchange(CanonicalExportSnapshot snapshot,
                                                            ClinicalWorkspaceBindingPtr binding,
                                                            CanonicalExportCancellation cancellation) = 0;
    virtual QCoro::Task<CanonicalExchangeRetryReceipt>
    retryExchange(CanonicalExportSnapshot snapshot, CanonicalExportFormat kind, QString failedJobId,
                  ClinicalWorkspaceBindingPtr binding, CanonicalExportCancellation cancellation) = 0;

    // Idempotent; afterwards every call fails.
    virtual void close() = 0;
};

// The downloads of one open note: held by the export controller. The bytes
// of a returned export belong to the caller, who disposes of them.
class CanonicalCodingGateway {
public:
    virtual ~CanonicalCodingGateway();

    // `format` is pdf, txt or preview; `includeIdentifiers` is sent for pdf
    // and txt only.
    virtual QCoro::Task<CanonicalNoteExport> exportNote(CanonicalExportSnapshot snapshot,
                                                        CanonicalExportFormat format,
                                                        ClinicalWorkspaceBindingPtr binding,
                                                        CanonicalExportCancellation cancellation,
                                                        bool includeIdentifiers = false) = 0;
    // `format` is fhir or ccda, of a signed note.
    virtual QCoro::Task<CanonicalNoteExport> exportExchange(CanonicalExportSnapshot snapshot,
                                                            CanonicalExportFormat format,
                                                            CanonicalExchangeArtifact artifact,
                                                            ClinicalWorkspaceBindingPtr binding,
                                                            CanonicalExportCancellation cancellation) = 0;
};

} // namespace np
