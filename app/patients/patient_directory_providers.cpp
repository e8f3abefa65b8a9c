#include "app/patients/patient_directory_providers.h"

#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/patients/patient_directory_chart_entry_service.h"
#include "app/patients/patient_directory_discovery_service.h"
#include "app/session/session_expired_exception.h"
#include "app/session/session_guard_impl.h"

#include <exception>
#include <memory>
#include <optional>

namespace np {
namespace {

// The published binding when it belongs to a clinician in clinical mode.
ClinicalWorkspaceBindingPtr clinicalBinding(const IdentityRegistry &identity)
{
    ClinicalWorkspaceBindingPtr binding = identity.clinicalWorkspaceBinding();
    if (!binding || !binding->isClinical())
        throw SessionExpiredException();
    return binding;
}

QCoro::Task<PatientDirectoryPage> discoverWithToken(ProviderContainer *container, QString query, int limit,
                                                    QString accessToken)
{
    const std::shared_ptr<IdentityRegistry> identity = container->read(identityRegistryProvider);
    const ClinicalWorkspaceBindingPtr binding = clinicalBinding(*identity);
    const auto service = std::make_shared<PatientDirectoryDiscoveryService>(AppConfig::apiBaseUrl());
    std::optional<PatientDirectoryPage> page;
    std::exception_ptr failure;
    try {
        page = co_await service->discover(query, limit, accessToken);
    } catch (...) {
        failure = std::current_exception();
    }
    service->close();
    if (failure)
        std::rethrow_exception(failure);
    // Somebody else, or the same clinician after a new sign-in: not theirs.
    if (!binding->matches(identity->clinicalWorkspaceBinding().get()))
        throw SessionExpiredException();
    const PatientDirectoryPage result = std::move(*page);
    co_return result;
}

QCoro::Task<PatientDirectoryChartEntry> openChartWithToken(ProviderContainer *container, QString directoryId,
                                                           QString accessToken)
{
    const std::shared_ptr<IdentityRegistry> identity = container->read(identityRegistryProvider);
    const ClinicalWorkspaceBindingPtr binding = clinicalBinding(*identity);
    const AuthIdentityBinding owner = identity->captureIdentityBinding();
    const auto service = std::make_shared<PatientDirectoryChartEntryService>(AppConfig::apiBaseUrl());
    std::optional<PatientDirectoryChartEntry> entry;
    std::exception_ptr failure;
    try {
        entry = co_await service->openChart(directoryId, accessToken);
    } catch (...) {
        failure = std::current_exception();
    }
    service->close();
    if (failure)
        std::rethrow_exception(failure);
    if (!binding->matches(identity->clinicalWorkspaceBinding().get()) || !identity->isCurrentIdentity(owner))
        throw SessionExpiredException();
    const PatientDirectoryChartEntry result = std::move(*entry);
    co_return result;
}

} // namespace

QCoro::Task<PatientDirectoryPage> discoverPatientDirectory(ProviderContainer &container, QString query,
                                                           int limit)
{
    ProviderContainer *const owner = &container;
    SessionGuard::Call<PatientDirectoryPage> call = [owner, query, limit](QString accessToken) {
        return discoverWithToken(owner, query, limit, std::move(accessToken));
    };
    return SessionGuard::runWithToken<PatientDirectoryPage>(container, std::move(call));
}

QCoro::Task<PatientDirectoryChartEntry> openPatientDirectoryChart(ProviderContainer &container,
                                                                  QString directoryId)
{
    ProviderContainer *const owner = &container;
    SessionGuard::Call<PatientDirectoryChartEntry> call = [owner, directoryId](QString accessToken) {
        return openChartWithToken(owner, directoryId, std::move(accessToken));
    };
    return SessionGuard::runWithToken<PatientDirectoryChartEntry>(container, std::move(call));
}

const Provider<PatientDirectoryDiscovery> patientDirectoryDiscoveryProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    return PatientDirectoryDiscovery(
        [container](QString query, int limit) { return discoverPatientDirectory(*container, query, limit); });
});

const Provider<PatientDirectoryChartOpen> patientDirectoryChartOpenProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    return PatientDirectoryChartOpen(
        [container](QString directoryId) { return openPatientDirectoryChart(*container, directoryId); });
});

} // namespace np
