/*
 * Resolves the process-wide clock through one non-owning pointer slot, falling back to the system
 * clock while the slot is null.
 */
#include "foundation/clock.h"

#include "foundation/system_clock.h"

namespace np {

namespace {

Clock *&installedClock()
{
    static Clock *clock = nullptr;
    return clock;
}

} // namespace

Clock::~Clock() = default;

Clock &Clock::current()
{
    if (Clock *clock = installedClock())
        return *clock;
    return SystemClock::instance();
}

void Clock::setCurrent(Clock *clock)
{
    installedClock() = clock;
}

} // namespace np
