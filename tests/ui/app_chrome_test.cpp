/*
 * Builds small QML snippets through ChromeScene and checks how the application bar, scaffold,
 * drawer, wordmark, home pages and UiHelpers behave once loaded. A test first asserts that the
 * root object exists, with the QML errors as its failure message, and then looks up items by
 * objectName, so those names are a contract between the QML and these tests. Tests that depend on
 * focus, clicks or keys wrap their snippet in a Window and show it before touching any item. The
 * parameterised suites keep the scene and its expected values together in one table row, so a new
 * variant is usually a new row. Signals are counted with spies that are not cleared between steps,
 * so expected counts add up through a test.
 */
#include "chrome_scene.h"

#include "app/ui/theme.h"
#include "tests/support/four_themes.h"

#include <cmath>
#include <gtest/gtest.h>

#include <QJSValue>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace np {
namespace {

using test::ChromeScene;

// The braces stay open around the content, so a caller can pass more than a child item: the home
// page test also sets the window's id and a completion handler this way. The newlines keep the
// content on lines of its own, and the fixed size gives anchors.fill something definite to fill.
QByteArray inWindow(const char *content)
{
    return QByteArray("Window { width: 480; height: 360\n") + content + "\n}";
}

// Null and non-visual objects give false, so a lookup result can be passed straight in and an item
// that was never created counts the same as a hidden one. isVisible() is the effective state, so
// an item inside a hidden parent is not shown either.
bool isShown(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item != nullptr && item->isVisible();
}

// --- Application bar height ---------------------------------------------------

struct BarHeightCase {
    const char *qml;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be described by the bytes of its pointer and double.
void PrintTo(const BarHeightCase &c, std::ostream *os)
{
    *os << c.qml;
}

class AppBarHeight : public ::testing::TestWithParam<BarHeightCase> {};

// The bar is the root here, with no window or scaffold to size it, so the numbers come from the
// bar alone. Both properties are checked because a container may read either one, and they have to
// agree.
TEST_P(AppBarHeight, IsToolbarHeightPlusBottom)
{
    ChromeScene scene(GetParam().qml);
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    EXPECT_DOUBLE_EQ(scene.root()->property("preferredHeight").toDouble(), GetParam().expected);
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem *>(scene.root())->implicitHeight(), GetParam().expected);
}

// With no bottom item the height is the toolbar's, 56 unless set. A bottom item adds its implicit
// height: 56 + 48 = 104 with the default toolbar, and 40 + 30 = 70 when both are given.
INSTANTIATE_TEST_SUITE_P(
    Bars, AppBarHeight,
    ::testing::Values(
        BarHeightCase{"NolderAppBar {}", 56}, BarHeightCase{"NolderAppBar { toolbarHeight: 64 }", 64},
        BarHeightCase{"NolderAppBar { bottomItem: Item { implicitHeight: 48 } }", 104},
        BarHeightCase{"NolderAppBar { toolbarHeight: 40; bottomItem: Item { implicitHeight: 30 } }", 70}));

// A TabBar brings its own implicit height, unlike the fixed Items in the height table, so the
// expected total is computed from the live item after the window is shown and laid out.
TEST(AppBarLayout, TabBarBottomGetsItsOwnRowBelowTheToolbar)
{
    ChromeScene scene(inWindow(R"(
        AppScaffold {
            anchors.fill: parent
            appBar: NolderAppBar {
                objectName: "bar"
                titleText: "Chart"
                bottomItem: TabBar { objectName: "tabs"; TabButton { text: "Notes" } TabButton { text: "Labs" } }
            }
        })"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());

    auto *bar = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("bar")));
    auto *tabs = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("tabs")));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(tabs, nullptr);
    // A zero height would let the next check pass with the bar at a bare 56, proving nothing about
    // the extra row.
    ASSERT_GT(tabs->implicitHeight(), 0);
    EXPECT_DOUBLE_EQ(bar->height(), 56 + tabs->implicitHeight());
    // The position is mapped into the bar's coordinates because the tabs may sit inside nested
    // items, where their own y would be relative to another parent.
    EXPECT_DOUBLE_EQ(tabs->mapToItem(bar, QPointF(0, 0)).y(), 56);
    EXPECT_DOUBLE_EQ(tabs->width(), bar->width());
}

