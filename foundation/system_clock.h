#pragma once

#include "foundation/clock.h"

#include <QElapsedTimer>

namespace np {

// The real clock: QDateTime for the wall clock, QElapsedTimer (monotonic) for durations.
class SystemClock final : public Clock {
public:
    SystemClock();

    QDateTime now() const override;
    std::chrono::milliseconds elapsed() const override;

    static SystemClock &instance();

private:
    QElapsedTimer m_monotonic;
};

} // namespace np
