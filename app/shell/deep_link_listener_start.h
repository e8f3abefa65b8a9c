#pragma once

#include "foundation/provider.h"

#include <functional>

namespace np {

// Attaches the listener for sign-in deep links and returns; links arriving
// later are handled as they come.
using DeepLinkListenerStart = std::function<void()>;

// Does nothing until the sign-in module provides the listener.
extern const Provider<DeepLinkListenerStart> deepLinkListenerStartProvider;

} // namespace np
