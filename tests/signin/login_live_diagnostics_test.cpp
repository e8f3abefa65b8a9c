// The sign-in screen over the process's real diagnostics: the runtime with
// its store in a folder of its own and the host channel in process, on a
// manual clock, behind the provided sign-in diagnostics.

#include "app/diagnostics/technical_diagnostics.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "tests/signin/login_fixture.h"
#include "tests/support/live_diagnostics.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <optional>

namespace np::test {
namespace {

class LoginLiveDiagnosticsTest : public LoginPollingTest {
protected:
    std::vector<ProviderOverride> appOverrides() override
    {
        // Made as start-up makes them, not yet started; they install
        // themselves behind the service and set their own clock as the
        // process's, which the sign-in flows' clock takes back at the same
        // time.
        live.emplace(backend);
        live->clock.setNow(m_clock.now());
        m_clock.makeCurrent();
        live->create();
        std::shared_ptr<TechnicalDiagnostics> owned(live->diagnostics.get(), [](TechnicalDiagnostics *) {});
        return {technicalDiagnosticsProvider.overrideWithValue(owned)};
    }

    void TearDown() override
    {
        LoginPollingTest::TearDown();
        live.reset();
    }

    DiagnosticsRuntime &runtime() { return live->runtime(); }

    std::optional<LiveDiagnostics> live;
};

// The switch appears once the diagnostics have started, turns limited
// reporting on for real, a failed start of the sign-in is then queued as
// the sign-in failure it is, and leaving the screen turns the choice off,
// taking the queued report with it.
TEST_F(LoginLiveDiagnosticsTest, LimitedReportingRunsOnTheRealDiagnostics)
{
    EXPECT_FALSE(viewModel->limitedReportingShown()) << "offered before the diagnostics started";
    QSignalSpy changes(viewModel.get(), &LoginViewModel::changed);
    runTask(TechnicalDiagnosticsService::initialize());
    ASSERT_TRUE(runtime().reportingReady());
    EXPECT_GT(changes.count(), 0) << "the screen did not follow the diagnostics' start";
    EXPECT_TRUE(viewModel->limitedReportingShown());
    EXPECT_FALSE(viewModel->limitedReportingActive());

    viewModel->setLimitedSignInChoice(true);
    ASSERT_TRUE(spinUntil([this] { return !viewModel->savingChoice(); }));
    EXPECT_EQ(viewModel->choiceMessage(), QString());
    EXPECT_TRUE(runtime().preAuthSignInChoiceActive());
    EXPECT_TRUE(viewModel->limitedReportingActive());

    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::status(500).once());
    viewModel->startSignIn();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
    ASSERT_TRUE(spinUntil([this] { return runtime().pendingCount() == 1; }));
    const nlohmann::ordered_json &queued = runtime().documents().front();
    EXPECT_EQ(queued.at("operation"), "sign_in");
    EXPECT_EQ(queued.at("outcome"), "failed");
    EXPECT_EQ(queued.at("stage"), "start");
    EXPECT_EQ(queued.at("failure"), "unexpected");
    EXPECT_EQ(queued.at("cause"), "handled_error");

    viewModel.reset();
    ASSERT_TRUE(spinUntil([this] { return !runtime().preAuthSignInChoiceActive(); }));
    ASSERT_TRUE(spinUntil([this] { return runtime().pendingCount() == 0; }))
        << "the report outlived the choice";
    EXPECT_FALSE(live->queueFile().has_value());
}

// Without the switch turned on, nothing of a failed start is kept: before
// sign-in only the user's own choice lets a report be queued.
TEST_F(LoginLiveDiagnosticsTest, NothingIsQueuedBeforeSignInWithoutTheChoice)
{
    runTask(TechnicalDiagnosticsService::initialize());
    ASSERT_TRUE(viewModel->limitedReportingShown());
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::status(500).once());
    viewModel->startSignIn();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
    settle();
    EXPECT_EQ(runtime().pendingCount(), 0);
}

} // namespace
} // namespace np::test
