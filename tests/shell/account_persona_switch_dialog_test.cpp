/*
 * Runs an account mode switch end to end, from the button in the strip to the routes, texts and
 * device data left behind. The fixture puts Main.qml in a window over an AppNavigator. A test
 * signs in, opens the dialog, may bend the backend's next answer, and calls switchMode(), which
 * waits until the auth state no longer reports a switch. A switch can end in three ways: the home
 * alone, the dialog still open with a reason, or the sign-in screen. Setup and teardown depend on
 * their order, because the engine, the navigator and the QML root refer to one another.
 */
#include "app/net/platform_services_provider.h"
#include "app/shell/route_table.h"
#include "app/shell/session_events_navigator.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "tests/persona/persona_switch_fixture.h"
#include "tests/support/find_named.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <ostream>

// Static QML modules need these imports: without a reference to the plugin class the linker may
// drop it, and Main.qml would not find its types.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

const QString kDialogRoute = QStringLiteral("account-persona-switch-dialog");
const QStringList kClinicalAndPatient{QStringLiteral("hcp"), QStringLiteral("patient")};
const QStringList kClinicalPatientAdmin{QStringLiteral("hcp"), QStringLiteral("patient"),
                                        QStringLiteral("admin")};

// The switch dialog in the application's window, opened from the strip,
// running the real switch: the session manager, sign-in service and
// credential store against the contract backend, the persona's data on the
// device, and the shell's observer that turns a sign-out into the sign-in
// screen.
class PersonaSwitchDialog : public PersonaSwitchTest {
protected:
    void SetUp() override
    {
        PersonaSwitchTest::SetUp();
        // A skip in the base SetUp only returns here, so this one must stop too before it reads
        // the container.
        if (IsSkipped())
            return;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        sessionNavigator = std::make_unique<SessionEventsNavigator>(
            container->read(sessionEventsProvider), container->read(platformServicesProvider));
        // The navigator is created before Main.qml because the root item receives it as an initial
        // property.
        navigator = std::make_unique<AppNavigator>(&engine, appRouteTable());
        navigator->setRouteWrappers(appRouteWrappers());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
        window.resize(800, 600);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Initial properties are set before the component completes, so bindings see the navigator
        // from the start. A root that is no QQuickItem becomes null in the cast and fails the
        // assertion below.
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // An item created from a component has no visual parent, and without one it is not drawn.
        // The parent item does not own it; the unique_ptr does.
        root->setParentItem(window.contentItem());
        window.show();
    }

    void TearDown() override
    {
        // googletest calls TearDown even after a skipped or failed SetUp, so the steps below run
        // only when the base reports its app as set up.
        if (signedOutAppIsSetUp()) {
            settle();
            // Cuts all the navigator's outgoing connections before the root goes, so that later
            // route changes reach no item being destroyed.
            QObject::disconnect(navigator.get(), nullptr, nullptr, nullptr);
            root.reset();
            // The key is cleared while the navigator still exists, so it does not hold a pointer
            // to a deleted object.
            setAppNavigatorKey(nullptr);
            navigator.reset();
            sessionNavigator.reset();
            // Work queued by the destruction above is handled while the container is still on the
            // engine.
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        PersonaSwitchTest::TearDown();
    }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    // Looks only at the top route, so null means that the dialog is closed or that something else
    // lies over it.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        if (top == nullptr || !top->isDialog() || top->name() != kDialogRoute)
            return nullptr;
        return top->item();
    }

    QQuickItem *inDialog(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(dialog(), name));
    }

    // A hidden item reads as empty, even if it still holds text, so an empty result means that the
    // user sees no such message.
    QString dialogText(const char *name) const
    {
        QQuickItem *found = inDialog(QString::fromLatin1(name));
        return found && found->isVisible() ? found->property("text").toString() : QString();
    }

    // Unlike dialogText(), this reads the text whether or not the item is visible.
    QString rootText(const char *name) const
    {
        auto *found = root->findChild<QQuickItem *>(QString::fromLatin1(name));
        return found ? found->property("text").toString() : QString();
    }

    // Emits clicked directly instead of sending a mouse event, so the button's position does not
    // matter. The signal would also fire on a hidden or disabled button, hence the checks before
    // it.
    void press(QQuickItem *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
        settle();
    }

    void openDialog()
    {
        press(root->findChild<QQuickItem *>(QStringLiteral("accountPersonaSwitchButton")));
        ASSERT_NE(dialog(), nullptr) << routeNames().join(u',').toStdString();
    }

    void choose(const char *persona)
    {
        press(inDialog(QStringLiteral("accountPersonaChoice-") + QLatin1String(persona)));
    }

    // The wait ends at once when no switch is running, as when open clinical work stops it before
    // a request. The last settle lets the routes and texts follow the final state.
    void switchMode()
    {
        press(inDialog(QStringLiteral("accountPersonaSwitchModeButton")));
        spinUntil([this] { return !authState().state().isPersonaSwitching(); });
        settle();
    }

    // Members are destroyed in reverse order, so the engine, declared first, outlives the
    // navigator, the window and the root.
    QQmlEngine engine;
    std::unique_ptr<SessionEventsNavigator> sessionNavigator;
    std::unique_ptr<AppNavigator> navigator;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

