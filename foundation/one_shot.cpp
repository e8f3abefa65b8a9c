/*
 * Lets coroutines suspend until a shared completion happens or a timer runs out. Each waiter
 * leaves a wakeup in the shared state, and completing runs them; bounded waiting for a task builds
 * on this by starting the task separately and waiting for its outcome.
 */
#include "foundation/one_shot.h"

#include "foundation/microtask.h"

namespace np {

OneShot::OneShot()
    : m_state(std::make_shared<State>())
{
}

void OneShot::complete()
{
    if (m_state->done)
        return;
    m_state->done = true;
    // Keep the state alive while waiters run: one of them may drop the last copy.
    const auto keep = m_state;
    // Taken out first, so the loop runs over a list that nothing else can change.
    auto wakeups = std::exchange(keep->wakeups, {});
    for (auto &wakeup : wakeups)
        wakeup();
}

bool OneShot::isComplete() const
{
    return m_state->done;
}

QCoro::Task<bool> OneShot::wait(std::chrono::milliseconds limit, TimerFactory &timers) const
{
    co_return co_await Awaiter(m_state, limit, &timers);
}

QCoro::Task<void> OneShot::wait() const
{
    co_await Awaiter(m_state, std::nullopt, nullptr);
}

OneShot::Awaiter::Awaiter(std::shared_ptr<State> state, std::optional<std::chrono::milliseconds> limit,
                          TimerFactory *timers)
    : m_state(std::move(state))
    , m_limit(limit)
    , m_timers(timers)
{
}

bool OneShot::Awaiter::await_ready() const noexcept
{
    return m_state->done;
}

void OneShot::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    // Whichever comes first resumes the waiter; the other finds it resumed.
    m_resumed = std::make_shared<bool>(false);
    // The flag is shared because this wakeup stays in the list after a time-out, when the waiter's
    // frame may be gone; it then returns without touching the handle.
    m_state->wakeups.push_back([waiter, resumed = m_resumed] {
        if (std::exchange(*resumed, true))
            return;
        waiter.resume();
    });
    if (m_limit.has_value()) {
        m_timer = m_timers->startSingleShot(*m_limit, [this, waiter, resumed = m_resumed] {
            if (std::exchange(*resumed, true))
                return;
            // Must precede resume(), which runs await_resume() at once and reads it.
            m_timedOut = true;
            waiter.resume();
        });
    }
}

bool OneShot::Awaiter::await_resume()
{
    // Dropping the timer after a completion keeps its callback from reaching an awaiter that no
    // longer exists.
    m_timer.reset();
    return !m_timedOut;
}

QCoro::Task<void> laterTurn()
{
    OneShot turn;
    scheduleMicrotask([turn]() mutable { turn.complete(); });
    co_await turn.wait();
}

QCoro::Task<bool> waitAtMostVoid(QCoro::Task<void> task, std::chrono::milliseconds limit,
                                 TimerFactory &timers)
{
    // Shared with the spawned work, which may settle it long after this coroutine has given up
    // waiting.
    auto outcome = std::make_shared<detail::BoundedOutcome<int>>();
    spawn(detail::settle<void>(outcome, std::move(task)));
    auto waiting = outcome->done.wait(limit, timers);
    const bool finished = co_await std::move(waiting);
    if (finished && outcome->error)
        std::rethrow_exception(outcome->error);
    co_return finished;
}

} // namespace np