// --- Menu button ----------------------------------------------------------------

struct MenuCase {
    const char *name;
    const char *qml;
    // Expected visibility of the item named appBarMenuButton, the one placed next to the title.
    bool menuBesideTitle;
    // Expected visibility of appBarLeadingMenuButton, which fills the leading slot itself. No row
    // expects both buttons at once.
    bool menuAsLeading;
};

void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << c.name;
}

class AppBarMenuButton : public ::testing::TestWithParam<MenuCase> {};

TEST_P(AppBarMenuButton, SitsBesideTheTitleOnlyWithADrawerAndATakenLeadingSlot)
{
    ChromeScene scene(inWindow(GetParam().qml));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QObject *bar = scene.find(QStringLiteral("bar"));
    ASSERT_NE(bar, nullptr);

    // Either button may be missing or merely hidden when false is expected, since isShown treats
    // both alike.
    EXPECT_EQ(isShown(scene.find(QStringLiteral("appBarMenuButton"), bar)), GetParam().menuBesideTitle);
    EXPECT_EQ(isShown(scene.find(QStringLiteral("appBarLeadingMenuButton"), bar)), GetParam().menuAsLeading);
    // Only some of the scenes declare a back button, so its absence is not a failure. Where there
    // is one, it must not be pushed out by the menu button.
    if (QObject *back = scene.find(QStringLiteral("backButton"), bar)) {
        EXPECT_TRUE(isShown(back)) << "the leading widget stays beside the menu button";
    }
}

// The rows cross two conditions: a surrounding scaffold, and a leading slot that is taken or
// turned off. A scaffold with a free slot puts the button in the slot, a scaffold without one puts
// it beside the title, and a plain Page shows neither. The row with the bar in the scaffold's body
// nests it under an Item, so the bar has to find its scaffold without being assigned to appBar.
INSTANTIATE_TEST_SUITE_P(
    Scenes, AppBarMenuButton,
    ::testing::Values(
        MenuCase{"scaffold with a back button",
                 R"(AppScaffold { anchors.fill: parent
                        appBar: NolderAppBar { objectName: "bar"; titleText: "Patient"
                            leading: ToolButton { objectName: "backButton"; text: "<" } } })",
                 true, false},
        MenuCase{"scaffold with leading turned off",
                 R"(AppScaffold { anchors.fill: parent
                        appBar: NolderAppBar { objectName: "bar"; automaticallyImplyLeading: false } })",
                 true, false},
        MenuCase{"scaffold with a free leading slot",
                 R"(AppScaffold { anchors.fill: parent; appBar: NolderAppBar { objectName: "bar" } })", false,
                 true},
        MenuCase{"bar inside a scaffold's body",
                 R"(AppScaffold { anchors.fill: parent
                        Item { anchors.fill: parent
                            NolderAppBar { objectName: "bar"; automaticallyImplyLeading: false } } })",
                 true, false},
        MenuCase{"plain page with a back button",
                 R"(Page { anchors.fill: parent
                        header: NolderAppBar { objectName: "bar"
                            leading: ToolButton { objectName: "backButton"; text: "<" } } })",
                 false, false},
        MenuCase{"plain page with leading turned off",
                 R"(Page { anchors.fill: parent
                        header: NolderAppBar { objectName: "bar"; automaticallyImplyLeading: false } })",
                 false, false}));

