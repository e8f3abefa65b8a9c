// The sign-in screen itself, offscreen: its buttons, boxes and dialogs over
// its view-model, clicked as a user would.

#include "app/account/product_website.h"
#include "app/ui/theme.h"
#include "tests/signin/login_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

namespace np::test {
namespace {

// Creates the QML screen with the fixture's view-model as an initial property, and judges it by
// properties of child objects found by their object names. Input goes in through click(), key
// events or accessibility actions, passes through the view-model and comes back as changed QML
// properties, so event processing or spinUntil() usually stands between an action and its check.
// LoginScreenShown adds the application's theme and an active window for tests of focus, keys and
// colours. The screen is released before the window, and both before the base fixture is torn
// down, because the screen is bound to the view-model.
class LoginScreenTest : public LoginPollingTest {
protected:
    void SetUp() override
    {
        // The base fixture provides the view-model and the engine used below, so it goes first. If
        // it skipped the test, no window is created.
        LoginPollingTest::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 900);
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LoginScreen.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Initial properties are set before the component is completed, so the screen's bindings
        // see the view-model from the start.
        QObject *created = component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(viewModel.get())}});
        ASSERT_NE(created, nullptr) << component.errorString().toStdString();
        screen.reset(qobject_cast<QQuickItem *>(created));
        ASSERT_NE(screen, nullptr);
        // This sets the visual parent only; the unique_ptr keeps ownership of the item.
        screen->setParentItem(window->contentItem());
        // The size is set once and does not follow the window. A test that resizes the window has
        // to call setSize() on the screen again.
        screen->setSize(window->size());
        window->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // The screen goes while the window it is shown in and the view-model it is bound to still
        // exist.
        screen.reset();
        window.reset();
        LoginPollingTest::TearDown();
    }

    // Looks a child up by object name. EXPECT is used because ASSERT cannot return from a function
    // with a result; a missing name is recorded as a failure and null is returned, so a caller
    // that dereferences must check.
    QObject *find(const char *name) const
    {
        QObject *found = screen->findChild<QObject *>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A missing object gives an invalid QVariant, which reads as false or as an empty string. A
    // check for false then looks fulfilled, but the test still fails through the EXPECT in find().
    QVariant read(const char *name, const char *property) const
    {
        QObject *item = find(name);
        return item ? item->property(property) : QVariant();
    }
    // Emits the clicked signal by name. That would run the handler of a disabled button too, so
    // the enabled state is asserted first, as a user could not press such a button.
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
        // Returns false if the dialog is still visible when the wait runs out, so the result has
        // to be checked by the caller.
        return spinUntil([&] { return !read(name, "visible").toBool(); });
    }
    // Listed in focus order; the focus test walks this array and pairs each index with a label.
    static constexpr const char *kMainButtons[] = {"signInButton", "createPatientAccountButton",
                                                   "createProfessionalAccountButton", "switchUserButton"};

    bool mainButtonsEnabled() const
    {
        return std::all_of(std::begin(kMainButtons), std::end(kMainButtons),
                           [this](const char *name) { return read(name, "enabled").toBool(); });
    }
    // Not the opposite of mainButtonsEnabled(): with two of the four enabled, both return false.
    // Tests of a running flow need this stricter form.
    bool noMainButtonEnabled() const
    {
        return std::none_of(std::begin(kMainButtons), std::end(kMainButtons),
                            [this](const char *name) { return read(name, "enabled").toBool(); });
    }
    QQuickItem *item(const char *name) const { return qobject_cast<QQuickItem *>(find(name)); }
    // What assistive technologies are told about an item.
    std::pair<QAccessible::Role, QString> accessible(const char *name) const
    {
        // Without an accessibility interface the result is NoRole and an empty name, so a
        // comparison fails with a message instead of dereferencing null.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(find(name));
        if (!face)
            return {QAccessible::NoRole, QString()};
        return {face->role(), face->text(QAccessible::Name)};
    }

    // The text a control draws: the first Text item below it.
    static QQuickItem *drawnText(QQuickItem *control)
    {
        // Searches breadth first, beginning with the control itself: the front of the queue is
        // taken and its children are added at the end, so a shallower text wins over a deeper one.
        // The class is matched by name because QQuickText is not part of Qt's public headers. Null
        // means that no text was found.
        QList<QQuickItem *> todo{control};
        while (!todo.isEmpty()) {
            QQuickItem *next = todo.takeFirst();
            if (next->inherits("QQuickText"))
                return next;
            todo.append(next->childItems());
        }
        return nullptr;
    }
    // Compares each pixel with the top left one and stops at the first difference. An image
    // without pixels counts as one colour, so callers have to make sure that it has an area.
    static bool isOneColour(const QImage &image)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return false;
            }
        }
        return true;
    }
    // Whether all of an item lies in the part of the page the window shows.
    bool inView(const char *name) const
    {
        // The rectangle is mapped to the flickable itself, not to its content, so the scroll
        // position is included. In a viewport 420 high, an item from 400 to 430 is out of view
        // because its bottom edge exceeds 420. Only the vertical position is judged.
        auto *page = read("loginScroll", "flickable").value<QQuickItem *>();
        QQuickItem *shown = item(name);
        if (page == nullptr || shown == nullptr)
            return false;
        const QRectF area = shown->mapRectToItem(page, QRectF(0, 0, shown->width(), shown->height()));
        return area.top() >= 0 && area.bottom() <= page->height();
    }

    // Declared before the screen, so that the screen is destroyed first even without an explicit
    // reset: members go in reverse order.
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
    // The state is kept from before the cancel, because it is needed afterwards to complete a
    // sign-in that nobody should be waiting for any more.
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

    // The sign-in succeeds on the service's side after the cancel. If polling were still alive,
    // the ticks would fetch that result and sign the user in.
    contract->completeSignIn(polled, Account::clinician);
    tick(6);
    EXPECT_EQ(statusPolls(), 0) << "a cancelled flow was polled";
    EXPECT_FALSE(signedIn());
}

