#pragma once

#include "platform/platform_export.h"

namespace np {

// Everything the host constructs for the application library. The host owns
// the services; the library only borrows them for the life of the process.
struct NP_PLATFORM_EXPORT PlatformServices {
    PlatformServices();
};

} // namespace np
