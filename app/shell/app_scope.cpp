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

void AppScope::installScreenWake()
{
    if (m_screenWake)
        return;
    m_screenWake = m_container->read(screenWakeCoordinatorProvider);
    m_screenWakeInstallation.emplace(*m_screenWake);
}

} // namespace np
