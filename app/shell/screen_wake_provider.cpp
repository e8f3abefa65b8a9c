/*
 * Checks that the platform services carry both a wake lock and a preference store before building
 * the coordinator, which takes them by reference, so neither pointer may be null when
 * dereferenced.
 */
#include "app/shell/screen_wake_provider.h"

#include "app/net/platform_services_provider.h"
#include "platform/platform_services.h"

#include <stdexcept>

namespace np {

const Provider<ScreenWakeCoordinator> screenWakeCoordinatorProvider([](Ref &ref) {
    const std::shared_ptr<PlatformServices> services = ref.watch(platformServicesProvider);
    if (!services->screenWakeLock || !services->preferences)
        throw std::logic_error("these platform services have no screen wake lock or preference store");
    return std::make_shared<ScreenWakeCoordinator>(*services->screenWakeLock, *services->preferences);
});

} // namespace np
