#include "chrome_scene.h"

#include "app/ui/theme.h"
#include "tests/support/four_themes.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace np {
namespace {

using test::ChromeScene;

QQuickItem *itemIn(const ChromeScene &scene, const char *name)
{
    return qobject_cast<QQuickItem *>(scene.find(QString::fromLatin1(name)));
}

// Runs what the scene left for later (its deferred calls), without waiting.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

bool activate(QQuickWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

// The text a button draws: the one Text item below it.
QString shownText(QQuickItem *control)
{
    QList<QQuickItem *> todo{control->childItems()};
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeFirst();
        if (item == nullptr)
            continue;
        if (item->inherits("QQuickText"))
            return item->property("text").toString();
        todo.append(item->childItems());
    }
    return {};
}

// --- Buttons and links --------------------------------------------------------

struct ButtonKind {
    const char *type;
    QAccessible::Role role;
};

class SharedButton : public ::testing::TestWithParam<ButtonKind> {};

// Each kind shows its text as written, says it to screen readers with its
// role, and is pressed by Return, Enter, Space and the accessibility action,
// once each; disabled, by none of them.
TEST_P(SharedButton, ShowsItsTextAsWrittenAndIsPressedByEveryKeyAndTheScreenReader)
{
    const ButtonKind &kind = GetParam();
    ChromeScene scene(QByteArray("Window { width: 400; height: 200\n") + kind.type
                      + " { objectName: \"button\"; x: 20; y: 20; text: \"I Agree & Create Account\" }\n}");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));
    QQuickItem *button = itemIn(scene, "button");
    ASSERT_NE(button, nullptr);

    EXPECT_EQ(shownText(button), QStringLiteral("I Agree & Create Account"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("I Agree & Create Account"));
    EXPECT_EQ(accessible->role(), kind.role);

    QSignalSpy clicked(button, SIGNAL(clicked()));
    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Enter);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(test::pressAccessibly(button));
    EXPECT_EQ(clicked.count(), 4);

    button->setEnabled(false);
    QTest::keyClick(window, Qt::Key_Return);
    test::pressAccessibly(button);
    EXPECT_EQ(clicked.count(), 4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedButton,
                         ::testing::Values(ButtonKind{"FilledButton", QAccessible::Button},
                                           ButtonKind{"OutlinedButton", QAccessible::Button},
                                           ButtonKind{"TextButton", QAccessible::Button},
                                           ButtonKind{"LinkButton", QAccessible::Link}),
                         [](const auto &info) { return std::string(info.param.type); });

// A tab is chosen by Return, Enter and Space as by a click, and by the screen
// reader's press action, each press one click; pressing the chosen tab again
// leaves it chosen. A disabled tab is never chosen.
TEST(AppTabButton, IsChosenByEveryKeyAndTheScreenReader)
{
    ChromeScene scene(R"(Window { width: 400; height: 200
        TabBar {
            objectName: "tabs"
            AppTabButton { objectName: "first"; text: "Overview" }
            AppTabButton { objectName: "second"; text: "Deleted Records" }
            AppTabButton { objectName: "third"; text: "Export Audit"; enabled: false }
        }
    })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));
    QObject *tabs = scene.find(QStringLiteral("tabs"));
    QQuickItem *first = itemIn(scene, "first");
    QQuickItem *second = itemIn(scene, "second");
    QQuickItem *third = itemIn(scene, "third");
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(second, nullptr);

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(second);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::PageTab);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Deleted Records"));
    EXPECT_EQ(shownText(second), QStringLiteral("Deleted Records"));

    QSignalSpy clicked(second, SIGNAL(clicked()));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        first->setProperty("checked", true);
        ASSERT_EQ(tabs->property("currentIndex").toInt(), 0);
        second->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, key);
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
        QTest::keyClick(window, key);
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 1) << "the chosen tab stays chosen";
    }
    first->setProperty("checked", true);
    EXPECT_TRUE(test::pressAccessibly(second));
    EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
    EXPECT_EQ(clicked.count(), 7);

    third->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    test::pressAccessibly(third);
    EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
}

