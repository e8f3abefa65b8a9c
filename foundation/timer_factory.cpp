/*
 * Builds the convenience calls on top of createTimer: started timers, and a coroutine sleep that a
 * single-shot timer resumes. A function-local static pointer holds the installed factory, and
 * current() falls back to the system factory while it is null.
 */
#include "foundation/timer_factory.h"

#include "foundation/system_timer_factory.h"

#include <coroutine>

namespace np {

namespace {

TimerFactory *&installedFactory()
{
    static TimerFactory *factory = nullptr;
    return factory;
}

class SleepAwaiter {
public:
    SleepAwaiter(TimerFactory &factory, std::chrono::milliseconds duration)
        : m_factory(factory)
        , m_duration(duration)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The awaiter owns the timer, so destroying a suspended coroutine destroys the timer
        // before it can resume a dead frame. On a normal wake-up the awaiter ends inside this very
        // callback, which relies on Timer allowing its own destruction there.
        m_timer = m_factory.createTimer(TimerMode::SingleShot, [waiter] { waiter.resume(); });
        m_timer->start(m_duration);
    }

    void await_resume() const noexcept {}

private:
    TimerFactory &m_factory;
    std::chrono::milliseconds m_duration;
    std::unique_ptr<Timer> m_timer;
};

} // namespace

TimerFactory::~TimerFactory() = default;

std::unique_ptr<Timer> TimerFactory::startSingleShot(std::chrono::milliseconds interval, Callback callback)
{
    auto timer = createTimer(TimerMode::SingleShot, std::move(callback));
    timer->start(interval);
    return timer;
}

std::unique_ptr<Timer> TimerFactory::startPeriodic(std::chrono::milliseconds interval, Callback callback)
{
    auto timer = createTimer(TimerMode::Periodic, std::move(callback));
    timer->start(interval);
    return timer;
}

QCoro::Task<void> TimerFactory::sleep(std::chrono::milliseconds duration)
{
    co_await SleepAwaiter(*this, duration);
}

TimerFactory &TimerFactory::current()
{
    if (TimerFactory *factory = installedFactory())
        return *factory;
    return SystemTimerFactory::instance();
}

void TimerFactory::setCurrent(TimerFactory *factory)
{
    installedFactory() = factory;
}

} // namespace np
