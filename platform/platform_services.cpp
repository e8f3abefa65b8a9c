#include "platform/platform_services.h"

namespace np {

PlatformServices::PlatformServices() = default;

} // namespace np
