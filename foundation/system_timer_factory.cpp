/*
 * Wraps a heap-allocated QTimer behind the Timer interface and hands it to the caller as a
 * unique_ptr. Each timeout runs the stored callback through invokeReportingErrors, while a firing
 * depth and a shared alive flag let that callback destroy the timer that is running it.
 */
#include "foundation/system_timer_factory.h"

#include "foundation/spawn.h"

#include <QTimer>

#include <algorithm>

namespace np {

namespace {

class SystemTimer final : public Timer {
public:
    SystemTimer(TimerMode mode, TimerFactory::Callback callback)
        : m_mode(mode)
        , m_timer(new QTimer)
        , m_callback(std::make_shared<const TimerFactory::Callback>(std::move(callback)))
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(mode == TimerMode::SingleShot);
        // The lambda holds its own share of the callback, so the function survives its own run
        // even when the SystemTimer and m_callback go away meanwhile.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, callback = m_callback] {
            // Copied to the stack first: the callback may destroy this object, and then only the
            // copy can tell that m_firingDepth must not be touched.
            const auto alive = m_alive;
            ++m_firingDepth;
            invokeReportingErrors(*callback);
            if (*alive)
                --m_firingDepth;
        });
    }

    ~SystemTimer() override
    {
        *m_alive = false;
        if (m_firingDepth > 0) {
            // Destroyed by its own callback: Qt is still emitting from this QTimer,
            // so it must outlive this turn.
            m_timer->stop();
            m_timer->disconnect();
            m_timer->deleteLater();
        } else {
            delete m_timer;
        }
    }

    void start(std::chrono::milliseconds interval) override
    {
        // An interval of -5 ms becomes 0 for a single shot and 1 for a periodic timer.
        interval = std::max(interval, std::chrono::milliseconds(m_mode == TimerMode::Periodic ? 1 : 0));
        m_timer->start(interval);
    }

    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }
    TimerMode mode() const override { return m_mode; }
    std::chrono::milliseconds interval() const override { return m_timer->intervalAsDuration(); }

private:
    TimerMode m_mode;
    QTimer *m_timer;
    std::shared_ptr<const TimerFactory::Callback> m_callback;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_firingDepth = 0; // above zero while the callback runs (nested event loops nest it)
};

} // namespace

std::unique_ptr<Timer> SystemTimerFactory::createTimer(TimerMode mode, Callback callback)
{
    return std::make_unique<SystemTimer>(mode, std::move(callback));
}

SystemTimerFactory &SystemTimerFactory::instance()
{
    static SystemTimerFactory factory;
    return factory;
}

} // namespace np
