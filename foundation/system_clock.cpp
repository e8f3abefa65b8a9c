/*
 * Answers wall time in UTC and durations from a monotonic timer that starts when the clock object
 * is constructed.
 */
#include "foundation/system_clock.h"

namespace np {

SystemClock::SystemClock()
{
    m_monotonic.start();
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds SystemClock::elapsed() const
{
    return std::chrono::milliseconds(m_monotonic.elapsed());
}

SystemClock &SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

} // namespace np
