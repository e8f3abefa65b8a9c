#include "tests/session/session_manager_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using SessionTokens = SessionManagerTest;

// Whether a call renews the token, and whether it waits for that.
enum class Renewal {
    none,   // the token serves as it is
    beside, // the token serves the call; a refresh runs beside it
    first,  // the call gets a new token
};

struct TokenCase {
    const char *name;
    std::optional<int> lifetimeSeconds; // none: no expiry stored
    // Wall-clock time since the token came; the refresh timer has not run.
    int secondsLater;
    // False: the stored expiry changed behind the manager's back, which sees
    // the token for the first time when it is asked.
    bool seenWhenItCame;
    bool force;
    bool refreshTokenStored;
    Renewal renewal;
};

void PrintTo(const TokenCase &c, std::ostream *out)
{
    *out << c.name;
}

class TokenTiming : public SessionManagerTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTiming, ReusesTheTokenOrRenewsItByWhatIsLeftOfItsLife)
{
    const TokenCase &c = GetParam();
    const QDateTime start = m_clock.now();
    contract->setAccessTokenLifetimeSeconds(c.lifetimeSeconds.value_or(3600));
    signIn([&](AccountPersonaState &) {
        // What the manager learns when it takes the session over.
        if (!c.lifetimeSeconds)
            erase(kExpiresAtKey);
    });
    if (!c.seenWhenItCame)
        storeExpiry(start.addSecs(*c.lifetimeSeconds));
    if (!c.refreshTokenStored)
        erase(kRefreshTokenKey);
    const auto before = AuthService::accessToken();
    // The wall clock alone: the refresh timer would have beaten the call.
    m_clock.setNow(start.addSecs(c.secondsLater));

    const std::optional<QString> token = runTask(manager().ensureValidToken(c.force));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token == before, c.renewal != Renewal::first);
    ASSERT_TRUE(spinUntil([this] { return !manager().state().isRefreshing; }));
    settle();

    EXPECT_EQ(refreshRequests(), c.renewal == Renewal::none ? 0 : 1);
    if (c.renewal != Renewal::none) {
        EXPECT_NE(AuthService::accessToken(), before);
        EXPECT_EQ(authState().state().token(), AuthService::accessToken());
        EXPECT_EQ(manager().state().accessTokenExpiry,
                  m_clock.now().addSecs(c.lifetimeSeconds.value_or(3600)))
            << "the new token's expiry is scheduled";
    } else {
        EXPECT_EQ(AuthService::accessToken(), before);
    }
    EXPECT_EQ(manager().state().lastError, std::nullopt);
    EXPECT_TRUE(announced.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTiming,
    ::testing::Values(TokenCase{"SixMinutesLeft", 800, 440, true, false, true, Renewal::none},
                      TokenCase{"FourMinutesLeft", 800, 560, true, false, true, Renewal::beside},
                      TokenCase{"NinetySecondsLeft", 800, 710, true, false, true, Renewal::beside},
                      // Half of a short life counts, not the five minutes.
                      TokenCase{"FiveMinuteTokenWithFourMinutesLeft", 300, 60, true, false, true,
                                Renewal::none},
                      TokenCase{"OneMinuteTokenBeforeHalfItsLife", 60, 29, true, false, true, Renewal::none},
                      TokenCase{"OneMinuteTokenAtHalfItsLife", 60, 30, true, false, true, Renewal::beside},
                      TokenCase{"Expired", 60, 60, true, false, true, Renewal::first},
                      // Half of what is left lies ahead: its plan is made from here.
                      TokenCase{"FirstSeenWithNinetySecondsLeft", 90, 0, false, false, true, Renewal::none},
                      TokenCase{"ExpiredWithNothingToRefreshWith", 60, 60, true, false, false, Renewal::none},
                      TokenCase{"ExpiryUnknown", std::nullopt, 0, true, false, true, Renewal::none},
                      TokenCase{"ExpiryUnknownButForced", std::nullopt, 0, true, true, true, Renewal::first},
                      TokenCase{"ForcedWithNothingToRefreshWith", 800, 0, true, true, false, Renewal::none}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTokens, CallersOfOneIdentityShareTheRunningRefresh)
{
    signIn();
    const auto before = AuthService::accessToken();
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                        ContractFault::hold().once());

    auto first = manager().ensureValidToken(true);
    auto second = manager().ensureValidToken(true);
    auto third = manager().ensureValidToken(true);
    ASSERT_TRUE(backend.waitForHeld(1));
    // Every caller has read what it needs and found the flight.
    ASSERT_TRUE(spinUntil([this] { return store->running == 0; }));
    EXPECT_TRUE(manager().state().isRefreshing);
    backend.releaseHeld();

    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    const auto c = runTask(std::move(third));
    ASSERT_TRUE(a.has_value());
    EXPECT_NE(*a, before);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_FALSE(manager().state().isRefreshing);
}

TEST_F(SessionTokens, ARejectedRefreshLocksTheSessionWithoutTheHostedPageAndSaysWhy)
{
    const auto session = signIn();
    contract->expireRefreshToken(session.refreshToken);

    EXPECT_EQ(runTask(manager().ensureValidToken(true)), std::nullopt);

    // Announced as expired: the user is told why the sign-in screen appeared.
    expectLockedOut(kSessionExpired);
    settle();
    EXPECT_TRUE(browser->opened.isEmpty()) << "the server already ended the session";
    EXPECT_TRUE(storeIsEmpty());
    EXPECT_EQ(runTask(manager().ensureValidToken()), std::nullopt);
}

TEST_F(SessionTokens, AnUnansweredRefreshKeepsTheSessionAndItsToken)
{
    signIn();
    const auto before = AuthService::accessToken();
    // The sign-in layer answers none for a refresh that did not get through.
    backend.route("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                  [](const ContractRequest &) {
                      return ContractReply::json(503, {{"error", "unavailable"}});
                  });

    // The token has most of its hour: the caller goes on with it.
    EXPECT_EQ(runTask(manager().ensureValidToken(true)), before);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_EQ(AuthService::accessToken(), before);
    EXPECT_FALSE(manager().state().isRefreshing);
    EXPECT_TRUE(manager().state().isActive);
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(SessionTokens, AnUnusableCredentialStoreIsNamedInTheState)
{
    signIn();
    store->failWhen = [](const QString &call) { return call == QStringLiteral("read cognito_access_token"); };

    EXPECT_EQ(runTask(manager().ensureValidToken()), std::nullopt);
    EXPECT_EQ(manager().state().lastError,
              QStringLiteral("Secure credential storage is unavailable and fallback storage is disabled. "
                             "Contact support or enable token fallback for this release."));
    EXPECT_TRUE(authState().state().isAuthenticated()) << "a storage failure is not a sign-out";
}

TEST_F(SessionTokens, NobodySignedInGetsNoTokenAndNothingIsSent)
{
    EXPECT_EQ(runTask(manager().ensureValidToken(true)), std::nullopt);
    EXPECT_EQ(manager().state(), AuthSessionState{});
    EXPECT_EQ(refreshRequests(), 0);
}

} // namespace
} // namespace np::test
