/*
 * Checks that queued coroutine jobs run strictly one at a time, in the order they were added, and
 * that each result or error reaches the task returned for that job. Jobs write to a log when they
 * start and end, so overlap or reordering shows up as a changed sequence. `runTask` drives the
 * event loop, and `nextTurn` makes a job give up control so that others would have the chance to
 * cut in.
 */
#include "foundation/serial_queue.h"
#include "tests/foundation/async_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using np::test::nextTurn;
using np::test::runTask;
using namespace std::chrono_literals;

namespace {

// A job that takes `turns` event-loop turns and records when it starts and ends.
auto loggedJob(std::vector<std::string> &log, std::string name, int turns)
{
    // The coroutine reads `name` and `turns` through this closure, so the queue must keep the job
    // object until the coroutine has ended, not merely until it has been called. `log` is a
    // reference and must outlive the job.
    return [&log, name, turns]() -> QCoro::Task<std::string> {
        log.push_back(name + " start");
        for (int i = 0; i < turns; ++i)
            co_await nextTurn();
        log.push_back(name + " end");
        co_return name;
    };
}

TEST(SerialQueue, RunsJobsOneAfterAnotherInEnqueueOrder)
{
    np::SerialQueue queue;
    std::vector<std::string> log;

    // Without the queue the shorter later jobs would finish first.
    auto first = queue.enqueue(loggedJob(log, "a", 3));
    auto second = queue.enqueue(loggedJob(log, "b", 1));
    auto third = queue.enqueue(loggedJob(log, "c", 0));
    // Job a has already started inside `enqueue`, which leaves b and c waiting.
    EXPECT_EQ(queue.waitingCount(), 2u);

    auto all = [&]() -> QCoro::Task<std::vector<std::string>> {
        std::vector<std::string> results;
        // Results follow the order of awaiting and the log follows the order of adding. Once c is
        // done, a and b have long finished, and their tasks must still give up their values.
        results.push_back(co_await std::move(third));
        results.push_back(co_await std::move(first));
        results.push_back(co_await std::move(second));
        co_return results;
    };
    EXPECT_EQ(runTask(all(), 5s), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_TRUE(queue.isIdle());
}

TEST(SerialQueue, FailingJobReachesOnlyItsOwnAwaiterAndLaterJobsStillRun)
{
    np::SerialQueue queue;
    auto failingLater = queue.enqueue([]() -> QCoro::Task<int> {
        co_await nextTurn();
        throw std::runtime_error("first failed");
    });
    auto failingAtOnce =
        queue.enqueue([]() -> QCoro::Task<void> { throw std::runtime_error("second failed"); });
    auto succeeding = queue.enqueue([]() -> QCoro::Task<int> {
        co_await nextTurn();
        co_return 7;
    });

    EXPECT_THROW(runTask(std::move(failingLater), 5s), std::runtime_error);
    EXPECT_THROW(runTask(std::move(failingAtOnce), 5s), std::runtime_error);
    EXPECT_EQ(runTask(std::move(succeeding), 5s), 7);
    EXPECT_TRUE(queue.isIdle());
}

TEST(SerialQueue, JobEnqueuedFromARunningJobRunsAfterItWithoutDeadlock)
{
    np::test::RecordingErrorHandler handler;
    np::SerialQueue queue;
    std::vector<std::string> log;

    auto outer = queue.enqueue([&]() -> QCoro::Task<void> {
        log.push_back("outer start");
        // The inner job is spawned and not awaited: it cannot start before the outer one ends, so
        // waiting for it here would never finish.
        np::spawn(queue.enqueue(loggedJob(log, "inner", 1)));
        co_await nextTurn();
        log.push_back("outer end");
    });
    runTask(std::move(outer), 5s);
    runTask(
        [&]() -> QCoro::Task<void> {
            // The end of the outer job says nothing about the inner one, so this loop gives up
            // turns until the queue is empty.
            while (!queue.isIdle())
                co_await nextTurn();
        }(),
        5s);

    EXPECT_EQ(log, (std::vector<std::string>{"outer start", "outer end", "inner start", "inner end"}));
    EXPECT_TRUE(handler.messages.empty());
}

TEST(SerialQueue, DestroyingTheQueueAbandonsJobsThatHaveNotStarted)
{
    auto queue = std::make_unique<np::SerialQueue>();
    std::vector<std::string> log;
    auto captured = std::make_shared<int>(1);
    // Once the shared_ptr is moved into the job below, the job is its only owner, so an expired
    // watch proves that the job was freed.
    std::weak_ptr<int> capturedWatch = captured;

    // This job starts at once and is suspended when the queue is destroyed, yet it must still run
    // to its end and deliver its value.
    auto running = queue->enqueue(loggedJob(log, "running", 2));
    // Dropped at once: the abandoned frame must free itself and its captures.
    queue->enqueue([&log, captured = std::move(captured)]() -> QCoro::Task<void> {
        log.push_back("abandoned ran");
        co_return;
    });
    queue.reset();

    EXPECT_EQ(runTask(std::move(running), 5s), "running");
    // One more turn gives an abandoned job that was wrongly resumed the chance to show up in the
    // log.
    runTask(nextTurn(), 5s);
    EXPECT_EQ(log, (std::vector<std::string>{"running start", "running end"}));
    EXPECT_TRUE(capturedWatch.expired());
}

} // namespace
