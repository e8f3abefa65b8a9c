/*
 * Arms one-shot deadlines: start uses the test factory when one is set and otherwise wraps a
 * QTimer in an EventLoopDeadline. The caller must hold the returned object for as long as the
 * deadline should count.
 */
#include "app/net/deadline_timer.h"

#include <QObject>
#include <QTimer>

namespace np {

namespace {

class EventLoopDeadline final : public DeadlineTimer {
public:
    EventLoopDeadline(std::chrono::milliseconds duration, std::function<void()> onExpired)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        // Qt's default coarse timer may be off by 5%, which on a 15 s deadline is 750 ms.
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onExpired));
        m_timer->start(duration);
    }

    ~EventLoopDeadline() override
    {
        // The expiry handler may be what destroys us; let the timer outlive
        // the signal it is emitting.
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        m_timer->deleteLater();
    }

private:
    // A raw pointer, because the destructor hands the timer to deleteLater; an owning smart
    // pointer would delete it at once, possibly inside its own signal.
    QTimer *m_timer;
};

DeadlineTimer::Factory &factoryOverride()
{
    // A function-local static is built on first use, so it does not depend on the order in which
    // other files' statics are initialised.
    static DeadlineTimer::Factory factory;
    return factory;
}

} // namespace

DeadlineTimer::~DeadlineTimer() = default;

std::unique_ptr<DeadlineTimer> DeadlineTimer::start(std::chrono::milliseconds duration,
                                                    std::function<void()> onExpired)
{
    if (factoryOverride())
        return factoryOverride()(duration, std::move(onExpired));
    return std::make_unique<EventLoopDeadline>(duration, std::move(onExpired));
}

void DeadlineTimer::setFactoryForTesting(Factory factory)
{
    factoryOverride() = std::move(factory);
}

} // namespace np
