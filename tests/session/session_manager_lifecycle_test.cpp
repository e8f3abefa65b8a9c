/*
 * Drives the session manager through application lifecycle changes on a manual clock and checks
 * when a session ends, refreshes or goes on. Tests report a state through the scripted lifecycle,
 * move the clock with advance() and read the outcome from the manager's state, the announcements,
 * the browser and the store. The manager has to exist before the first report, so each test calls
 * signIn() or manager() first.
 */
#include "tests/session/session_manager_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using State = AppLifecycle::State;
using SessionLifecycle = SessionManagerTest;

// The first four fields set the scene; `signsOut` is the expected outcome and selects the checks
// to run.
struct AwayCase {
    const char *name;
    bool signedIn;
    bool hostedSignOutOwed; // an unfinished sign-out still owes the hosted page
    std::chrono::seconds away;
    bool signsOut;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const AwayCase &c, std::ostream *out)
{
    *out << c.name;
}

class Away : public SessionManagerTest, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(Away, AReturnAfterFifteenMinutesEndsWhatIsLeftToEnd)
{
    const AwayCase &c = GetParam();
    if (c.signedIn)
        signIn();
    else
        manager();
    if (c.hostedSignOutOwed)
        marker().mark(true);
    // Taken after signing in, so only traffic caused by the absence and the return is counted.
    const qsizetype requestsBefore = backend.requests().size();

    lifecycle->report(State::Inactive);
    lifecycle->report(State::Hidden);
    // advance() settles before it moves the clock, so the manager has handled the departure at its
    // own time and the full absence is measured.
    advance(c.away);
    EXPECT_EQ(AuthService::isAuthenticated(), c.signedIn) << "no idle check runs while away";
    lifecycle->report(State::Resumed);
    settle();

    if (c.signsOut) {
        // The user who was away learns why the sign-in screen is there.
        expectLockedOut(c.signedIn ? kSessionExpired : kSessionEnded);
        EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
        EXPECT_TRUE(storeIsEmpty());
        EXPECT_EQ(marker().read(), std::nullopt);
    } else if (c.signedIn) {
        EXPECT_TRUE(authState().state().isAuthenticated());
        EXPECT_EQ(manager().state().lastActivityAt, m_clock.now()) << "the return is activity";
        EXPECT_FALSE(manager().state().idleWarningVisible);
        EXPECT_TRUE(browser->opened.isEmpty());
        EXPECT_EQ(refreshRequests(), 0) << "the token still has most of its hour";
        // The idle clock starts again from the return.
        advance(779s);
        // 899 s away plus 779 s here makes 1678 s since the sign-in, well past the 900 s limit. A
        // clock not restarted by the return would have run out.
        EXPECT_FALSE(manager().state().idleWarningVisible);
    } else {
        EXPECT_TRUE(browser->opened.isEmpty()) << "nobody to sign out: no sign-out page";
        EXPECT_TRUE(announced.isEmpty());
        EXPECT_EQ(backend.requests().size(), requestsBefore);
        EXPECT_EQ(manager().state(), AuthSessionState{});
    }
}

// The limit is inclusive: 899 s keeps the session and 900 s ends it. With nobody signed in, 900 s
// matters only if a hosted sign-out is owed.
INSTANTIATE_TEST_SUITE_P(Absences, Away,
                         ::testing::Values(AwayCase{"SignedInFor899Seconds", true, false, 899s, false},
                                           AwayCase{"SignedInFor900Seconds", true, false, 900s, true},
                                           AwayCase{"NobodyFor900Seconds", false, false, 900s, false},
                                           AwayCase{"NobodyButAHostedSignOutOwed", false, true, 900s, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionLifecycle, AReturnRefreshesATokenThatIsDue)
{
    const QDateTime start = m_clock.now();
    // The expiry is stored before loginSuccess(), in time for the manager to start with it. After
    // 480 s away the token has 120 s left, and the absence is still too short to end the session.
    signIn([&](AccountPersonaState &) { storeExpiry(start.addSecs(600)); });
    lifecycle->report(State::Hidden);
    advance(480s);
    EXPECT_EQ(refreshRequests(), 0) << "the refresh timer stops while away";
    lifecycle->report(State::Resumed);
    // Waiting for the request alone could stop while the answer is still being handled.
    ASSERT_TRUE(spinUntil([this] { return refreshRequests() >= 1 && !manager().state().isRefreshing; }));
    settle();
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_EQ(manager().state().lastError, std::nullopt);
    EXPECT_EQ(manager().state().accessTokenExpiry,
              m_clock.now().addSecs(CognitoAuthContract::accessTokenLifetimeSeconds));
}

struct DetachCase {
    const char *name;
    bool sharedDevice;
};

void PrintTo(const DetachCase &c, std::ostream *out)
{
    *out << c.name;
}

class Detach : public SessionManagerTest, public ::testing::WithParamInterface<DetachCase> {};

TEST_P(Detach, OnASharedComputerSignsOutBeforeTheProcessEnds)
{
    // Must come before signIn(), because the manager is built with these options on first use.
    options.sharedDeviceMode = GetParam().sharedDevice;
    signIn();

    lifecycle->report(State::Detached);
    // What the host does once its event loop has ended: the process stays
    // until the closing work is done, and that must cover the whole sign-out.
    EXPECT_TRUE(lifecycle->finishExitWork(10s));
    EXPECT_EQ(lifecycle->exitHolds(), 0);

    if (GetParam().sharedDevice) {
        EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
        EXPECT_TRUE(storeIsEmpty());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
    } else {
        EXPECT_TRUE(browser->opened.isEmpty());
        EXPECT_TRUE(stored(kAccessTokenKey).has_value());
    }
    // Long enough for an idle sign-out, so a timer still running would open another page.
    advance(900s);
    EXPECT_EQ(browser->opened.size(), GetParam().sharedDevice ? 1 : 0)
        << "the timers stopped with the application";
}

TEST_F(SessionLifecycle, ClosingWithNobodySignedInOpensNoSignOutPage)
{
    options.sharedDeviceMode = true;
    manager();
    lifecycle->report(State::Detached);
    settle();
    EXPECT_TRUE(browser->opened.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Devices, Detach,
                         ::testing::Values(DetachCase{"Shared", true}, DetachCase{"Personal", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionLifecycle, ASignOutElsewhereStopsTheTimers)
{
    signIn();
    authState().logout();
    // Checked without settling: the manager must have reset its state by the time logout()
    // returns.
    EXPECT_EQ(manager().state(), AuthSessionState{});
    advance(900s);
    EXPECT_TRUE(browser->opened.isEmpty()) << "no idle sign-out for a session that is gone";
    EXPECT_TRUE(announced.isEmpty()) << "the sign-out elsewhere spoke for itself";
}

} // namespace
} // namespace np::test
