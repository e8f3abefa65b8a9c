/*
 * Runs a directory search or a chart opening as a coroutine between two identity checks. The
 * clinical binding is taken before the request, the request is awaited on a service made for that
 * call, the service is closed, and only then is the binding compared with the one published by
 * that time. The providers hand out the same two calls as plain functions that hold the
 * container's address, so the container must outlive those functions and the calls still waiting.
 */
#include "app/patients/patient_directory_providers.h"

#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/patients/patient_directory_chart_entry_service.h"
#include "app/patients/patient_directory_discovery_service.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"

#include <exception>
#include <memory>
#include <optional>

namespace np {
namespace {

// The published binding when it belongs to a clinician in clinical mode.
ClinicalWorkspaceBindingPtr clinicalBinding(const IdentityRegistry &identity)
{
    // A missing binding and a non-clinical one end the same way, before a service is made or a
    // request sent.
    ClinicalWorkspaceBindingPtr binding = identity.clinicalWorkspaceBinding();
    if (!binding || !binding->isClinical())
        throw SessionExpiredException();
    return binding;
}

// The session's client on the configured origin, on a connection of the
// call's own.
AuthorizedClient gatewayClient(ProviderContainer &container)
{
    return container.read(authorizedClientProvider)->withOrigin(AppConfig::apiBaseUrl());
}

// The container comes as a pointer and the query by value because a coroutine's frame copies its
// parameters: the text then lasts through the wait, whatever the caller does with its own.
QCoro::Task<PatientDirectoryPage> discoverFor(ProviderContainer *container, QString query, int limit)
{
    // Holding the shared pointer across the wait keeps the registry alive for the second check.
    const std::shared_ptr<IdentityRegistry> identity = container->read(identityRegistryProvider);
    const ClinicalWorkspaceBindingPtr binding = clinicalBinding(*identity);
    const auto service = std::make_shared<PatientDirectoryDiscoveryService>(gatewayClient(*container));
    std::optional<PatientDirectoryPage> page;
    // A failure is kept instead of leaving at once, so that close() runs on both paths. It is
    // rethrown ahead of the identity check, so a failed request reports its own error even if the
    // identity changed meanwhile.
    std::exception_ptr failure;
    try {
        page = co_await service->discover(query, limit);
    } catch (...) {
        failure = std::current_exception();
    }
    service->close();
    if (failure)
        std::rethrow_exception(failure);
    // Somebody else, or the same clinician after a new sign-in: not theirs.
    if (!binding->matches(identity->clinicalWorkspaceBinding().get()))
        throw SessionExpiredException();
    // The page is present here: the assignment either took place or left a failure that was
    // rethrown above.
    const PatientDirectoryPage result = std::move(*page);
    co_return result;
}

QCoro::Task<PatientDirectoryChartEntry> openChartFor(ProviderContainer *container, QString directoryId)
{
    const std::shared_ptr<IdentityRegistry> identity = container->read(identityRegistryProvider);
    const ClinicalWorkspaceBindingPtr binding = clinicalBinding(*identity);
    // Taken before the request, like the binding. The two are compared separately afterwards, and
    // a change in either one withholds the chart.
    const AuthIdentityBinding owner = identity->captureIdentityBinding();
    const auto service = std::make_shared<PatientDirectoryChartEntryService>(gatewayClient(*container));
    std::optional<PatientDirectoryChartEntry> entry;
    std::exception_ptr failure;
    try {
        entry = co_await service->openChart(directoryId);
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
    // A plain function, not a coroutine: the reference is turned into a pointer and the text moved
    // on before the coroutine's frame is made.
    return discoverFor(&container, std::move(query), limit);
}

QCoro::Task<PatientDirectoryChartEntry> openPatientDirectoryChart(ProviderContainer &container,
                                                                  QString directoryId)
{
    return openChartFor(&container, std::move(directoryId));
}

// The Ref is used only while the provider builds its value. The lambda is no coroutine, so a
// pending search does not depend on the function object that started it, only on the container.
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
