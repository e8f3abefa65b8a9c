#include "platform/file_lock.h"

#include "foundation/manual_clock.h"
#include "sharing_helper_process.h"
#include "tests/support/run_task.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <stdexcept>
#include <sys/stat.h>

namespace np {
namespace {

using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
protected:
    QString lockPath() const { return m_folder.filePath(QStringLiteral("shared.lock")); }

    // Starts a transaction without driving it: it moves only as the clock does.
    struct Started {
        std::shared_ptr<test::detail::RunTaskState<FileLockResult<int>>> state;
        QCoro::Task<void> running;
    };
    Started start(std::chrono::milliseconds wait, int *runs)
    {
        auto state = std::make_shared<test::detail::RunTaskState<FileLockResult<int>>>();
        std::function<QCoro::Task<int>()> action = [runs]() -> QCoro::Task<int> {
            ++*runs;
            co_return 7;
        };
        auto running = test::detail::completeInto<FileLockResult<int>>(
            withFileLock<int>(lockPath(), action, wait, m_clock, m_clock), state);
        return Started{state, std::move(running)};
    }

    QTemporaryDir m_folder;
    ManualClock m_clock;
};

TEST_F(FileLockTest, AFreeLockRunsTheActionAtOnceAndIsFreeAgainAfterwards)
{
    int runs = 0;
    auto first = start(120ms, &runs);
    ASSERT_TRUE(first.state->done);
    EXPECT_TRUE(first.state->result->acquired);
    EXPECT_EQ(first.state->result->value, 7);
    EXPECT_EQ(runs, 1);
    // Opened for appending and created private to the user, never written.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(lockPath()).constData(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    test::SharingHelperProcess other({QStringLiteral("lock"), lockPath()});
    EXPECT_EQ(other.nextLine(), QStringLiteral("held"));
}

TEST_F(FileLockTest, ALockHeldByAnotherProcessIsRetriedUntilTheWaitEnds)
{
    test::SharingHelperProcess holder({QStringLiteral("lock"), lockPath()});
    ASSERT_EQ(holder.nextLine(), QStringLiteral("held"));

    int runs = 0;
    auto waiting = start(100ms, &runs);
    EXPECT_FALSE(waiting.state->done);
    m_clock.advance(99ms);
    EXPECT_FALSE(waiting.state->done) << "attempts at 0, 25, 50 and 75 ms failed; the one at 100 ms is due";
    m_clock.advance(1ms);
    ASSERT_TRUE(waiting.state->done);
    EXPECT_FALSE(waiting.state->result->acquired);
    EXPECT_FALSE(waiting.state->result->value.has_value());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(m_clock.activeTimerCount(), 0u);
}

TEST_F(FileLockTest, ALockReleasedByTheOtherProcessIsTakenAtTheNextAttempt)
{
    test::SharingHelperProcess holder({QStringLiteral("lock"), lockPath()});
    ASSERT_EQ(holder.nextLine(), QStringLiteral("held"));

    int runs = 0;
    auto waiting = start(120ms, &runs);
    m_clock.advance(50ms);
    EXPECT_FALSE(waiting.state->done);
    holder.finish();
    m_clock.advance(24ms);
    EXPECT_FALSE(waiting.state->done) << "no attempt is made between the 25 ms steps";
    m_clock.advance(1ms);
    ASSERT_TRUE(waiting.state->done);
    EXPECT_TRUE(waiting.state->result->acquired);
    EXPECT_EQ(runs, 1);
}

TEST_F(FileLockTest, TheLockIsHeldWhileTheActionRunsAndReleasedWhenItThrows)
{
    std::function<QCoro::Task<int>()> action = [this]() -> QCoro::Task<int> {
        // No QStringLiteral in a coroutine body (g++ 12).
        const QStringList arguments{QString::fromLatin1("lock"), lockPath()};
        test::SharingHelperProcess other(arguments);
        EXPECT_EQ(other.nextLine(), QString::fromLatin1("busy"));
        throw std::runtime_error("action failed");
        co_return 0;
    };
    EXPECT_THROW(test::runTask(withFileLock<int>(lockPath(), action, 0ms, m_clock, m_clock)),
                 std::runtime_error);

    test::SharingHelperProcess after({QStringLiteral("lock"), lockPath()});
    EXPECT_EQ(after.nextLine(), QStringLiteral("held"));
}

TEST_F(FileLockTest, ALockFileThatCannotBeOpenedIsNeverAcquired)
{
    int runs = 0;
    std::function<QCoro::Task<int>()> action = [&runs]() -> QCoro::Task<int> {
        ++runs;
        co_return 1;
    };
    const QString missingFolder = m_folder.filePath(QStringLiteral("missing/shared.lock"));
    auto state = std::make_shared<test::detail::RunTaskState<FileLockResult<int>>>();
    auto running = test::detail::completeInto<FileLockResult<int>>(
        withFileLock<int>(missingFolder, action, 50ms, m_clock, m_clock), state);
    m_clock.advance(50ms);
    ASSERT_TRUE(state->done);
    EXPECT_FALSE(state->result->acquired);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(QFileInfo::exists(missingFolder));
}

} // namespace
} // namespace np
