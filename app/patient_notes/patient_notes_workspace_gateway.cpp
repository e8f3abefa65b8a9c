#include "app/patient_notes/patient_notes_workspace_gateway.h"

#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "foundation/format_exception.h"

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

} // namespace

SessionPatientNotesWorkspaceGateway::SessionPatientNotesWorkspaceGateway(QUrl origin,
                                                                         ClinicalWorkspaceBindingPtr binding,
                                                                         std::function<bool()> isCurrent)
    : m_origin(std::move(origin))
    , m_binding(std::move(binding))
    , m_isCurrent(std::move(isCurrent))
{
}

bool SessionPatientNotesWorkspaceGateway::isCurrent() const
{
    if (m_closed || !m_binding)
        return false;
    const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    return published && m_binding->sameOwner(published.get()) && (!m_isCurrent || m_isCurrent());
}

void SessionPatientNotesWorkspaceGateway::close()
{
    m_closed = true;
    // Nothing it was handed outlives the lookup.
    m_isCurrent = {};
}

const Provider<PatientNotesWorkspaceBaseUri> patientNotesWorkspaceBaseUriProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceBaseUri>([] { return configuredOrigin(); });
});

const Provider<PatientNotesWorkspaceGatewayFactory> patientNotesWorkspaceGatewayFactoryProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceGatewayFactory>(
        [](ProviderContainer &, QUrl origin, ClinicalWorkspaceBindingPtr binding,
           std::function<bool()> isCurrent) -> std::shared_ptr<PatientNotesWorkspaceGateway> {
            return std::make_shared<SessionPatientNotesWorkspaceGateway>(
                std::move(origin), std::move(binding), std::move(isCurrent));
        });
});

} // namespace np
