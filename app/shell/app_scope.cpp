#include "app/shell/app_scope.h"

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
    if (m_recordingVault)
        return;
    m_recordingVault = m_container->read(recordingVaultProvider);
    m_recordingVaultInstallation.emplace(*m_recordingVault);
}

void AppScope::installDeviceJournalStorage()
{
    m_journalStorage = m_container->read(deviceJournalStorageProvider);
    m_journalInstallation.emplace(*m_journalStorage);
}

} // namespace np
