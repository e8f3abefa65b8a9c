#include "tests/support/run_task.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <gtest/gtest.h>

namespace {

QCoro::Task<int> answerAfterEventLoopTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
    co_return 42;
}

QCoro::Task<int> throwsAfterEventLoopTurn()
{
    co_await answerAfterEventLoopTurn();
    throw std::logic_error("boom");
}

QCoro::Task<void> neverFinishes()
{
    QTimer timer;   // never started, so its timeout never comes
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace

TEST(RunTask, ReturnsValueRethrowsErrorAndFailsPastDeadline)
{
    EXPECT_EQ(np::test::runTask(answerAfterEventLoopTurn()), 42);
    EXPECT_THROW(np::test::runTask(throwsAfterEventLoopTurn()), std::logic_error);
    EXPECT_THROW(np::test::runTask(neverFinishes(), std::chrono::milliseconds(10)), std::runtime_error);
}
