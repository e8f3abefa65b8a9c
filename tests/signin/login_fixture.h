#pragma once

#include "app/auth/cognito_polling_controller.h"
#include "app/identity/auth_state_notifier.h"
#include "app/signin/login_view_model.h"
#include "app/signin/patient_registration_continuation_store.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "foundation/one_shot.h"
#include "foundation/provider_container.h"
#include "tests/auth/service_fixture.h"
#include "tests/support/contract_fault.h"
#include "tests/support/contract_reply.h"
#include "tests/support/legal_contract.h"

#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace np::test {

using namespace std::chrono_literals;

// Diagnostics that remember each sign-in event, coverage confirmation and
// choice asked for. The limited choice is offered while `available`, holds
// while `enabled`, and is saved at once unless `hold` is set (then when it
// completes); `refuse` makes every change not take effect, `fail` makes it
// throw.
class RecordingDiagnostics : public SignInDiagnostics {
public:
    QCoro::Task<std::optional<QString>> record(QString operation, QString outcome, QString stage,
                                               DiagnosticRecordOptions options) override
    {
        events << QStringList{operation, outcome, stage, options.failure, options.cause}.join(u'/');
        co_return std::nullopt;
    }
    QCoro::Task<bool> setLegalCoverageConfirmed(qint64 identityGeneration) override
    {
        confirmed.append(identityGeneration);
        co_return confirms;
    }
    bool preAuthSignInChoiceAvailable() const override { return available; }
    bool preAuthSignInChoiceActive() const override { return enabled; }
    QCoro::Task<bool> setPreAuthSignInChoice(bool on) override
    {
        asked.append(on);
        if (hold) {
            auto waiting = hold->wait();
            co_await std::move(waiting);
        }
        if (fail)
            throw std::runtime_error("the choice could not be stored");
        if (refuse)
            co_return false;
        enabled = on;
        announce();
        co_return true;
    }
    QMetaObject::Connection onChanged(QObject *context, std::function<void()> changed) override
    {
        listeners.emplace_back(context, std::move(changed));
        return {};
    }

    // What the runtime's change signal does.
    void announce()
    {
        for (auto &[context, changed] : listeners) {
            if (context)
                changed();
        }
    }

    QStringList events;
    QList<qint64> confirmed;
    bool confirms = true;
    QList<bool> asked;
    bool available = false;
    bool enabled = false;
    bool refuse = false;
    bool fail = false;
    std::optional<OneShot> hold;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;
};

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