// Opening the page again closes the instructions for good; the wait keeps a
// Cancel of its own that ends it as the instructions' Cancel would.
TEST_F(LoginScreenTest, WaitAfterOpeningThePageAgainCanStillBeCancelled)
{
    for (const bool signUp : {false, true}) {
        SCOPED_TRACE(signUp ? "sign-up" : "sign-in");
        // The count runs on across both rounds of the loop, so progress is measured from where
        // this round began.
        const qint64 before = viewModel->flowGeneration();
        diagnostics->enabled = true; // limited reporting turned on for this sign-in
        click(signUp ? "createProfessionalAccountButton" : "signInButton");
        ASSERT_TRUE(spinUntil([this] { return viewModel->instructionsOpen(); }));
        EXPECT_FALSE(read("waitingCancelButton", "visible").toBool())
            << "the instructions have their own Cancel";

        click("instructionsReopenButton");
        EXPECT_TRUE(closes("instructionsDialog"));
        // Starting the flow and opening the page again move the generation on by two together.
        // Waiting for that makes sure the second launch is under way before the state is read.
        ASSERT_TRUE(spinUntil([&] { return viewModel->flowGeneration() == before + 2; }));
        // Read after the relaunch, so it belongs to the flow that the Cancel below has to end.
        polled = *core->pendingAuthState();
        EXPECT_TRUE(noMainButtonEnabled());
        EXPECT_TRUE(read("statusBox", "visible").toBool());
        EXPECT_TRUE(read("waitingCancelButton", "visible").toBool());
        EXPECT_EQ(accessible("waitingCancelButton"),
                  std::pair(QAccessible::Button, QStringLiteral("Cancel")));

        click("waitingCancelButton");
        EXPECT_TRUE(mainButtonsEnabled());
        EXPECT_FALSE(read("statusBox", "visible").toBool());
        EXPECT_FALSE(read("waitingCancelButton", "visible").toBool());
        EXPECT_FALSE(viewModel->waitingForBrowser());
        // Cancel must forget the pending state as well as reset the screen; otherwise the
        // completed sign-in below could still be picked up.
        EXPECT_EQ(core->pendingAuthState(), std::nullopt);
        EXPECT_FALSE(diagnostics->enabled) << "the limited reporting choice outlived the flow";

        contract->completeSignIn(polled, Account::clinician);
        tick(6);
        EXPECT_EQ(statusPolls(), 0) << "a cancelled flow was polled";
        EXPECT_FALSE(signedIn());
    }
}

TEST_F(LoginScreenTest, ProfessionalSignUpShowsTheSignUpInstructions)
{
    click("createProfessionalAccountButton");
    ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser(); }));
    EXPECT_EQ(read("statusText", "text").toString(),
              QStringLiteral("Please complete account creation in your browser..."));
    EXPECT_EQ(read("instructionsTitle", "text").toString(), QStringLiteral("Complete Sign Up"));
    EXPECT_EQ(read("instructionsReopenButton", "text").toString(), QStringLiteral("Open Sign Up Page"));
    // Ends the flow, so the test does not finish while waiting for the browser.
    click("instructionsCancelButton");
}

TEST_F(LoginScreenTest, BrowserThatDidNotOpenLeavesTheAddressToCopy)
{
    // The browser refuses, yet the attempt is still recorded in asked, which is where the expected
    // address comes from.
    browser->opens = false;
    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return read("launchAddressDialog", "visible").toBool(); }));
    ASSERT_EQ(browser->asked.size(), 1);
    // Fully encoded, because the user pastes this text into a browser: it has to match character
    // for character, including the escapes in the query.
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

    // Emptied first, so that text left from earlier cannot pass for the copied address.
    QGuiApplication::clipboard()->clear();
    click("launchAddressCopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_TRUE(read("launchAddressDialog", "visible").toBool()) << "copying closed the dialog";

    // Closing this dialog also gives up the wait, unlike copying, which leaves the flow running so
    // that the pasted address can still complete it.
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
    // Both conditions are awaited together: the dialog can be showing while the view-model is
    // still busy, and the checks below need the flow to have ended.
    ASSERT_TRUE(
        spinUntil([this] { return read("signOutAddressDialog", "visible").toBool() && !viewModel->busy(); }));
    EXPECT_EQ(read("statusText", "text").toString(),
              QStringLiteral("The previous sign-out was finished. Press Sign In to continue."));
    const QString address = read("signOutAddressText", "text").toString();
    // Only the path is compared, which is enough to tell the sign-out page from the sign-in page.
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
        // Follows the real focus chain forwards. The step after the fourth button is taken but not
        // checked, since the loop ends there.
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
    // The accessible name is compared with the view-model's text, so the box has to announce the
    // message itself and not a general label.
    EXPECT_EQ(accessible("errorBox"), std::make_pair(QAccessible::AlertMessage, viewModel->errorText()));
    EXPECT_EQ(accessible("statusBox").first, QAccessible::Notification);
}

TEST_F(LoginScreenTest, StaysReadableAtNarrowAndWideWidths)
{
    // Two narrow and two wide windows. At 300 an item must lie between 8 and 292; at 1280 and 1400
    // the limit of 480 on its width is the one that matters.
    for (const int width : {300, 320, 1280, 1400}) {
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
            // Mapped to the screen's coordinates, since an item's own x is relative to its parent
            // and says nothing about the window's edge.
            const QRectF area =
                shown->mapRectToItem(screen.get(), QRectF(0, 0, shown->width(), shown->height()));
            EXPECT_GT(area.width(), 0);
            EXPECT_GE(area.left(), 8) << "touches the window's edge";
            EXPECT_LE(area.right(), width - 8) << "runs out of the window";
            EXPECT_LE(area.width(), 480) << "stretched across a wide window";
        }
        // Every label shown whole, as written.
        for (const char *name : kMainButtons) {
            SCOPED_TRACE(name);
            QQuickItem *label = drawnText(item(name));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->property("text"), read(name, "text"));
            // The text property keeps the full string even when it is drawn with an ellipsis, so
            // truncation has to be asked for separately.
            EXPECT_FALSE(label->property("truncated").toBool())
                << "the label is cut short: " << label->width() << " for " << label->implicitWidth();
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
        // Set again in each round because the second half of the round before made the browser
        // refuse.
        browser->opens = true;
        click(link.link);
        ASSERT_FALSE(browser->opened.isEmpty());
        // The list of opened pages grows over the rounds, so the newest entry is the one to
        // compare.
        EXPECT_EQ(browser->opened.last(), link.page);
        EXPECT_EQ(navigator->snackBarText(), QString());

        browser->opens = false;
        click(link.link);
        EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Could not open ") + link.page.toString());
        // The next round expects an empty snack bar before its own failure, so this message has to
        // be removed.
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
    // Popping without a result stands for going back, which ends the registration flow.
    navigator->pop();
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
}

