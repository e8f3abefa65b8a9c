// The synchronous broadcast the streaming transport reports through: values
// reach every current listener at once, in order, and listeners may leave or
// fail without disturbing the others.

#include "foundation/spawn.h"
#include "foundation/sync_broadcast.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np {
namespace {

TEST(SyncBroadcastTest, DeliversAtOnceToCurrentListenersOnly)
{
    SyncBroadcast<int> broadcast;
    broadcast.add(1); // nobody listens: lost
    QList<int> first;
    QList<int> second;
    auto a = broadcast.listen([&](const int &v) { first.append(v); });
    broadcast.add(2);
    auto b = broadcast.listen([&](const int &v) { second.append(v); });
    broadcast.add(3);
    a.cancel();
    broadcast.add(4);
    EXPECT_EQ(first, (QList<int>{2, 3}));
    EXPECT_EQ(second, (QList<int>{3, 4}));
}

TEST(SyncBroadcastTest, ListenerMayLeaveOrFailWithoutStoppingTheOthers)
{
    SyncBroadcast<int> broadcast;
    int reported = 0;
    const UnhandledErrorHandler previous =
        setUnhandledErrorHandler([&](const std::exception_ptr &) { ++reported; });
    QList<int> last;
    SyncBroadcast<int>::Subscription later;
    auto leaving = broadcast.listen([&](const int &) { later.cancel(); });
    auto failing = broadcast.listen([](const int &) { throw std::runtime_error("listener broke"); });
    later = broadcast.listen([&](const int &v) { last.append(v); });
    auto staying = broadcast.listen([&](const int &v) { last.append(v * 10); });
    broadcast.add(1);
    setUnhandledErrorHandler(previous);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(last, QList<int>{10}); // the listener that left before its turn got nothing
}

TEST(SyncBroadcastTest, CloseEndsEveryListenerAndLaterOnes)
{
    SyncBroadcast<int> broadcast;
    int done = 0;
    auto a = broadcast.listen([](const int &) {}, [&] { ++done; });
    broadcast.close();
    broadcast.close();
    auto late = broadcast.listen([](const int &) {}, [&] { ++done; });
    broadcast.add(1);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(broadcast.isClosed());
}

} // namespace
} // namespace np