TEST_F(PersonaSwitchDialog, ASwitchToThePatientPortalLeavesOnlyTheHomeAndSaysSo)
{
    signInAs(Account::clinician, kClinicalAndPatient);
    placeDeviceData();
    // Gives the stack a page beneath the dialog, so that the check for a lone "/home" proves that
    // the switch removed it.
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();
    openDialog();
    // No choose() is needed: with hcp active out of hcp and patient, only patient is left. The
    // warning belongs to that choice, so its text shows the preselection.
    ASSERT_FALSE(dialogText("accountPersonaClinicalWarning").isEmpty()) << "patient mode is preselected";

    switchMode();

    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/home")}) << "no page beneath the home";
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Now using Patient mode."));
    EXPECT_EQ(rootText("accountPersonaModeText"), QStringLiteral("Patient mode"));
    EXPECT_EQ(authState().state().personaState()->activePersona, AccountPersona::patient);
    EXPECT_EQ(deviceData(), DeviceData::none());
    EXPECT_EQ(switchRequests(), 1);
}

TEST_F(PersonaSwitchDialog, OpenClinicalWorkKeepsTheDialogOpenWithTheReasonUntilAnotherChoice)
{
    signInAs(Account::clinician, kClinicalPatientAdmin);
    placeDeviceData();
    // The dialog opens over a clinical page that counts as open work.
    auto editor = navigator->pushNamed(QStringLiteral("/transient-notes/editor"));
    settle();
    openDialog();
    // With hcp active, both patient and admin are on offer, so one has to be chosen before the
    // switch button can be pressed.
    choose("admin");

    switchMode();

    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialogText("accountPersonaSwitchError"),
              QStringLiteral("Finish or close active clinical work before switching account modes."));
    EXPECT_TRUE(inDialog(QStringLiteral("accountPersonaSwitchModeButton"))->isEnabled());
    EXPECT_EQ(deviceData(), DeviceData::all());
    // Zero requests show that the switch was stopped on the device, before the server was asked or
    // any device data was cleared.
    EXPECT_EQ(switchRequests(), 0);

    choose("patient");
    EXPECT_EQ(dialogText("accountPersonaSwitchError"), QString());
}

TEST_F(PersonaSwitchDialog, AServerRefusalStaysInTheDialogAndAnUnverifiedAnswerSignsOut)
{
    signInAs(Account::administrator, {QStringLiteral("admin"), QStringLiteral("hcp")});
    openDialog();
    CognitoAuthContract::PersonaSwitchBend refused;
    refused.refusal = CognitoAuthContract::PersonaSwitchRefusal{
        403, "account_persona_not_eligible", "The requested account mode is not available.", false};
    contract->bendPersonaSwitch(refused);

    switchMode();

    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialogText("accountPersonaSwitchError"),
              QStringLiteral("The requested account mode is not available."));
    EXPECT_EQ(rootText("accountPersonaModeText"), QStringLiteral("Administrative mode"));

    // The dialog is still open with its choice, so a second switchMode() is enough. This time the
    // answer moves the version by two, which is not accepted as verified, and the user is signed
    // out.
    CognitoAuthContract::PersonaSwitchBend twoAhead;
    twoAhead.versionStep = 2;
    contract->bendPersonaSwitch(twoAhead);
    switchMode();

    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_FALSE(root->findChild<QQuickItem *>(QStringLiteral("accountPersonaStrip"))->isVisible());
}

struct FailClosedCase {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    CognitoAuthContract::PersonaSwitchBend bend;
    const char *reason; // what the sign-in screen says
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const FailClosedCase &c, std::ostream *out)
{
    *out << c.name;
}

CognitoAuthContract::PersonaSwitchBend twoVersionsAhead()
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.versionStep = 2;
    return bend;
}

// The answer keeps the old session id, which fails verification just as a wrong version does.
CognitoAuthContract::PersonaSwitchBend sameSessionReference()
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.keepSessionId = true;
    return bend;
}

// This refusal, 401 with true as its last field, ends the session, while the 403 with false in the
// test above leaves the user signed in.
CognitoAuthContract::PersonaSwitchBend newSignInWanted()
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.refusal = CognitoAuthContract::PersonaSwitchRefusal{
        401, "account_persona_session_unavailable", "The application session is no longer valid.", true};
    return bend;
}

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FailedClosed : public PersonaSwitchDialog, public ::testing::WithParamInterface<FailClosedCase> {};

// The dialog goes with every other route when a switch signs the user out;
// the sign-in screen that replaces them says why, as does the snack bar.
TEST_P(FailedClosed, TheSignInScreenSaysWhyTheSwitchSignedOut)
{
    const FailClosedCase &c = GetParam();
    signInAs(Account::administrator, {QStringLiteral("admin"), QStringLiteral("hcp")});
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();
    openDialog();
    contract->bendPersonaSwitch(c.bend);

    switchMode();

    EXPECT_FALSE(authState().state().isAuthenticated());
    // Fatal, because the lines below look for the error inside the last page and need that page to
    // be the sign-in screen.
    ASSERT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    const QString reason = QString::fromUtf8(c.reason);
    QObject *signInError = findNamed(navigator->pageItems().last(), QStringLiteral("errorText"));
    ASSERT_NE(signInError, nullptr);
    EXPECT_EQ(signInError->property("text").toString(), reason);
    EXPECT_TRUE(
        findNamed(navigator->pageItems().last(), QStringLiteral("errorBox"))->property("visible").toBool());
    EXPECT_EQ(navigator->snackBarText(), reason);
}

// The first two reasons are the application's own words for an answer it cannot verify. The third
// is the message of the refusal built in newSignInWanted(), passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedClosed,
    ::testing::Values(FailClosedCase{"TwoVersionsAhead", twoVersionsAhead(),
                                     "The account mode change could not be verified. Sign in again."},
                      FailClosedCase{"SameSessionReference", sameSessionReference(),
                                     "The account mode change could not be verified. Sign in again."},
                      FailClosedCase{"ServerWantsANewSignIn", newSignInWanted(),
                                     "The application session is no longer valid."}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np::test
