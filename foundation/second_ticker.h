#pragma once

#include "foundation/provider.h"
#include "foundation/timer_factory.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace np {

// One periodic one-second timer shared by every countdown on screen: rows
// subscribe instead of each starting a timer of its own, so a long list
// costs one timer and one pass per second. The timer runs only while
// someone is subscribed.
class SecondTicker : public QObject {
    Q_OBJECT

public:
    // Ends its subscription when destroyed; move-only.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription();

        bool isActive() const;
        void cancel();

    private:
        friend class SecondTicker;
        Subscription(std::weak_ptr<SecondTicker *> ticker, std::uint64_t id);

        std::weak_ptr<SecondTicker *> m_ticker;
        std::uint64_t m_id = 0;
    };

    // Without a factory, the current one when the timer is first needed.
    explicit SecondTicker(TimerFactory *timers = nullptr, QObject *parent = nullptr);
    ~SecondTicker() override;

    // `onTick` runs once a second, in the order of subscription, until the
    // subscription ends. A callback may end its own or another subscription.
    Subscription subscribe(std::function<void()> onTick);

    std::size_t subscriberCount() const { return m_subscribers.size(); }
    bool isRunning() const;

signals:
    // After every subscriber of this second has run.
    void ticked();

private:
    void unsubscribe(std::uint64_t id);
    void tick();

    TimerFactory *m_timers;
    std::unique_ptr<Timer> m_timer;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> m_subscribers;
    std::uint64_t m_nextId = 1;
    // What subscriptions hold: they outlive the ticker harmlessly.
    std::shared_ptr<SecondTicker *> m_self;
};

// The process's ticker, on the current timer factory.
extern const Provider<SecondTicker> secondTickerProvider;

} // namespace np
