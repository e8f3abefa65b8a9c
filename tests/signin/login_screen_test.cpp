// The sign-in screen itself, offscreen: its buttons, boxes and dialogs over
// its view-model, clicked as a user would.

#include "app/account/product_website.h"
#include "app/ui/theme.h"
#include "tests/signin/login_fixture.h"
#include "tests/support/four_themes.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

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
    static constexpr const char *kMainButtons[] = {"signInButton", "createPatientAccountButton",
                                                   "createProfessionalAccountButton", "switchUserButton"};

    bool mainButtonsEnabled() const
    {
        return std::all_of(std::begin(kMainButtons), std::end(kMainButtons),
                           [this](const char *name) { return read(name, "enabled").toBool(); });
    }
    bool noMainButtonEnabled() const
    {
        return std::none_of(std::begin(kMainButtons), std::end(kMainButtons),
                            [this](const char *name) { return read(name, "enabled").toBool(); });
    }
    QQuickItem *item(const char *name) const { return qobject_cast<QQuickItem *>(find(name)); }
    // What assistive technologies are told about an item.
    std::pair<QAccessible::Role, QString> accessible(const char *name) const
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(find(name));
        if (!face)
            return {QAccessible::NoRole, QString()};
        return {face->role(), face->text(QAccessible::Name)};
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
    polled = *core->pendingAuthState();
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

TEST_F(LoginScreenTest, BrowserThatDidNotOpenLeavesTheAddressToCopy)
{
    browser->opens = false;
    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return read("launchAddressDialog", "visible").toBool(); }));
    ASSERT_EQ(browser->asked.size(), 1);
    const QString address = browser->asked.first().toString(QUrl::FullyEncoded);
    EXPECT_EQ(read("launchAddressText", "text").toString(), address);
    EXPECT_TRUE(read("launchAddressMessage", "text")
                    .toString()
                    .startsWith(QStringLiteral(
                        "Failed to launch the sign-in flow. Copy this address into your browser")));
    EXPECT_FALSE(read("instructionsDialog", "visible").toBool());
    EXPECT_EQ(
        read("errorText", "text").toString(),
        QStringLiteral("Failed to launch the sign-in flow. Copy the sign-in address into your browser."));
    EXPECT_TRUE(read("statusSpinner", "visible").toBool()) << "the app is not waiting for the browser";
    EXPECT_TRUE(noMainButtonEnabled());

    QGuiApplication::clipboard()->clear();
    click("launchAddressCopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_TRUE(read("launchAddressDialog", "visible").toBool()) << "copying closed the dialog";

    click("launchAddressCloseButton");
    EXPECT_TRUE(closes("launchAddressDialog"));
    EXPECT_TRUE(mainButtonsEnabled());
    EXPECT_FALSE(viewModel->waitingForBrowser());
}

TEST_F(LoginScreenTest, ASignOutPageTheBrowserWouldNotOpenIsOfferedToCopy)
{
    marker().mark(true); // an earlier sign-out still owes the hosted page
    browser->opens = false;
    click("signInButton");
    ASSERT_TRUE(
        spinUntil([this] { return read("signOutAddressDialog", "visible").toBool() && !viewModel->busy(); }));
    EXPECT_EQ(read("statusText", "text").toString(),
              QStringLiteral("The previous sign-out was finished. Press Sign In to continue."));
    const QString address = read("signOutAddressText", "text").toString();
    EXPECT_EQ(QUrl(address).path(), QStringLiteral("/hosted/logout"));
    EXPECT_FALSE(mainButtonsEnabled()) << "the page behind an open dialog is inert";

    QGuiApplication::clipboard()->clear();
    click("signOutAddressCopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    click("signOutAddressCloseButton");
    EXPECT_TRUE(closes("signOutAddressDialog"));
    EXPECT_TRUE(mainButtonsEnabled()) << "nothing is left that blocks signing in";
}

TEST_F(LoginScreenTest, ButtonsTakeFocusInOrderAndSayWhatTheyDo)
{
    const QStringList labels{QStringLiteral("Sign in"), QStringLiteral("Create patient account"),
                             QStringLiteral("Create professional account"), QStringLiteral("Switch user")};
    QQuickItem *current = item(kMainButtons[0]);
    ASSERT_NE(current, nullptr);
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(kMainButtons[index]);
        EXPECT_EQ(current, item(kMainButtons[index]));
        EXPECT_EQ(accessible(kMainButtons[index]), std::make_pair(QAccessible::Button, labels[index]));
        current = current->nextItemInFocusChain(true);
    }
    EXPECT_EQ(read("createPatientAccountButton", "text").toString(),
              QStringLiteral("Create patient account"));

    // The boxes announce themselves when their text changes.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::status(500).once());
    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(accessible("errorBox"), std::make_pair(QAccessible::AlertMessage, viewModel->errorText()));
    EXPECT_EQ(accessible("statusBox").first, QAccessible::Notification);
}

