#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/signed_note_action_documents.h"
#include "app/workspace/export_cancellation.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The only road between one patient's notes workspace and the server: one
// patient in one organization for one signed-in clinical identity. Failures
// reach callers as CanonicalWorkspaceException (an HTTP-like status; for
// exchange calls a server code of the exchange's reason table or
// "SIGNED_NOTE_EXCHANGE_CHANGED"), CanonicalWorkspaceSuperseded once the
// gateway is no longer current (or a post's cancellation was cancelled), or
// whatever the owner's own test raises. Its owner closes it when done.
class PatientNotesWorkspaceGateway {
public:
    virtual ~PatientNotesWorkspaceGateway() = default;

    // The first page without a cursor.
    virtual QCoro::Task<PatientNotesWorkspacePage> readPage(std::optional<QString> cursor,
                                                            QString organizationId, QString patientId) = 0;
    // The entry of exactly that note.
    virtual QCoro::Task<PatientNotesWorkspaceEntry> readEntry(QString noteId, QString organizationId,
                                                              QString patientId) = 0;
    // The signed text of exactly that note.
    virtual QCoro::Task<PatientSignedNoteSnapshot> readSigned(QString noteId, QString organizationId,
                                                              QString patientId) = 0;
    virtual QCoro::Task<PatientLegacyDraftView> readLegacyDraft(PatientLegacyDraftRoute route) = 0;
    // The caller disposes of the export once its bytes are saved.
    virtual QCoro::Task<PatientSignedNoteExport> exportSigned(PatientSignedNoteExportFormat format,
                                                              bool includeIdentifiers, QString organizationId,
                                                              PatientSignedNoteSnapshot snapshot) = 0;
    // Cancelling `cancellation` aborts the request in flight.
    virtual QCoro::Task<SignedNoteExchangeStatus>
    readSignedExchange(SignedNoteExchangeSnapshot identity, CanonicalExportCancellation cancellation) = 0;
    virtual QCoro::Task<SignedNoteExchangeRetryReceipt>
    prepareSignedExchange(SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
                          std::optional<QString> expectedJobId, CanonicalExportCancellation cancellation) = 0;
    virtual QCoro::Task<SignedNoteExchangeExport>
    exportSignedExchange(SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
                         SignedNoteExchangeArtifact artifact, CanonicalExportCancellation cancellation) = 0;

    virtual bool isCurrent() const = 0;
    // Idempotent and final: ends every request in flight.
    virtual void close() = 0;
};

