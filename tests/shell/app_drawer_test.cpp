// The navigation drawer as a person meets it: on a page of the common
// scaffold, in the application's window on the real navigator and route
// table, signed in against the sign-in contract on loopback with the real
// credential store.

#include "shell_session_fixture.h"

#include "app/clinician/app_drawer_content_url.h"
#include "app/clinician/app_drawer_controller.h"
#include "app/ui/app_drawer_content.h"
#include "app/ui/theme.h"
#include "platform/app_version_info.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Checks the navigation drawer from the outside: which entries it lists, where they lead, how
// logout proceeds, and how it behaves under keyboard, screen reader and theme changes. The fixture
// loads the shell's Main.qml into a window in SetUp; a test then signs in, pushes a test page,
// opens its drawer and finds items by object name through a search over the object and item trees.
// Opening a page stores the page and drawer pointers that the other helpers read, so it has to
// come first. A press only starts the work, and settle() lets it finish before routes and dialogs
// are compared. The plugin imports stand outside the namespaces and link the QML modules in
// statically, so the engine can load them.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)

// Texts in failure messages as texts.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace np::test {
namespace {

// The page has to offer what the tests reach for: a withExit property, an exits counter, an
// openDrawer function with one argument, and a drawer named appDrawer.
const QUrl kTestPage(QStringLiteral("qrc:/np_test/DrawerTestPage.qml"));

// The order matters: it is compared with the entries sorted from top to bottom and again with the
// order in which Tab reaches them. There are eleven texts, so the keyboard walk presses Tab eleven
// times.
const QStringList kClinicalEntries{QStringLiteral("Dashboard"),
                                   QStringLiteral("Patients"),
                                   QStringLiteral("Analytics & Chart Export"),
                                   QStringLiteral("Calendar"),
                                   QStringLiteral("Audit Dashboard"),
                                   QStringLiteral("Settings"),
                                   QStringLiteral("About"),
                                   QStringLiteral("Send feedback"),
                                   QStringLiteral("Report a security issue"),
                                   QStringLiteral("My submissions"),
                                   QStringLiteral("Logout")};
// The patient menu shares its last six entries with the clinical one; only the portal entry on top
// is its own.
const QStringList kPatientEntries{QStringLiteral("Patient portal"),
                                  QStringLiteral("Settings"),
                                  QStringLiteral("About"),
                                  QStringLiteral("Send feedback"),
                                  QStringLiteral("Report a security issue"),
                                  QStringLiteral("My submissions"),
                                  QStringLiteral("Logout")};

// Counts how often the platform is asked.
class CountingVersionInfo : public AppVersionInfo {
public:
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("nolderparvex"); }
    QString version() const override
    {
        // Only this call is counted, because the version line test checks that two drawers
        // together cause one request.
        ++asked;
        return QStringLiteral("2.4.0");
    }
    // Joined with the version above, this gives the "v2.4.0+57 Beta" that the version line is
    // expected to show.
    QString buildNumber() const override { return QStringLiteral("57"); }

    // Mutable because version() is const in the interface and still has to count.
    mutable int asked = 0;
};

// Depth first through both trees: delegates of a repeater are children of
// its layout item, popups keep their items under a content item.
void collect(QObject *object, const std::function<bool(QObject *)> &wanted, QList<QObject *> &found,
             QSet<QObject *> &seen)
{
    // An item is often both a QObject child and a visual child, so the walk can come to it by
    // several ways. Without the seen set it would be listed twice, and a reference back up the
    // tree would make the recursion endless. Null is accepted as an empty tree.
    if (object == nullptr || seen.contains(object))
        return;
    seen.insert(object);
    if (wanted(object))
        found << object;
    // The order of this list sets the order of the results: QObject children first, then visual
    // children, then the content item.
    QList<QObject *> next = object->children();
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            next << child;
    }
    // An object without this property gives an invalid QVariant, whose value is a null pointer, so
    // no type check is needed for popups and other controls.
    if (auto *content = object->property("contentItem").value<QQuickItem *>())
        next << content;
    for (QObject *child : next)
        collect(child, wanted, found, seen);
}

// Starts the walk with a fresh seen set and returns the matches in walk order, a parent before
// what lies below it. A null root gives an empty list.
QList<QObject *> collect(QObject *root, const std::function<bool(QObject *)> &wanted)
{
    QList<QObject *> found;
    QSet<QObject *> seen;
    collect(root, wanted, found, seen);
    return found;
}