TEST_F(LoginScreenTest, StaysReadableAtNarrowAndWideWidths)
{
    for (const int width : {320, 1280}) {
        SCOPED_TRACE(width);
        window->resize(width, 900);
        screen->setSize(window->size());
        // Layouts settle when a frame is drawn.
        window->grabWindow();
        for (const char *name : {"wordmark", "cardTitle", "signInButton", "createPatientAccountButton",
                                 "createProfessionalAccountButton", "switchUserButton", "versionLabel",
                                 "privacyPolicyLink", "termsOfServiceLink"}) {
            SCOPED_TRACE(name);
            QQuickItem *shown = item(name);
            ASSERT_NE(shown, nullptr);
            const QRectF area =
                shown->mapRectToItem(screen.get(), QRectF(0, 0, shown->width(), shown->height()));
            EXPECT_GT(area.width(), 0);
            EXPECT_GE(area.left(), 8) << "touches the window's edge";
            EXPECT_LE(area.right(), width - 8) << "runs out of the window";
            EXPECT_LE(area.width(), 480) << "stretched across a wide window";
        }
        // The two links sit side by side, a dot apart.
        const QRectF privacy =
            item("privacyPolicyLink")
                ->mapRectToItem(screen.get(), QRectF(0, 0, item("privacyPolicyLink")->width(), 1));
        const QRectF terms = item("termsOfServiceLink")->mapRectToItem(screen.get(), QRectF(0, 0, 1, 1));
        EXPECT_GT(terms.left(), privacy.right());
        EXPECT_LT(terms.left() - privacy.right(), 40) << "the links are spread apart";
    }
}

TEST_F(LoginScreenTest, LegalLinksOpenTheProductPagesOrSayWhyNot)
{
    EXPECT_EQ(privacyPolicyUrl().scheme(), QStringLiteral("https"));
    EXPECT_EQ(termsOfServiceUrl().scheme(), QStringLiteral("https"));
    const struct {
        const char *link;
        QUrl page;
    } links[] = {{"privacyPolicyLink", privacyPolicyUrl()}, {"termsOfServiceLink", termsOfServiceUrl()}};
    for (const auto &link : links) {
        SCOPED_TRACE(link.link);
        browser->opens = true;
        click(link.link);
        ASSERT_FALSE(browser->opened.isEmpty());
        EXPECT_EQ(browser->opened.last(), link.page);
        EXPECT_EQ(navigator->snackBarText(), QString());

        browser->opens = false;
        click(link.link);
        EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Could not open ") + link.page.toString());
        navigator->hideSnackBar();
    }
}

TEST_F(LoginScreenTest, CreatePatientAccountOpensTheEligibilityStep)
{
    click("createPatientAccountButton");
    ASSERT_TRUE(spinUntil([this] {
        return navigator->currentRoute()
               && navigator->currentRoute()->typeName()
                      == QStringLiteral("PatientRegistrationEligibilityScreen");
    }));
    EXPECT_FALSE(viewModel->busy());
    navigator->pop();
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
}

