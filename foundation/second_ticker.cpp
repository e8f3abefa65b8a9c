/*
 * Shares one periodic one-second timer among its subscribers: the first subscription starts it and
 * removing the last stops it. Each subscription holds a weak reference to a pointer the ticker
 * owns, so cancelling after the ticker is gone finds nothing to call.
 */
#include "foundation/second_ticker.h"

#include <chrono>
#include <utility>
#include <vector>

namespace np {

using namespace std::chrono_literals;

SecondTicker::Subscription::Subscription(std::weak_ptr<SecondTicker *> ticker, std::uint64_t id)
    : m_ticker(std::move(ticker))
    , m_id(id)
{
}

SecondTicker::Subscription::Subscription(Subscription &&other) noexcept
    : m_ticker(std::exchange(other.m_ticker, {}))
    , m_id(std::exchange(other.m_id, 0))
{
}

SecondTicker::Subscription &SecondTicker::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_ticker = std::exchange(other.m_ticker, {});
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

SecondTicker::Subscription::~Subscription()
{
    cancel();
}

bool SecondTicker::Subscription::isActive() const
{
    const auto ticker = m_ticker.lock();
    return ticker && (*ticker)->m_subscribers.contains(m_id);
}

void SecondTicker::Subscription::cancel()
{
    if (const auto ticker = m_ticker.lock())
        (*ticker)->unsubscribe(m_id);
    m_ticker.reset();
    m_id = 0;
}

SecondTicker::SecondTicker(TimerFactory *timers, QObject *parent)
    : QObject(parent)
    , m_timers(timers)
    , m_self(std::make_shared<SecondTicker *>(this))
{
}

SecondTicker::~SecondTicker() = default;

SecondTicker::Subscription SecondTicker::subscribe(std::function<void()> onTick)
{
    const std::uint64_t id = m_nextId++;
    // Shared with the snapshot in tick(), so a callback that cancels itself is not destroyed while
    // it runs.
    m_subscribers.emplace(id, std::make_shared<std::function<void()>>(std::move(onTick)));
    // The factory is chosen on the first subscription, not at construction, and the timer is then
    // reused.
    if (!m_timer)
        m_timer = (m_timers ? *m_timers : TimerFactory::current()).createTimer(TimerMode::Periodic, [this] {
            tick();
        });
    // A running timer is not restarted: someone who joins 0.7 s into a second gets the first call
    // after about 0.3 s.
    if (!m_timer->isActive())
        m_timer->start(1s);
    return Subscription(m_self, id);
}

bool SecondTicker::isRunning() const
{
    return m_timer && m_timer->isActive();
}

void SecondTicker::unsubscribe(std::uint64_t id)
{
    m_subscribers.erase(id);
    // Nobody counts down any more: no timer wakes the process for nothing.
    if (m_subscribers.empty() && m_timer)
        m_timer->stop();
}

void SecondTicker::tick()
{
    // A snapshot: callbacks may subscribe or cancel while this second runs;
    // one cancelled before its turn is skipped.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> current(
        m_subscribers.begin(), m_subscribers.end());
    // Subscribers added during this loop are not in the snapshot and first run on the next tick.
    for (const auto &[id, callback] : current) {
        if (m_subscribers.contains(id))
            (*callback)();
    }
    emit ticked();
}

const Provider<SecondTicker> secondTickerProvider([](Ref &) { return std::make_shared<SecondTicker>(); });

} // namespace np
