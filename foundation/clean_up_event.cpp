#include "foundation/clean_up_event.h"

#include <exception>
#include <memory>
#include <utility>

namespace np {

namespace {

struct FirstFailure {
    std::exception_ptr failure;
};

// `start` is called inside the frame, so a deletion that fails before it
// returns a task is recorded like any other and does not keep the remaining
// deletions from starting.
QCoro::Task<> recordingFailure(CleanUpEvent::Deletion start, std::shared_ptr<FirstFailure> outcome)
{
    try {
        co_await start();
    } catch (...) {
        if (!outcome->failure)
            outcome->failure = std::current_exception();
    }
}

} // namespace

void CleanUpEvent::subscribePendingCheck(PendingCheck check)
{
    m_pendingChecks.push_back(std::move(check));
}

void CleanUpEvent::subscribeDeletion(Deletion deletion)
{
    m_deletions.push_back(std::move(deletion));
}

void CleanUpEvent::subscribeReset(Reset reset)
{
    m_resets.push_back(std::move(reset));
}

QCoro::Task<bool> CleanUpEvent::anyPending() const
{
    // A copy: a subscriber may come while a check waits.
    const std::vector<PendingCheck> checks = m_pendingChecks;
    for (const PendingCheck &check : checks) {
        const bool pending = co_await check();
        if (pending)
            co_return true;
    }
    co_return false;
}

void CleanUpEvent::resetAll() const
{
    for (const Reset &reset : m_resets)
        reset();
}

QCoro::Task<> CleanUpEvent::deleteAll(std::vector<Deletion> deletions)
{
    const auto outcome = std::make_shared<FirstFailure>();
    std::vector<QCoro::Task<>> running;
    running.reserve(deletions.size());
    for (Deletion &deletion : deletions)
        running.push_back(recordingFailure(std::move(deletion), outcome));
    for (QCoro::Task<> &task : running)
        co_await std::move(task);
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
}

} // namespace np