// The colours the buttons are drawn in, in the four themes: text on its own
// fill (or on the page for the unfilled kinds) at 4.5:1, the focus ring on
// the page at 3:1, the secondary text colour on the page at 4.5:1. The
// pictures are kept with NP_SCREENSHOT_DIR set.
TEST(SharedButtonColours, ReadInEveryTheme)
{
    test::ManualSystemAppearance appearance;
    Theme *theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    ChromeScene scene(R"(Window {
        id: window
        width: 420; height: 260
        color: Theme.scaffoldBackground
        Component.onCompleted: Theme.applyMaterialStyle(window)
        Column {
            x: 16; y: 16; spacing: 12
            FilledButton { objectName: "filled"; text: "Sign In"; iconName: "login" }
            OutlinedButton { objectName: "outlined"; text: "Create patient account" }
            TextButton { objectName: "textButton"; text: "Cancel" }
            LinkButton { objectName: "link"; text: "Privacy Policy" }
            Label { objectName: "secondary"; text: "Version 1.0"; color: Theme.onSurfaceVariant }
        }
    })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));

    for (const test::ThemeVariant &variant : test::kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        const QColor page = theme->scaffoldBackground();
        for (const char *name : {"filled", "outlined", "textButton"}) {
            SCOPED_TRACE(name);
            QQuickItem *button = itemIn(scene, name);
            const QColor fill = button->property("fillColor").value<QColor>();
            const QColor behind = fill.alpha() == 0 ? page : fill;
            EXPECT_GE(test::contrastRatio(button->property("shownContentColor").value<QColor>(), behind),
                      test::kMinimumTextContrast);
        }
        EXPECT_GE(test::contrastRatio(theme->linkColor(), page), test::kMinimumTextContrast);
        EXPECT_GE(test::contrastRatio(theme->onSurfaceVariant(), page), test::kMinimumTextContrast);
        EXPECT_GE(test::contrastRatio(theme->focusRing(), page), 3.0);
        EXPECT_GE(test::contrastRatio(theme->focusRing(), theme->surface()), 3.0);

        itemIn(scene, "filled")->forceActiveFocus(Qt::TabFocusReason);
        test::keepScreenshot(window->grabWindow(),
                             QStringLiteral("buttons-%1").arg(QLatin1String(variant.name)));
    }
    appearance.set(false, false);
    theme->setSystemAppearance(nullptr);
}

// A tip reads on its own background in every theme, where the style's tip
// drew the page's text colour on its grey.
TEST(AppToolTip, ReadsInEveryTheme)
{
    test::ManualSystemAppearance appearance;
    Theme *theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    ChromeScene scene(R"(Window {
        id: window
        width: 300; height: 160
        color: Theme.scaffoldBackground
        Component.onCompleted: Theme.applyMaterialStyle(window)
        FilledButton {
            x: 20; y: 90; text: "Menu"
            AppToolTip { objectName: "tip"; visible: true; delay: 0; text: "Open the navigation menu" }
        }
    })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    QObject *tip = scene.find(QStringLiteral("tip"));
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }));
    for (const test::ThemeVariant &variant : test::kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        auto *text = tip->property("contentItem").value<QQuickItem *>();
        auto *background = tip->property("background").value<QQuickItem *>();
        ASSERT_TRUE(text && background);
        EXPECT_GE(test::contrastRatio(text->property("color").value<QColor>(),
                                      background->property("color").value<QColor>()),
                  test::kMinimumTextContrast);
        test::keepScreenshot(window->grabWindow(),
                             QStringLiteral("tooltip-%1").arg(QLatin1String(variant.name)));
    }
    appearance.set(false, false);
    theme->setSystemAppearance(nullptr);
}

// --- Modal dialog -------------------------------------------------------------

const char *const kDialogScene = R"(Window {
    id: window
    width: 480; height: 400
    property int cancels: 0
    property int innerCancels: 0
    Column {
        objectName: "page"
        FilledButton { objectName: "behind"; text: "Open" }
        TextButton { objectName: "alsoBehind"; text: "Other" }
    }
    ModalDialog {
        id: dialog
        objectName: "dialog"
        title: "Switch user"
        initialFocusItem: confirm
        onCancelRequested: window.cancels += 1
        Label { text: "This will clear the local session." }
        LabelledTextField { objectName: "field"; label: "Name"; Layout.fillWidth: true }
        actions: [
            TextButton { objectName: "cancel"; text: "Cancel"; onClicked: dialog.close() },
            FilledButton { id: confirm; objectName: "confirm"; text: "Switch user" }
        ]
    }
    ModalDialog {
        id: inner
        objectName: "inner"
        title: "Are you sure?"
        dismissible: false
        onCancelRequested: window.innerCancels += 1
        actions: [ FilledButton { objectName: "innerOk"; text: "OK"; onClicked: inner.close() } ]
    }
})";

