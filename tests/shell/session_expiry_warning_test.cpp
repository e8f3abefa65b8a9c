/*
 * Drives the idle warning in a real window against a clock that the tests move by hand: they sign
 * in, advance the time, and check the navigator's routes, the session manager's state and whether
 * the user is still signed in. The warning is due after 13 idle minutes and the sign-out after 15,
 * and each is noticed at a check up to half a minute later, which explains steps such as 779 and
 * then 31 seconds. Further tests cover staying signed in, logging out, opening another page and
 * dismissing the dialog.
 */
#include "tests/shell/shell_session_fixture.h"

#include "app/shell/session_expiry_warning_view_model.h"
#include "app/ui/route.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// The helpers compare route names with this one, so that another dialog is not mistaken for the
// warning.
const QString kDialogRoute = QStringLiteral("idle-warning-dialog");

// The root window as the application builds it, with the real session
// manager behind it: the navigator's observer feeds the idle clock, and the
// warning above the navigator reads the application's container.
class SessionExpiryWarningScreen : public ShellSessionTest {
protected:
    void SetUp() override
    {
        ShellSessionTest::SetUp();
        if (IsSkipped())
            return;
        window.resize(800, 600);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        root->setParentItem(window.contentItem());
        window.show();
        // Found by object name among the root's children, so it is destroyed with the root and
        // must not be used after TearDown resets it.
        viewModel =
            root->findChild<SessionExpiryWarningViewModel *>(QStringLiteral("sessionExpiryWarningViewModel"));
        ASSERT_NE(viewModel, nullptr);
    }

    void TearDown() override
    {
        if (root) {
            // The root was created with a pointer to the navigator, so it has to go before the
            // base class destroys the navigator.
            settle();
            root.reset();
        }
        ShellSessionTest::TearDown();
    }

    // The open warning dialog, or null.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        if (top == nullptr || !top->isDialog() || top->name() != kDialogRoute)
            return nullptr;
        return top->item();
    }

    // Null both when the warning is not on top and when it has no child of that name.
    QObject *inDialog(const char *name) const
    {
        QObject *shown = dialog();
        return shown ? shown->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
    }

    // Emits the button's signal by name, then lets the resulting work finish, so callers can check
    // the outcome at once.
    void press(const char *button)
    {
        QObject *found = inDialog(button);
        ASSERT_NE(found, nullptr) << button;
        QMetaObject::invokeMethod(found, "clicked");
        settle();
    }

    // Counts through the whole stack, while dialog() looks only at the top. It therefore also
    // finds a second copy, or a warning lying under another page.
    int dialogRoutes() const
    {
        int count = 0;
        for (const auto *route : navigator->routes())
            count += route->name() == kDialogRoute ? 1 : 0;
        return count;
    }

    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    SessionExpiryWarningViewModel *viewModel = nullptr;
};

TEST_F(SessionExpiryWarningScreen, AppearsAfterThirteenIdleMinutesAndItsOwnAppearanceIsNoActivity)
{
    signIn();
    const auto lastActivity = manager().state().lastActivityAt;

    // 779 seconds is one short of 13 minutes, so nothing may show yet. With 31 more the total is
    // 810, which is 13.5 minutes, the latest moment at which the warning may appear.
    advance(779s);
    EXPECT_EQ(dialog(), nullptr);
    advance(31s);
    ASSERT_NE(dialog(), nullptr) << "due between 13 and 13.5 minutes after the last activity";
    EXPECT_TRUE(viewModel->dialogOpen());
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Session Expiring Soon"));
    EXPECT_EQ(inDialog("sessionExpiryMessage")->property("text").toString(),
              QStringLiteral("Your session will expire in about 2 minutes due to inactivity."));
    EXPECT_EQ(inDialog("stayLoggedInButton")->property("text").toString(), QStringLiteral("Stay Logged In"));
    EXPECT_EQ(inDialog("logOutButton")->property("text").toString(), QStringLiteral("Log Out"));
    // The window must be active before its focus item is compared, and activation arrives through
    // the event loop, so the test waits for it.
    window.requestActivate();
    ASSERT_TRUE(spinUntil([this] { return window.isActive(); }));
    EXPECT_EQ(window.activeFocusItem(), inDialog("stayLoggedInButton"))
        << "the keyboard stayed behind the warning";
    EXPECT_EQ(manager().state().lastActivityAt, lastActivity)
        << "showing the dialog restarted the idle clock";

    // 810 + 60 = 870 seconds, still under the limit of 900, so the one dialog must remain. The
    // next 60 make 930, which leaves 30 seconds past the limit for the check to come round.
    advance(60s);
    EXPECT_EQ(dialogRoutes(), 1) << "shown once per due period";
    advance(60s);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")})
        << "signed out at the first check after 15 minutes";
    EXPECT_FALSE(viewModel->dialogOpen());
    EXPECT_TRUE(hostedPagesOpened().contains(QStringLiteral("/hosted/logout")));
    EXPECT_FALSE(AuthService::isAuthenticated());
}

