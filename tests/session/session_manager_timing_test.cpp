/*
 * Checks when the session manager acts on its own: refreshing the access token, retrying a failed
 * refresh, warning about idleness and ending the session. Time is a clock the tests move by hand,
 * while requests travel to a contract backend in real time, so the helpers at the top let a
 * running refresh finish before the clock moves on. The tests arrange token life, stored expiry or
 * faults, sign in, step the clock and compare the seconds at which refresh requests arrived, or
 * the resulting state, with worked-out times. What a new session starts from has to be arranged
 * before or inside signIn, since the first plan is made from it.
 */
#include "tests/session/session_manager_fixture.h"

#include "app/net/pinned_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using SessionTiming = SessionManagerTest;

// Moves time, then lets a refresh that started meanwhile finish.
void advanceThroughRefreshes(SessionManagerTest &test, std::chrono::milliseconds duration)
{
    // The answer travels in real time while the test clock stands still. Moving on before
    // isRefreshing drops would let simulated seconds pass during the request and shift the next
    // planned time.
    test.advance(duration);
    SessionManagerTest::spinUntil([&test] { return !test.manager().state().isRefreshing; });
    test.settle();
}

// Time moves a second at a time, and whatever a second started finishes
// before the next: the seconds since `start` at which refresh requests
// reached the backend.
std::vector<int> refreshSecondsOver(SessionManagerTest &test, const QDateTime &start, int seconds)
{
    std::vector<int> at;
    // Counting starts from the requests already made, so a second call in the same test reports
    // its own window alone, still in seconds since `start`.
    int seen = test.refreshRequests();
    for (int second = 0; second < seconds; ++second) {
        advanceThroughRefreshes(test, 1s);
        // Two requests within one second give two equal entries, so a refresh loop shows up in the
        // result instead of being merged away.
        for (; seen < test.refreshRequests(); ++seen)
            at.push_back(int(start.secsTo(test.m_clock.now())));
    }
    return at;
}

// The expected delay is the later of two moments, five minutes before expiry and half of the time
// left, and is never under five seconds.
struct RefreshTimerCase {
    const char *name;
    int expiresInSeconds;
    std::chrono::seconds firesAfter;
};