TEST_F(LoginScreenTest, SwitchUserWhileOfflineSignsOutLocallyAndStays)
{
    CognitoAuthService service(core);
    // Signs in first, so that there is an access token for the cancel to keep and the confirmation
    // to remove.
    signIn(service);
    click("switchUserButton");
    EXPECT_TRUE(read("switchUserDialog", "visible").toBool());
    click("switchUserCancelButton");
    EXPECT_TRUE(closes("switchUserDialog"));
    EXPECT_TRUE(AuthService::accessToken().has_value()) << "cancel signed out";

    // There is no once() here: the revocation stays unreachable for the rest of the test, however
    // often it is tried.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                        ContractFault::dropConnection());
    click("switchUserButton");
    click("switchUserConfirmButton");
    ASSERT_TRUE(spinUntil([this] { return !viewModel->errorText().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(read("errorText", "text").toString(),
              QStringLiteral("Signed out locally. Connect to the internet before signing in again."));
    // The local tokens are gone although the service never confirmed the revocation; being offline
    // must not leave the previous user signed in.
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
    EXPECT_TRUE(closes("switchUserDialog"));
    EXPECT_TRUE(mainButtonsEnabled());
}

// The sign-in screen in the application's theme, in a window that has the
// keyboard, as a keyboard and screen-reader user meets its dialogs.
class LoginScreenShown : public LoginScreenTest {
protected:
    void SetUp() override
    {
        // The theme is installed before the base creates the screen, so that the first bindings
        // already find it. It is given a pointer to the appearance member, which the tests change
        // later.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        LoginScreenTest::SetUp();
        if (IsSkipped())
            return;
        // Needs the window and the engine, so it can only follow the base setup.
        theme->applyMaterialStyle(window.get(), &engine);
        window->requestActivate();
        // An item has active focus only in an active window. Without this wait the key and focus
        // checks could run too early.
        ASSERT_TRUE(spinUntil([this] { return window->isActive(); }));
    }
    void TearDown() override
    {
        LoginScreenTest::TearDown();
        // The appearance is a member of this fixture and is destroyed with it, so the theme must
        // let go of the pointer here.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab forces the layout, the events deliver what it changed, and the second
        // grab is the picture that is returned.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    // Not owned here; null until SetUp() has installed the theme, which is why TearDown() checks
    // it.
    Theme *theme = nullptr;
    ManualSystemAppearance appearance;
};

// Each dialog of the sign-in screen is a dialog named by its title to screen
// readers; it takes the keyboard when it opens (on its safe choice), Tab goes
// round its own controls only, every control says what it is, its texts and
// button labels read at 4.5:1 in every theme, and Escape answers it as its
// safe choice does.
TEST_F(LoginScreenShown, DialogsHoldTheKeyboardAndReadInEveryTheme)
{
    struct Case {
        const char *dialog;
        QString title;
        std::function<void()> open;
        const char *focusedFirst;
        // Object name and expected accessible name of each button that Tab must reach.
        std::vector<std::pair<const char *, QString>> buttons;
        std::vector<const char *> texts;
        // What Escape left behind, beyond the dialog closing.
        std::function<void()> afterEscape;
    };
    // Chooses between two dialogs with the same button. With an owed sign-out the hosted sign-out
    // address is offered, without one the sign-in address. The marker is cleared first so that an
    // earlier case cannot decide it.
    const auto signInWithoutBrowser = [this](bool hostedSignOutOwed) {
        marker().clear();
        if (hostedSignOutOwed)
            marker().mark(true);
        browser->opens = false;
        click("signInButton");
    };
    const auto flowStopped = [this] {
        EXPECT_FALSE(viewModel->waitingForBrowser());
        EXPECT_FALSE(viewModel->busy());
        EXPECT_TRUE(mainButtonsEnabled());
    };
    const Case cases[] = {
        {"instructionsDialog",
         QStringLiteral("Complete Sign In"),
         [this] {
             browser->opens = true;
             click("signInButton");
         },
         "instructionsCancelButton",
         {{"instructionsCancelButton", QStringLiteral("Cancel")},
          {"instructionsReopenButton", QStringLiteral("Open Login Page")}},
         {"instructionsTitle", "instructionsLead", "instructionsSteps", "instructionsHint"},
         [&] {
             flowStopped();
             // Compared with the count at this moment and not with zero, because the flow may have
             // polled while its dialog was open.
             const int polls = statusPolls();
             tick(6);
             EXPECT_EQ(statusPolls(), polls) << "the flow Escape cancelled is still polled";
         }},
        {"launchAddressDialog",
         QStringLiteral("Open the page in your browser"),
         [&] { signInWithoutBrowser(false); },
         "launchAddressCopyButton",
         {{"launchAddressCopyButton", QStringLiteral("Copy address")},
          {"launchAddressCloseButton", QStringLiteral("Close")}},
         {"launchAddressTitle", "launchAddressMessage", "launchAddressText"},
         flowStopped},
        {"signOutAddressDialog",
         QStringLiteral("Finish signing out in your browser"),
         [&] { signInWithoutBrowser(true); },
         "signOutAddressCopyButton",
         {{"signOutAddressCopyButton", QStringLiteral("Copy address")},
          {"signOutAddressCloseButton", QStringLiteral("Close")}},
         {"signOutAddressTitle", "signOutAddressMessage", "signOutAddressText"},
         [this] { EXPECT_FALSE(viewModel->signOutAddressOpen()); }},
        {"switchUserDialog",
         QStringLiteral("Switch user"),
         [this] { click("switchUserButton"); },
         "switchUserCancelButton",
         {{"switchUserCancelButton", QStringLiteral("Cancel")},
          {"switchUserConfirmButton", QStringLiteral("Switch user")}},
         {"switchUserTitle", "switchUserMessage"},
         [this] {
             EXPECT_FALSE(viewModel->switchUserConfirmOpen());
             EXPECT_TRUE(browser->opened.isEmpty()) << "Escape went on to the browser's sign-out";
             EXPECT_TRUE(mainButtonsEnabled());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        // The flow the previous dialog was open for ends after the dialog
        // has closed; until then its buttons are disabled.
        ASSERT_TRUE(spinUntil([this] { return mainButtonsEnabled(); })) << "the screen stays busy";
        // Emptied before the dialog opens, so that the switch user case can require that Escape
        // opened no page.
        browser->opened.clear();
        c.open();
        // Waits for opened and not for visible: a popup is opened only when its enter transition
        // has finished, so focus, position and colours are settled.
        ASSERT_TRUE(spinUntil([&] { return read(c.dialog, "opened").toBool(); }));
        if (viewModel->waitingForBrowser())
            polled = core->pendingAuthState().value_or(QString());

        const QString prefix = find(c.dialog)->property("namePrefix").toString();
        EXPECT_EQ(accessible((prefix + QStringLiteral("Panel")).toUtf8().constData()),
                  std::make_pair(QAccessible::Dialog, c.title));
        QQuickItem *face = find(c.dialog)->property("background").value<QQuickItem *>();
        ASSERT_NE(face, nullptr);
        // The background's parent is the item that holds the whole dialog. Its top edge gives the
        // strip of page above it, and its descendants are the items Tab may reach.
        QQuickItem *dialogItem = face->parentItem();
        // The page stays in sight, dimmed, above the dialog.
        const QImage shot = draw();
        const int above = int(dialogItem->mapToScene(QPointF(0, 0)).y());
        // The strip needs some height, since an empty image would count as one colour in the check
        // that follows.
        ASSERT_GT(above, 0);
        EXPECT_FALSE(isOneColour(shot.copy(0, 0, shot.width(), above))) << "the dimming hides the page";
        EXPECT_EQ(window->activeFocusItem(), item(c.focusedFirst));
        // Controls draw a focus ring only when focus came by a keyboard reason. Having active
        // focus does not prove it, so this is checked separately.
        EXPECT_TRUE(spinUntil([&] { return item(c.focusedFirst)->property("visualFocus").toBool(); }))
            << "the keyboard is there without its ring";
        QList<QQuickItem *> reached{window->activeFocusItem()};
        // Eight presses are several times the two buttons each dialog lists, so the walk passes
        // the last control and shows whether Tab wraps or escapes to the page. Each new item is
        // collected for the check that both buttons were reached.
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
            for (const auto &[button, name] : c.buttons) {
                SCOPED_TRACE(button);
                const QColor fill = read(button, "fillColor").value<QColor>();
                // A fill with alpha 0 draws nothing, so the label is then read against the
                // dialog's background instead of the button's colour.
                EXPECT_GE(contrastRatio(read(button, "shownContentColor").value<QColor>(),
                                        fill.alpha() == 0 ? background : fill),
                          kMinimumTextContrast);
            }
        }
        // Back to the light, normal contrast look, so that the next dialog opens under the same
        // conditions as this one.
        appearance.set(false, false);
        // The Tab presses have moved the focus, so it is put back on the first choice before
        // Escape is sent.
        item(c.focusedFirst)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_TRUE(closes(c.dialog));
        c.afterEscape();
    }
}

// The main controls in reading order, by Tab and back by Shift+Tab, each
// saying what it is, the reporting switch's focus drawn where the keyboard
// put it.
TEST_F(LoginScreenShown, MainControlsTakeTheKeyboardInReadingOrder)
{
    viewModel->setLimitedSignInChoice(true); // the switch is offered only while the choice is on
    draw();
    const struct {
        const char *control;
        QAccessible::Role role;
        QString name;
    } order[] = {
        {"signInButton", QAccessible::Button, QStringLiteral("Sign in")},
        {"createPatientAccountButton", QAccessible::Button, QStringLiteral("Create patient account")},
        {"createProfessionalAccountButton", QAccessible::Button,
         QStringLiteral("Create professional account")},
        {"switchUserButton", QAccessible::Button, QStringLiteral("Switch user")},
        {"limitedReportingSwitch", QAccessible::CheckBox, QStringLiteral("Sign-in error reports (optional)")},
        {"privacyPolicyLink", QAccessible::Link, QStringLiteral("Privacy Policy")},
        {"termsOfServiceLink", QAccessible::Link, QStringLiteral("Terms of Service")},
    };
    const int count = int(std::size(order));
    item(order[0].control)->forceActiveFocus(Qt::TabFocusReason);
    // Runs one step past the end: with seven controls, step 7 gives index 7 % 7 = 0, so the last
    // press must lead from the final link back to the sign-in button.
    for (int step = 1; step <= count; ++step) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        const auto &expected = order[step % count];
        SCOPED_TRACE(expected.control);
        EXPECT_EQ(window->activeFocusItem(), item(expected.control))
            << "reached "
            << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString()
                                          : std::string("nothing"));
        EXPECT_EQ(accessible(expected.control), std::make_pair(expected.role, expected.name));
        // Checked at each stop, so the ring has to show on the switch and be gone on the other
        // controls.
        EXPECT_EQ(read("limitedReportingSwitchFocusRing", "visible").toBool(),
                  QByteArray(expected.control) == "limitedReportingSwitch");
    }
    // The forward walk ended on the first control, so the first Shift+Tab must wrap to the last
    // one; the rest follow in reverse down to index 0.
    for (int step = count - 1; step >= 0; --step) {
        QTest::keyClick(window.get(), Qt::Key_Backtab);
        SCOPED_TRACE(order[step].control);
        EXPECT_EQ(window->activeFocusItem(), item(order[step].control));
    }
    // The switch's ring stands out from the card in every theme.
    item("limitedReportingSwitch")->forceActiveFocus(Qt::TabFocusReason);
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), QStringLiteral("login-switch-focus-%1").arg(QLatin1String(variant.name)));
        const QColor card =
            read("signInCard", "background").value<QQuickItem *>()->property("color").value<QColor>();
        // The border is a grouped property and is read as an object of its own, whose colour is
        // compared. The ring is a graphic and not text, so 3:1 is asked for instead of the text
        // minimum.
        EXPECT_GE(contrastRatio(item("limitedReportingSwitchFocusRing")
                                    ->property("border")
                                    .value<QObject *>()
                                    ->property("color")
                                    .value<QColor>(),
                                card),
                  3.0);
    }
    appearance.set(false, false);
}