// Opening: named by its title to screen readers, the keyboard on its chosen
// control, Tab and Shift+Tab going round its own controls only, the page
// behind disabled. Escape asks to cancel. A second dialog over it leaves it
// inert until closed, and one that may not be dismissed ignores Escape.
// Closing gives the page and its focus back.
TEST(ModalDialog, TakesTheKeyboardKeepsTabInsideAndLeavesThePageInert)
{
    ChromeScene scene(QByteArray("import QtQuick.Layouts\n") + kDialogScene);
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));
    QObject *dialog = scene.find(QStringLiteral("dialog"));
    QQuickItem *behind = itemIn(scene, "behind");
    QQuickItem *page = itemIn(scene, "page");
    behind->forceActiveFocus(Qt::TabFocusReason);

    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QQuickItem *confirm = itemIn(scene, "confirm");
    EXPECT_EQ(window->activeFocusItem(), confirm);
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirm->property("visualFocus").toBool(); }))
        << "the keyboard went there without its ring";
    EXPECT_FALSE(page->isEnabled());

    QQuickItem *panel = itemIn(scene, "dialogPanel");
    ASSERT_NE(panel, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Switch user"));

    auto *field = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("fieldField")));
    const QList<QQuickItem *> inOrder{itemIn(scene, "cancel"), confirm, field};
    QList<QQuickItem *> reached;
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        reached << window->activeFocusItem();
    }
    EXPECT_EQ(reached, (QList<QQuickItem *>{field, inOrder[0], confirm, field, inOrder[0], confirm}));

    // The ring round a field as wide as the body is drawn whole, not cut at
    // the edges of the body's scroll view.
    field->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem *ring = nullptr;
    for (QQuickItem *child : field->childItems()) {
        if (child->property("target").value<QQuickItem *>() == field)
            ring = child;
    }
    auto *body = qobject_cast<QQuickItem *>(dialog->property("bodyScrollView").value<QObject *>());
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->isVisible(); }));
    const QRectF drawn = ring->mapRectToItem(body, QRectF(0, 0, ring->width(), ring->height()));
    EXPECT_TRUE(QRectF(0, 0, body->width(), body->height()).contains(drawn))
        << "ring " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
        << " in a view of " << body->width() << "x" << body->height();
    const QRectF title = itemIn(scene, "dialogTitle")->mapRectToScene(QRectF(0, 0, 1, 1));
    EXPECT_EQ(field->mapRectToScene(QRectF(0, 0, 1, 1)).x(), title.x())
        << "the body stays in line with the title";
    confirm->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Backtab);
    EXPECT_EQ(window->activeFocusItem(), inOrder[0]);

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(scene.root()->property("cancels").toInt(), 1);
    EXPECT_TRUE(dialog->property("visible").toBool()) << "only its owner closes it";

    QObject *inner = scene.find(QStringLiteral("inner"));
    QMetaObject::invokeMethod(inner, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inner->property("opened").toBool(); }));
    EXPECT_EQ(window->activeFocusItem(), itemIn(scene, "innerOk"));
    EXPECT_FALSE(panel->isEnabled()) << "the older dialog waits for the newer";
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(scene.root()->property("innerCancels").toInt(), 0);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inner->property("visible").toBool(); }));
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_FALSE(page->isEnabled());

    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(window->activeFocusItem(), behind);
    EXPECT_TRUE(QTest::qWaitFor([&] { return behind->property("visualFocus").toBool(); }))
        << "the keyboard came back without its ring";
}

const char *const kMovesScene = R"(Window {
    id: window
    width: 480; height: 480
    property int signs: 0
    FilledButton { objectName: "behind"; text: "Open" }
    ModalDialog {
        id: dialog
        objectName: "review"
        title: "Review & sign"
        startsOnBody: true
        Label { text: "Read this before signing." }
        FilledButton { objectName: "first"; text: "Billing assistance" }
        FilledButton { objectName: "second"; text: "Sign as" }
        actions: [
            TextButton { objectName: "back"; text: "Return to note"; onClicked: dialog.close() },
            FilledButton { objectName: "sign"; text: "Confirm review & sign"; onClicked: window.signs += 1 }
        ]
    }
    Popup {
        objectName: "over"
        parent: Overlay.overlay
        focus: true
        width: 200; height: 100
        FilledButton { objectName: "inOver"; text: "Save"; focus: true }
    }
})";