// GoogleTest finds this overload through the namespace of the case type and prints the name in
// failure messages; without it the parameter would appear as raw bytes.
void PrintTo(const RefreshTimerCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshTimer : public SessionManagerTest, public ::testing::WithParamInterface<RefreshTimerCase> {};

TEST_P(RefreshTimer, FiresFiveMinutesAheadButNeverBeforeHalfOfWhatIsLeft)
{
    const RefreshTimerCase &c = GetParam();
    const QDateTime start = m_clock.now();
    // The expiry is stored inside the sign-in callback so that the manager already finds it when
    // it takes the session over and plans its first refresh.
    signIn([&](AccountPersonaState &) { storeExpiry(start.addSecs(c.expiresInSeconds)); });
    const auto before = AuthService::accessToken();

    // Stopping one second short and then adding the last one pins the moment from both sides: a
    // refresh that is early fails the first check, one that is late fails the second.
    advanceThroughRefreshes(*this, c.firesAfter - 1s);
    EXPECT_EQ(refreshRequests(), 0);
    advanceThroughRefreshes(*this, 1s);
    ASSERT_EQ(refreshRequests(), 1);
    EXPECT_NE(AuthService::accessToken(), before);
    EXPECT_EQ(manager().state().accessTokenExpiry,
              m_clock.now().addSecs(CognitoAuthContract::accessTokenLifetimeSeconds))
        << "and the next refresh is scheduled for the new token";
    EXPECT_TRUE(authState().state().isAuthenticated());
}

// With 600 s left both rules give 300. With 360 s left, five minutes ahead would be 60 s from now,
// so half, 180, wins. With 120 s left that moment has already passed and half gives 60. An expiry
// 60 s in the past leaves nothing to halve, so the five-second minimum applies.
INSTANTIATE_TEST_SUITE_P(Expiries, RefreshTimer,
                         ::testing::Values(RefreshTimerCase{"TenMinutesAhead", 600, 300s},
                                           RefreshTimerCase{"SixMinutesAhead", 360, 180s},
                                           RefreshTimerCase{"TwoMinutesAhead", 120, 60s},
                                           RefreshTimerCase{"AlreadyExpired", -60, 5s}),
                         [](const auto &info) { return std::string(info.param.name); });

const QString kRefreshPath = CognitoAuthContract::basePath() + QStringLiteral("/refresh");

// The number of refreshes is the observed time divided by the spacing. The observed time stays at
// 600 s or less, below the 780 s at which idleness begins to show, so no idle rule interferes.
struct LifetimeCase {
    const char *name;
    int lifetimeSeconds;
    int spacingSeconds; // what the refresh rule leaves between two refreshes
    int overSeconds;
    int refreshes;
};

void PrintTo(const LifetimeCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshSpacing : public SessionManagerTest, public ::testing::WithParamInterface<LifetimeCase> {};

// Each refresh brings a token of the same short life: the refreshes must
// not follow one another without pause.
TEST_P(RefreshSpacing, ShortLivedTokensAreRefreshedAtHalfTheirLifeNeverInALoop)
{
    const LifetimeCase &c = GetParam();
    const QDateTime start = m_clock.now();
    // Signing in makes a bearer call, which a token with no life would fail:
    // the first token only counts as living that short.
    signIn([&](AccountPersonaState &) { storeExpiry(start.addSecs(c.lifetimeSeconds)); });
    // From here on the refreshed tokens carry the short life too, so each new plan is made from
    // the same figure and the spacing repeats.
    contract->setAccessTokenLifetimeSeconds(c.lifetimeSeconds);

    const std::vector<int> at = refreshSecondsOver(*this, start, c.overSeconds);

    EXPECT_EQ(int(at.size()), c.refreshes) << ::testing::PrintToString(at);
    // Starting from zero measures the first refresh against the sign-in, under the same bounds as
    // the later ones.
    int previous = 0;
    for (const int second : at) {
        // A second more at most: the test moves time in whole seconds.
        EXPECT_GE(second - previous, c.spacingSeconds) << ::testing::PrintToString(at);
        EXPECT_LE(second - previous, c.spacingSeconds + 1) << ::testing::PrintToString(at);
        previous = second;
    }
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_EQ(manager().state().lastError, std::nullopt);
}

// A life of 60 s gives a refresh each 30 s, 20 in 600 s; 300 s gives 150 and 4. Half of 301 s is
// 150.5, so a fourth refresh would be due at 602 s at the earliest and 3 remain. A life of zero
// falls back to the five-second pause, 12 times in 60 s.
INSTANTIATE_TEST_SUITE_P(Lifetimes, RefreshSpacing,
                         ::testing::Values(LifetimeCase{"OneMinute", 60, 30, 600, 20},
                                           LifetimeCase{"FiveMinutes", 300, 150, 600, 4},
                                           LifetimeCase{"JustOverFiveMinutes", 301, 150, 600, 3},
                                           // A minute is enough to show the pause: each
                                           // refresh here costs the test real time.
                                           LifetimeCase{"NoLifeAtAll", 0, 5, 60, 12}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefreshFailureCase {
    const char *name;
    // A template: the test works on copies and sets how often each one strikes, first three times,
    // then once.
    ContractFault fault;
};

void PrintTo(const RefreshFailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshRetry : public SessionManagerTest, public ::testing::WithParamInterface<RefreshFailureCase> {};

TEST_P(RefreshRetry, AFailedBackgroundRefreshIsRetriedWithAGrowingPauseUntilItSucceeds)
{
    contract->setAccessTokenLifetimeSeconds(600);
    const QDateTime start = m_clock.now();
    signIn();
    const auto before = AuthService::accessToken();
    ContractFault thrice = GetParam().fault;
    // The requests at 300, 305 and 315 s fail and the one at 335 s gets through, which is why the
    // expiry checked below is 335 + 600.
    thrice.times = 3;
    backend.injectFault("POST", kRefreshPath, thrice);

    // Nothing is due in this stretch, so it can pass in one jump; the window after it has to go
    // second by second because each answer decides the next time.
    advance(299s);
    EXPECT_EQ(refreshRequests(), 0);
    // Planned at 300 s; retried 5, 10 and 20 seconds after each failure.
    EXPECT_EQ(refreshSecondsOver(*this, start, 60), (std::vector<int>{300, 305, 315, 335}));
    EXPECT_NE(AuthService::accessToken(), before);
    EXPECT_EQ(manager().state().accessTokenExpiry, start.addSecs(335 + 600));
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_EQ(manager().state().lastError, std::nullopt);
    EXPECT_TRUE(announced.isEmpty());

    // The success started the pause afresh: the next failure waits 5 seconds again.
    backend.injectFault("POST", kRefreshPath, GetParam().fault.once());
    // The token that came at 335 s is planned for 335 + 300 = 635. That request fails and the
    // retry follows at 640, not after the 40 s that a pause still growing would give.
    EXPECT_EQ(refreshSecondsOver(*this, start, 360), (std::vector<int>{635, 640}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RefreshRetry,
    ::testing::Values(RefreshFailureCase{"Unavailable",
                                         ContractFault::status(503, R"({"error":"unavailable"})")},
                      RefreshFailureCase{"MalformedAnswer", ContractFault::malformedBody()},
                      RefreshFailureCase{"ConnectionDropped", ContractFault::dropConnection()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTiming, AStalledRefreshRunsOutAtTheRequestTimeOutAndIsRetried)
{
    contract->setAccessTokenLifetimeSeconds(600);
    signIn();
    const auto before = AuthService::accessToken();
    backend.injectFault("POST", kRefreshPath, ContractFault::hold().once());
    advance(299s);

    // Straight on the clock: the fixture's advance waits for held requests.
    m_clock.advance(1s);
    // The request must have reached the backend before the time-out is measured; otherwise the
    // clock could run ahead of the sending.
    ASSERT_TRUE(backend.waitForHeld(1));
    m_clock.advance(PinnedHttpClient::requestTimeout - 1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager().state().isRefreshing) << "still waiting for the answer";
    m_clock.advance(1ms);
    ASSERT_TRUE(spinUntil([this] { return !manager().state().isRefreshing; }));
    EXPECT_EQ(AuthService::accessToken(), before);
    // The answer comes too late for a client that has left.
    backend.releaseHeld();

    // The five-second pause counts from the time-out, not from the sending: four seconds later
    // there is still just the stalled request.
    advance(4s);
    EXPECT_EQ(refreshRequests(), 1);
    advance(1s);
    // Both conditions are needed: the count rises when the request arrives, before its answer has
    // been taken in, and isRefreshing is also false before the refresh begins.
    ASSERT_TRUE(spinUntil([this] { return refreshRequests() == 2 && !manager().state().isRefreshing; }));
    EXPECT_NE(AuthService::accessToken(), before);
    EXPECT_TRUE(authState().state().isAuthenticated());
}

struct SessionOverCase {
    const char *name;
    // Arranged before the planned refresh, which then fails.
    std::function<void(SessionManagerTest &, const CognitoAuthContract::AppSession &)> beforeRefresh;
    // Done once it has failed.
    std::function<void(SessionManagerTest &)> afterFailure;
    // The exact list of messages expected: one when the server ends the session, none when the
    // user signs out.
    QStringList announced;
};

void PrintTo(const SessionOverCase &c, std::ostream *out)
{
    *out << c.name;
}

class NoRetry : public SessionManagerTest, public ::testing::WithParamInterface<SessionOverCase> {};

TEST_P(NoRetry, AFailedRefreshIsNotRetriedOnceTheSessionIsOver)
{
    contract->setAccessTokenLifetimeSeconds(600);
    const QDateTime start = m_clock.now();
    const auto session = signIn();
    GetParam().beforeRefresh(*this, session);

    advance(299s);
    EXPECT_EQ(refreshSecondsOver(*this, start, 1), std::vector<int>{300});
    GetParam().afterFailure(*this);
    settle();

    // The window reaches well past the times at which retries would come, 305, 315, 335 and 375 s,
    // so a retry timer left running would show up here.
    EXPECT_EQ(refreshSecondsOver(*this, start, 120), std::vector<int>{});
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(announced, GetParam().announced);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NoRetry,
    ::testing::Values(SessionOverCase{
                          "RefusedByTheServer",
                          [](SessionManagerTest &test, const CognitoAuthContract::AppSession &session) {
                              test.contract->expireRefreshToken(session.refreshToken);
                          },
                          [](SessionManagerTest &) {}, QStringList{SessionManagerTest::kSessionExpired}},
                      SessionOverCase{"SignedOutBeforeTheRetry",
                                      [](SessionManagerTest &test, const CognitoAuthContract::AppSession &) {
                                          // The fault is not limited to one request, so the
                                          // refresh at 300 s fails for a passing reason and a
                                          // retry would normally follow; the sign-out has to
                                          // cancel it.
                                          test.backend.injectFault("POST", kRefreshPath,
                                                                   ContractFault::status(503));
                                      },
                                      [](SessionManagerTest &test) {
                                          // The service's sign-out runs to its end before the auth
                                          // state is changed, all within the five-second pause
                                          // before the retry.
                                          runTask(CognitoAuthService(test.core).logout(false));
                                          test.authState().logout();
                                      },
                                      QStringList{}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTiming, WarnsAfterThirteenIdleMinutesAndSignsOutAfterFifteen)
{
    signIn();

    // Thirteen minutes are 780 s, approached from one second below.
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
    // 780 + 90 = 870 s without activity, still short of the 900 that end the session; the next 30
    // s reach them.
    advance(90s);
    EXPECT_TRUE(authState().state().isAuthenticated()) << "the warning is only a warning";

    advance(30s);
    // The sign-out goes on in real time after the clock has stopped, so the test waits for the
    // hosted page as well as for the running logouts before it looks at either.
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0 && !browser->opened.isEmpty(); }));
    expectLockedOut(kSessionExpired);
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
    // Activity one second before the limit rules out idleness as the cause of the sign-out.
    manager().recordActivity();
    EXPECT_TRUE(authState().state().isAuthenticated());

    // The clock now stands at 89 s, past the limit at 60 s. The margin is there because the limit
    // is noticed at a periodic check, not at the very second.
    advance(30s);
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0 && !browser->opened.isEmpty(); }));
    expectLockedOut(kSessionExpired);
    EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
    EXPECT_TRUE(storeIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SessionEnd,
    ::testing::Values(SessionEndCase{"TwelveHoursOfSessionAge",
                                     [](SessionManagerTest &test, AccountPersonaState &) {
                                         // Issued 43200 - 60 = 43140 s ago, the session reaches
                                         // twelve hours one minute after the start.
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
    // The access token is ten seconds old and would still serve; the session's own expiry is what
    // makes the request return none and sign out.
    EXPECT_EQ(runTask(manager().ensureValidToken()), std::nullopt);
    settle();
    expectLockedOut(kSessionExpired);
    EXPECT_EQ(hostedPagesOpened(), QStringList{QStringLiteral("/hosted/logout")});
}

TEST_F(SessionTiming, ARebuiltManagerTakesTheStoredSessionOverWithAFreshIdleClock)
{
    signIn();
    advance(600s);
    container->invalidate(authSessionManagerProvider);
    // The new manager takes the stored session over asynchronously, and manager() is asked again
    // on each try, so no reference from before the rebuild is used.
    ASSERT_TRUE(spinUntil([this] { return manager().state().isActive; }));
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());

    // This makes 1200 s since the sign-in, past both the 780 s warning and the 900 s sign-out of
    // the first manager, but just 600 s for the new one. Another 180 s bring it to its own
    // warning.
    advance(600s);
    EXPECT_TRUE(authState().state().isAuthenticated()) << "the old manager's timers are gone";
    EXPECT_FALSE(manager().state().idleWarningVisible);
    advance(180s);
    EXPECT_TRUE(manager().state().idleWarningVisible);
}

} // namespace
} // namespace np::test
