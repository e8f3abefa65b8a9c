#pragma once

#include "foundation/provider.h"

#include <functional>

namespace np {

// Tells the session that the user did something, which restarts its idle
// clock. The navigator calls it on every change of page.
using ActivityRecorder = std::function<void()>;

// Records the activity on the session manager of the container it was
// created in (the one current when it is called, so a rebuilt manager is
// reached too). Tests override it to count.
extern const Provider<ActivityRecorder> activityRecorderProvider;

} // namespace np