// Space asks for the choice; the switch then shows what took effect and
// keeps the keyboard's focus through the saving, in which it is disabled.
TEST_F(LoginScreenShown, TheSwitchShowsTheOutcomeAndKeepsFocus)
{
    struct Case {
        const char *name;
        // Whether diagnostics turns the request down; shownOn is the position the switch must then
        // show.
        bool refuse;
        bool shownOn;
    };
    // The accepted case comes first and is switched off again at its end, so the refused case also
    // starts from off and its key press asks for on.
    for (const Case c : {Case{"taken", false, true}, Case{"refused", true, false}}) {
        SCOPED_TRACE(c.name);
        // Offered throughout, as the service offers it until something changes.
        diagnostics->available = true;
        diagnostics->refuse = c.refuse;
        item("limitedReportingSwitch")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window.get(), Qt::Key_Space);
        // The saving disables the switch, so its state and focus are read only after the saving
        // has ended.
        EXPECT_TRUE(spinUntil([this] { return !viewModel->savingChoice(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(read("limitedReportingSwitch", "checked").toBool(), c.shownOn);
        EXPECT_EQ(window->activeFocusItem(), item("limitedReportingSwitch"));
        EXPECT_TRUE(read("limitedReportingSwitchFocusRing", "visible").toBool());
        if (c.shownOn) {
            QTest::keyClick(window.get(), Qt::Key_Space);
            EXPECT_TRUE(spinUntil([this] { return !viewModel->savingChoice(); }));
            QCoreApplication::processEvents();
            EXPECT_FALSE(read("limitedReportingSwitch", "checked").toBool());
        }
    }
}

// Return presses the focused button, and the keyboard is back on it once
// the dialog it opened has closed, also after the dialog's closing
// animation has ended: the next Return opens the dialog again.
TEST_F(LoginScreenShown, ReturnOnSwitchUserOpensItsDialogEveryTime)
{
    QQuickItem *button = item("switchUserButton");
    button->forceActiveFocus(Qt::TabFocusReason);
    for (const char *round : {"first", "again"}) {
        SCOPED_TRACE(round);
        // In the second round this is the actual test: the focus has to be on the button without
        // having been set again.
        ASSERT_EQ(window->activeFocusItem(), button);
        QTest::keyClick(window.get(), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([this] { return read("switchUserDialog", "opened").toBool(); }));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_TRUE(closes("switchUserDialog"));
        ASSERT_TRUE(spinUntil([this] { return !read("switchUserDialog", "visible").toBool(); }));
        // Draws frames after the dialog is gone, so that focus lost at the end of the closing is
        // noticed by the check below.
        draw();
        EXPECT_EQ(window->activeFocusItem(), button)
            << "the keyboard went to "
            << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
    }
}

// A screen reader's press runs a control's action once, and its toggle of
// the reporting switch asks the view model rather than flipping the switch.
TEST_F(LoginScreenShown, ScreenReaderActionsActOnce)
{
    viewModel->setLimitedSignInChoice(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(
        doAccessibleAction(find("limitedReportingSwitch"), QAccessibleActionInterface::toggleAction()));
    QCoreApplication::processEvents();
    // The switch starts on, so one toggle must end at off in diagnostics itself. Flipping only the
    // control would leave this true.
    EXPECT_FALSE(diagnostics->enabled);
    EXPECT_FALSE(viewModel->limitedReportingActive());

    const struct {
        const char *control;
        // The steps build on each other: the page counts add up from 1 to 2, and each dialog is
        // opened by one step and closed by the next, so the order must stay.
        std::function<bool()> then;
    } steps[] = {
        {"privacyPolicyLink", [this] { return browser->opened.size() == 1; }},
        {"termsOfServiceLink", [this] { return browser->opened.size() == 2; }},
        {"switchUserButton", [this] { return read("switchUserDialog", "opened").toBool(); }},
        {"switchUserCancelButton", [this] { return !read("switchUserDialog", "visible").toBool(); }},
        {"signInButton", [this] { return read("instructionsDialog", "opened").toBool(); }},
        {"instructionsCancelButton", [this] { return !read("instructionsDialog", "visible").toBool(); }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.control);
        // The spy is set up before the press, or the signal would be missed. The string form of
        // the signal is used because the control is known only as a QObject.
        QSignalSpy pressed(find(step.control), SIGNAL(clicked()));
        ASSERT_TRUE(doAccessibleAction(find(step.control), QAccessibleActionInterface::pressAction()));
        // Waits for the effect first, so that a second click arriving in the meantime is counted
        // too.
        EXPECT_TRUE(spinUntil(step.then));
        EXPECT_EQ(pressed.count(), 1);
    }
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/init")), 1) << "one press, one sign-in";
    EXPECT_FALSE(viewModel->waitingForBrowser());
}

// Tab onto the last control of a page taller than a small window brings it
// into view, and Shift+Tab back to the first brings that back.
TEST_F(LoginScreenShown, KeyboardFocusBelowTheFoldIsScrolledIntoView)
{
    // Too low for the whole page; the assertion after drawing confirms it, since the test would
    // prove nothing if the last link were visible already.
    window->resize(360, 420);
    screen->setSize(window->size());
    draw();
    ASSERT_FALSE(inView("termsOfServiceLink")) << "the window shows the whole page";

    item("signInButton")->forceActiveFocus(Qt::TabFocusReason);
    // Bounded, so that a focus that never arrives ends in the assertion below instead of an
    // endless loop. Ten is enough: from the first to the last of the seven main controls takes six
    // presses.
    for (int press = 0; press < 10 && window->activeFocusItem() != item("termsOfServiceLink"); ++press)
        QTest::keyClick(window.get(), Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), item("termsOfServiceLink"));
    EXPECT_TRUE(inView("termsOfServiceLink"));

    for (int press = 0; press < 10 && window->activeFocusItem() != item("signInButton"); ++press)
        QTest::keyClick(window.get(), Qt::Key_Backtab);
    ASSERT_EQ(window->activeFocusItem(), item("signInButton"));
    EXPECT_TRUE(inView("signInButton"));
}

// The page at a phone's width and a desktop's, in the four themes, as it
// looks with an error and while it waits for the browser with the
// instructions closed: every label and enabled button reads at 4.5:1 on what
// is behind it, the error icon at 3:1. With NP_SCREENSHOT_DIR set, each
// picture is kept there to be looked at.
TEST_F(LoginScreenShown, ReadsInEveryThemeAtNarrowAndWideWidths)
{
    struct State {
        const char *name;
        // Brings the screen into the state once, before all widths and themes. The states run in
        // order on the same screen, and the waiting one comes last because it leaves its flow
        // running.
        std::function<void()> reach;
        std::vector<const char *> texts;
    };
    const State states[] = {
        // Shown by the route when the application ended the session.
        {"signedOut",
         [this] {
             viewModel->setSignOutReason(QStringLiteral("Session expired. Please log in again."));
             QCoreApplication::processEvents();
             EXPECT_EQ(read("errorText", "text").toString(),
                       QStringLiteral("Session expired. Please log in again."));
         },
         {"cardTitle", "errorText", "betaBadge", "versionLabel"}},
        {"error",
         [this] {
             // The fault applies to one request, so the sign-in of the waiting state after it can
             // start normally.
             backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                                 ContractFault::status(500).once());
             click("signInButton");
             ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
             EXPECT_FALSE(read("waitingCancelButton", "visible").toBool());
         },
         {"cardTitle", "errorText", "betaBadge", "versionLabel"}},
        {"waiting",
         [this] {
             click("signInButton");
             ASSERT_TRUE(spinUntil([this] { return read("instructionsDialog", "opened").toBool(); }));
             EXPECT_FALSE(read("waitingCancelButton", "visible").toBool())
                 << "beside the dialog's own Cancel";
             click("instructionsReopenButton");
             ASSERT_TRUE(spinUntil([this] {
                 // Both are needed: the relaunch must be waiting again, and the dialog must have
                 // faded out, as it would cover the page in the pictures.
                 return viewModel->waitingForBrowser() && !read("instructionsDialog", "visible").toBool();
             }));
             EXPECT_TRUE(read("waitingCancelButton", "visible").toBool());
             EXPECT_EQ(accessible("waitingCancelButton"),
                       std::make_pair(QAccessible::Button, QStringLiteral("Cancel")));
             EXPECT_GE(read("statusSpinner", "width").toDouble(), 24) << "too small for its arc to be seen";
         },
         {"cardTitle", "statusText", "betaBadge", "versionLabel"}},
    };
    const char *const buttons[] = {"signInButton", "createPatientAccountButton",
                                   "createProfessionalAccountButton", "switchUserButton",
                                   "waitingCancelButton"};
    for (const State &state : states) {
        SCOPED_TRACE(state.name);
        state.reach();
        for (const int width : {360, 1280}) {
            SCOPED_TRACE(width);
            window->resize(width, 900);
            screen->setSize(window->size());
            for (const ThemeVariant &variant : kFourThemes) {
                SCOPED_TRACE(variant.name);
                appearance.set(variant.dark, variant.highContrast);
                keepScreenshot(draw(), QStringLiteral("login-%1-%2-%3")
                                           .arg(QLatin1String(state.name))
                                           .arg(width)
                                           .arg(QLatin1String(variant.name)));
                // Read after the theme was changed and drawn, because the page colour differs
                // between the variants.
                const QColor page = theme->scaffoldBackground();
                const QColor card =
                    read("signInCard", "background").value<QQuickItem *>()->property("color").value<QColor>();
                for (const char *button : buttons) {
                    SCOPED_TRACE(button);
                    // A hidden button has no readable label, and a disabled one is left out of the
                    // contrast rule. The wait's Cancel is therefore measured in the waiting state
                    // only.
                    if (!read(button, "visible").toBool() || !read(button, "enabled").toBool())
                        continue;
                    const QColor fill = read(button, "fillColor").value<QColor>();
                    EXPECT_GE(contrastRatio(read(button, "shownContentColor").value<QColor>(),
                                            fill.alpha() == 0 ? card : fill),
                              kMinimumTextContrast);
                }
                for (const char *text : state.texts) {
                    SCOPED_TRACE(text);
                    QQuickItem *shown = item(text);
                    ASSERT_TRUE(shown->isVisible());
                    // A label with its own background is read on that.
                    auto *own = shown->property("background").value<QQuickItem *>();
                    // Picks the surface the text is drawn on: its own background if it has one,
                    // the page for the version label, and the card otherwise. Comparing with the
                    // wrong surface would make the ratio meaningless.
                    const QColor behind = own != nullptr ? own->property("color").value<QColor>()
                                          : QByteArray(text) == "versionLabel" ? page
                                                                               : card;
                    EXPECT_GE(contrastRatio(shown->property("color").value<QColor>(), behind),
                              kMinimumTextContrast);
                }
                for (const char *link : {"privacyPolicyLink", "termsOfServiceLink"}) {
                    SCOPED_TRACE(link);
                    // The link control does not draw the colour itself, so it is taken from the
                    // text item inside it.
                    EXPECT_GE(contrastRatio(drawnText(item(link))->property("color").value<QColor>(), page),
                              kMinimumTextContrast);
                }
                if (read("errorIcon", "visible").toBool()) {
                    EXPECT_GE(contrastRatio(read("errorIcon", "color").value<QColor>(), card), 3.0);
                }
            }
            appearance.set(false, false);
        }
        // Back to the size from SetUp(), so that the next state is reached with the same layout.
        window->resize(800, 900);
        screen->setSize(window->size());
    }
}

// A keyboard user who opened the page again from the instructions can still
// reach the wait's Cancel and press it.
TEST_F(LoginScreenShown, WaitingCancelIsReachedAndPressedFromTheKeyboard)
{
    click("signInButton");
    ASSERT_TRUE(spinUntil([this] { return read("instructionsDialog", "opened").toBool(); }));
    // The dialog opens with the focus on its Cancel, so a single Tab must reach the button that
    // opens the page again.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), item("instructionsReopenButton"));
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(closes("instructionsDialog"));
    // This is the first flow of a new view-model, so the launch and the relaunch bring the count
    // to 2.
    ASSERT_TRUE(spinUntil([this] { return viewModel->flowGeneration() == 2; }));
    draw();

    bool reached = false;
    // Stops as soon as the button is reached, and after eight presses at the latest, so a button
    // left out of the chain fails the test instead of hanging it.
    for (int press = 0; press < 8 && !reached; ++press) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        reached = window->activeFocusItem() == item("waitingCancelButton");
    }
    ASSERT_TRUE(reached) << "Tab never reaches the wait's Cancel";
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), QStringLiteral("waitingCancel-%1").arg(QString::fromLatin1(variant.name)));
    }
    appearance.set(false, false);
    // The focus has to have survived the theme changes above, since it is not set again before
    // this press.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->busy());
    EXPECT_TRUE(mainButtonsEnabled());
}

