#pragma once

#include <QDateTime>

#include <chrono>

namespace np {

// The one source of time. Application code asks Clock::current() instead of
// reading the wall clock, so tests can move time with ManualClock.
class Clock {
public:
    virtual ~Clock();

    // Wall-clock instant in UTC. May jump (the user or NTP sets the clock);
    // never use it to measure durations.
    virtual QDateTime now() const = 0;

    // Monotonic milliseconds since an arbitrary start; only differences mean anything.
    virtual std::chrono::milliseconds elapsed() const = 0;

    // The process-wide clock: the system clock unless a test installed another.
    static Clock &current();
    // Installs a clock (not owned; it must outlive its use). nullptr restores the system clock.
    static void setCurrent(Clock *clock);
};

} // namespace np
