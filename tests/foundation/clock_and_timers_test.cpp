/*
 * Fixes the timing rules of the manual clock and its timers, then checks the replaceable current
 * clock and the system timers. On a manual clock, advance() runs the callbacks that fall due in
 * order, with the clock showing each one's due time, so tests can state exact milliseconds. The
 * system timers are tested on a real event loop instead, by taking zero-delay turns until they
 * have fired. Exceptions thrown by callbacks go to the process-wide handler, where the tests
 * record them.
 */
#include "foundation/clock.h"
#include "foundation/manual_clock.h"
#include "foundation/system_clock.h"
#include "foundation/system_timer_factory.h"
#include "foundation/timer_factory.h"
#include "tests/foundation/async_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

struct FiredAt {
    std::string name;
    qint64 elapsedMs;
    bool operator==(const FiredAt &) const = default;
};

// Lets a failed comparison print entries such as late@300.
std::ostream &operator<<(std::ostream &out, const FiredAt &fired)
{
    return out << fired.name << "@" << fired.elapsedMs;
}

class ManualClockTimers : public ::testing::Test {
protected:
    // The clock is read when the callback fires, so the entry holds the time the callback saw.
    np::TimerFactory::Callback record(std::string name)
    {
        return [this, name] { fired.push_back({name, clock.elapsed().count()}); };
    }

    np::ManualClock clock;
    std::vector<FiredAt> fired;
};

TEST_F(ManualClockTimers, FireInDueOrderWithTheClockAtEachDueTime)
{
    const QDateTime start = clock.now();
    std::vector<QDateTime> wallAtFire;
    // The returned handles must be kept, since destroying one cancels its timer.
    auto late = clock.startSingleShot(300ms, record("late"));
    auto early = clock.startSingleShot(100ms, record("early"));
    auto tieFirst = clock.startSingleShot(200ms, record("tie started first"));
    auto tieSecond = clock.startSingleShot(200ms, record("tie started second"));
    auto wall = clock.startSingleShot(100ms, [&] { wallAtFire.push_back(clock.now()); });

    // Passes the due times 100 and 200 but not 300. Timers due together fire in the order they
    // were started.
    clock.advance(250ms);
    EXPECT_EQ(fired, (std::vector<FiredAt>{
                         {"early", 100}, {"tie started first", 200}, {"tie started second", 200}}));
    EXPECT_EQ(wallAtFire, std::vector<QDateTime>{start.addMSecs(100)});
    EXPECT_TRUE(late->isActive());
    EXPECT_FALSE(early->isActive());
    EXPECT_EQ(clock.elapsed(), 250ms);
    EXPECT_EQ(clock.now(), start.addMSecs(250));

    clock.advance(50ms); // due exactly at the end of an advance
    EXPECT_EQ(fired.back(), (FiredAt{"late", 300}));
    EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(ManualClockTimers, PeriodicTimerFiresOncePerIntervalAcrossOneLongAdvance)
{
    auto periodic = clock.startPeriodic(30ms, record("tick"));
    auto single = clock.startSingleShot(70ms, record("single"));

    clock.advance(100ms);
    // Ticks fall at 30, 60 and 90, with the single timer at 70 in its place between them; the next
    // tick, at 120, lies beyond this advance.
    EXPECT_EQ(fired, (std::vector<FiredAt>{{"tick", 30}, {"tick", 60}, {"single", 70}, {"tick", 90}}));
    EXPECT_TRUE(periodic->isActive());

    periodic->stop();
    clock.advance(100ms);
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(ManualClockTimers, StopRestartAndDestroyDecideWhetherATimerFires)
{
    auto stopped = clock.startSingleShot(10ms, record("stopped"));
    auto restarted = clock.startSingleShot(10ms, record("restarted"));
    auto destroyed = clock.startSingleShot(10ms, record("destroyed"));
    clock.advance(5ms);
    stopped->stop();
    restarted->start(10ms); // restarts from now: due at 15
    destroyed.reset();

    // Reaches 14, past the original due time of 10 for all three and one short of the restarted
    // timer's 15.
    clock.advance(9ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, (std::vector<FiredAt>{{"restarted", 15}}));
    EXPECT_FALSE(stopped->isActive());
}

TEST_F(ManualClockTimers, TimersStartedByCallbacksFireWithinTheSameAdvanceWhenDue)
{
    // Declared outside the callback, because handles local to it would be destroyed on return and
    // cancel both timers.
    std::unique_ptr<np::Timer> chained;
    std::unique_ptr<np::Timer> beyond;
    auto first = clock.startSingleShot(10ms, [&] {
        fired.push_back({"first", clock.elapsed().count()});
        chained = clock.startSingleShot(20ms, record("chained"));
        beyond = clock.startSingleShot(100ms, record("beyond"));
    });

    // The first fires at 10, so the chained timer is due at 30, inside this advance, and the other
    // at 110, which the next 60 ms just reach.
    clock.advance(50ms);
    EXPECT_EQ(fired, (std::vector<FiredAt>{{"first", 10}, {"chained", 30}}));
    clock.advance(60ms);
    EXPECT_EQ(fired.back(), (FiredAt{"beyond", 110}));
}

TEST_F(ManualClockTimers, ZeroDelayFiresOnNextAdvanceAndCallbacksMayDestroyTheirTimer)
{
    np::test::RecordingErrorHandler handler;
    std::unique_ptr<np::Timer> selfDestroying;
    selfDestroying = clock.createTimer(np::TimerMode::Periodic, [&] {
        fired.push_back({"self", clock.elapsed().count()});
        // The timer destroys itself while its own callback is running; the clock must cope with
        // that and not schedule it again.
        selfDestroying.reset();
    });
    selfDestroying->start(5ms);
    auto zero = clock.startSingleShot(0ms, record("zero"));
    auto throwing = clock.startSingleShot(0ms, [] { throw std::runtime_error("callback failed"); });

    // Zero-delay timers do not fire when started. They wait for an advance, and one of no length
    // is enough.
    clock.advance(0ms);
    EXPECT_EQ(fired, (std::vector<FiredAt>{{"zero", 0}}));
    // The exception is handed to the handler and does not escape from advance().
    EXPECT_EQ(handler.messages, std::vector<std::string>{"callback failed"});

    clock.advance(20ms);
    EXPECT_EQ(fired.back(), (FiredAt{"self", 5}));
    // A surviving periodic timer would also have fired at 10, 15 and 20.
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(ManualClockTimers, AdvanceFromInsideACallbackIsRefused)
{
    np::test::RecordingErrorHandler handler;
    // The inner call throws, and like other callback exceptions this one ends up in the recorder.
    auto nested = clock.startSingleShot(1ms, [&] { clock.advance(1ms); });
    clock.advance(1ms);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_NE(handler.messages.front().find("advance"), std::string::npos);
}

TEST_F(ManualClockTimers, SleepResumesWhenAnAdvancePassesItsDueTime)
{
    std::vector<FiredAt> resumed;
    // The coroutine uses the lambda's captures after it resumes, so the lambda has to stay alive
    // until the task is done.
    auto sleeper = [&]() -> QCoro::Task<void> {
        co_await clock.sleep(100ms);
        resumed.push_back({"first", clock.elapsed().count()});
        co_await clock.sleep(0ms);
        resumed.push_back({"zero", clock.elapsed().count()});
        co_await clock.sleep(50ms);
        resumed.push_back({"second", clock.elapsed().count()});
    };
    auto task = sleeper();

    clock.advance(99ms);
    EXPECT_TRUE(resumed.empty());
    // Runs from 99 to 299. The first wait ends at 100, the zero wait also at 100 and the last at
    // 150, each counted from the previous resumption and not from the end of the advance.
    clock.advance(200ms); // all three waits fall within this one advance
    EXPECT_EQ(resumed, (std::vector<FiredAt>{{"first", 100}, {"zero", 100}, {"second", 150}}));
    EXPECT_TRUE(task.isReady());
}

TEST(TimeSeam, CurrentIsTheSystemUntilAManualClockIsInstalledAndBackAfterIt)
{
    EXPECT_EQ(&np::Clock::current(), &np::SystemClock::instance());
    EXPECT_EQ(&np::TimerFactory::current(), &np::SystemTimerFactory::instance());
    {
        np::ManualClock clock(QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9), Qt::UTC));
        // Installs the clock as the timer factory too; its destructor puts the system versions
        // back.
        clock.makeCurrent();
        EXPECT_EQ(np::Clock::current().now(), QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9), Qt::UTC));

        bool fired = false;
        auto timer = np::TimerFactory::current().startSingleShot(1s, [&] { fired = true; });
        clock.advance(1s);
        EXPECT_TRUE(fired);

        clock.setNow(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)); // the wall clock jumps back
        // Elapsed time is kept apart from the wall clock, so setting the date does not disturb it.
        EXPECT_EQ(clock.elapsed(), 1s);
        EXPECT_EQ(np::Clock::current().now().timeSpec(), Qt::UTC);
    }
    EXPECT_EQ(&np::Clock::current(), &np::SystemClock::instance());
    EXPECT_EQ(&np::TimerFactory::current(), &np::SystemTimerFactory::instance());
}

