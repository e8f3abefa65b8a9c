#include "foundation/serial_queue.h"

#include "foundation/microtask.h"

#include <deque>
#include <utility>

namespace np {

class SerialQueue::State {
public:
    bool busy = false;   // a job runs, or the turn is on its way to the next one
    bool closed = false; // the queue object is gone
    struct Waiter {
        std::coroutine_handle<> frame;
        void (*abandon)(std::coroutine_handle<>);
    };
    std::deque<Waiter> waiting;

    static void passTurn(const std::shared_ptr<State> &state)
    {
        if (state->closed || state->waiting.empty()) {
            state->busy = false;
            return;
        }
        const Waiter next = state->waiting.front();
        state->waiting.pop_front();
        // Stays busy during the hand-over, so a job enqueued meanwhile lines up behind.
        scheduleMicrotask([state, next] {
            if (state->closed) {
                state->busy = false;
                next.abandon(next.frame);
                return;
            }
            next.frame.resume();
        });
    }

    void abandonWaiting()
    {
        // Freeing a frame runs its destructors, which must not see a half-emptied list.
        auto abandoned = std::exchange(waiting, {});
        for (const Waiter &waiter : abandoned)
            waiter.abandon(waiter.frame);
    }
};

SerialQueue::SerialQueue()
    : m_state(std::make_shared<State>())
{
}

SerialQueue::~SerialQueue()
{
    m_state->closed = true;
    m_state->abandonWaiting();
}

bool SerialQueue::isIdle() const
{
    return !m_state->busy;
}

std::size_t SerialQueue::waitingCount() const
{
    return m_state->waiting.size();
}

SerialQueue::Turn::Turn(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

bool SerialQueue::Turn::await_ready() noexcept
{
    if (m_state->busy)
        return false;
    m_state->busy = true;
    return true;
}

void SerialQueue::Turn::wait(std::coroutine_handle<> waiter, Abandon abandon)
{
    m_state->waiting.push_back({waiter, abandon});
}

SerialQueue::TurnRelease::TurnRelease(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

SerialQueue::TurnRelease::~TurnRelease()
{
    State::passTurn(m_state);
}

} // namespace np