// Beside a back button the menu button stands clear of the leading slot,
// and the title clear of the menu button's focus ring (drawn 4 px outside
// it) by as much again, rather than against it.
TEST(AppBarMenuButton, LeavesRoomForItsFocusRing)
{
    ChromeScene scene(inWindow(R"(
        AppScaffold {
            anchors.fill: parent
            appBar: NolderAppBar { objectName: "bar"; titleText: "Encounter"
                leading: ToolButton { text: "<" } }
        })"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QObject *bar = scene.find(QStringLiteral("bar"));
    ASSERT_NE(bar, nullptr);
    auto *menu = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("appBarMenuButton"), bar));
    auto *slot = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("appBarLeadingSlot"), bar));
    auto *title = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("appBarTitleText"), bar));
    // This also rules out a null menu, because isShown is false for null, so the pointer can be
    // used below.
    ASSERT_TRUE(isShown(menu));
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(title, nullptr);

    // The three items may have different parents, so their x values cannot be compared directly.
    // Scene coordinates give them a common origin.
    const auto left = [](QQuickItem *item) { return item->mapToScene(QPointF(0, 0)).x(); };
    const double ring = 4;
    EXPECT_GE(left(menu) - ring, left(slot) + slot->width());
    // The title must start at least 8 px after the ring's outer edge. If the button ended at x =
    // 100, the ring would reach 104 and the title could start no earlier than 112.
    EXPECT_GE(left(title) - (left(menu) + menu->width() + ring), 2 * ring);
    // An upper bound on the same layout: taking the button's width away, the gaps on both sides of
    // it together must be less than two large spacings.
    EXPECT_LT(left(title), left(slot) + slot->width() + menu->width() + 2 * Theme::kSpacingLarge)
        << "nor far from it";
}

// The three steps build on each other: the click opens the drawer, closeDrawer puts it back, and
// only then can the accessibility press show that it opens it too. The spy therefore holds true,
// false, true at indexes 0, 1 and 2.
TEST(AppBarMenuButton, OpensTheDrawerByClickAndByAccessibilityAction)
{
    ChromeScene scene(inWindow(R"(
        AppScaffold {
            objectName: "scaffold"
            anchors.fill: parent
            appBar: NolderAppBar {
                titleText: "Encounter"
                leading: ToolButton { text: "<" }
            }
        })"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QObject *scaffold = scene.find(QStringLiteral("scaffold"));
    auto *menu = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("appBarMenuButton")));
    QObject *drawer = scene.find(QStringLiteral("appDrawer"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(drawer, nullptr);
    // The string form is needed because the scaffold is only known here as a QObject, so there is
    // no C++ signal to take the address of.
    QSignalSpy toggled(scaffold, SIGNAL(drawerToggled(bool)));

    EXPECT_EQ(test::accessibleName(menu), QStringLiteral("Open navigation menu"));

    // QTest clicks at a point in the window, so the button's centre is mapped to the scene first.
    // The event goes through normal hit testing and would miss if another item covered the button.
    QTest::mouseClick(menu->window(), Qt::LeftButton, {},
                      menu->mapToScene(QPointF(menu->width() / 2, menu->height() / 2)).toPoint());
    // A popup turns visible as soon as it starts to open, while its opened property waits for the
    // enter transition. Reading visible lets this test keep the transitions in place.
    EXPECT_TRUE(drawer->property("visible").toBool());
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());

    QMetaObject::invokeMethod(scaffold, "closeDrawer");
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_FALSE(toggled.at(1).at(0).toBool());

    ASSERT_TRUE(test::pressAccessibly(menu));
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_TRUE(toggled.at(2).at(0).toBool());
}