// The limited reporting area is there only while diagnostics offers the
// choice or it is on, follows diagnostics as it changes, shows the switch on
// exactly while the choice holds, and while a flow runs lets it only be
// turned off.
TEST_F(LoginScreenTest, LimitedReportingAreaFollowsDiagnostics)
{
    // Two rules lie behind the expected columns. The area shows when the choice is offered or on:
    // "on, no longer offered" is still shown. The switch can be used when the area shows and
    // either no flow runs or the choice is on: "offered during a flow" is shown but disabled,
    // while "on during a flow" can still be turned off.
    const struct {
        const char *what;
        bool available;
        bool active;
        bool flowRunning;
        bool shown;
        bool switchEnabled;
    } cases[] = {
        {"not offered", false, false, false, false, false},
        {"offered", true, false, false, true, true},
        {"on", true, true, false, true, true},
        {"on, no longer offered", false, true, false, true, true},
        {"offered during a flow", true, false, true, true, false},
        {"on during a flow", true, true, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        diagnostics->available = c.available;
        diagnostics->enabled = c.active;
        // The fields are set directly, so the announcement is what tells the screen to read them
        // again.
        diagnostics->announce();
        QCoreApplication::processEvents();
        if (c.flowRunning) {
            // Waiting for the browser with the instructions closed: the
            // instructions, while open, hold every control behind them.
            const qint64 before = viewModel->flowGeneration();
            click("signInButton");
            ASSERT_TRUE(spinUntil([this] { return viewModel->instructionsOpen(); }));
            click("instructionsReopenButton");
            ASSERT_TRUE(closes("instructionsDialog"));
            ASSERT_TRUE(spinUntil([&] { return viewModel->flowGeneration() == before + 2; }));
            ASSERT_TRUE(viewModel->busy());
        }
        EXPECT_EQ(read("limitedReportingArea", "visible").toBool(), c.shown);
        // With the area hidden the switch has no state worth checking, so its properties are read
        // only when it shows.
        if (c.shown) {
            EXPECT_EQ(read("limitedReportingSwitch", "checked").toBool(), c.active);
            EXPECT_EQ(read("limitedReportingSwitch", "enabled").toBool(), c.switchEnabled);
            EXPECT_EQ(read("limitedReportingSwitch", "text").toString(),
                      QStringLiteral("Sign-in error reports (optional)"));
            EXPECT_EQ(read("limitedReportingSwitch", "toolTipText").toString(),
                      QStringLiteral("For this sign-in session only. Sends fixed failure codes and limited "
                                     "technical details, never passwords or clinical content. See Privacy "
                                     "Policy."));
        }
        if (c.flowRunning) {
            if (c.active) {
                // Turned off by the user while the flow runs; it stays offered, off.
                QObject *toggle = find("limitedReportingSwitch");
                // Raises the switch's own request instead of setting checked, so the change has to
                // go through the view-model to diagnostics and back.
                ASSERT_TRUE(QMetaObject::invokeMethod(toggle, "userToggle"));
                QCoreApplication::processEvents();
                EXPECT_FALSE(diagnostics->enabled);
                EXPECT_FALSE(read("limitedReportingSwitch", "checked").toBool());
                // Off during a flow is the same situation as "offered during a flow": still shown,
                // but it cannot be turned on again.
                EXPECT_FALSE(read("limitedReportingSwitch", "enabled").toBool());
            }
            // Ends the flow, so that the next case starts with an idle screen.
            viewModel->cancelHostedFlow();
            QCoreApplication::processEvents();
        }
    }
    // Diagnostics turned the choice off by itself (a sign-in elsewhere, a
    // consent change): the switch follows without the user.
    diagnostics->available = true;
    // Turned on first and checked, so that the area disappearing afterwards is a real change and
    // not the starting state.
    diagnostics->enabled = true;
    diagnostics->announce();
    QCoreApplication::processEvents();
    EXPECT_TRUE(read("limitedReportingSwitch", "checked").toBool());
    diagnostics->available = false;
    diagnostics->enabled = false;
    diagnostics->announce();
    QCoreApplication::processEvents();
    EXPECT_FALSE(read("limitedReportingArea", "visible").toBool());
}

// While a choice is saved the switch cannot be moved and says so; a choice
// that did not take effect leaves the switch as it was and the reason under it.
TEST_F(LoginScreenTest, SavingTheLimitedChoiceShowsItsProgressAndOutcome)
{
    diagnostics->available = true;
    diagnostics->announce();
    // Keeps the answer back until complete() is called, which holds the saving state open long
    // enough to look at it.
    diagnostics->hold.emplace();
    diagnostics->refuse = true;
    QObject *toggle = find("limitedReportingSwitch");
    ASSERT_TRUE(QMetaObject::invokeMethod(toggle, "userToggle"));
    QCoreApplication::processEvents();
    // The request is recorded as soon as it is made, before the answer and regardless of the
    // refusal that follows.
    EXPECT_EQ(diagnostics->asked, QList<bool>{true});
    EXPECT_TRUE(read("savingChoiceText", "visible").toBool());
    EXPECT_EQ(read("savingChoiceText", "text").toString(), QStringLiteral("Saving reporting choice..."));
    EXPECT_FALSE(read("limitedReportingSwitch", "enabled").toBool());
    EXPECT_FALSE(read("choiceMessage", "visible").toBool());

    diagnostics->hold->complete();
    QCoreApplication::processEvents();
    EXPECT_FALSE(read("savingChoiceText", "visible").toBool());
    EXPECT_TRUE(read("limitedReportingSwitch", "enabled").toBool());
    EXPECT_FALSE(read("limitedReportingSwitch", "checked").toBool()) << "shown on though it did not take";
    EXPECT_TRUE(read("choiceMessage", "visible").toBool());
    EXPECT_EQ(read("choiceMessage", "text").toString(),
              QStringLiteral("Limited reporting could not be enabled. Sign-in is still available."));
}

// The switch is worked from the keyboard (Space, Return and Enter each ask
// once), its tip comes with keyboard focus and goes on Escape, and its label,
// its outline and the messages under it read in every theme.
TEST_F(LoginScreenShown, LimitedReportingSwitchWorksByKeyboardAndReadsInEveryTheme)
{
    diagnostics->available = true;
    diagnostics->announce();
    draw();
    QQuickItem *toggle = item("limitedReportingSwitch");
    ASSERT_NE(toggle, nullptr);
    toggle->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(read("limitedReportingSwitch", "tipWanted").toBool()) << "no tip on keyboard focus";
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // The first Escape is used up by the tip; the focus must stay on the switch for the key
    // presses that follow.
    EXPECT_FALSE(read("limitedReportingSwitch", "tipWanted").toBool()) << "Escape left the tip";
    EXPECT_EQ(window->activeFocusItem(), toggle) << "Escape moved the keyboard";

    // The keys take turns, so each expected value is the reverse of the one before: off to on, to
    // off, to on. A key handled twice would end where it began.
    const struct {
        Qt::Key key;
        bool on;
    } presses[] = {{Qt::Key_Space, true}, {Qt::Key_Return, false}, {Qt::Key_Enter, true}};
    for (const auto &press : presses) {
        SCOPED_TRACE(press.key);
        QTest::keyClick(window.get(), press.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(diagnostics->enabled, press.on);
        EXPECT_EQ(toggle->property("checked").toBool(), press.on);
    }
    // The full list is compared, so a second request from one key press would show up as an extra
    // entry.
    EXPECT_EQ(diagnostics->asked, (QList<bool>{true, false, true}));

    // The switch is on now, so the next press asks for off and is refused. That leaves the message
    // visible for the colour checks.
    diagnostics->refuse = true;
    QTest::keyClick(window.get(), Qt::Key_Space); // cannot be cleared: a message under it
    QCoreApplication::processEvents();
    ASSERT_TRUE(read("choiceMessage", "visible").toBool());
    auto *track = read("limitedReportingSwitch", "indicator").value<QQuickItem *>();
    ASSERT_NE(track, nullptr);
    for (const bool on : {true, false}) {
        // Set directly and not by a key, because diagnostics refuses requests by now; both
        // positions still have to be measured.
        diagnostics->enabled = on;
        diagnostics->announce();
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            keepScreenshot(draw(), QStringLiteral("login-reporting-%1-%2")
                                       .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                                       .arg(QLatin1String(variant.name)));
            const QColor card =
                read("signInCard", "background").value<QQuickItem *>()->property("color").value<QColor>();
            EXPECT_GE(contrastRatio(drawnText(toggle)->property("color").value<QColor>(), card),
                      kMinimumTextContrast);
            EXPECT_GE(contrastRatio(read("choiceMessage", "color").value<QColor>(), card),
                      kMinimumTextContrast);
            // The colour can be read although nothing is being saved: it is a property of the
            // text, shown or not.
            EXPECT_GE(contrastRatio(read("savingChoiceText", "color").value<QColor>(), card),
                      kMinimumTextContrast);
            // The switch's edge (its fill when on) and its handle stand out.
            const QColor edge =
                on ? track->property("color").value<QColor>()
                   : track->property("border").value<QObject *>()->property("color").value<QColor>();
            // Off, the track is outlined and its border has to stand out; on, the fill takes that
            // part. Either way it is compared with the card behind it.
            EXPECT_GE(contrastRatio(edge, card), 3.0);
            const QColor handle = item("limitedReportingSwitchHandle")->property("color").value<QColor>();
            // The handle lies on the track, so when on it is measured against the fill, and when
            // off against the card's colour.
            EXPECT_GE(contrastRatio(handle, on ? edge : card), 3.0);
        }
    }
    appearance.set(false, false);
}

} // namespace
} // namespace np::test
