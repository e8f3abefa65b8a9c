#pragma once

#include "platform/screen_wake_lock.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace np {

// The wake lock of Windows: the thread execution state of the window's
// thread, which keeps the display on while it is required.
class NP_PLATFORM_EXPORT WindowsScreenWakeLock : public ScreenWakeLock {
public:
    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;
};

} // namespace np

#endif
