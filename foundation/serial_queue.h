#pragma once

#include "foundation/spawn.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstddef>
#include <memory>

namespace np {

// Runs jobs strictly one after another on the event loop: a job starts only
// after the previous one has finished, whatever its outcome. A job that
// fails hands its exception to its own awaiter; later jobs still run.
//
// enqueue() starts at once: when the queue is idle the job runs
// synchronously up to its first wait; otherwise it waits its turn. The next
// job starts on the event-loop turn after the previous one finished, so an
// awaiter of the previous job always sees its result before the next job
// begins, and long runs of instant jobs do not nest on the stack.
//
// The returned task may be awaited, spawned, or dropped (the job still runs,
// but a failure of a dropped job is lost; prefer spawn for fire-and-forget).
//
// A job may enqueue further jobs on the same queue without awaiting them;
// they run after it. Awaiting such a job from inside the running job can
// never finish (each waits for the other): do that work inline instead.
//
// Destroying the queue abandons the jobs that have not started: they never
// run and their awaiters are never resumed, in the same way as a coroutine
// waiting on a destroyed QTimer; their frames (and the job callables with
// their captures) are freed once nothing holds their task. A job already
// running finishes normally.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    template<TaskFactory Job>
    std::invoke_result_t<Job &> enqueue(Job job)
    {
        return run(m_state, std::move(job));
    }

    bool isIdle() const;
    std::size_t waitingCount() const; // jobs enqueued but not started

private:
    class State;

    class Turn {
    public:
        explicit Turn(std::shared_ptr<State> state);
        bool await_ready() noexcept;
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> waiter)
        {
            wait(waiter, &abandon<Promise>);
        }
        void await_resume() const noexcept {}

    private:
        using Abandon = void (*)(std::coroutine_handle<>);
        void wait(std::coroutine_handle<> waiter, Abandon abandon);

        // Frees a frame that will never be resumed. QCoro frees a frame when
        // both its task and its run are over; a never-resumed frame's run is
        // over now, so it goes at once or when its task is dropped.
        template<typename Promise>
        static void abandon(std::coroutine_handle<> waiter)
        {
            auto frame = std::coroutine_handle<Promise>::from_address(waiter.address());
            if constexpr (requires { frame.promise().setDestroyHandle(); }) {
                if (frame.promise().setDestroyHandle())
                    frame.destroy();
            }
        }

        std::shared_ptr<State> m_state;
    };

    class TurnRelease {
    public:
        explicit TurnRelease(std::shared_ptr<State> state);
        ~TurnRelease();
        TurnRelease(const TurnRelease &) = delete;
        TurnRelease &operator=(const TurnRelease &) = delete;

    private:
        std::shared_ptr<State> m_state;
    };

    // A static coroutine holding the state by value, so a running job does not
    // depend on the queue object staying alive.
    template<typename Job>
    static std::invoke_result_t<Job &> run(std::shared_ptr<State> state, Job job)
    {
        co_await Turn(state);
        TurnRelease release(state); // also on failure: later jobs must not stall
        co_return co_await job();
    }

    std::shared_ptr<State> m_state;
};

} // namespace np
