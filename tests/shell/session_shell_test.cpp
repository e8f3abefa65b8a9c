// What the user sees of the session's announcements, and what happens to
// decrypted exports, with the application put together as the shell does.

#include "tests/shell/shell_session_fixture.h"

#include "app/auth/cognito_auth_service.h"
#include "app/net/api_exception.h"
#include "app/session/session_guard_impl.h"

#include "tests/support/contract_fault.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>

Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using State = AppLifecycle::State;
using ShellSession = ShellSessionTest;

const QString kExpiredMessage = QStringLiteral("Session expired. Please log in again.");

TEST_F(ShellSession, AnEndedSessionLeavesOnlyTheSignInScreenAndSaysWhyWhenItExpired)
{
    struct Case {
        const char *name;
        bool expiredWhileSignedIn;
        const char *message;
    };
    const Case cases[] = {
        {"ended", false, ""},
        {"expired on somebody", true, "Session expired. Please log in again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        navigator->hideSnackBar();
        auto settings = navigator->pushNamed(QStringLiteral("/settings"));
        settle();
        events->endSession(c.expiredWhileSignedIn);
        settle();
        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
        EXPECT_EQ(navigator->snackBarText(), QString::fromUtf8(c.message));
        EXPECT_EQ(navigator->snackBarIsError(), c.expiredWhileSignedIn);
    }
}

TEST_F(ShellSession, ASecondGuardedRefusalEndsOnTheSignInScreenWithTheRedMessage)
{
    signIn();
    const auto error = [&] {
        try {
            runTask(SessionGuard::runWithToken<int>(*container, [](QString) -> QCoro::Task<int> {
                throw ApiException(401, QStringLiteral("Unauthorized"));
            }));
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    EXPECT_TRUE(error);
    settle();
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_EQ(navigator->snackBarText(), kExpiredMessage);
    EXPECT_TRUE(navigator->snackBarIsError());
}

TEST_F(ShellSession, TheLegalAcceptanceScreenOpensOnceAndNeverOverALegalScreen)
{
    struct Case {
        const char *name;
        const char *onTop; // route already shown, or null
        bool opens;
    };
    const Case cases[] = {
        {"over another page", "/settings", true},
        {"over itself", "/legal-acceptance-required", false},
        {"over the consent screen", "/legal-consent", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto onTop =
            navigator->pushNamedAndRemoveUntil(QString::fromUtf8(c.onTop), AppNavigator::removeAll());
        settle();
        events->requireLegalAcceptance(false);
        events->requireLegalAcceptance(false);
        settle();
        EXPECT_EQ(routeNames().count(QStringLiteral("/legal-acceptance-required")),
                  c.opens || QString::fromUtf8(c.onTop) == QStringLiteral("/legal-acceptance-required") ? 1
                                                                                                        : 0);
        EXPECT_EQ(navigator->currentRouteName(),
                  c.opens ? QStringLiteral("/legal-acceptance-required") : QString::fromUtf8(c.onTop));
    }
}

TEST_F(ShellSession, ADemandThroughTheGuardIsRecordedAsRequired)
{
    services.preferences->setBool(QStringLiteral("legal_acceptance_covered"), true);
    events->requireLegalAcceptance(false);
    settle();
    EXPECT_EQ(services.preferences->getBool(QStringLiteral("legal_acceptance_covered")), true)
        << "a demand that did not come through the guard records nothing";
    events->requireLegalAcceptance(true);
    ASSERT_TRUE(spinUntil([this] {
        return services.preferences->getBool(QStringLiteral("legal_acceptance_covered")) == false;
    }));
}

// Decrypted exports never outlive the identity they were made for, nor the
// application's time in front.
TEST_F(ShellSession, ExportsGoWithTheSignedInIdentityAndWithTheForeground)
{
    struct Case {
        const char *name;
        std::function<void(ShellSessionTest &)> act;
        bool deleted;
    };
    const Case cases[] = {
        {"a refresh keeps them",
         [](ShellSessionTest &test) {
             EXPECT_TRUE(runTask(test.manager().ensureValidToken(true)).has_value());
         },
         false},
        {"back in front keeps them", [](ShellSessionTest &test) { test.lifecycle->report(State::Resumed); },
         false},
        {"sign-out", [](ShellSessionTest &test) { runTask(test.newAuthService()->logout(false)); }, true},
        {"sign-out still pending",
         [](ShellSessionTest &test) {
             test.backend.injectFault("POST",
                                      CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                                      ContractFault::dropConnection().once());
             EXPECT_ANY_THROW(runTask(test.newAuthService()->logout(false)));
         },
         true},
        {"rejected refresh",
         [](ShellSessionTest &test) {
             test.contract->expireRefreshToken(*test.stored(kRefreshTokenKey));
             EXPECT_EQ(runTask(test.manager().ensureValidToken(true)), std::nullopt);
         },
         true},
        {"inactive", [](ShellSessionTest &test) { test.lifecycle->report(State::Inactive); }, true},
        {"hidden", [](ShellSessionTest &test) { test.lifecycle->report(State::Hidden); }, true},
        {"detached",
         [](ShellSessionTest &test) {
             test.lifecycle->report(State::Detached);
             EXPECT_TRUE(test.lifecycle->finishExitWork(10s));
         },
         true},
    };
    options.sharedDeviceMode = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!AuthService::isAuthenticated())
            signIn();
        lifecycle->report(State::Resumed);
        writeExport();
        c.act(*this);
        settle();
        EXPECT_EQ(!QFile::exists(exportPath()), c.deleted);
        backend.clearFaults();
        // A sign-out left pending is finished before the next case signs in.
        if (marker().read())
            runTask(newAuthService()->logout(false));
        settle();
    }
}

TEST_F(ShellSession, NavigationReachesTheManagerOfTheContainer)
{
    signIn();
    advance(600s);

    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());

    // A manager rebuilt after its session expired is the one that hears it.
    container->invalidate(authSessionManagerProvider);
    ASSERT_TRUE(spinUntil([this] { return manager().state().isActive; }));
    advance(120s);
    navigator->pop();
    settle();
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());
}

} // namespace
} // namespace np::test
