// The sign-in screen itself, offscreen: its buttons, boxes and dialogs over
// its view-model, clicked as a user would.

#include "tests/signin/login_fixture.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace np::test {
namespace {

class LoginScreenTest : public LoginPollingTest {
protected:
    void SetUp() override
    {
        LoginPollingTest::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 900);
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LoginScreen.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject *created = component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(viewModel.get())}});
        ASSERT_NE(created, nullptr) << component.errorString().toStdString();
        screen.reset(qobject_cast<QQuickItem *>(created));
        ASSERT_NE(screen, nullptr);
        screen->setParentItem(window->contentItem());
        screen->setSize(window->size());
        window->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        screen.reset();
        window.reset();
        LoginPollingTest::TearDown();
    }

    QObject *find(const char *name) const
    {
        QObject *found = screen->findChild<QObject *>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QVariant read(const char *name, const char *property) const
    {
        QObject *item = find(name);
        return item ? item->property(property) : QVariant();
    }
    void click(const char *name)
    {
        QObject *button = find(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(read(name, "enabled").toBool()) << name << " is disabled";
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
        QCoreApplication::processEvents();
    }
    // A closing dialog stays visible while it fades out.
    bool closes(const char *name) const
    {
        return spinUntil([&] { return !read(name, "visible").toBool(); });
    }
    bool mainButtonsEnabled() const
    {
        return read("signInButton", "enabled").toBool()
               && read("createProfessionalAccountButton", "enabled").toBool()
               && read("switchUserButton", "enabled").toBool();
    }
    bool noMainButtonEnabled() const
    {
        return !read("signInButton", "enabled").toBool()
               && !read("createProfessionalAccountButton", "enabled").toBool()
               && !read("switchUserButton", "enabled").toBool();
    }

    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> screen;
};

TEST_F(LoginScreenTest, WaitingForTheBrowserDisablesTheButtonsAndCancelRestoresThem)
{
    EXPECT_TRUE(mainButtonsEnabled());
    EXPECT_FALSE(read("statusBox", "visible").toBool());
    EXPECT_FALSE(read("errorText", "visible").toBool());

    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser(); }));
    polled = *CognitoAuthService::pendingAuthState();
    EXPECT_TRUE(noMainButtonEnabled());
    EXPECT_TRUE(read("statusBox", "visible").toBool());
    EXPECT_TRUE(read("statusSpinner", "visible").toBool());
    EXPECT_EQ(read("statusText", "text").toString(),
              QStringLiteral("Please complete sign-in in your browser..."));
    EXPECT_TRUE(read("instructionsDialog", "visible").toBool());
    EXPECT_EQ(read("instructionsTitle", "text").toString(), QStringLiteral("Complete Sign In"));
    EXPECT_EQ(read("instructionsReopenButton", "text").toString(), QStringLiteral("Open Login Page"));

    click("instructionsCancelButton");
    EXPECT_TRUE(closes("instructionsDialog"));
    EXPECT_TRUE(mainButtonsEnabled());
    EXPECT_FALSE(read("statusBox", "visible").toBool());

    contract->completeSignIn(polled, Account::clinician);
    tick(6);
    EXPECT_EQ(statusPolls(), 0) << "a cancelled flow was polled";
    EXPECT_FALSE(signedIn());
}

TEST_F(LoginScreenTest, ProfessionalSignUpShowsTheSignUpInstructions)
{
    click("createProfessionalAccountButton");
    ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser(); }));
    EXPECT_EQ(read("statusText", "text").toString(),
              QStringLiteral("Please complete account creation in your browser..."));
    EXPECT_EQ(read("instructionsTitle", "text").toString(), QStringLiteral("Complete Sign Up"));
    EXPECT_EQ(read("instructionsReopenButton", "text").toString(), QStringLiteral("Open Sign Up Page"));
    click("instructionsCancelButton");
}

TEST_F(LoginScreenTest, LaunchFailureShowsTheErrorBox)
{
    browser->opens = false;
    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(read("errorText", "visible").toBool());
    EXPECT_EQ(read("errorText", "text").toString(),
              QStringLiteral("Failed to launch the sign-in flow. Check console for manual URL."));
    EXPECT_TRUE(mainButtonsEnabled());
}

TEST_F(LoginScreenTest, SwitchUserWhileOfflineSignsOutLocallyAndStays)
{
    CognitoAuthService service;
    signIn(service);
    click("switchUserButton");
    EXPECT_TRUE(read("switchUserDialog", "visible").toBool());
    click("switchUserCancelButton");
    EXPECT_TRUE(closes("switchUserDialog"));
    EXPECT_TRUE(AuthService::accessToken().has_value()) << "cancel signed out";

    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                        ContractFault::dropConnection());
    click("switchUserButton");
    click("switchUserConfirmButton");
    ASSERT_TRUE(spinUntil([this] { return !viewModel->errorText().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(read("errorText", "text").toString(),
              QStringLiteral("Signed out locally. Connect to the internet before signing in again."));
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
    EXPECT_TRUE(mainButtonsEnabled());
}

} // namespace
} // namespace np::test
