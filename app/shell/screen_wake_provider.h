#pragma once

#include "app/ui/screen_wake_coordinator.h"
#include "foundation/provider.h"

namespace np {

// The process's screen wake coordinator over the host's wake lock and
// preference store. Reading it from a container whose platform services lack
// either is a programming error and throws.
extern const Provider<ScreenWakeCoordinator> screenWakeCoordinatorProvider;

} // namespace np