// A page made to be typed into opens with the keyboard in its field, its
// ring shown; the first time only, so coming back to the page leaves the
// keyboard where it was. A page without one takes nothing.
TEST(AppScaffold, OpensWithTheKeyboardInItsInitialFieldOnce)
{
    // The page starts hidden so that its first showing happens under the test's control, after the
    // window has become active. The button placed before the field makes sure the field does not
    // get the keyboard merely by being first.
    ChromeScene scene(inWindow(R"(
        AppScaffold {
            objectName: "scaffold"
            anchors.fill: parent
            visible: false
            appBar: NolderAppBar { titleText: "Search" }
            initialFocusItem: field
            Column {
                FilledButton { objectName: "before"; text: "Filter" }
                TextField { id: field; objectName: "field"; placeholderText: "Search by name" }
            }
        })"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *scaffold = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("scaffold")));
    auto *field = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("field")));
    auto *before = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("before")));
    ASSERT_TRUE(scaffold && field && before);

    scaffold->setVisible(true);
    // Waiting here runs the event loop, so the page may hand over the focus some time after it is
    // shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() == field; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->property("focusReason").toInt() == Qt::TabFocusReason; }))
        << "the keyboard went there as a click would put it";

    before->forceActiveFocus(Qt::TabFocusReason);
    scaffold->setVisible(false);
    scaffold->setVisible(true);
    // The button is focused again after the page comes back, so the check below is about whether
    // the page moves the keyboard away from it afterwards.
    before->forceActiveFocus(Qt::TabFocusReason);
    // Nothing signals that a focus change did not happen, so a few rounds of events give any
    // deferred one the chance to run before the check.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(window->activeFocusItem(), before) << "the page took the keyboard again on coming back";
}

// --- Drawer ---------------------------------------------------------------------

// The drawer frame: filled with the engine's content, which is handed the
// drawer; named for screen readers; the keyboard goes into it as it opens
// and back to the menu button that opened it as it closes, by Escape or
// otherwise. Transitions are taken away so the steps need no waiting.
TEST(AppDrawer, TakesTheKeyboardWhileOpenAndGivesItBackToTheMenuButton)
{
    // The URL names the component used as the drawer's content. It supplies the firstEntry and
    // secondEntry items that the keyboard steps look for.
    ChromeScene scene(inWindow(R"(
        AppScaffold {
            objectName: "scaffold"
            anchors.fill: parent
            appBar: NolderAppBar { titleText: "Chart" }
            dashboardExitCallback: function() {}
        })"),
                      QUrl(QStringLiteral("qrc:/np_test/TestDrawerContent.qml")));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QObject *drawer = scene.find(QStringLiteral("appDrawer"));
    auto *menu = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("appBarLeadingMenuButton")));
    ASSERT_TRUE(drawer && menu);
    QQmlProperty::write(drawer, QStringLiteral("enter"), QVariant::fromValue<QObject *>(nullptr));
    QQmlProperty::write(drawer, QStringLiteral("exit"), QVariant::fromValue<QObject *>(nullptr));

    auto *content = drawer->property("content").value<QQuickItem *>();
    ASSERT_NE(content, nullptr) << "the engine's content is loaded";
    EXPECT_EQ(content->property("shownIn").value<QObject *>(), drawer);
    EXPECT_EQ(test::accessibleName(scene.find(QStringLiteral("appDrawerPanel"))),
              QStringLiteral("Main navigation"));
    // A JavaScript function held in a QML property reaches C++ as a QJSValue, so being callable is
    // what shows that the function itself arrived.
    EXPECT_TRUE(drawer->property("dashboardExitCallback").value<QJSValue>().isCallable())
        << "the scaffold hands its callback over";

    // Key_unknown is never pressed; it only marks the round that calls close() directly. Running
    // both rounds on one scene also checks that the drawer can be opened again after it has
    // closed.
    for (const auto closeBy : {Qt::Key_Escape, Qt::Key_unknown}) {
        SCOPED_TRACE(closeBy == Qt::Key_Escape ? "closed by Escape" : "closed by the content");
        // The menu button must hold the focus before Space can activate it. The Tab reason makes
        // this count as keyboard focus, which the visualFocus checks further down depend on.
        menu->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(drawer->property("opened").toBool());
        EXPECT_EQ(window->activeFocusItem(), scene.find(QStringLiteral("firstEntry")));
        EXPECT_TRUE(window->activeFocusItem()->property("visualFocus").toBool())
            << "opened from the keyboard, so the focus shows";
        // Moving on to the second entry shows that Tab works inside the drawer, and means the
        // drawer is closed while something other than its initial item has the keyboard.
        QTest::keyClick(window, Qt::Key_Tab);
        EXPECT_EQ(window->activeFocusItem(), scene.find(QStringLiteral("secondEntry")));

        if (closeBy == Qt::Key_Escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QMetaObject::invokeMethod(drawer, "close");
        // Lets events queued by the closing run before the drawer's state and the returned focus
        // are read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(drawer->property("visible").toBool());
        EXPECT_EQ(window->activeFocusItem(), menu);
        EXPECT_TRUE(menu->property("visualFocus").toBool()) << "back by keyboard, so the focus shows";
    }
}

