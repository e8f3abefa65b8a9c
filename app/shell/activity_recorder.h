#pragma once

#include "foundation/provider.h"

#include <functional>

namespace np {

// Tells the session that the user did something, which restarts its idle
// clock. The navigator calls it on every change of page.
using ActivityRecorder = std::function<void()>;

// Does nothing by default; the composition root overrides it with the
// session manager's activity recording, which lives in a lower module.
extern const Provider<ActivityRecorder> activityRecorderProvider;

} // namespace np
