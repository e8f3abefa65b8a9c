#include "app/patient_notes/patient_notes_workspace_gateway.h"

#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"

#include <stdexcept>
#include <utility>

namespace np {
namespace {

QCoro::Task<QUrl> configuredOrigin()
{
    const QUrl origin(AppConfig::apiBaseUrl(), QUrl::StrictMode);
    if (!origin.isValid() || origin.isRelative() || origin.host().isEmpty())
        throw FormatException(QStringLiteral("The configured API origin is not a URL"));
    co_return origin;
}

[[noreturn]] void notYet()
{
    throw std::logic_error("Patient notes requests are not available yet.");
}

} // namespace

std::shared_ptr<SessionPatientNotesWorkspaceGateway>
SessionPatientNotesWorkspaceGateway::create(ProviderContainer &container, const QUrl &origin,
                                            ClinicalWorkspaceBindingPtr binding,
                                            std::function<bool()> isCurrent)
{
    return std::shared_ptr<SessionPatientNotesWorkspaceGateway>(
        new SessionPatientNotesWorkspaceGateway(container, origin, std::move(binding), std::move(isCurrent)));
}

SessionPatientNotesWorkspaceGateway::SessionPatientNotesWorkspaceGateway(ProviderContainer &container,
                                                                         const QUrl &origin,
                                                                         ClinicalWorkspaceBindingPtr binding,
                                                                         std::function<bool()> isCurrent)
    : m_container(&container)
    , m_identity(container.read(identityRegistryProvider))
    , m_origin(clinicalApiOrigin(origin))
    , m_binding(std::move(binding))
    , m_ownerIsCurrent(std::move(isCurrent))
    , m_identityBinding(m_identity->captureIdentityBinding())
{
}

SessionPatientNotesWorkspaceGateway::~SessionPatientNotesWorkspaceGateway()
{
    close();
}

bool SessionPatientNotesWorkspaceGateway::isCurrent() const
{
    if (m_closed || !m_binding || !m_ownerIsCurrent || !m_ownerIsCurrent())
        return false;
    return m_identity->isClinicalOwnerCurrent(m_identityBinding, m_binding);
}

void SessionPatientNotesWorkspaceGateway::close()
{
    if (m_closed)
        return;
    m_closed = true;
    PendingAbortTrigger::abortAll(m_triggers);
    const std::set<HttpClientPtr> clients = std::exchange(m_clients, {});
    for (const auto &client : clients)
        client->close();
}

QCoro::Task<PatientNotesWorkspacePage> SessionPatientNotesWorkspaceGateway::readPage(std::optional<QString>,
                                                                                     QString, QString)
{
    notYet();
    co_return PatientNotesWorkspacePage{};
}

QCoro::Task<PatientNotesWorkspaceEntry> SessionPatientNotesWorkspaceGateway::readEntry(QString, QString,
                                                                                       QString)
{
    notYet();
    co_return PatientNotesWorkspaceEntry{};
}

QCoro::Task<PatientSignedNoteSnapshot> SessionPatientNotesWorkspaceGateway::readSigned(QString, QString,
                                                                                       QString)
{
    notYet();
    co_return PatientSignedNoteSnapshot{};
}

QCoro::Task<PatientLegacyDraftView>
SessionPatientNotesWorkspaceGateway::readLegacyDraft(PatientLegacyDraftRoute)
{
    notYet();
    co_return PatientLegacyDraftView{};
}

QCoro::Task<PatientSignedNoteExport>
SessionPatientNotesWorkspaceGateway::exportSigned(PatientSignedNoteExportFormat, bool, QString,
                                                  PatientSignedNoteSnapshot)
{
    notYet();
}

QCoro::Task<SignedNoteExchangeStatus>
SessionPatientNotesWorkspaceGateway::readSignedExchange(SignedNoteExchangeSnapshot,
                                                        CanonicalExportCancellation)
{
    notYet();
}

QCoro::Task<SignedNoteExchangeRetryReceipt> SessionPatientNotesWorkspaceGateway::prepareSignedExchange(
    SignedNoteExchangeSnapshot, SignedNoteExchangeFormat, std::optional<QString>, CanonicalExportCancellation)
{
    notYet();
}

QCoro::Task<SignedNoteExchangeExport> SessionPatientNotesWorkspaceGateway::exportSignedExchange(
    SignedNoteExchangeSnapshot, SignedNoteExchangeFormat, SignedNoteExchangeArtifact,
    CanonicalExportCancellation)
{
    notYet();
}

const Provider<PatientNotesWorkspaceBaseUri> patientNotesWorkspaceBaseUriProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceBaseUri>([] { return configuredOrigin(); });
});

const Provider<PatientNotesWorkspaceGatewayFactory> patientNotesWorkspaceGatewayFactoryProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceGatewayFactory>(
        [](ProviderContainer &container, QUrl origin, ClinicalWorkspaceBindingPtr binding,
           std::function<bool()> isCurrent) -> std::shared_ptr<PatientNotesWorkspaceGateway> {
            return SessionPatientNotesWorkspaceGateway::create(container, origin, std::move(binding),
                                                               std::move(isCurrent));
        });
});

} // namespace np