// A dialog to be read before it is answered opens on its body, not on an
// action, so Return there signs nothing. Every move of the keyboard the
// dialog makes itself shows the ring: on opening, when a control disabled
// for a while is enabled again, when the control that held the keyboard
// goes (to the dialog's first control), and when a popup over it closes
// and gives the keyboard back. A click shows no ring.
TEST(ModalDialog, ShowsWhereItMovesTheKeyboardAndStartsOnTheBodyToBeReviewed)
{
    ChromeScene scene(QByteArray("import QtQuick.Layouts\n") + kMovesScene);
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));
    QObject *dialog = scene.find(QStringLiteral("review"));
    QQuickItem *first = itemIn(scene, "first");
    QQuickItem *second = itemIn(scene, "second");
    const auto ringOn = [&](QQuickItem *item) {
        return QTest::qWaitFor(
            [&] { return window->activeFocusItem() == item && item->property("visualFocus").toBool(); });
    };

    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_TRUE(ringOn(first)) << "on "
                               << (window->activeFocusItem()
                                       ? window->activeFocusItem()->objectName().toStdString()
                                       : std::string("nothing"));
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(scene.root()->property("signs").toInt(), 0);
    EXPECT_TRUE(dialog->property("visible").toBool());

    // The control holding the keyboard is disabled for a while (a download
    // being prepared): it has the keyboard back, with its ring, once enabled.
    second->forceActiveFocus(Qt::TabFocusReason);
    second->setEnabled(false);
    settle();
    EXPECT_NE(window->activeFocusItem(), first) << "the keyboard left a control only disabled";
    second->setEnabled(true);
    EXPECT_TRUE(ringOn(second));

    // The control holding the keyboard hides: it goes back to the first.
    second->forceActiveFocus(Qt::TabFocusReason);
    second->setVisible(false);
    EXPECT_TRUE(ringOn(first)) << "the keyboard was left on the dialog itself";
    second->setVisible(true);

    // A popup over the dialog takes the keyboard and gives it back as it closes.
    QObject *over = scene.find(QStringLiteral("over"));
    QMetaObject::invokeMethod(over, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return over->property("opened").toBool(); }));
    settle();
    EXPECT_EQ(window->activeFocusItem(), itemIn(scene, "inOver"))
        << "the dialog took the keyboard back from the popup over it";
    QMetaObject::invokeMethod(over, "close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !over->property("visible").toBool(); }));
    EXPECT_TRUE(ringOn(first)) << "the keyboard came back without its ring";

    // A click puts the keyboard where the pointer is, without a ring.
    QTest::mouseClick(window, Qt::LeftButton, {}, second->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() == second; }));
    settle();
    EXPECT_FALSE(second->property("visualFocus").toBool());
}

// --- Scrolling and progress ---------------------------------------------------

// Tab onto a control below the fold scrolls it into view, and Shift+Tab
// back to the top scrolls back.
TEST(PageScrollView, BringsTheFocusedControlIntoView)
{
    ChromeScene scene(R"(Window {
        width: 320; height: 200
        PageScrollView {
            objectName: "scroll"
            anchors.fill: parent
            contentHeight: column.implicitHeight
            Column {
                id: column
                spacing: 40
                Repeater {
                    model: 8
                    FilledButton { objectName: "button" + index; text: "Button " + index }
                }
            }
        }
    })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    ASSERT_TRUE(activate(window));
    QObject *scroll = scene.find(QStringLiteral("scroll"));
    auto *flickable = scroll->property("flickable").value<QQuickItem *>();
    ASSERT_NE(flickable, nullptr);

    const auto inView = [&](const char *name) {
        QQuickItem *item = itemIn(scene, name);
        const QRectF shown = item->mapRectToItem(flickable, QRectF(0, 0, item->width(), item->height()));
        return shown.top() >= 0 && shown.bottom() <= flickable->height();
    };
    itemIn(scene, "button0")->forceActiveFocus(Qt::TabFocusReason);
    for (int press = 0; press < 7; ++press)
        QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), itemIn(scene, "button7"));
    EXPECT_TRUE(inView("button7"));
    for (int press = 0; press < 7; ++press)
        QTest::keyClick(window, Qt::Key_Backtab);
    EXPECT_TRUE(inView("button0"));
}

TEST(ProgressIndicator, IsNamedAtMaterialSize)
{
    ChromeScene scene(R"(Window { width: 200; height: 200
        ProgressIndicator { objectName: "progress"; name: "Signing in" } })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QQuickItem *progress = itemIn(scene, "progress");
    EXPECT_EQ(progress->width(), 48);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(progress);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Signing in"));
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
}

} // namespace
} // namespace np
