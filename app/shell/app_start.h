#pragma once

#include "platform/app_entry.h"

namespace np {

// Starts the application inside the window the host created.
int startApplication(const AppEntryArgs &args);

} // namespace np
