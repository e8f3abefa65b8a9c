/*
 * Checks the helper that runs a coroutine to its end from plain test code, covering its value, its
 * exception and a missed deadline.
 */
#include "tests/support/run_task.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <gtest/gtest.h>

namespace {

QCoro::Task<int> answerAfterEventLoopTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    // A zero timeout still fires only from the event loop, so the task cannot finish unless the
    // helper runs one.
    timer.start(0);
    co_await timer;
    co_return 42;
}

QCoro::Task<int> throwsAfterEventLoopTurn()
{
    co_await answerAfterEventLoopTurn();
    throw std::logic_error("boom");
}

QCoro::Task<void> waitsFor(QTimer *trigger)
{
    co_await *trigger;
}

} // namespace

TEST(RunTask, ReturnsValueRethrowsErrorAndFailsPastDeadline)
{
    EXPECT_EQ(np::test::runTask(answerAfterEventLoopTurn()), 42);
    EXPECT_THROW(np::test::runTask(throwsAfterEventLoopTurn()), std::logic_error);

    // The timer is declared out here because the abandoned task goes on using it after `runTask`
    // has thrown.
    QTimer trigger;
    trigger.setSingleShot(true);
    trigger.start(std::chrono::hours(1));
    EXPECT_THROW(np::test::runTask(waitsFor(&trigger), std::chrono::milliseconds(10)), std::runtime_error);
    trigger.start(0); // the abandoned task finishes late; that must be harmless
    EXPECT_EQ(np::test::runTask(answerAfterEventLoopTurn()), 42);
}
