/*
 * Simulates time: a shared schedule holds the wall time, the elapsed time and raw pointers to the
 * timers registered with it. Creating a timer registers it, starting it sets a due time counted
 * from the elapsed time, and advancing repeatedly picks the earliest due timer, moves time there
 * and fires it. The clock owns the schedule and timers refer to it weakly, so either may be
 * destroyed first.
 */
#include "foundation/manual_clock.h"

#include "foundation/spawn.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace np {

using std::chrono::milliseconds;

class ManualClock::Schedule {
public:
    QDateTime wall;
    milliseconds elapsed{0};
    std::uint64_t nextSequence = 0;
    bool advancing = false;
    std::vector<ManualTimer *> timers;

    void moveTo(milliseconds target)
    {
        // The wall time is shifted by the difference, not derived from the elapsed time, so a
        // setNow() made between two steps carries on.
        if (target > elapsed) {
            wall = wall.addMSecs((target - elapsed).count());
            elapsed = target;
        }
    }
};

class ManualClock::ManualTimer final : public Timer {
public:
    ManualTimer(std::weak_ptr<Schedule> schedule, TimerMode mode, Callback callback)
        : m_schedule(std::move(schedule))
        , m_mode(mode)
        , m_callback(std::make_shared<const Callback>(std::move(callback)))
    {
        if (auto schedule = m_schedule.lock())
            schedule->timers.push_back(this);
    }

    ~ManualTimer() override
    {
        if (auto schedule = m_schedule.lock())
            std::erase(schedule->timers, this);
    }

    void start(milliseconds interval) override
    {
        auto schedule = m_schedule.lock();
        if (!schedule)
            return;
        // Without the 1 ms floor, a periodic timer of interval 0 would be rearmed for the same
        // instant again and again, and advance() would not end. Negative intervals are raised to
        // the floor too.
        m_interval = std::max(interval, milliseconds(m_mode == TimerMode::Periodic ? 1 : 0));
        arm(*schedule, schedule->elapsed + m_interval);
    }

    void stop() override { m_active = false; }
    bool isActive() const override { return m_active && !m_schedule.expired(); }
    TimerMode mode() const override { return m_mode; }
    milliseconds interval() const override { return m_interval; }

    milliseconds due() const { return m_due; }
    std::uint64_t sequence() const { return m_sequence; }
    bool armed() const { return m_active; }

    // Runs the callback for the due time just reached. The timer may be
    // destroyed by its callback, so nothing touches it afterwards.
    void fire(Schedule &schedule)
    {
        // Done before the callback, so a stop() or start() made inside it has the last word.
        // Counting from the old due time keeps the period: interval 10 started at 0 fires at 10
        // and 20 during advance(25) and is left due at 30.
        if (m_mode == TimerMode::Periodic)
            arm(schedule, m_due + m_interval);
        else
            m_active = false;
        // This copy keeps the callable alive if it destroys the timer that holds it.
        const auto callback = m_callback;
        invokeReportingErrors(*callback);
    }

private:
    void arm(Schedule &schedule, milliseconds due)
    {
        m_active = true;
        m_due = due;
        // Each arming takes a new number, so a rearmed periodic timer goes behind a timer already
        // armed for the same instant.
        m_sequence = schedule.nextSequence++;
    }

    std::weak_ptr<Schedule> m_schedule;
    TimerMode m_mode;
    std::shared_ptr<const Callback> m_callback;
    milliseconds m_interval{0};
    milliseconds m_due{0};
    std::uint64_t m_sequence = 0;
    bool m_active = false;
};

ManualClock::ManualClock(QDateTime startUtc)
    : m_schedule(std::make_shared<Schedule>())
{
    m_schedule->wall = startUtc.toUTC();
}

ManualClock::~ManualClock()
{
    // Uninstalls only itself; another clock made current since then stays in place.
    if (&Clock::current() == this)
        Clock::setCurrent(nullptr);
    if (&TimerFactory::current() == this)
        TimerFactory::setCurrent(nullptr);
}

QDateTime ManualClock::now() const
{
    return m_schedule->wall;
}

milliseconds ManualClock::elapsed() const
{
    return m_schedule->elapsed;
}

std::unique_ptr<Timer> ManualClock::createTimer(TimerMode mode, Callback callback)
{
    return std::make_unique<ManualTimer>(m_schedule, mode, std::move(callback));
}

void ManualClock::advance(milliseconds duration)
{
    Schedule &schedule = *m_schedule;
    if (schedule.advancing)
        throw std::logic_error("ManualClock::advance called from inside a timer callback");
    schedule.advancing = true;
    struct Reset {
        Schedule &schedule;
        ~Reset() { schedule.advancing = false; }
    } reset{schedule};

    const milliseconds target = schedule.elapsed + std::max(duration, milliseconds(0));
    for (;;) {
        // Searched afresh each round, because a callback may create, start, stop or destroy
        // timers.
        ManualTimer *next = nullptr;
        for (ManualTimer *timer : schedule.timers) {
            if (!timer->armed() || timer->due() > target)
                continue;
            if (!next || timer->due() < next->due()
                || (timer->due() == next->due() && timer->sequence() < next->sequence()))
                next = timer;
        }
        if (!next)
            break;
        schedule.moveTo(next->due());
        next->fire(schedule);
    }
    schedule.moveTo(target);
}

void ManualClock::setNow(QDateTime utc)
{
    m_schedule->wall = utc.toUTC();
}

std::size_t ManualClock::activeTimerCount() const
{
    return std::count_if(m_schedule->timers.begin(), m_schedule->timers.end(),
                         [](const ManualTimer *timer) { return timer->armed(); });
}

void ManualClock::makeCurrent()
{
    Clock::setCurrent(this);
    TimerFactory::setCurrent(this);
}

} // namespace np
