#pragma once

#include "app/auth/cognito_polling_controller.h"
#include "app/identity/auth_state_notifier.h"
#include "app/signin/login_view_model.h"
#include "app/signin/patient_registration_continuation_store.h"
#include "app/ui/app_navigator.h"
#include "foundation/provider_container.h"
#include "tests/auth/service_fixture.h"
#include "tests/signin/recording_diagnostics.h"
#include "tests/support/contract_fault.h"
#include "tests/support/contract_reply.h"
#include "tests/support/legal_contract.h"

#include <QQmlEngine>

#include <chrono>

namespace np::test {

using namespace std::chrono_literals;

inline RouteDefinition standIn(const char *name)
{
    RouteDefinition route;
    route.name = QString::fromUtf8(name);
    route.pageName = route.name;
    route.title = route.name;
    return route;
}

// The sign-in screen's state over the sign-in contract, with a navigator of
// stand-in pages showing "/login" and diagnostics that remember each event.
class LoginPollingTest : public SignInServiceTest {
protected:
    std::vector<ProviderOverride> appOverrides() override
    {
        diagnostics = std::make_shared<RecordingDiagnostics>();
        return {signInDiagnosticsProvider.overrideWithValue(std::shared_ptr<SignInDiagnostics>(diagnostics))};
    }

    void SetUp() override
    {
        SignInServiceTest::SetUp();
        if (IsSkipped())
            return;
        container = &app->container();
        viewModel = std::make_unique<LoginViewModel>();
        viewModel->attach(*container);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        navigator = std::make_unique<AppNavigator>(
            &engine, std::vector<RouteDefinition>{standIn("/login"), standIn("/home"),
                                                  standIn("/legal-consent"), standIn("/patient-activation"),
                                                  standIn("/patient-account-closure")});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
        spawn(navigator->pushNamed(QStringLiteral("/login")));
    }

    void TearDown() override
    {
        // Work of the screen may still run; it reads the container, so the
        // container goes last.
        if (!IsSkipped()) {
            settle();
            viewModel.reset();
            settle();
        }
        container = nullptr;
        setAppNavigatorKey(nullptr);
        navigator.reset();
        SignInServiceTest::TearDown();
    }

    // Starts the hosted sign-in and returns the session being polled.
    QString startSignIn()
    {
        viewModel->startSignIn();
        EXPECT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser() || !viewModel->busy(); }));
        EXPECT_TRUE(viewModel->waitingForBrowser());
        return core->pendingAuthState().value_or(QString());
    }

    // Moves time one second at a time, letting each poll finish before the
    // next second, as a poll answered in well under a second would.
    void tick(int seconds)
    {
        for (int second = 0; second < seconds; ++second) {
            m_clock.advance(1s);
            EXPECT_TRUE(spinUntil([this] { return !viewModel->pollInFlight(); }));
        }
    }

    void settleFlow()
    {
        spinUntil([this] { return !viewModel->pollInFlight() && !viewModel->busy(); });
        settle();
    }

    int statusPolls() const { return requestsTo("GET", QStringLiteral("/session/") + polled); }

    bool signedIn() const { return container->read(authStateProvider)->state().isAuthenticated(); }

    std::shared_ptr<RecordingDiagnostics> diagnostics;
    ProviderContainer *container = nullptr;
    std::unique_ptr<LoginViewModel> viewModel;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    QString polled;
};

} // namespace np::test