// The gateway on the session's authorised client: every request is guarded
// (one refresh and retry on 401), goes out on a pinned client of its own
// with an abort trigger of its own, follows no redirect, reads its answer as
// a stream against the operation's cap (checking currency per chunk) and
// times out after 20 seconds without its head or without a chunk.
class SessionPatientNotesWorkspaceGateway final
    : public PatientNotesWorkspaceGateway,
      public std::enable_shared_from_this<SessionPatientNotesWorkspaceGateway> {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(20);
    static constexpr qint64 pageCap = 2 * 1024 * 1024;
    static constexpr qint64 signedCap = 5 * 1024 * 1024;
    static constexpr qint64 exportCap = 12 * 1024 * 1024;
    static constexpr qint64 exchangeCap = 32 * 1024;

    // Sends nothing. std::invalid_argument "A supported clinical API origin
    // is required" for an origin the clinical origin rule refuses. The
    // container must outlive the gateway; `isCurrent` is the owner's test.
    static std::shared_ptr<SessionPatientNotesWorkspaceGateway> create(ProviderContainer &container,
                                                                       const QUrl &origin,
                                                                       ClinicalWorkspaceBindingPtr binding,
                                                                       std::function<bool()> isCurrent);
    ~SessionPatientNotesWorkspaceGateway() override;
    SessionPatientNotesWorkspaceGateway(const SessionPatientNotesWorkspaceGateway &) = delete;
    SessionPatientNotesWorkspaceGateway &operator=(const SessionPatientNotesWorkspaceGateway &) = delete;

    QCoro::Task<PatientNotesWorkspacePage> readPage(std::optional<QString> cursor, QString organizationId,
                                                    QString patientId) override;
    QCoro::Task<PatientNotesWorkspaceEntry> readEntry(QString noteId, QString organizationId,
                                                      QString patientId) override;
    QCoro::Task<PatientSignedNoteSnapshot> readSigned(QString noteId, QString organizationId,
                                                      QString patientId) override;
    QCoro::Task<PatientLegacyDraftView> readLegacyDraft(PatientLegacyDraftRoute route) override;
    QCoro::Task<PatientSignedNoteExport> exportSigned(PatientSignedNoteExportFormat format,
                                                      bool includeIdentifiers, QString organizationId,
                                                      PatientSignedNoteSnapshot snapshot) override;
    QCoro::Task<SignedNoteExchangeStatus>
    readSignedExchange(SignedNoteExchangeSnapshot identity,
                       CanonicalExportCancellation cancellation) override;
    QCoro::Task<SignedNoteExchangeRetryReceipt>
    prepareSignedExchange(SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
                          std::optional<QString> expectedJobId,
                          CanonicalExportCancellation cancellation) override;
    QCoro::Task<SignedNoteExchangeExport>
    exportSignedExchange(SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
                         SignedNoteExchangeArtifact artifact,
                         CanonicalExportCancellation cancellation) override;

    // Not closed; the owner's test holds; no identity transition running;
    // the captured identity still signed in; the published clinical binding
    // of the same owner; and that owner the signed-in user.
    bool isCurrent() const override;
    void close() override;

    bool isClosed() const { return m_closed; }
    const QUrl &origin() const { return m_origin; }
    // Requests whose client, or abort trigger, has not been let go yet.
    std::size_t runningClientCount() const { return m_clients.size(); }
    std::size_t pendingTriggerCount() const { return m_triggers.size(); }

private:
    class RunningRequest;
    struct Call;

    SessionPatientNotesWorkspaceGateway(ProviderContainer &container, const QUrl &origin,
                                        ClinicalWorkspaceBindingPtr binding, std::function<bool()> isCurrent);

    // Current, and for a post its cancellation not cancelled.
    bool stillWanted(const std::optional<CanonicalExportCancellation> &cancellation) const;
    void assertWanted(const std::optional<CanonicalExportCancellation> &cancellation) const;
    // One operation: the guarded request, then the mapping of its outcome.
    template<typename T>
    using Decoder = std::function<T(const nlohmann::ordered_json &document)>;
    template<typename T>
    QCoro::Task<T> perform(Call call, Decoder<T> decode);
    template<typename T>
    QCoro::Task<T> request(Call call, Decoder<T> decode);

    ProviderContainer *m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    QUrl m_origin;
    ClinicalWorkspaceBindingPtr m_binding;
    std::function<bool()> m_ownerIsCurrent;
    AuthIdentityBinding m_identityBinding;
    std::set<HttpClientPtr> m_clients;
    PendingAbortTrigger::Set m_triggers;
    bool m_closed = false;
};

// The API origin, parsed from the configured base URL.
using PatientNotesWorkspaceBaseUri = std::function<QCoro::Task<QUrl>()>;
extern const Provider<PatientNotesWorkspaceBaseUri> patientNotesWorkspaceBaseUriProvider;

// A new gateway on every call (by default a SessionPatientNotesWorkspaceGateway);
// the caller owns it and closes it.
using PatientNotesWorkspaceGatewayFactory = std::function<std::shared_ptr<PatientNotesWorkspaceGateway>(
    ProviderContainer &container, QUrl origin, ClinicalWorkspaceBindingPtr binding,
    std::function<bool()> isCurrent)>;
extern const Provider<PatientNotesWorkspaceGatewayFactory> patientNotesWorkspaceGatewayFactoryProvider;

} // namespace np
