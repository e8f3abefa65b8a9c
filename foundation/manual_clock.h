#pragma once

#include "foundation/clock.h"
#include "foundation/timer_factory.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace np {

// Time that moves only when a test says so. It is both the clock and the timer
// factory, so timers and now() always agree.
//
// advance() moves time forward and fires every timer that falls due on the
// way, earliest first (timers due at the same instant fire in the order they
// were started), with now() and elapsed() set to each timer's due time while
// it fires. Timers started by a callback during an advance fire within it
// when they fall due before its end; periodic timers fire once per interval
// passed. A zero-delay timer (or sleep(0)) fires on the next advance, even
// advance(0). A coroutine awaiting sleep() resumes inside the advance that
// passes its due time.
//
// Timers may outlive the clock; they then never fire.
class ManualClock final : public Clock, public TimerFactory {
public:
    explicit ManualClock(QDateTime startUtc = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    QDateTime now() const override;
    std::chrono::milliseconds elapsed() const override;
    std::unique_ptr<Timer> createTimer(TimerMode mode, Callback callback) override;

    // Not reentrant: calling it from a timer callback throws std::logic_error.
    void advance(std::chrono::milliseconds duration);

    // Moves the wall clock only (as when the user changes the system time);
    // elapsed() and timers are unaffected, as they are with real timers.
    void setNow(QDateTime utc);

    std::size_t activeTimerCount() const;

    // Installs this clock as Clock::current() and TimerFactory::current() until
    // it is destroyed.
    void makeCurrent();

private:
    class Schedule;
    class ManualTimer;

    std::shared_ptr<Schedule> m_schedule;
};

} // namespace np
