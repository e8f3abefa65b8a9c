#include "tests/session/session_manager_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using SessionTokens = SessionManagerTest;

struct TokenCase {
    const char *name;
    std::optional<int> secondsLeft; // none: no expiry stored
    bool stateKnowsExpiry;          // the manager scheduled the stored expiry
    bool force;
    bool refreshTokenStored;
    bool refreshes;
};

void PrintTo(const TokenCase &c, std::ostream *out)
{
    *out << c.name;
}

class TokenTiming : public SessionManagerTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTiming, ReusesTheTokenOrRefreshesItByWhatIsLeftOfIt)
{
    const TokenCase &c = GetParam();
    const QDateTime start = m_clock.now();
    signIn([&](AccountPersonaState &) {
        // What the manager learns when it takes the session over.
        if (c.stateKnowsExpiry && c.secondsLeft)
            storeExpiry(start.addSecs(*c.secondsLeft));
        else
            erase(kExpiresAtKey);
    });
    if (c.secondsLeft)
        storeExpiry(start.addSecs(*c.secondsLeft));
    if (!c.refreshTokenStored)
        erase(kRefreshTokenKey);
    EXPECT_EQ(manager().state().accessTokenExpiry.has_value(),
              c.stateKnowsExpiry && c.secondsLeft.has_value());
    const auto before = AuthService::accessToken();

    const std::optional<QString> token = runTask(manager().ensureValidToken(c.force));

    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(refreshRequests(), c.refreshes ? 1 : 0);
    if (c.refreshes) {
        EXPECT_NE(*token, before);
        EXPECT_EQ(AuthService::accessToken(), token);
        EXPECT_EQ(authState().state().token(), token);
        EXPECT_FALSE(manager().state().isRefreshing);
        EXPECT_EQ(manager().state().accessTokenExpiry,
                  start.addSecs(CognitoAuthContract::accessTokenLifetimeSeconds))
            << "the refreshed token's expiry is scheduled";
    } else {
        EXPECT_EQ(*token, before);
    }
    EXPECT_EQ(manager().state().lastError, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTiming,
    ::testing::Values(TokenCase{"SixMinutesLeft", 360, true, false, true, false},
                      TokenCase{"FourMinutesLeftAndTheRefreshIsDue", 240, true, false, true, true},
                      TokenCase{"FourMinutesLeftAndNoExpiryScheduled", 240, false, false, true, false},
                      TokenCase{"NinetySecondsLeft", 90, false, false, true, true},
                      TokenCase{"NinetySecondsLeftWithNothingToRefreshWith", 90, true, false, false, false},
                      TokenCase{"ExpiryUnknown", std::nullopt, false, false, true, false},
                      TokenCase{"ExpiryUnknownButForced", std::nullopt, false, true, true, true},
                      TokenCase{"ForcedWithNothingToRefreshWith", 3000, true, true, false, false}),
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

    EXPECT_EQ(runTask(manager().ensureValidToken(true)), std::nullopt);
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
