#pragma once

#include <chrono>

namespace np {

enum class TimerMode { SingleShot, Periodic };

// A timer handle made by a TimerFactory. Its callback runs on the event loop;
// whatever the callback throws goes to the unhandled-error handler. A timer
// never fires after it was stopped or destroyed, and it may be destroyed from
// inside its own callback.
class Timer {
public:
    virtual ~Timer();

    // Starts, or restarts from now when already running. Negative intervals count
    // as zero; a periodic timer fires at most once per millisecond.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual TimerMode mode() const = 0;
    virtual std::chrono::milliseconds interval() const = 0;
};

} // namespace np