TEST(TimeSeam, TimersOutlivingTheirManualClockNeverFire)
{
    bool fired = false;
    std::unique_ptr<np::Timer> timer;
    {
        np::ManualClock clock;
        timer = clock.startSingleShot(1ms, [&] { fired = true; });
    }
    EXPECT_FALSE(timer->isActive());
    // Starting it again is harmless but has no effect, as its clock is gone.
    timer->start(1ms);
    EXPECT_FALSE(fired);
}

// The real factory, with zero-delay timers only: real event-loop turns, no waiting.
TEST(SystemTimers, FireOnTheEventLoopAndSurviveDestructionFromTheirOwnCallback)
{
    np::test::RecordingErrorHandler handler;
    auto &factory = np::SystemTimerFactory::instance();
    int periodicTicks = 0;
    std::unique_ptr<np::Timer> periodic;
    periodic = factory.createTimer(np::TimerMode::Periodic, [&] {
        // Destroys the timer from within its own third tick; the loop below sees the empty pointer
        // and can finish.
        if (++periodicTicks == 3)
            periodic.reset();
    });
    periodic->start(0ms); // raised to 1 ms
    EXPECT_EQ(periodic->interval(), 1ms);

    bool singleFired = false;
    auto single = factory.startSingleShot(0ms, [&] { singleFired = true; });
    auto throwing = factory.startSingleShot(0ms, [] { throw std::runtime_error("real callback failed"); });

    // Takes event-loop turns until both conditions hold, with five seconds as the limit so that a
    // timer that never fires can't hang the test.
    np::test::runTask(
        [&]() -> QCoro::Task<void> {
            while (periodic || !singleFired)
                co_await np::test::nextTurn();
            co_await factory.sleep(0ms);
        }(),
        5s);

    EXPECT_EQ(periodicTicks, 3);
    EXPECT_FALSE(single->isActive());
    EXPECT_EQ(handler.messages, std::vector<std::string>{"real callback failed"});
}

TEST(SystemClock, NowIsUtcAndElapsedIsMonotonic)
{
    const auto &clock = np::SystemClock::instance();
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
    const auto first = clock.elapsed();
    // Equal readings are allowed, since both calls may fall within the same clock tick.
    EXPECT_LE(first, clock.elapsed());
}

} // namespace
