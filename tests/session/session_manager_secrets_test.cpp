#include "app/auth/token_session_cache.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/live_secrets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

namespace np::test {
namespace {

using namespace std::chrono_literals;

struct AutomaticSignOutCase {
    const char *name;
    QString announced;
    std::function<void(SessionManagerTest &, const CognitoAuthContract::AppSession &)> endSession;
};

void PrintTo(const AutomaticSignOutCase &c, std::ostream *out)
{
    *out << c.name;
}

class TokensInMemory : public SessionManagerTest,
                       public ::testing::WithParamInterface<AutomaticSignOutCase> {};

// Every token the session was ever given, as the server issued them.
QStringList tokensOf(const CognitoAuthContract::AppSession &session)
{
    return session.accessTokens + QStringList{session.refreshToken, session.idToken};
}

TEST_P(TokensInMemory, AnAutomaticSignOutLeavesNoTokenInTheApplicationsHolders)
{
    const AutomaticSignOutCase &c = GetParam();
    // As the application runs: the credential store's values are kept in
    // memory for the session.
    core->sessionCache().setEnabled(true);
    const auto signedIn = signIn();
    // A refresh replaces the access token in every holder.
    ASSERT_TRUE(runTask(manager().ensureValidToken(true)).has_value());
    settle();
    const auto session = contract->session(signedIn.npSessionId);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->accessTokens.size(), 2);
    const QStringList tokens = tokensOf(*session);

    // While signed in the holders keep the current tokens in secret texts
    // (the scan below looks in the right place); the replaced access token
    // is gone from them already.
    EXPECT_EQ(heldBySecrets(tokens),
              (QStringList{session->accessTokens.last(), session->refreshToken, session->idToken}));

    c.endSession(*this, *session);
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0; }));
    settle();

    expectLockedOut(c.announced);
    EXPECT_TRUE(storeIsEmpty());
    EXPECT_EQ(heldBySecrets(tokens), QStringList()) << "a holder kept a token after the sign-out";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TokensInMemory,
    ::testing::Values(
        AutomaticSignOutCase{"FifteenIdleMinutes", SessionManagerTest::kSessionExpired,
                             [](SessionManagerTest &test, const CognitoAuthContract::AppSession &) {
                                 test.advance(900s);
                                 test.advance(30s);
                             }},
        AutomaticSignOutCase{"RefreshRefused", SessionManagerTest::kSessionExpired,
                             [](SessionManagerTest &test, const CognitoAuthContract::AppSession &session) {
                                 test.contract->expireRefreshToken(session.refreshToken);
                                 EXPECT_EQ(runTask(test.manager().ensureValidToken(true)), std::nullopt);
                             }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np::test