// --- Wordmark -------------------------------------------------------------------

struct WordmarkCase {
    bool withTagline;
    // Upper limit for the drawn width. Artwork narrower than this keeps its own width.
    double maximumWidth;
    const char *label;
    // Only the end of the source URL is compared, so the row does not depend on where the module's
    // resources are mounted.
    const char *image;
};

// The width is printed as well because two rows have no tagline and differ only in their limit.
void PrintTo(const WordmarkCase &c, std::ostream *os)
{
    *os << (c.withTagline ? "with tagline" : "plain") << ", at most " << c.maximumWidth;
}

class Wordmark : public ::testing::TestWithParam<WordmarkCase> {};

// The wordmark is loaded without a window, so its size comes from its implicit size. The label is
// checked twice, as a property and as the accessible name, because a screen reader only gets the
// latter.
TEST_P(Wordmark, ShowsTheBrandImageWithItsLabelWithinTheMaximumWidth)
{
    const WordmarkCase &c = GetParam();
    ChromeScene scene(QByteArray("NolderParvexWordmark { withTagline: ") + (c.withTagline ? "true" : "false")
                      + "; maximumWidth: " + QByteArray::number(c.maximumWidth) + " }");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    auto *wordmark = qobject_cast<QQuickItem *>(scene.root());
    QObject *image = scene.find(QStringLiteral("wordmarkImage"));
    ASSERT_NE(image, nullptr);

    EXPECT_EQ(wordmark->property("label").toString().toStdString(), c.label);
    EXPECT_EQ(test::accessibleName(wordmark).toStdString(), c.label);
    EXPECT_TRUE(image->property("source").toUrl().toString().endsWith(QString::fromUtf8(c.image)));
    // 1 is Image.Ready. Later checks depend on the image having loaded, so this one stops the
    // test.
    ASSERT_EQ(image->property("status").toInt(), 1) << "the artwork is in the module's resources";

    QObject *artworkImage = scene.find(QStringLiteral("wordmarkArtwork"));
    ASSERT_NE(artworkImage, nullptr);
    // The artwork's size is read from a separate image, since the sourceSize of the drawn one is
    // tied to the width it is shown at and so cannot serve as the reference.
    const QSizeF artwork = artworkImage->property("sourceSize").toSizeF();
    // Decoded at the width it is drawn at, not shrunk by the renderer.
    EXPECT_EQ(image->property("sourceSize").toSizeF().width(), std::ceil(wordmark->width()));
    EXPECT_LE(wordmark->implicitWidth(), c.maximumWidth);
    // The artwork is shrunk to fit but never enlarged. If it were 1200 wide, a limit of 200 would
    // give 200 and a limit of 5000 would give 1200.
    EXPECT_DOUBLE_EQ(wordmark->implicitWidth(), std::min(c.maximumWidth, artwork.width()));
    // Comparing ratios checks that the height follows the width without distortion, whichever
    // limit applied. The tolerance only absorbs floating-point rounding.
    EXPECT_NEAR(wordmark->implicitHeight() / wordmark->implicitWidth(), artwork.height() / artwork.width(),
                1e-9);
}

