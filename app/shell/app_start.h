#pragma once

#include "foundation/provider_override.h"
#include "platform/app_entry.h"

#include <vector>

namespace np {

// Starts the application inside the window the host created: returns 0 once
// start-up is under way (it goes on in the event loop the host then runs),
// or non-zero when the arguments are unusable. The host's command-line
// arguments are ignored.
int startApplication(const AppEntryArgs &args);

// The same with providers of the application's state container replaced,
// for tests; the delivered application overrides nothing.
int startApplication(const AppEntryArgs &args, std::vector<ProviderOverride> overrides);

} // namespace np