TEST_F(SessionExpiryWarningScreen, StayLoggedInClosesItAndRestartsTheIdleClock)
{
    signIn();
    advance(810s);
    ASSERT_NE(dialog(), nullptr);

    press("stayLoggedInButton");

    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_FALSE(viewModel->dialogOpen());
    EXPECT_FALSE(manager().state().idleWarningVisible);
    // A missing time becomes an invalid date, which fails the comparison instead of reading an
    // empty optional.
    EXPECT_EQ(manager().state().lastActivityAt.value_or(QDateTime()).toUTC(), m_clock.now().toUTC());
    EXPECT_TRUE(AuthService::isAuthenticated());

    // Counted from the button press. Had the clock not restarted, 810 + 779 = 1589 idle seconds
    // would be far past the sign-out at 900.
    advance(779s);
    EXPECT_EQ(dialog(), nullptr);
    advance(31s);
    EXPECT_NE(dialog(), nullptr) << "due again after another idle period";
}

TEST_F(SessionExpiryWarningScreen, LogOutClosesItAndSignsOutWithTheHostedPage)
{
    signIn();
    advance(810s);
    ASSERT_NE(dialog(), nullptr);

    press("logOutButton");

    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_FALSE(viewModel->dialogOpen());
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(AuthService::isAuthenticated());
    EXPECT_TRUE(hostedPagesOpened().contains(QStringLiteral("/hosted/logout")));
}

TEST_F(SessionExpiryWarningScreen, ActivityElsewhereClosesTheOpenDialog)
{
    signIn();
    advance(810s);
    ASSERT_NE(dialog(), nullptr);

    // Opening the page is the activity here. It lands above the warning, so the warning has to be
    // removed from beneath the current route, and dialogRoutes() is what can show that.
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();

    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_FALSE(viewModel->dialogOpen());
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/settings")) << "the page above it stays";
    EXPECT_FALSE(manager().state().idleWarningVisible);
}

TEST_F(SessionExpiryWarningScreen, ADismissedDialogReturnsWithTheNextChangeWhileStillDue)
{
    signIn();
    advance(810s);
    QObject *first = dialog();
    ASSERT_NE(first, nullptr);

    QMetaObject::invokeMethod(first, "close"); // as a click outside or Escape would
    settle();
    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_FALSE(viewModel->dialogOpen());
    // Closing the dialog is not activity: the manager still holds the warning as due, although
    // nothing shows it.
    EXPECT_TRUE(manager().state().idleWarningVisible);

    // A refresh changes the state without recording activity.
    EXPECT_TRUE(runTask(manager().ensureValidToken(true)).has_value());
    settle();
    // The clock has not moved since the dialog was closed, so the state change alone brought it
    // back.
    EXPECT_EQ(dialogRoutes(), 1);
    EXPECT_TRUE(viewModel->dialogOpen());
}

} // namespace
} // namespace np::test
