/*
 * Runs the start-up step for automatic updates against a test backend and checks when it finishes.
 * Each test starts the coroutine, steers the policy request with a fault or the manual clock, and
 * reads a shared flag to see whether the step is over. The collected diagnostic lines show that a
 * missing policy ends in a message and not in an exception.
 */
#include "account_fixture.h"

#include "app/shell/auto_update_init.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Start-up waits for automatic updates, which wait for the client policy.
class StartupPolicyWait : public AccountFixture {
protected:
    // Starts the start-up step; the flag turns true when it has finished.
    static QCoro::Task<void> run(std::shared_ptr<AutoUpdateInit> init, std::shared_ptr<bool> finished)
    {
        // The parameters are copies kept in the coroutine frame, so the step and the flag outlive
        // the call that started them.
        co_await (*init)();
        *finished = true;
    }
    // Clears the flag first, so a second start in the same test can't pass for finished because of
    // the first.
    QCoro::Task<void> start()
    {
        *finished = false;
        return run(container().read(autoUpdateInitProvider), finished);
    }
    bool done() const { return *finished; }

    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
};

TEST_F(StartupPolicyWait, GivesUpAfterFifteenSecondsWithoutFailing)
{
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::hold().once());
    auto running = start();
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(15s - 1ms);
    EXPECT_FALSE(done()) << "the first screen still waits for the policy";
    advance(1ms);
    ASSERT_TRUE(spinUntil([this] { return done(); }));
    ASSERT_EQ(printed.size(), 2);
    EXPECT_TRUE(printed.value(0).startsWith(QStringLiteral("ClientConfigService: failed to fetch policy")));
    EXPECT_EQ(printed.value(1), QStringLiteral("AutoUpdate: feed URL not configured; skipping init."));
    backend.releaseHeld();
}

TEST_F(StartupPolicyWait, GoesOnAsSoonAsThePolicyAnswersOrFails)
{
    auto answered = start();
    ASSERT_TRUE(spinUntil([this] { return done(); }));
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), 1);

    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::dropConnection());
    printed.clear();
    auto failed = start();
    ASSERT_TRUE(spinUntil([this] { return done(); }));
    EXPECT_EQ(printed.size(), 2) << "the failure is absorbed with its line, and updates stay off";
    backend.clearFaults();
}

} // namespace
} // namespace np::test
