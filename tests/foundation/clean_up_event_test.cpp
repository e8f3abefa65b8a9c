/*
 * Tests how CleanUpEvent runs its subscribed deletions and pending checks, with coroutines the
 * test moves forward by hand. Each deletion notes its start in a shared log, waits on its own gate
 * and notes its end, so completing the gates in a chosen order fixes the order of finishing. The
 * helpers turn the outcome into plain values, and no event loop is needed because completing a
 * gate resumes its waiter directly.
 */
#include "foundation/clean_up_event.h"
#include "foundation/one_shot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// A deletion that waits for its gate, then succeeds or fails with its name.
QCoro::Task<> gatedDeletion(Log log, std::string name, np::OneShot gate, bool fails)
{
    // Logged before the first wait, so it appears as soon as the deletion is called.
    log->push_back(name + " started");
    co_await gate.wait();
    log->push_back(name + " ended");
    if (fails)
        throw std::runtime_error(name);
}

// Wraps the coroutine in a callable that starts it on demand. Copies of a gate share their state,
// so completing the test's copy releases the deletion waiting on this one.
np::CleanUpEvent::Deletion deletion(Log log, std::string name, np::OneShot gate, bool fails = false)
{
    return [=] { return gatedDeletion(log, name, gate, fails); };
}

// With done set and no failure, the deletions all succeeded.
struct Finished {
    bool done = false;
    std::optional<std::string> failure;
};

// Writes through a reference, so the Finished object must outlive the returned task.
QCoro::Task<> deleteAllInto(std::vector<np::CleanUpEvent::Deletion> deletions, Finished &into)
{
    try {
        co_await np::CleanUpEvent::deleteAll(std::move(deletions));
    } catch (const std::runtime_error &error) {
        into.failure = error.what();
    }
    // Reached after success and after a caught failure alike, so it marks the moment deleteAll
    // resumed its caller.
    into.done = true;
}

QCoro::Task<bool> answer(Log log, std::string name, bool pending)
{
    log->push_back(name);
    co_return pending;
}

} // namespace

// Whatever can be deleted is: every deletion starts before any is waited
// for, a failure does not stop the others, the publisher resumes only once
// the last has ended, and the failure raised is the one that came first.
TEST(CleanUpEvent, EveryDeletionRunsToItsEndAndTheEarliestFailureIsRaised)
{
    const Log log = std::make_shared<std::vector<std::string>>();
    np::OneShot first;
    np::OneShot second;
    np::OneShot third;
    np::CleanUpEvent event;
    event.subscribeDeletion(deletion(log, "first", first, true));
    event.subscribeDeletion(deletion(log, "second", second, true));
    event.subscribeDeletion(deletion(log, "third", third));
    Finished finished;

    auto running = deleteAllInto(event.deletions(), finished);
    // Three starts while every gate is still closed, so no deletion waits for the one before it.
    EXPECT_EQ(*log, (std::vector<std::string>{"first started", "second started", "third started"}));

    // The second fails before the first, so the failure expected below is "second": the earliest
    // in time, not in order of subscription.
    second.complete();
    first.complete();
    EXPECT_FALSE(finished.done) << "resumed before every deletion had ended";
    third.complete();

    ASSERT_TRUE(finished.done);
    EXPECT_EQ(finished.failure, std::optional<std::string>("second"));
    // Three starts and three ends: the failures cut nothing short.
    EXPECT_EQ(log->size(), 6u);
}

TEST(CleanUpEvent, ADeletionThatFailsBeforeItStartsDoesNotKeepTheOthersFromRunning)
{
    const Log log = std::make_shared<std::vector<std::string>>();
    np::OneShot gate;
    // The first lambda contains no co_await or co_return, so it is a plain function that throws
    // while being called, before any task exists. deleteAll must catch that as well as a failure
    // inside a task.
    std::vector<np::CleanUpEvent::Deletion> deletions{
        []() -> QCoro::Task<> { throw std::runtime_error("nothing installed"); },
        deletion(log, "later", gate)};
    Finished finished;

    auto running = deleteAllInto(std::move(deletions), finished);
    EXPECT_EQ(*log, (std::vector<std::string>{"later started"}));
    gate.complete();

    ASSERT_TRUE(finished.done);
    EXPECT_EQ(finished.failure, std::optional<std::string>("nothing installed"));
    EXPECT_EQ(log->back(), "later ended");
}

// A switch is refused at the first feature holding work; the ones after it
// are not asked.
TEST(CleanUpEvent, PendingChecksAreAskedInOrderUntilOneFindsWork)
{
    struct Case {
        std::vector<bool> answers;
        bool pending;
        std::vector<std::string> asked;
    };
    // The second row stops after "0" because it already reports work. With no checks subscribed
    // the answer is false.
    const std::vector<Case> cases{
        {{false, false}, false, {"0", "1"}},
        {{true, false}, true, {"0"}},
        {{false, true}, true, {"0", "1"}},
        {{}, false, {}},
    };
    for (const Case &c : cases) {
        const Log log = std::make_shared<std::vector<std::string>>();
        np::CleanUpEvent event;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const bool pending = c.answers[i];
            const std::string name = std::to_string(i);
            event.subscribePendingCheck([=] { return answer(log, name, pending); });
        }
        std::optional<bool> result;
        // The lambda is a temporary that dies with this statement, so it captures nothing and
        // receives what it needs as parameters, which the coroutine keeps.
        auto running = [](np::CleanUpEvent &e, std::optional<bool> &into) -> QCoro::Task<> {
            into = co_await e.anyPending();
        }(event, result);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.pending);
        EXPECT_EQ(*log, c.asked);
    }
}
