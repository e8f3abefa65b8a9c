// The one-second ticker every countdown shares: one timer whatever the
// number of subscribers, running only while someone listens, and safe to
// leave from inside a tick.

#include "foundation/manual_clock.h"
#include "foundation/second_ticker.h"

#include <gtest/gtest.h>

#include <optional>

namespace np {
namespace {

using namespace std::chrono_literals;

TEST(SecondTickerTest, OneTimerForAllSubscribersOnlyWhileSomeoneListens)
{
    ManualClock clock;
    SecondTicker ticker(&clock);
    EXPECT_FALSE(ticker.isRunning());

    int first = 0;
    int second = 0;
    SecondTicker::Subscription a = ticker.subscribe([&] { ++first; });
    SecondTicker::Subscription b = ticker.subscribe([&] { ++second; });
    EXPECT_EQ(clock.activeTimerCount(), 1u);
    clock.advance(999ms);
    EXPECT_EQ(first, 0);
    clock.advance(2001ms);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 3);

    a.cancel();
    clock.advance(1s);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);
    {
        const SecondTicker::Subscription moved = std::move(b);
        EXPECT_FALSE(b.isActive());
        EXPECT_TRUE(moved.isActive());
    }
    // The last subscription went with its scope: no timer wakes anyone.
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    clock.advance(5s);
    EXPECT_EQ(second, 4);
}

TEST(SecondTickerTest, ASubscriberMayEndItselfOrALaterOneDuringATick)
{
    ManualClock clock;
    SecondTicker ticker(&clock);
    std::optional<SecondTicker::Subscription> self;
    std::optional<SecondTicker::Subscription> later;
    int selfTicks = 0;
    int laterTicks = 0;
    self = ticker.subscribe([&] {
        ++selfTicks;
        self.reset();
        later.reset();
    });
    later = ticker.subscribe([&] { ++laterTicks; });
    clock.advance(3s);
    EXPECT_EQ(selfTicks, 1);
    EXPECT_EQ(laterTicks, 0);
    EXPECT_FALSE(ticker.isRunning());

    // A subscription that outlives its ticker ends harmlessly.
    std::optional<SecondTicker> gone(std::in_place, &clock);
    SecondTicker::Subscription orphan = gone->subscribe([] {});
    gone.reset();
    EXPECT_FALSE(orphan.isActive());
}

} // namespace
} // namespace np
