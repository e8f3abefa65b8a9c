#include "app/auth/token_session_cache.h"
#include "tests/signin/login_fixture.h"
#include "tests/support/live_secrets.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using LoginSecrets = LoginPollingTest;

TEST_F(LoginSecrets, SwitchingUserLeavesNoTokenOfTheSessionInTheApplicationsHolders)
{
    // As the application runs: the credential store's values are kept in
    // memory for the session.
    core->sessionCache().setEnabled(true);
    auto legal = installLegalContract(backend);
    polled = startSignIn();
    const auto completed = contract->completeSignIn(polled, Account::clinician);
    legal->setCovered(LegalContract::accountOf(completed.accessTokens.last()));
    tick(2);
    settleFlow();
    ASSERT_TRUE(signedIn());
    ASSERT_EQ(navigator->currentRouteName(), QStringLiteral("/home"));
    // A refresh while signed in: the registry moves on to the new access
    // token, the signed-in state still holds the one it was given.
    ASSERT_TRUE(runTask(CognitoAuthService(core).refreshTokens()).has_value());
    const auto session = contract->session(completed.npSessionId);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->accessTokens.size(), 2);
    const QStringList tokens = session->accessTokens + QStringList{session->refreshToken, session->idToken};
    EXPECT_EQ(heldBySecrets(tokens), tokens) << "the scan must find the tokens where they are held";

    viewModel->switchUser();
    ASSERT_TRUE(spinUntil([this] { return !signedIn() && !viewModel->busy(); }));
    settle();

    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 1);
    EXPECT_TRUE(storedKeys().isEmpty());
    EXPECT_EQ(heldBySecrets(tokens), QStringList()) << "a holder kept a token after the sign-out";
}

} // namespace
} // namespace np::test
