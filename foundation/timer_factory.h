#pragma once

#include "foundation/timer.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace np {

// Makes timers. Application code uses TimerFactory::current() and never starts
// a QTimer itself, so tests drive every timer through ManualClock.
class TimerFactory {
public:
    using Callback = std::function<void()>;

    virtual ~TimerFactory();

    // A stopped timer; the caller owns it. Destroying it stops it.
    virtual std::unique_ptr<Timer> createTimer(TimerMode mode, Callback callback) = 0;

    std::unique_ptr<Timer> startSingleShot(std::chrono::milliseconds interval, Callback callback);
    std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval, Callback callback);

    // Resumes after the duration, always on a later turn (a zero duration still
    // waits for the timer to fire). The timer lives in the coroutine frame, so
    // nothing fires into a frame that no longer exists.
    QCoro::Task<void> sleep(std::chrono::milliseconds duration);

    // The process-wide factory: real Qt timers unless a test installed another.
    static TimerFactory &current();
    // Installs a factory (not owned; it must outlive its timers). nullptr restores the real one.
    static void setCurrent(TimerFactory *factory);
};

} // namespace np
