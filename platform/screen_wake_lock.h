#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>

namespace np {

// The platform's screen wake lock: while enabled, the screen neither dims nor
// locks for idleness. Both calls throw PlatformException when the platform
// refused or could not be reached; enabling a held lock or disabling a
// released one does nothing.
class NP_PLATFORM_EXPORT ScreenWakeLock {
public:
    virtual ~ScreenWakeLock();

    virtual QCoro::Task<void> enable() = 0;
    virtual QCoro::Task<void> disable() = 0;
};

} // namespace np