TEST_F(LoginScreenTest, SwitchUserWhileOfflineSignsOutLocallyAndStays)
{
    CognitoAuthService service(core);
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

// The sign-in screen in the application's theme, in a window that has the
// keyboard, as a keyboard and screen-reader user meets its dialogs.
class LoginScreenShown : public LoginScreenTest {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        LoginScreenTest::SetUp();
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(window.get(), &engine);
        window->requestActivate();
        ASSERT_TRUE(spinUntil([this] { return window->isActive(); }));
    }
    void TearDown() override
    {
        LoginScreenTest::TearDown();
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    Theme *theme = nullptr;
    ManualSystemAppearance appearance;
};

// Each dialog of the sign-in screen takes the keyboard when it opens (on its
// safe choice), Tab goes round its own controls only, every control says what
// it is, and its texts read at 4.5:1 on its face in every theme.
TEST_F(LoginScreenShown, DialogsHoldTheKeyboardAndReadInEveryTheme)
{
    struct Case {
        const char *dialog;
        std::function<void()> open;
        const char *focusedFirst;
        std::vector<std::pair<const char *, QString>> buttons;
        std::vector<const char *> texts;
        const char *close;
    };
    const auto signInWithoutBrowser = [this](bool hostedSignOutOwed) {
        marker().clear();
        if (hostedSignOutOwed)
            marker().mark(true);
        browser->opens = false;
        click("signInButton");
    };
    const Case cases[] = {
        {"instructionsDialog",
         [this] {
             browser->opens = true;
             click("signInButton");
         },
         "instructionsCancelButton",
         {{"instructionsCancelButton", QStringLiteral("Cancel")},
          {"instructionsReopenButton", QStringLiteral("Open Login Page")}},
         {"instructionsTitle"},
         "instructionsCancelButton"},
        {"launchAddressDialog",
         [&] { signInWithoutBrowser(false); },
         "launchAddressCopyButton",
         {{"launchAddressCopyButton", QStringLiteral("Copy address")},
          {"launchAddressCloseButton", QStringLiteral("Close")}},
         {"launchAddressTitle", "launchAddressMessage", "launchAddressText"},
         "launchAddressCloseButton"},
        {"signOutAddressDialog",
         [&] { signInWithoutBrowser(true); },
         "signOutAddressCopyButton",
         {{"signOutAddressCopyButton", QStringLiteral("Copy address")},
          {"signOutAddressCloseButton", QStringLiteral("Close")}},
         {"signOutAddressTitle", "signOutAddressMessage", "signOutAddressText"},
         "signOutAddressCloseButton"},
        {"switchUserDialog",
         [this] { click("switchUserButton"); },
         "switchUserCancelButton",
         {{"switchUserCancelButton", QStringLiteral("Cancel")},
          {"switchUserConfirmButton", QStringLiteral("Switch user")}},
         {},
         "switchUserCancelButton"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        c.open();
        ASSERT_TRUE(spinUntil([&] { return read(c.dialog, "opened").toBool(); }));
        draw();

        QQuickItem *face = find(c.dialog)->property("background").value<QQuickItem *>();
        ASSERT_NE(face, nullptr);
        QQuickItem *dialogItem = face->parentItem();
        EXPECT_EQ(window->activeFocusItem(), item(c.focusedFirst));
        QList<QQuickItem *> reached{window->activeFocusItem()};
        for (int press = 0; press < 8; ++press) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            QQuickItem *now = window->activeFocusItem();
            ASSERT_NE(now, nullptr);
            EXPECT_TRUE(dialogItem->isAncestorOf(now))
                << "Tab left the dialog for " << now->objectName().toStdString();
            if (!reached.contains(now))
                reached << now;
        }
        for (const auto &[button, name] : c.buttons) {
            SCOPED_TRACE(button);
            EXPECT_TRUE(reached.contains(item(button))) << "Tab never reaches it";
            EXPECT_EQ(accessible(button), std::make_pair(QAccessible::Button, name));
        }

        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            keepScreenshot(draw(), QStringLiteral("%1-%2").arg(QString::fromLatin1(c.dialog),
                                                               QString::fromLatin1(variant.name)));
            const QColor background = face->property("color").value<QColor>();
            for (const char *text : c.texts) {
                SCOPED_TRACE(text);
                EXPECT_GE(contrastRatio(read(text, "color").value<QColor>(), background),
                          kMinimumTextContrast);
            }
        }
        appearance.set(false, false);
        click(c.close);
        EXPECT_TRUE(closes(c.dialog));
    }
}

} // namespace
} // namespace np::test