// The whole tree is walked even after a match. If several objects share the name, the first in
// walk order is returned; null means that none has it or that the root was null.
QObject *findNamed(QObject *root, const QString &name)
{
    const QList<QObject *> found =
        collect(root, [&name](QObject *object) { return object->objectName() == name; });
    return found.isEmpty() ? nullptr : found.first();
}

// Holds the window, the shell's root item and the page under test. The base class provides the
// session, the navigator and the services, so its SetUp runs before they are used here and its
// TearDown runs last.
class AppDrawerTest : public ShellSessionTest {
protected:
    void SetUp() override
    {
        // The application's own theme, with its fonts and the appearance
        // switched by hand; installed before the first page asks for it.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        ShellSessionTest::SetUp();
        // A skip in the base class only returns from its own SetUp, so this one has to stop by
        // itself. TearDown still runs afterwards; by then theme is set and the empty root and
        // window are harmless to reset.
        if (IsSkipped())
            return;
        auto info = std::make_unique<CountingVersionInfo>();
        // The services take ownership in the next line. This plain pointer is kept to read the
        // counter and is valid only as long as they hold the object.
        versionInfo = info.get();
        services.versionInfo = std::move(info);
        setQmlAppDrawerContent(engine, appDrawerContentUrl());

        window = std::make_unique<QQuickWindow>();
        window->resize(800, 640);
        theme->applyMaterialStyle(window.get(), &engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        // The navigator is passed as an initial property so that it is already there when the
        // bindings of Main.qml are first evaluated. The cast gives null if creation failed, and
        // the assertion below then prints the QML errors.
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        // This sets the visual parent only; the unique_ptr remains the owner, which is why
        // TearDown destroys the root before the window.
        root->setParentItem(window->contentItem());
        // Pages change at once: nothing here waits for a slide.
        if (QObject *stack = findNamed(root.get(), QStringLiteral("navigatorStack"))) {
            for (const char *transition :
                 {"pushEnter", "pushExit", "popEnter", "popExit", "replaceEnter", "replaceExit"})
                QQmlProperty::write(stack, QString::fromLatin1(transition),
                                    QVariant::fromValue<QObject *>(nullptr));
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->requestActivate();
        // Items get active focus only in an active window, and the keyboard tests send keys to the
        // window and read its activeFocusItem.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // Pending work finishes while the window and the root item still exist.
        settle();
        root.reset();
        window.reset();
        // The appearance is a member of this fixture and goes away with it, so the theme has to
        // let go of it first.
        theme->setSystemAppearance(nullptr);
        ShellSessionTest::TearDown();
    }

    // --- The page and its drawer ------------------------------------------------

    // A new scaffold page on top, its drawer opening and closing at once (no
    // slide, so no waiting for one).
    QQuickItem *openPage(bool withExit = false)
    {
        // The push is only started here; settle() carries it through, so the top item read
        // afterwards is the new page.
        spawn(navigator->push(kTestPage, {{QStringLiteral("withExit"), withExit}}));
        settle();
        page = topItem();
        // A missing page or drawer is not reported here. The pointer stays null and the assertions
        // in openDrawer fail instead.
        drawer = page ? findNamed(page, QStringLiteral("appDrawer")) : nullptr;
        if (drawer != nullptr) {
            QQmlProperty::write(drawer, QStringLiteral("enter"), QVariant::fromValue<QObject *>(nullptr));
            QQmlProperty::write(drawer, QStringLiteral("exit"), QVariant::fromValue<QObject *>(nullptr));
        }
        return page;
    }
    // An ASSERT in a helper ends only that helper: the test that called it records the failure and
    // goes on with its next line. The same holds for press and click.
    void openDrawer()
    {
        ASSERT_NE(page, nullptr);
        // A function written in QML without types takes QVariant arguments, so the call has to
        // pass one; an empty QVariant arrives as undefined.
        QMetaObject::invokeMethod(page, "openDrawer", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(drawerOpen());
        // Where its slide would have taken it.
        drawer->setProperty("position", 1.0);
    }
    // With the exit transition taken away this turns false as soon as the drawer is closed, so a
    // test can check it without waiting.
    bool drawerOpen() const { return drawer != nullptr && drawer->property("visible").toBool(); }

    // Null when there is no route, or when the top route's item is not a QQuickItem.
    QQuickItem *topItem() const
    {
        const Route *top = navigator->currentRoute();
        return top ? qobject_cast<QQuickItem *>(top->item()) : nullptr;
    }
    // The search starts at the drawer, not the page, so an item of the same name elsewhere on the
    // page is not taken by mistake.
    QQuickItem *inDrawer(const QString &name) const
    {
        return drawer ? qobject_cast<QQuickItem *>(findNamed(drawer, name)) : nullptr;
    }
    AppDrawerController *controller() const
    {
        return drawer ? qobject_cast<AppDrawerController *>(
                   findNamed(drawer, QStringLiteral("appDrawerController")))
                      : nullptr;
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = inDrawer(name);
        // A missing item becomes a text such as "<missing drawerSubtitle>", so the comparison
        // fails with the name in its message instead of a crash on a null pointer.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    // The entries shown, top to bottom, by their text, once the drawer is
    // laid out and the rows of an earlier menu are gone.
    QStringList entryTexts() const
    {
        // With a null receiver this delivers the pending deleteLater calls of all objects.
        // Grabbing the window then forces a layout and a frame, so the positions compared below
        // are current.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grabWindow();
        QQuickItem *panel = inDrawer(QStringLiteral("appDrawerPanel"));
        // The prefix with its hyphen leaves out drawerSubtitle and drawerBrandName. The brand
        // action and the version line do carry it but are not menu entries, so they are excluded
        // by name.
        QList<QObject *> found = collect(drawer, [panel](QObject *object) {
            auto *item = qobject_cast<QQuickItem *>(object);
            return item && panel && panel->isAncestorOf(item) && item->isVisible()
                   && object->objectName().startsWith(QStringLiteral("drawer-"))
                   && object->objectName() != QStringLiteral("drawer-brand-dashboard-action")
                   && object->objectName() != QStringLiteral("drawer-version");
        });
        // The walk returns tree order, which need not be the order on the screen, so the entries
        // are sorted by their y position in the scene. The casts cannot give null, since the
        // filter above let only items through.
        std::sort(found.begin(), found.end(), [](QObject *a, QObject *b) {
            return qobject_cast<QQuickItem *>(a)->mapToScene({0, 0}).y()
                   < qobject_cast<QQuickItem *>(b)->mapToScene({0, 0}).y();
        });
        QStringList texts;
        for (QObject *entry : found)
            texts << entry->property("text").toString();
        return texts;
    }

    // As a screen reader presses it.
    void press(const QString &name)
    {
        // Nothing settles here, so a caller can look at the state between the press and what
        // follows from it, as the logout test does.
        QQuickItem *item = inDrawer(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        ASSERT_TRUE(pressAccessibly(item)) << name.toStdString();
    }

    QObject *dialog() const
    {
        // Null when a page is on top, which is how the tests see that a dialog has closed.
        const Route *top = navigator->currentRoute();
        return top && top->kind() == Route::Kind::Dialog ? top->item() : nullptr;
    }
    // Of the dialog on top: the dialogs closed before it are gone first.
    QObject *dialogPart(const QString &name) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog() ? findNamed(dialog(), name) : nullptr;
    }
    void click(const QString &name)
    {
        QObject *button = dialogPart(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // Emits the button's signal directly, so neither the pointer's position nor the button's
        // enabled state plays a part.
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    }

    void switchPersona(AccountPersona persona)
    {
        // Only the active persona changes; the rest of the known state is kept. That is why a
        // patient account switched to clinical mode still gets its menu without the calendar.
        AccountPersonaState state = authState().state().personaState().value_or(AccountPersonaState());
        state.activePersona = persona;
        authState().completePersonaSwitch(state);
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab lays out and draws, the events it posted are then handled, and the second
        // grab takes the picture with their effects in it.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    CountingVersionInfo *versionInfo = nullptr;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
    // Both pointers are set by openPage and not owned here, so they are of no use once their page
    // has left the navigator.
    QQuickItem *page = nullptr;
    QObject *drawer = nullptr;
};

// --- What it lists --------------------------------------------------------------

struct FormCase {
    const char *what;
    Account account;
    std::optional<AccountPersona> persona; // replaces what the server reported
    QStringList entries;
    const char *subtitle;
};

TEST_F(AppDrawerTest, ListsTheDestinationsOfTheAccountModeAndFollowsItsChanges)
{
    // The administrator's menu, and that of a patient account in clinical mode, is the clinical
    // one less this entry, with the order unchanged.
    QStringList clinicalWithoutCalendar = kClinicalEntries;
    clinicalWithoutCalendar.removeAll(QStringLiteral("Calendar"));
    const FormCase cases[] = {
        {"clinician", Account::clinician, std::nullopt, kClinicalEntries, "Medical Documentation"},
        {"clinician in patient mode", Account::clinician, AccountPersona::patient, kPatientEntries,
         "Patient portal"},
        {"administrator", Account::administrator, std::nullopt, clinicalWithoutCalendar,
         "Medical Documentation"},
        {"patient", Account::patient, std::nullopt, kPatientEntries, "Patient portal"},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on, the account of the case before is still signed in. The
        // service's session and the application's state are separate, so both are ended before the
        // next sign-in.
        if (AuthService::isAuthenticated()) {
            runTask(newAuthService()->logout());
            authState().logout();
            settle();
        }
        signIn(
            [&c](AccountPersonaState &persona) {
                // Without a value the persona state stays as the account has it. Only the
                // clinician in patient mode sets one.
                if (c.persona)
                    persona.activePersona = *c.persona;
            },
            c.account);
        openPage();
        ASSERT_NE(drawer, nullptr);
        openDrawer();
        EXPECT_EQ(entryTexts(), c.entries);
        EXPECT_EQ(text(QStringLiteral("drawerSubtitle")), QString::fromUtf8(c.subtitle));
        EXPECT_EQ(text(QStringLiteral("drawerBrandName")), QStringLiteral("Nolder Parvex"));
        EXPECT_EQ(text(QStringLiteral("drawerBrandBadge")), QStringLiteral("BETA"));
        QMetaObject::invokeMethod(drawer, "close");
    }
    // This is still the page of the last case, closed at the end of the loop, so the switches
    // below act on a patient account.
    openDrawer();

    // The open drawer follows a switch of the account mode at once.
    switchPersona(AccountPersona::hcp);
    EXPECT_EQ(entryTexts(), clinicalWithoutCalendar) << "a patient's role never shows the calendar";
    switchPersona(AccountPersona::patient);
    EXPECT_EQ(entryTexts(), kPatientEntries);
    EXPECT_EQ(text(QStringLiteral("drawerSubtitle")), QStringLiteral("Patient portal"));
}

TEST_F(AppDrawerTest, ScreenReadersHearTheDrawerAndItsEntriesByName)
{
    signIn();
    openPage();
    openDrawer();
    EXPECT_EQ(accessibleName(inDrawer(QStringLiteral("appDrawerPanel"))), QStringLiteral("Main navigation"));
    QQuickItem *brand = inDrawer(QStringLiteral("drawer-brand-dashboard-action"));
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(accessibleName(brand), QStringLiteral("Return to dashboard"));
    // In the text of a control an ampersand can mark a shortcut letter, so the spoken name is
    // checked with the character in it.
    EXPECT_EQ(accessibleName(inDrawer(QStringLiteral("drawer-reports"))),
              QStringLiteral("Analytics & Chart Export"))
        << "the ampersand is read as written";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(inDrawer(QStringLiteral("drawer-logout")))->role(),
              QAccessible::Button);
}

// --- Where the entries lead -------------------------------------------------------

TEST_F(AppDrawerTest, ReturnsToTheDashboardUnlessThePageLeavesItsOwnWay)
{
    signIn();
    const struct {
        const char *what;
        bool withExit;
        const char *pressed;
    } cases[] = {
        {"brand, no leave flow", false, "drawer-brand-dashboard-action"},
        {"entry, no leave flow", false, "drawer-dashboard"},
        {"brand, own leave flow", true, "drawer-brand-dashboard-action"},
        {"entry, own leave flow", true, "drawer-dashboard"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No route satisfies the condition, so everything above the first route is popped. Each
        // case thus begins without the page of the case before.
        navigator->popUntil([](const Route &) { return false; });
        openPage(c.withExit);
        openDrawer();
        // Taken with the drawer already open, so a difference later can only come from the press
        // and what it set off.
        const QStringList before = routeNames();
        press(QString::fromLatin1(c.pressed));
        settle();
        EXPECT_FALSE(drawerOpen());
        if (c.withExit) {
            // The page's own leave flow must run exactly once, and the drawer must not navigate as
            // well.
            EXPECT_EQ(page->property("exits").toInt(), 1);
            EXPECT_EQ(routeNames(), before) << "the page's own flow decides where to go";
        } else {
            // A list with a single route shows that the dashboard replaced the stack and was not
            // pushed on top of the page.
            EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/hcp-home")});
        }
    }
}

TEST_F(AppDrawerTest, EntriesOpenTheirScreens)
{
    signIn();
    // A screen opened by a named route is listed by its path, the others by a display name. The
    // calendar shows why the page's name is checked too: its route is called PlaceholderPage,
    // while the item on it is HCPCalendarScreen.
    const struct {
        const char *key;
        const char *shown;    // the route on top of the page
        const char *pageName; // for pages without a route: the page's name and title
        const char *pageTitle;
    } cases[] = {
        {"drawer-patients", "MyPatientsScreen", "MyPatientsScreen", "My Patients"},
        {"drawer-reports", "ReportsPlaceholderScreen", "ReportsPlaceholderScreen",
         "Analytics & Chart Export"},
        {"drawer-calendar", "PlaceholderPage", "HCPCalendarScreen", "Calendar"},
        {"drawer-audit-dashboard", "AuditDashboardScreen", "AuditDashboardScreen", "Audit Dashboard"},
        {"drawer-settings", "/settings", nullptr, nullptr},
        {"drawer-about", "/about", nullptr, nullptr},
        {"drawer-my-submissions", "/feedback/my-submissions", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        navigator->popUntil([](const Route &) { return false; });
        openPage();
        openDrawer();
        press(QString::fromLatin1(c.key));
        settle();
        EXPECT_FALSE(drawerOpen());
        // Three routes are expected: the first one, the test page and the new screen. The entry
        // must push and leave the page below it, so that going back returns there.
        EXPECT_EQ(routeNames(),
                  (QStringList{QStringLiteral("StartupAuthGate"), QStringLiteral("DrawerTestPage"),
                               QString::fromLatin1(c.shown)}));
        if (c.pageName) {
            EXPECT_EQ(topItem()->objectName(), QString::fromLatin1(c.pageName));
            EXPECT_EQ(topItem()->property("title").toString(), QString::fromUtf8(c.pageTitle));
        }
    }

    // The patient portal replaces everything, as a home does.
    switchPersona(AccountPersona::patient);
    navigator->popUntil([](const Route &) { return false; });
    openPage();
    openDrawer();
    press(QStringLiteral("drawer-patient-portal"));
    settle();
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/patient-home")});
}

TEST_F(AppDrawerTest, SendFeedbackOpensTheFormSayingWhichDrawerItCameFrom)
{
    signIn();
    for (const auto persona : {AccountPersona::hcp, AccountPersona::patient}) {
        const bool patient = persona == AccountPersona::patient;
        SCOPED_TRACE(patient ? "patient" : "clinician");
        // Switched before the page is opened, so the drawer is built in the mode being tested.
        // Pages of earlier rounds stay below, and the checks look only at the top.
        switchPersona(persona);
        openPage();
        openDrawer();
        press(QStringLiteral("drawer-send-feedback"));
        settle();
        EXPECT_FALSE(drawerOpen());
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(navigator->currentRoute()->displayName(), QStringLiteral("FeedbackPlaceholderDialog"));
        EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Send feedback"));
        EXPECT_EQ(dialog()->property("screenContext").toString(),
                  patient ? QStringLiteral("patient_drawer") : QStringLiteral("clinician_drawer"));
        click(QStringLiteral("feedbackCloseButton"));
        settle();
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(topItem(), page);
        EXPECT_TRUE(root->isEnabled()) << "the window behind the dialog is usable again";
    }
}

TEST_F(AppDrawerTest, ReportingASecurityIssueStartsAMailToTheSecurityContact)
{
    signIn();
    openPage();
    openDrawer();
    const QStringList before = routeNames();
    press(QStringLiteral("drawer-report-security-issue"));
    settle();
    EXPECT_FALSE(drawerOpen());
    // The whole list is compared, so a second address opened by the same press would fail as well.
    EXPECT_EQ(browser->opened, QList<QUrl>{AppDrawerController::securityReportMailUrl()});
    EXPECT_EQ(routeNames(), before);
}

// --- Signing out ------------------------------------------------------------------

// From the keyboard, as a keyboard user meets it: the question comes once the
// drawer has closed, takes the keyboard, and Escape gives it back to the menu
// button with the session untouched.
TEST_F(AppDrawerTest, LogoutAsksFirstOnceTheDrawerHasClosed)
{
    signIn();
    openPage();
    auto *menu = qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("appBarLeadingMenuButton")));
    ASSERT_NE(menu, nullptr);
    // The keyboard has to be on the menu button before the drawer opens, because the test later
    // expects focus to return to this same item.
    menu->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(drawerOpen());
    const QStringList before = routeNames();
    inDrawer(QStringLiteral("drawer-logout"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(drawerOpen());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(navigator->currentRoute()->displayName(), QStringLiteral("LogoutConfirmDialog"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Logout"));
    EXPECT_EQ(dialogPart(QStringLiteral("logoutDialogMessage"))->property("text").toString(),
              QStringLiteral("Are you sure you want to logout?"));
    EXPECT_EQ(dialogPart(QStringLiteral("logoutCancelButton"))->property("text").toString(),
              QStringLiteral("Cancel"));
    EXPECT_EQ(dialogPart(QStringLiteral("logoutConfirmButton"))->property("text").toString(),
              QStringLiteral("Logout"));
    // The keyboard starts on the cancelling button, not on the one that ends the session.
    EXPECT_EQ(window->activeFocusItem(), dialogPart(QStringLiteral("logoutCancelButton")));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(routeNames(), before);
    EXPECT_TRUE(root->isEnabled()) << "the window behind the dialog is usable again";
    EXPECT_EQ(window->activeFocusItem(), menu);

    // The question waits for the drawer to close; "Cancel" leaves everything
    // as it was too.
    openDrawer();
    press(QStringLiteral("drawer-logout"));
    // There is deliberately no settle() before these two checks. It would run the later turn as
    // well, and the order of closing first and asking second could no longer be seen.
    EXPECT_FALSE(drawerOpen());
    EXPECT_EQ(dialog(), nullptr) << "asked on a later turn, after the drawer closed";
    settle();
    ASSERT_NE(dialog(), nullptr);
    click(QStringLiteral("logoutCancelButton"));
    settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(routeNames(), before);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(AuthService::isAuthenticated());
    // Cancelling must not reach the server either, so no revoke request may have been counted.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
}

TEST_F(AppDrawerTest, LogoutEndsTheSessionAndLandsOnTheSignInScreen)
{
    const struct {
        const char *what;
        bool serverFails;
        const char *snackBar;
    } cases[] = {
        {"server reached", false, ""},
        {"server unreachable", true, "Logged out locally. Connect to the internet before signing in again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Faults, snack bar and pages left by the case before are cleared before signing in, so
        // each outcome belongs to its own case.
        backend.clearFaults();
        navigator->hideSnackBar();
        navigator->popUntil([](const Route &) { return false; });
        // Kept because the client forgets its session on logout, while the id is still needed to
        // look up the server's record of it.
        const auto session = signIn();
        // Set after the sign-in and for the revoke request alone. A 503 answer stands for the
        // unreachable server.
        if (c.serverFails)
            backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                                ContractFault::status(503));
        openPage();
        openDrawer();
        press(QStringLiteral("drawer-logout"));
        settle();
        click(QStringLiteral("logoutConfirmButton"));
        settle();

        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_FALSE(AuthService::isAuthenticated());
        EXPECT_EQ(navigator->snackBarText(), QString::fromUtf8(c.snackBar));
        // The last page item is the one on top, here the sign-in screen.
        QObject *signInError = findNamed(navigator->pageItems().last(), QStringLiteral("errorText"));
        ASSERT_NE(signInError, nullptr);
        EXPECT_EQ(signInError->property("text").toString(), QString::fromUtf8(c.snackBar))
            << "the sign-in screen keeps the notice once the snack bar has gone";
        // The session counts as revoked on the server exactly when the request got through: true
        // in the first case, false in the second.
        EXPECT_EQ(contract->session(session.npSessionId)->revoked, !c.serverFails);
        if (!c.serverFails) {
            EXPECT_TRUE(storeIsEmpty());
            EXPECT_EQ(hostedPagesOpened().size(), 1) << "the hosted sign-out page, in the browser";
        } else {
            EXPECT_TRUE(marker().read().has_value()) << "the next sign-in finishes the sign-out";
        }
    }
}

// --- Keyboard -----------------------------------------------------------------------

TEST_F(AppDrawerTest, KeyboardOpensWalksAndUsesTheDrawer)
{
    signIn();
    openPage();
    auto *menu = qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("appBarLeadingMenuButton")));
    ASSERT_NE(menu, nullptr);
    menu->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(drawerOpen());
    // The brand takes the keyboard on opening, so the first step down leads to the first entry.
    EXPECT_EQ(window->activeFocusItem(), inDrawer(QStringLiteral("drawer-brand-dashboard-action")));

    QTest::keyClick(window.get(), Qt::Key_Down);
    EXPECT_EQ(window->activeFocusItem(), inDrawer(QStringLiteral("drawer-dashboard")));
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), inDrawer(QStringLiteral("drawer-patients")));
    QTest::keyClick(window.get(), Qt::Key_Up);
    EXPECT_EQ(window->activeFocusItem(), inDrawer(QStringLiteral("drawer-dashboard")));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(drawerOpen());
    EXPECT_EQ(window->activeFocusItem(), menu);

    // Every entry is reached with Tab, in the order it is shown.
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(drawerOpen());
    QStringList reached;
    // The brand has focus at the start and is not recorded: the first Tab reaches Dashboard and
    // the eleventh Logout.
    for (int step = 0; step < kClinicalEntries.size(); ++step) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        reached << window->activeFocusItem()->property("text").toString();
    }
    EXPECT_EQ(reached, kClinicalEntries);

    // Return presses the entry with the keyboard: each opening starts at the brand.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Escape has put focus back on the menu button, so Space opens the drawer again without
    // focusing anything by hand.
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_EQ(window->activeFocusItem(), inDrawer(QStringLiteral("drawer-brand-dashboard-action")));
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/hcp-home")});
}

// --- The version line ----------------------------------------------------------------

TEST_F(AppDrawerTest, VersionLineIsAskedOnceForEveryDrawer)
{
    signIn();
    // Pushed without openPage, which would settle and so miss the text shown while the version is
    // still being fetched.
    spawn(navigator->push(kTestPage));
    QObject *first = findNamed(topItem(), QStringLiteral("drawer-version"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("Version loading..."));
    settle();
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("v2.4.0+57 Beta"));

    openPage();
    EXPECT_EQ(text(QStringLiteral("drawer-version")), QStringLiteral("v2.4.0+57 Beta"))
        << "a later drawer shows the known version at once";
    // Two pages with a drawer each have been opened by now, so a count of one shows that they
    // share the answer.
    EXPECT_EQ(versionInfo->asked, 1);
}

// --- Drawn in every theme ---------------------------------------------------------

// The open drawer in light, dark and both high-contrast themes: its texts
// read at 4.5:1 on the drawer, the version line in its small muted style
// included. With NP_SCREENSHOT_DIR set, each picture is kept to be looked at.
TEST_F(AppDrawerTest, ReadsInEveryTheme)
{
    signIn();
    window->resize(800, 900); // the whole drawer, version line included
    openPage();
    openDrawer();
    settle();
    QQuickItem *version = inDrawer(QStringLiteral("drawer-version"));
    ASSERT_NE(version, nullptr);
    EXPECT_LT(version->property("font").value<QFont>().pixelSize(), theme->labelLarge().pixelSize())
        << "smaller than the entries";

    // One entry with the keyboard on it, to see its ring.
    inDrawer(QStringLiteral("drawer-settings"))->forceActiveFocus(Qt::TabFocusReason);

    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), QStringLiteral("drawer-%1").arg(QLatin1String(variant.name)));
        // Read again for each theme, after the switch and the drawing, because the colours change
        // with the appearance.
        const QColor surface = theme->surface();
        for (const char *name : {"drawer-version", "drawerSubtitle", "drawerBrandName"}) {
            SCOPED_TRACE(name);
            EXPECT_GE(contrastRatio(inDrawer(QString::fromLatin1(name))->property("color").value<QColor>(),
                                    surface),
                      kMinimumTextContrast);
        }
        // The entries and the badge are checked through the theme's colour pairs, while the three
        // texts above are read from the drawn items themselves.
        EXPECT_GE(contrastRatio(theme->onSurface(), surface), kMinimumTextContrast) << "the entries' text";
        EXPECT_GE(contrastRatio(theme->onPrimaryContainer(), theme->primaryContainer()), kMinimumTextContrast)
            << "the badge";
        EXPECT_NE(version->property("color").value<QColor>(), theme->onSurface()) << "muted";
    }
    appearance.set(false, false);
}

} // namespace
} // namespace np::test
