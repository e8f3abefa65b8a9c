#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/net/http_client.h"
#include "app/session/authorized_client.h"
#include "app/workspace/workspace_gateways.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/provider.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class CanonicalWorkspaceApi;
class IdentityRegistry;
class ProviderContainer;

// How every screen and controller of one open note talks to the workspace
// API. Each call goes through the authorised client (a valid token, one
// refresh and retry on 401, the legal-acceptance screen on its 403) and is
// tied to the clinician who opened the note (checked before, inside and
// after every wait), and to the note's patient, encounter and organisation.
// It keeps no response and never retries by itself: each attempt gets a
// fresh CanonicalWorkspaceApi on the gateway's one pinned connection,
// closed when the attempt ends. A change of identity during a call always ends it as
// CanonicalWorkspaceSuperseded, whatever the server answered.
class SessionCanonicalWorkspaceGateway final
    : public CanonicalWorkspaceSigningGateway,
      public CanonicalCodingGateway,
      public std::enable_shared_from_this<SessionCanonicalWorkspaceGateway> {
public:
    static constexpr std::chrono::milliseconds exportTimeout = std::chrono::seconds(35);

    // Makes its pinned client at once and sends nothing. `baseUri` must pass
    // the clinical origin rule. `container` must outlive the gateway.
    static std::shared_ptr<SessionCanonicalWorkspaceGateway>
    create(ProviderContainer &container, QUrl baseUri, QString patientId, QString encounterId,
           std::optional<QString> organizationId = std::nullopt,
           std::optional<CanonicalWorkspaceInitialBinding> initialBinding = std::nullopt);
    ~SessionCanonicalWorkspaceGateway() override;
    SessionCanonicalWorkspaceGateway(const SessionCanonicalWorkspaceGateway &) = delete;
    SessionCanonicalWorkspaceGateway &operator=(const SessionCanonicalWorkspaceGateway &) = delete;

    std::shared_ptr<IdentityRegistry> auth() const override;

    QCoro::Task<CanonicalDraftWorkspace> load(QString noteId, ClinicalWorkspaceBindingPtr binding) override;
    QCoro::Task<CanonicalDraftWorkspace> apply(QString noteId, CanonicalDraftOperation operation,
                                               ClinicalWorkspaceBindingPtr binding) override;
    QCoro::Task<CanonicalDraftWorkspace> sign(QString noteId, CanonicalSignRequest request,
                                              ClinicalWorkspaceBindingPtr binding) override;
    QCoro::Task<CanonicalAddendumTargetsPage> loadAddendumTargets(QString noteId,
                                                                  ClinicalWorkspaceBindingPtr binding,
                                                                  std::optional<QString> cursor) override;

    QCoro::Task<CanonicalCodingWorkspace> loadCoding(QString noteId,
                                                     ClinicalWorkspaceBindingPtr binding) override;
    QCoro::Task<CanonicalCodingWorkspace> applyCoding(QString noteId, CanonicalCodingOperation operation,
                                                      ClinicalWorkspaceBindingPtr binding) override;
    QCoro::Task<QList<CodingCatalogEntry>> searchCoding(CanonicalCodingWorkspace record, CodeFamily family,
                                                        QString query,
                                                        ClinicalWorkspaceBindingPtr binding) override;

    QCoro::Task<CanonicalNoteExport> exportNote(CanonicalExportSnapshot snapshot,
                                                CanonicalExportFormat format,
                                                ClinicalWorkspaceBindingPtr binding,
                                                CanonicalExportCancellation cancellation,
                                                bool includeIdentifiers = false) override;
    QCoro::Task<CanonicalNoteExport> exportExchange(CanonicalExportSnapshot snapshot,
                                                    CanonicalExportFormat format,
                                                    CanonicalExchangeArtifact artifact,
                                                    ClinicalWorkspaceBindingPtr binding,
                                                    CanonicalExportCancellation cancellation) override;
    QCoro::Task<CanonicalNoteExchange> readExchange(CanonicalExportSnapshot snapshot,
                                                    ClinicalWorkspaceBindingPtr binding,
                                                    CanonicalExportCancellation cancellation) override;
    QCoro::Task<CanonicalExchangeRetryReceipt>
    retryExchange(CanonicalExportSnapshot snapshot, CanonicalExportFormat kind, QString failedJobId,
                  ClinicalWorkspaceBindingPtr binding, CanonicalExportCancellation cancellation) override;

    // Idempotent: closes the gateway's client; every later call is superseded.
    void close() override;

    bool isClosed() const { return m_closed; }
    const QString &patientId() const { return m_patientId; }
    const QString &encounterId() const { return m_encounterId; }
    // None until the route arguments or the first loaded draft fix it.
    const std::optional<QString> &organizationId() const { return m_organizationId; }
    // Held until the first load that verifies it.
    const std::optional<CanonicalWorkspaceInitialBinding> &initialBinding() const { return m_initialBinding; }

    // Passes only while the gateway is open, `identity` is still the
    // signed-in identity, `binding` is clinical, has the owner of the binding
    // published now and belongs to the user signed in now; otherwise throws
    // CanonicalWorkspaceSuperseded.
    void assertIdentity(const AuthIdentityBinding &identity,
                        const ClinicalWorkspaceBindingPtr &binding) const;

private:
    // What one attempt does with its own CanonicalWorkspaceApi and the
    // binding published when the attempt began.
    template<typename T>
    using Body = std::function<QCoro::Task<T>(std::shared_ptr<CanonicalWorkspaceApi> api,
                                              ClinicalWorkspaceBindingPtr published)>;
    using Check = std::function<void()>;

    SessionCanonicalWorkspaceGateway(ProviderContainer &container, QUrl baseUri, QString patientId,
                                     QString encounterId, std::optional<QString> organizationId,
                                     std::optional<CanonicalWorkspaceInitialBinding> initialBinding);

    // The draft calls: guard, context check, the first-load check when
    // `firstLoadCheck`, and the organisation adopted from the document.
    QCoro::Task<CanonicalDraftWorkspace> run(ClinicalWorkspaceBindingPtr binding, bool firstLoadCheck,
                                             Body<CanonicalDraftWorkspace> body);
    // The coding calls: only once the organisation is known; a coding
    // record must be the note's own.
    template<typename T>
    QCoro::Task<T> runCoding(ClinicalWorkspaceBindingPtr binding, Body<T> body);
    // The export and exchange calls: cancellable, bound to the snapshot's
    // patient, encounter and organisation, 35 seconds a wait. An export
    // that cannot be handed on is disposed before the error leaves.
    template<typename T>
    QCoro::Task<T> runExport(CanonicalExportSnapshot snapshot, ClinicalWorkspaceBindingPtr binding,
                             CanonicalExportCancellation cancellation, Body<T> body);
    // The authorised client around `body`, each attempt with a fresh API,
    // and the client's failures mapped after `check`.
    template<typename T>
    QCoro::Task<T> guarded(Check check, std::chrono::milliseconds timeout, Body<T> body);
    template<typename T>
    QCoro::Task<bool> attempt(Check check, std::chrono::milliseconds timeout, Body<T> body,
                              std::shared_ptr<std::optional<T>> slot, AuthorizedAttempt authorized);

    void exportCheck(const AuthIdentityBinding &identity, const ClinicalWorkspaceBindingPtr &binding,
                     const CanonicalExportSnapshot &snapshot,
                     const CanonicalExportCancellation &cancellation) const;

    std::shared_ptr<IdentityRegistry> m_auth;
    HttpClientPtr m_connection;
    AuthorizedClient m_client;
    QString m_patientId;
    QString m_encounterId;
    std::optional<QString> m_organizationId;
    std::optional<CanonicalWorkspaceInitialBinding> m_initialBinding;
    bool m_closed = false;
};

// The gateway of one opened note: a new SessionCanonicalWorkspaceGateway
// for the container, the API origin and the arguments' patient, encounter,
// organisation and initial binding.
using CanonicalWorkspaceGatewayFactory = std::function<std::shared_ptr<CanonicalWorkspaceSigningGateway>(
    const CanonicalWorkspaceRouteArgs &args, const QUrl &baseUri)>;
extern const Provider<CanonicalWorkspaceGatewayFactory> canonicalWorkspaceGatewayFactoryProvider;

} // namespace np