INSTANTIATE_TEST_SUITE_P(Variants, Wordmark,
                         ::testing::Values(WordmarkCase{false, 200, "Nolder Parvex",
                                                        "assets/brand/nolder-parvex-wordmark-color.png"},
                                           WordmarkCase{
                                               true, 200, "Nolder Parvex. Clinical notes, carefully kept.",
                                               "assets/brand/nolder-parvex-wordmark-color-with-tagline.png"},
                                           WordmarkCase{false, 5000, "Nolder Parvex",
                                                        "assets/brand/nolder-parvex-wordmark-color.png"}));

// --- Home loading and error pages --------------------------------------------

TEST(HomeLoadingPage, ShowsTheHeadlineAndTheWaitingLine)
{
    // Two instances separate the default headline from an overridden one. The texts and the
    // indicator's running state are plain properties, so no window is needed.
    ChromeScene defaults("HomeLoadingPage {}");
    ChromeScene custom("HomeLoadingPage { headline: \"Switching account...\" }");
    ASSERT_NE(defaults.root(), nullptr) << defaults.errors().toStdString();
    ASSERT_NE(custom.root(), nullptr) << custom.errors().toStdString();

    EXPECT_EQ(defaults.find(QStringLiteral("loadingHeadline"))->property("text").toString(),
              QStringLiteral("Loading your portal..."));
    EXPECT_EQ(custom.find(QStringLiteral("loadingHeadline"))->property("text").toString(),
              QStringLiteral("Switching account..."));
    EXPECT_EQ(defaults.find(QStringLiteral("loadingDetail"))->property("text").toString(),
              QStringLiteral("Please wait while we set up your experience"));
    EXPECT_TRUE(defaults.find(QStringLiteral("loadingIndicator"))->property("running").toBool());
}

TEST(HomeErrorPage, OffersRetryAndBackToLoginByClickAndByAccessibilityAction)
{
    ChromeScene scene(inWindow("HomeErrorPage { objectName: \"page\"; anchors.fill: parent }"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QObject *page = scene.find(QStringLiteral("page"));
    QSignalSpy retry(page, SIGNAL(retryRequested()));
    QSignalSpy backToLogin(page, SIGNAL(backToLoginRequested()));

    EXPECT_EQ(scene.find(QStringLiteral("errorTitle"))->property("text").toString(),
              QStringLiteral("Unable to Load Portal"));
    EXPECT_EQ(scene.find(QStringLiteral("errorMessage"))->property("text").toString(),
              QStringLiteral("There was an error loading your user profile. Please try again."));

    auto *retryButton = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("retryButton")));
    auto *backButton = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("backToLoginButton")));
    ASSERT_NE(retryButton, nullptr);
    ASSERT_NE(backButton, nullptr);
    EXPECT_EQ(test::accessibleName(retryButton), QStringLiteral("Retry"));
    EXPECT_EQ(test::accessibleName(backButton), QStringLiteral("Back to Login"));

    // A real click on one button must raise its own signal and leave the other spy at zero.
    QTest::mouseClick(
        retryButton->window(), Qt::LeftButton, {},
        retryButton->mapToScene(QPointF(retryButton->width() / 2, retryButton->height() / 2)).toPoint());
    EXPECT_EQ(retry.count(), 1);
    EXPECT_EQ(backToLogin.count(), 0);

    ASSERT_TRUE(test::pressAccessibly(retryButton));
    ASSERT_TRUE(test::pressAccessibly(backButton));
    // The spy still holds the earlier click, so the accessibility press brings retry to 2, while
    // the other button has been pressed once.
    EXPECT_EQ(retry.count(), 2);
    EXPECT_EQ(backToLogin.count(), 1);
}

