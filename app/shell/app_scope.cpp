#include "app/shell/app_scope.h"

#include "app/shell/screen_wake_provider.h"
#include "platform/platform_services.h"

#include <utility>

namespace np {

AppScope::AppScope(std::vector<ProviderOverride> overrides, PlatformServices *services)
    : m_container(std::make_shared<ProviderContainer>(std::move(overrides)))
    , m_identity(m_container->read(identityRegistryProvider))
    , m_installation(*m_identity)
{
    if (services != nullptr && services->screenWakeLock && services->preferences) {
        m_screenWake = m_container->read(screenWakeCoordinatorProvider);
        m_screenWakeInstallation.emplace(*m_screenWake);
    }
    if (services != nullptr && services->microphone) {
        m_recordingPlatform = m_container->read(recordingPlatformProvider);
        m_recordingPlatformInstallation.emplace(*m_recordingPlatform);
    }
}

AppScope::~AppScope() = default;

void AppScope::installRecordingVault()
{
    if (m_recordingVault)
        return;
    m_recordingVault = m_container->read(recordingVaultProvider);
    m_recordingVaultInstallation.emplace(*m_recordingVault);
}

} // namespace np
