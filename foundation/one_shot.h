#pragma once

#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace np {

// A completion that any number of coroutines can wait for, with or without a
// limit. Copies share one completion. Completing twice is harmless; waiters
// are resumed inside complete(), in the order they began waiting.
class OneShot {
public:
    OneShot();

    void complete();
    bool isComplete() const;

    // True when completed, false when `limit` passed first on the timers.
    QCoro::Task<bool> wait(std::chrono::milliseconds limit,
                           TimerFactory &timers = TimerFactory::current()) const;
    QCoro::Task<void> wait() const;

private:
    struct State {
        bool done = false;
        std::vector<std::function<void()>> wakeups;
    };

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, std::optional<std::chrono::milliseconds> limit,
                TimerFactory *timers);
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        bool await_resume();

    private:
        std::shared_ptr<State> m_state;
        std::optional<std::chrono::milliseconds> m_limit;
        TimerFactory *m_timers;
        std::unique_ptr<Timer> m_timer;
        std::shared_ptr<bool> m_resumed;
        bool m_timedOut = false;
    };

    std::shared_ptr<State> m_state;
};

namespace detail {

template<typename T>
struct BoundedOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    OneShot done;
};

// Work without a value settles an outcome whose value stays empty.
template<typename T, typename Value = std::conditional_t<std::is_void_v<T>, int, T>>
QCoro::Task<void> settle(std::shared_ptr<BoundedOutcome<Value>> outcome, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done.complete();
}

} // namespace detail

// Waits for the task at most `limit`: its value, or none when the limit passed
// first. The task runs on to its end either way; what it yields or throws
// after the limit is dropped. An error within the limit passes to the caller.
template<typename T>
QCoro::Task<std::optional<T>> waitAtMost(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                         TimerFactory &timers = TimerFactory::current())
{
    static_assert(!std::is_void_v<T>, "use waitAtMostVoid");
    auto outcome = std::make_shared<detail::BoundedOutcome<T>>();
    spawn(detail::settle<T>(outcome, std::move(task)));
    auto waiting = outcome->done.wait(limit, timers);
    const bool finished = co_await std::move(waiting);
    if (!finished)
        co_return std::nullopt;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    std::optional<T> value = std::move(outcome->value);
    co_return value;
}

// Resumes on a later turn of the event loop, after what runs now has returned.
QCoro::Task<void> laterTurn();

// As waitAtMost for work without a value: true when it ended within the limit.
QCoro::Task<bool> waitAtMostVoid(QCoro::Task<void> task, std::chrono::milliseconds limit,
                                 TimerFactory &timers = TimerFactory::current());

} // namespace np
