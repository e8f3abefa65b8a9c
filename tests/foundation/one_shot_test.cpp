/*
 * Tests a one-time gate and time limits against a clock that is moved by hand, so nothing here
 * sleeps. Coroutines wait on a gate, `collect` stores what they yield in an `Outcome`, and the
 * test then moves the clock or completes the gate and looks at the result. No event loop runs, so
 * the checks rely on waiting coroutines being resumed inside `complete()` and `advance()`.
 */
#include "foundation/manual_clock.h"
#include "foundation/one_shot.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A task that finishes when its completion is completed, yielding a value.
QCoro::Task<int> valueWhen(np::OneShot gate, int value)
{
    // The frame holds its own copy of the gate, while the test completes a different copy, so
    // copies must share one state.
    co_await gate.wait();
    co_return value;
}

QCoro::Task<int> failWhen(np::OneShot gate)
{
    co_await gate.wait();
    throw std::runtime_error("late failure");
}

template<typename T>
struct Outcome {
    bool finished = false;
    T value{};
};

// `into` is a reference that is written when the task ends, so the outcome has to outlive it. If
// the task throws, `finished` stays false.
template<typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, Outcome<T> &into)
{
    into.value = co_await std::move(task);
    into.finished = true;
}

} // namespace

TEST(OneShot, WaitEndsAtCompletionOrAtTheLimitWhicheverComesFirst)
{
    np::ManualClock clock;
    struct Case {
        std::chrono::milliseconds completeAfter;
        bool expected;
    };
    // At 1999ms the gate completes one step before the limit and wins; at 2000ms the clock has
    // already reached the limit, so `complete()` comes too late.
    for (const Case c : {Case{100ms, true}, Case{2000ms, false}, Case{1999ms, true}}) {
        np::OneShot gate;
        Outcome<bool> outcome;
        auto running = collect(gate.wait(2000ms, clock), outcome);
        clock.advance(c.completeAfter);
        gate.complete();
        // Going far past the limit shows that a settled wait neither changes its result nor leaves
        // a timer behind.
        clock.advance(5000ms);
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.value, c.expected) << c.completeAfter.count();
        EXPECT_EQ(clock.activeTimerCount(), 0u);
    }
}

TEST(OneShot, AlreadyCompleteWaitsForNothingAndEveryWaiterWakes)
{
    np::ManualClock clock;
    np::OneShot gate;
    Outcome<bool> first;
    Outcome<bool> second;
    auto a = collect(gate.wait(1000ms, clock), first);
    auto b = collect(gate.wait(1000ms, clock), second);
    gate.complete();
    gate.complete();
    EXPECT_TRUE(first.finished && first.value);
    EXPECT_TRUE(second.finished && second.value);
    Outcome<bool> late;
    auto c = collect(gate.wait(1000ms, clock), late);
    EXPECT_TRUE(late.finished && late.value);
}

TEST(WaitAtMost, GivesTheValueInTimeAndNothingAfterwards)
{
    np::ManualClock clock;
    np::OneShot gate;
    Outcome<std::optional<int>> inTime;
    auto a = collect(np::waitAtMost(valueWhen(gate, 7), 2000ms, clock), inTime);
    clock.advance(1500ms);
    gate.complete();
    EXPECT_TRUE(inTime.finished);
    EXPECT_EQ(inTime.value, 7);

    np::OneShot slowGate;
    Outcome<std::optional<int>> late;
    auto b = collect(np::waitAtMost(failWhen(slowGate), 2000ms, clock), late);
    clock.advance(2000ms);
    EXPECT_TRUE(late.finished);
    EXPECT_FALSE(late.value.has_value());
    // What the task throws after the limit goes nowhere.
    slowGate.complete();
}

TEST(WaitAtMost, AnErrorWithinTheLimitReachesTheCaller)
{
    np::ManualClock clock;
    np::OneShot gate;
    bool caught = false;
    // The coroutine reaches its captures through the closure, so the lambda needs a name that
    // outlives the run.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await np::waitAtMost(failWhen(gate), 2000ms, clock);
        } catch (const std::runtime_error &) {
            caught = true;
        }
    };
    auto running = run();
    gate.complete();
    EXPECT_TRUE(caught);
}