// Both pages in the application's theme: their texts read at 4.5:1 on the
// page in light, dark and both high-contrast themes, and the error page's two
// buttons are reached with Tab. With NP_SCREENSHOT_DIR set, each picture is
// kept there to be looked at (run under a real X server for full drawing).
TEST(HomePages, ReadInEveryThemeAndTheErrorPageFollowsTheKeyboard)
{
    test::ManualSystemAppearance appearance;
    // The theme is given a pointer to the local appearance object, so the test can switch between
    // light, dark and high contrast without touching the system's settings.
    Theme *theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    // Each page is paired with the objectNames of the texts whose colour is measured.
    const struct {
        const char *page;
        std::vector<const char *> texts;
    } pages[] = {{"HomeErrorPage", {"errorTitle", "errorMessage"}},
                 {"HomeLoadingPage", {"loadingHeadline", "loadingDetail"}}};
    for (const auto &shown : pages) {
        SCOPED_TRACE(shown.page);
        // The text added after the page lands inside the Window's braces, so the id and the
        // completion handler belong to the window and the material style is applied to it.
        // inWindow copies the bytes, so the temporary only has to last for the call.
        ChromeScene scene(inWindow((QByteArray(shown.page)
                                    + " { anchors.fill: parent }\n"
                                      "id: window\nComponent.onCompleted: Theme.applyMaterialStyle(window)")
                                       .constData()));
        ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
        ASSERT_TRUE(scene.showWindow());
        auto *window = qobject_cast<QQuickWindow *>(scene.root());
        ASSERT_NE(window, nullptr);

        // One scene is kept through all the variants, so the colours have to follow a theme change
        // while the page is open, not just be right when it is created.
        for (const test::ThemeVariant &variant : test::kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            test::keepScreenshot(
                window->grabWindow(),
                QStringLiteral("%1-%2").arg(QLatin1String(shown.page), QLatin1String(variant.name)));
            for (const char *text : shown.texts) {
                SCOPED_TRACE(text);
                // The contrast is worked out from the text's colour property and the theme's
                // background, not from the grabbed picture, so antialiasing and the platform's
                // rendering do not affect it.
                EXPECT_GE(test::contrastRatio(
                              scene.find(QString::fromLatin1(text))->property("color").value<QColor>(),
                              theme->scaffoldBackground()),
                          test::kMinimumTextContrast);
            }
        }
        // Returns to light without high contrast, so the keyboard steps and the next page start
        // from the same appearance.
        appearance.set(false, false);

        if (QString::fromLatin1(shown.page) == QStringLiteral("HomeErrorPage")) {
            window->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            auto *retry = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("retryButton")));
            auto *back = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("backToLoginButton")));
            ASSERT_TRUE(retry && back);
            QList<QQuickItem *> reached;
            // Four presses for two buttons leave room for the focus to start elsewhere or pass
            // over other items. Only reaching both matters, not the order.
            for (int press = 0; press < 4; ++press) {
                QTest::keyClick(window, Qt::Key_Tab);
                reached << window->activeFocusItem();
            }
            EXPECT_TRUE(reached.contains(retry));
            EXPECT_TRUE(reached.contains(back));
        }
    }
    // The theme must let go of the appearance object before that local is destroyed at the end of
    // the test.
    theme->setSystemAppearance(nullptr);
}

// --- Helpers from QML -----------------------------------------------------------

TEST(UiHelpersFromQml, FormatDobTreatsNullAndUndefinedAsMissing)
{
    // The calls are property bindings evaluated while the object is created, so null and undefined
    // go through the real conversion from JavaScript to the helper's argument.
    ChromeScene scene(R"(
        QtObject {
            property string fromNull: UiHelpers.formatDob(null)
            property string fromUndefined: UiHelpers.formatDob(undefined, "-")
            property string fromDate: UiHelpers.formatDob("1980-05-01")
            property string fromWord: UiHelpers.formatDob("unknown")
        })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    // A missing date gives N/A unless the caller passes a fallback as second argument, as the next
    // line does with a dash. An ISO date becomes month/day/year, and text that is not a date comes
    // back unchanged.
    EXPECT_EQ(scene.root()->property("fromNull").toString(), QStringLiteral("N/A"));
    EXPECT_EQ(scene.root()->property("fromUndefined").toString(), QStringLiteral("-"));
    EXPECT_EQ(scene.root()->property("fromDate").toString(), QStringLiteral("05/01/1980"));
    EXPECT_EQ(scene.root()->property("fromWord").toString(), QStringLiteral("unknown"));
}

