#pragma once

#include "foundation/provider.h"
#include "platform/connectivity_status.h"

namespace np {

// The one connectivity client of the process: the system's own; tests
// override it.
extern const Provider<ConnectivityStatus> connectivityStatusProvider;

} // namespace np
