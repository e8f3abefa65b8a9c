/*
 * Builds the container from the given overrides, installs the identity registry at once, and puts
 * each further service behind its static names when its install method is called. Those methods
 * share one pattern: read the provider, keep the shared pointer, then emplace the Installation
 * made from it. Members are destroyed in reverse order of declaration, so an Installation goes
 * before the service it refers to.
 */
#include "app/shell/app_scope.h"

#include "app/shell/screen_wake_provider.h"

#include <utility>

namespace np {

AppScope::AppScope(std::vector<ProviderOverride> overrides)
    : m_container(std::make_shared<ProviderContainer>(std::move(overrides)))
    , m_identity(m_container->read(identityRegistryProvider))
    , m_installation(*m_identity)
{
}

AppScope::~AppScope() = default;

void AppScope::installRecordingVault()
{
    // The stored pointer marks the step as done; without this check a second emplace would destroy
    // the live Installation before building its successor.
    if (m_recordingVault)
        return;
    m_recordingVault = m_container->read(recordingVaultProvider);
    m_recordingVaultInstallation.emplace(*m_recordingVault);
}

void AppScope::installLocalCaches()
{
    if (m_localCaches)
        return;
    m_localCaches = m_container->read(localCachesProvider);
    m_localCachesInstallation.emplace(*m_localCaches);
}

void AppScope::installDeviceJournalStorage()
{
    if (m_journalStorage)
        return;
    m_journalStorage = m_container->read(deviceJournalStorageProvider);
    m_journalInstallation.emplace(*m_journalStorage);
}

void AppScope::installPendingUploadQueue()
{
    if (m_pendingUploads)
        return;
    m_pendingUploads = m_container->read(pendingUploadQueueStoreProvider);
    m_pendingUploadsInstallation.emplace(*m_pendingUploads);
}

void AppScope::installRecordingPlatform()
{
    if (m_recordingPlatform)
        return;
    m_recordingPlatform = m_container->read(recordingPlatformProvider);
    m_recordingPlatformInstallation.emplace(*m_recordingPlatform);
}

void AppScope::installScreenWake()
{
    if (m_screenWake)
        return;
    m_screenWake = m_container->read(screenWakeCoordinatorProvider);
    m_screenWakeInstallation.emplace(*m_screenWake);
}

} // namespace np
