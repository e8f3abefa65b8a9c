#pragma once

#include "app/net/http_abort_trigger.h"
#include "app/session/authorized_client.h"
#include "app/workspace/workspace_gateways.h"

#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

namespace np {

class IdentityRegistry;

// The HTTPS client of one note's workspace resource,
// "/api/v2/notes/{noteId}/workspace", and of its sub-resources. Short-lived:
// the session-bound gateway, the one implementation of the workspace
// gateways, makes one per attempt of the authorised client and closes it
// when the attempt ends. It never refreshes a token, never retries and never
// signs anybody out; every failure comes back typed
// (CanonicalWorkspaceException, CanonicalWorkspaceSuperseded) for the layers
// above to recover from.
//
// The draft calls (load, apply, sign) use the HTTP client's one-shot send;
// addendum targets, coding and exports are streamed, each with an abort
// trigger of its own that closing the client, or a change of the published
// binding, completes.
class CanonicalWorkspaceApi final : public std::enable_shared_from_this<CanonicalWorkspaceApi> {
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(20);
    static constexpr qint64 addendumTargetsCap = 65'536;
    static constexpr qint64 codingCap = 4'194'304;
    static constexpr qint64 exchangeCap = 32'768;
    static constexpr qint64 exportCap = 12'582'912;

    // The attempt's origin must pass the clinical origin rule
    // (std::invalid_argument "A supported clinical API origin is required").
    // Its client belongs to whoever made it and is never closed here.
    static std::shared_ptr<CanonicalWorkspaceApi> create(AuthorizedAttempt attempt,
                                                         std::shared_ptr<IdentityRegistry> auth,
                                                         std::chrono::milliseconds timeout = defaultTimeout);
    ~CanonicalWorkspaceApi();
    CanonicalWorkspaceApi(const CanonicalWorkspaceApi &) = delete;
    CanonicalWorkspaceApi &operator=(const CanonicalWorkspaceApi &) = delete;

    std::shared_ptr<IdentityRegistry> auth() const { return m_auth; }

    QCoro::Task<CanonicalDraftWorkspace> load(QString noteId, ClinicalWorkspaceBindingPtr binding);
    QCoro::Task<CanonicalDraftWorkspace> apply(QString noteId, CanonicalDraftOperation operation,
                                               ClinicalWorkspaceBindingPtr binding);
    QCoro::Task<CanonicalDraftWorkspace> sign(QString noteId, CanonicalSignRequest request,
                                              ClinicalWorkspaceBindingPtr binding);
    QCoro::Task<CanonicalAddendumTargetsPage>
    loadAddendumTargets(QString noteId, ClinicalWorkspaceBindingPtr binding, std::optional<QString> cursor);

    QCoro::Task<CanonicalCodingWorkspace> loadCoding(QString noteId, ClinicalWorkspaceBindingPtr binding);
    QCoro::Task<CanonicalCodingWorkspace> applyCoding(QString noteId, CanonicalCodingOperation operation,
                                                      ClinicalWorkspaceBindingPtr binding);
    QCoro::Task<QList<CodingCatalogEntry>> searchCoding(CanonicalCodingWorkspace record, CodeFamily family,
                                                        QString query, ClinicalWorkspaceBindingPtr binding);

    QCoro::Task<CanonicalNoteExport> exportNote(CanonicalExportSnapshot snapshot,
                                                CanonicalExportFormat format,
                                                ClinicalWorkspaceBindingPtr binding,
                                                CanonicalExportCancellation cancellation,
                                                bool includeIdentifiers = false);
    QCoro::Task<CanonicalNoteExport> exportExchange(CanonicalExportSnapshot snapshot,
                                                    CanonicalExportFormat format,
                                                    CanonicalExchangeArtifact artifact,
                                                    ClinicalWorkspaceBindingPtr binding,
                                                    CanonicalExportCancellation cancellation);
    QCoro::Task<CanonicalNoteExchange> readExchange(CanonicalExportSnapshot snapshot,
                                                    ClinicalWorkspaceBindingPtr binding,
                                                    CanonicalExportCancellation cancellation);
    QCoro::Task<CanonicalExchangeRetryReceipt> retryExchange(CanonicalExportSnapshot snapshot,
                                                             CanonicalExportFormat kind, QString failedJobId,
                                                             ClinicalWorkspaceBindingPtr binding,
                                                             CanonicalExportCancellation cancellation);

    // Idempotent: completes every pending abort trigger; each streamed
    // request then ends at its next step.
    void close();

    bool isClosed() const { return m_closed; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // Streamed requests in flight.
    std::size_t pendingAbortTriggerCount() const { return m_pending.size(); }

private:
    CanonicalWorkspaceApi(AuthorizedAttempt attempt, std::shared_ptr<IdentityRegistry> auth,
                          std::chrono::milliseconds timeout);

    friend class CanonicalWorkspaceRequestScope;

    AuthorizedAttempt m_attempt;
    std::shared_ptr<IdentityRegistry> m_auth;
    std::chrono::milliseconds m_timeout;
    bool m_closed = false;
    std::set<std::shared_ptr<HttpAbortTrigger>> m_pending;
};

} // namespace np
