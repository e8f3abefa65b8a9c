#pragma once

#include "foundation/timer_factory.h"

namespace np {

// Real timers: QTimer with Qt::PreciseTimer (the default coarse timers fire
// up to 5 % early, which breaks deadlines measured in seconds).
class SystemTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer(TimerMode mode, Callback callback) override;

    static SystemTimerFactory &instance();
};

} // namespace np