struct FieldSyncCase {
    const char *name;
    const char *field;   // a text item with id "field"
    const char *prepare; // JavaScript run before the sync
    const char *text;
    // The expected return value of the sync, which is false when the field already holds the text.
    bool changed;
    const char *expectedText;
    int selectionStart;
    int selectionEnd;
    // Tells the selection's direction, which start and end cannot, since start is the lower of the
    // two either way. The cursor equals the end for a forward selection and the start for a
    // backward one.
    int cursor;
};

void PrintTo(const FieldSyncCase &c, std::ostream *os)
{
    *os << c.name;
}

class UiHelpersFieldSync : public ::testing::TestWithParam<FieldSyncCase> {};

TEST_P(UiHelpersFieldSync, KeepsTheSelectionWithItsDirection)
{
    const FieldSyncCase &c = GetParam();
    // The row's snippets are pasted into one Item, so prepare and sync can refer to the field by
    // its id. C++ cannot look up a QML id as a property, which is why target exposes the field.
    ChromeScene scene(QByteArray("Item {\n") + c.field + "\n" + "function prepare() { " + c.prepare + " }\n"
                      + "function sync(text) { return UiHelpers.syncTextController(field, text) }\n"
                      + "readonly property var target: field\n}");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    QObject *field = qvariant_cast<QObject *>(scene.root()->property("target"));
    ASSERT_NE(field, nullptr);

    QMetaObject::invokeMethod(scene.root(), "prepare");
    QVariant changed;
    // Untyped QML functions take and return QVariant, so both the argument and the result have to
    // be declared as such for the call to match.
    QMetaObject::invokeMethod(scene.root(), "sync", Q_RETURN_ARG(QVariant, changed),
                              Q_ARG(QVariant, QString::fromUtf8(c.text)));

    EXPECT_EQ(changed.toBool(), c.changed);
    EXPECT_EQ(field->property("text").toString().toStdString(), c.expectedText);
    EXPECT_EQ(field->property("selectionStart").toInt(), c.selectionStart);
    EXPECT_EQ(field->property("selectionEnd").toInt(), c.selectionEnd);
    EXPECT_EQ(field->property("cursorPosition").toInt(), c.cursor);
}

// In the backward row, select(9, 2) puts the anchor at 9 and the cursor at 2. The new text has 5
// characters, so the anchor is clamped to 5 and the cursor stays, giving a selection from 2 to 5
// with the cursor still at 2. In the row before it, a cursor at 11 moves to 2, the length of the
// new text. The last row uses a TextArea to cover the other kind of field.
INSTANTIATE_TEST_SUITE_P(
    Fields, UiHelpersFieldSync,
    ::testing::Values(
        FieldSyncCase{"same text leaves the field alone", "TextField { id: field; text: \"hello world\" }",
                      "field.select(2, 7)", "hello world", false, "hello world", 2, 7, 7},
        FieldSyncCase{"cursor past the new end moves to it", "TextField { id: field; text: \"hello world\" }",
                      "field.cursorPosition = 11", "hi", true, "hi", 2, 2, 2},
        FieldSyncCase{"backward selection is clamped and stays backward",
                      "TextField { id: field; text: \"hello world\" }", "field.select(9, 2)", "hello", true,
                      "hello", 2, 5, 2},
        FieldSyncCase{"forward selection that fits stays", "TextArea { id: field; text: \"hello world\" }",
                      "field.select(1, 4)", "hello there", true, "hello there", 1, 4, 4}));

} // namespace
} // namespace np
