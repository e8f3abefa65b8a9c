#include "tests/session/session_manager_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using SessionTiming = SessionManagerTest;

struct RefreshTimerCase {
    const char *name;
    int expiresInSeconds;
    std::chrono::seconds firesAfter;
};

void PrintTo(const RefreshTimerCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshTimer : public SessionManagerTest, public ::testing::WithParamInterface<RefreshTimerCase> {};

TEST_P(RefreshTimer, FiresFiveMinutesBeforeTheTokenExpires)
{
    const RefreshTimerCase &c = GetParam();
    const QDateTime start = m_clock.now();
    signIn([&](AccountPersonaState &) { storeExpiry(start.addSecs(c.expiresInSeconds)); });
    const auto before = AuthService::accessToken();

    if (c.firesAfter > 0s) {
        advance(c.firesAfter - 1s);
        EXPECT_EQ(refreshRequests(), 0);
        advance(1s);
    } else {
        advance(0s);
    }
    ASSERT_TRUE(spinUntil([this] { return refreshRequests() == 1 && !manager().state().isRefreshing; }));
    EXPECT_NE(AuthService::accessToken(), before);
    EXPECT_EQ(manager().state().accessTokenExpiry,
              m_clock.now().addSecs(CognitoAuthContract::accessTokenLifetimeSeconds))
        << "and the next refresh is scheduled for the new token";
    EXPECT_TRUE(authState().state().isAuthenticated());
}

INSTANTIATE_TEST_SUITE_P(Expiries, RefreshTimer,
                         ::testing::Values(RefreshTimerCase{"TenMinutesAhead", 600, 300s},
                                           RefreshTimerCase{"TwoMinutesAhead", 120, 0s}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTiming, WarnsAfterThirteenIdleMinutesAndSignsOutAfterFifteen)
{
    signIn();

    advance(779s);
    EXPECT_FALSE(manager().state().idleWarningVisible);
    advance(1s);
    EXPECT_TRUE(manager().state().idleWarningVisible);

    // Activity hides the warning and restarts the idle clock.
    manager().recordActivity();
    EXPECT_FALSE(manager().state().idleWarningVisible);
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());
    advance(779s);
    EXPECT_FALSE(manager().state().idleWarningVisible);
    advance(1s);
    EXPECT_TRUE(manager().state().idleWarningVisible);
    advance(90s);
    EXPECT_TRUE(authState().state().isAuthenticated()) << "the warning is only a warning";

    advance(30s);
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0 && !browser->opened.isEmpty(); }));
    expectLockedOut();
    EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
    EXPECT_TRUE(storeIsEmpty());
    EXPECT_EQ(refreshRequests(), 0);
}

struct SessionEndCase {
    const char *name;
    // Prepares the session before it is marked signed in so that it ends
    // one minute after the start.
    std::function<void(SessionManagerTest &, AccountPersonaState &)> prepare;
};

void PrintTo(const SessionEndCase &c, std::ostream *out)
{
    *out << c.name;
}

class SessionEnd : public SessionManagerTest, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(SessionEnd, EndsAtTheFirstCheckAfterTheLimitEvenWithRecentActivity)
{
    signIn([this](AccountPersonaState &persona) { GetParam().prepare(*this, persona); });

    advance(59s);
    manager().recordActivity();
    EXPECT_TRUE(authState().state().isAuthenticated());

    advance(30s);
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0 && !browser->opened.isEmpty(); }));
    expectLockedOut();
    EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
    EXPECT_TRUE(storeIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SessionEnd,
    ::testing::Values(SessionEndCase{"TwelveHoursOfSessionAge",
                                     [](SessionManagerTest &test, AccountPersonaState &) {
                                         test.storeSessionIssuedAt(test.m_clock.now().addSecs(-43200 + 60));
                                     }},
                      SessionEndCase{"TheServersSessionExpiry",
                                     [](SessionManagerTest &test, AccountPersonaState &persona) {
                                         persona.sessionExpiresAt = test.m_clock.now().addSecs(60);
                                     }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTiming, AServerExpiryThatHasComeSignsOutAtTheNextTokenRequest)
{
    const QDateTime start = m_clock.now();
    signIn([&](AccountPersonaState &persona) { persona.sessionExpiresAt = start.addSecs(10); });

    m_clock.advance(10s);
    EXPECT_EQ(runTask(manager().ensureValidToken()), std::nullopt);
    settle();
    expectLockedOut();
    EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
}

TEST_F(SessionTiming, ARebuiltManagerTakesTheStoredSessionOverWithAFreshIdleClock)
{
    signIn();
    advance(600s);
    container->invalidate(authSessionManagerProvider);
    ASSERT_TRUE(spinUntil([this] { return manager().state().isActive; }));
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());

    advance(600s);
    EXPECT_TRUE(authState().state().isAuthenticated()) << "the old manager's timers are gone";
    EXPECT_FALSE(manager().state().idleWarningVisible);
    advance(180s);
    EXPECT_TRUE(manager().state().idleWarningVisible);
}

} // namespace
} // namespace np::test
