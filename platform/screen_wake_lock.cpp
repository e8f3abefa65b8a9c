/*
 * Defines the wake lock interface's destructor once, outside the header.
 */
#include "platform/screen_wake_lock.h"

namespace np {

ScreenWakeLock::~ScreenWakeLock() = default;

} // namespace np
