/*
 * Runs the start-up sign-out with nothing stored, where it must stay silent, and with a session
 * left by an earlier run, which it must revoke without opening the hosted page.
 */
#include "app/shell/shared_device_sign_out.h"
#include "tests/auth/service_fixture.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using StartUpSignOut = SignInServiceTest;

TEST_F(StartUpSignOut, WithNothingStoredSendsNoRequestAndEndsUnmarked)
{
    runTask((*app->container().read(sharedDeviceSignOutProvider))());
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_EQ(marker().read(), std::nullopt);
    EXPECT_TRUE(browser->asked.isEmpty());
}

TEST_F(StartUpSignOut, EndsASessionAnEarlierRunLeftBehindWithoutTheHostedPage)
{
    CognitoAuthService earlierRun(core);
    const auto session = signIn(earlierRun);

    // A new process: the same stores, nothing in memory.
    TestAppScope nextRun(services);
    runTask((*nextRun.container().read(sharedDeviceSignOutProvider))());
    // Looked up in the contract by its id, so clearing the local stores alone would not be enough.
    EXPECT_TRUE(contract->session(session.npSessionId)->revoked);
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_TRUE(browser->opened.isEmpty());
}

} // namespace
} // namespace np::test
