/*
 * Presses the screen-wake switch in a real, active window and checks what it shows, what it tells
 * a screen reader and what reaches the platform lock, which is replaced by one that records its
 * calls. The static `ScreenWakeService` functions act on the same state as the switch, so a test
 * can also give or take back a reason from outside and watch the switch follow. Results arrive
 * asynchronously: a press is followed by a wait for `wakeLockChanged` or for the applied state
 * before anything is compared.
 */
#include "chrome_scene.h"

#include "app/ui/screen_wake_coordinator.h"
#include "app/ui/screen_wake_service.h"
#include "app/ui/theme.h"
#include "platform/settings_preference_store.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"
#include "tests/support/recording_screen_wake_lock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace np {
namespace {

using test::ChromeScene;
using test::runTask;

// The switch at the end of an application bar, as a chart shows it, over a
// coordinator of its own.
class WakeLockToggleScene : public ::testing::Test {
protected:
    // The order matters: the wake scope needs the preferences, and the scene's QML needs the scope
    // and the installed theme. A failed assertion here skips the test body, but `TearDown` still
    // runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_preferences =
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("preferences.ini")));
        m_scope = std::make_unique<ScreenWakeScope>(lock, *m_preferences);
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        // Both switches are of the same type and share one wake state. The one in the bar lives as
        // long as the scene, while the loader's exists only while `active` is true, standing for a
        // screen that is opened and closed.
        scene = std::make_unique<ChromeScene>(R"(Window {
            id: window
            width: 420; height: 72
            color: Theme.scaffoldBackground
            Component.onCompleted: Theme.applyMaterialStyle(window)
            NolderAppBar {
                width: parent.width
                automaticallyImplyLeading: false
                leading: IconButton { iconName: "arrow_back"; name: "Back" }
                titleText: "Ada Example"
                actions: [
                    Item {
                        width: toggle.implicitWidth + Theme.spacingMedium
                        height: toggle.implicitHeight
                        WakeLockToggle { id: toggle; objectName: "toggle" }
                    }
                ]
            }
            // A screen that keeps the display awake only while it is open.
            Loader {
                objectName: "screenLoader"
                active: false
                sourceComponent: WakeLockToggle { objectName: "screenToggle"; releaseWhenGone: true }
            }
        })");
        ASSERT_NE(scene->root(), nullptr) << scene->errors().toStdString();
        ASSERT_TRUE(scene->showWindow());
        window = qobject_cast<QQuickWindow *>(scene->root());
        // Key events need an active window to reach the focused item, so the tests must not start
        // before activation is confirmed.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        toggle = qobject_cast<QQuickItem *>(scene->find(QStringLiteral("toggle")));
        ASSERT_NE(toggle, nullptr);
    }

    void TearDown() override
    {
        // The scene goes first, while the scope and the appearance its items depend on still
        // exist. `window` and `toggle` point into it and must not be used after this.
        scene.reset();
        // The theme is still null when `SetUp` stopped before installing it.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        m_scope.reset();
    }

    // The search is limited to `toggle`, because the loader's switch is built from the same
    // component and repeats the inner object names.
    QColor iconColor() const
    {
        return scene->find(QStringLiteral("wakeLockIcon"), toggle)->property("color").value<QColor>();
    }
    QQuickItem *frame() const
    {
        return qobject_cast<QQuickItem *>(scene->find(QStringLiteral("wakeLockFrame"), toggle));
    }
    QColor borderColor() const
    {
        // `border` is a grouped property, read as an object of its own, so the colour takes a
        // second lookup.
        return frame()->property("border").value<QObject *>()->property("color").value<QColor>();
    }
    QColor fillColor() const { return frame()->property("color").value<QColor>(); }

    test::RecordingScreenWakeLock lock;
    test::ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::unique_ptr<ChromeScene> scene;
    QQuickWindow *window = nullptr;
    QQuickItem *toggle = nullptr;

private:
    // Members are destroyed in reverse order: the scope, then the store it refers to, then the
    // directory that holds the store's file. `lock`, which the scope also refers to, is declared
    // above them and outlives them all.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsPreferenceStore> m_preferences;
    std::unique_ptr<ScreenWakeScope> m_scope;
};

// Every way of pressing it flips the clinician's reason once; after each
// press it shows and says the state the platform took, then tells its
// listener.
TEST_F(WakeLockToggleScene, EveryPressFlipsTheLockAndTheSwitchShowsAndSaysTheOutcome)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Keep screen awake: off"));
    EXPECT_EQ(iconColor(), theme->onSurfaceVariant());
    EXPECT_EQ(borderColor(), theme->onSurfaceVariant());

    // `toggle` is known here only as a `QQuickItem`, which has no such signal to point at, so the
    // spy has to look it up by its text signature.
    QSignalSpy changed(toggle, SIGNAL(wakeLockChanged(bool)));
    struct Press {
        const char *how;
        std::function<void()> press;
    };
    const std::vector<Press> presses{
        {"pointer",
         [&] {
             // The click takes window coordinates, so the switch's centre is mapped from its own
             // coordinates to the scene first.
             QTest::mouseClick(
                 window, Qt::LeftButton, {},
                 toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
         }},
        {"Space", [&] { QTest::keyClick(window, Qt::Key_Space); }},
        {"Return", [&] { QTest::keyClick(window, Qt::Key_Return); }},
        {"Enter", [&] { QTest::keyClick(window, Qt::Key_Enter); }},
        {"screen reader", [&] { EXPECT_TRUE(test::pressAccessibly(toggle)); }},
    };
    bool awake = false;
    for (const Press &press : presses) {
        SCOPED_TRACE(press.how);
        // Focus is set again for each round, so that the key presses reach the switch whatever the
        // previous press did to it.
        toggle->forceActiveFocus(Qt::TabFocusReason);
        const qsizetype before = changed.size();
        press.press();
        // Waiting for any growth and then comparing with exactly `before + 1` catches a press that
        // is announced twice, which waiting for equality alone could pass over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() > before; }, 5000));
        awake = !awake;
        EXPECT_EQ(changed.size(), before + 1);
        EXPECT_EQ(changed.back().at(0).toBool(), awake) << "the listener hears the state already shown";
        EXPECT_EQ(ScreenWakeService::applied(), awake);
        EXPECT_EQ(accessible->text(QAccessible::Name),
                  awake ? QStringLiteral("Keep screen awake: on") : QStringLiteral("Keep screen awake: off"));
        EXPECT_EQ(iconColor(), awake ? theme->positive() : theme->onSurfaceVariant());
        EXPECT_EQ(borderColor(), awake ? theme->positive() : theme->onSurfaceVariant());
        // Alpha runs to 255, so 31 is about 12% opaque.
        EXPECT_EQ(fillColor().alpha(), awake ? 31 : 0) << "a faint fill only while awake";
    }
    // Five presses from off give on, off, on, off, on, with one platform call for each.
    EXPECT_EQ(lock.calls,
              (QStringList{QStringLiteral("enable"), QStringLiteral("disable"), QStringLiteral("enable"),
                           QStringLiteral("disable"), QStringLiteral("enable")}));
}

// A recording keeps the screen awake: the switch shows it without a press,
// and a press then changes only the clinician's reason.
TEST_F(WakeLockToggleScene, ShowsARecordingsHoldAndAPressDoesNotEndIt)
{
    runTask(ScreenWakeService::enableForRecording());
    EXPECT_EQ(test::accessibleName(toggle), QStringLiteral("Keep screen awake: on"));
    // Created after the recording's hold is in place, so it counts presses only: 1, then 2.
    QSignalSpy changed(toggle, SIGNAL(wakeLockChanged(bool)));
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 1; }, 5000));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 2; }, 5000));
    EXPECT_EQ(test::accessibleName(toggle), QStringLiteral("Keep screen awake: on"));
    // The first press adds the clinician's reason to the recording's and the second takes it back.
    // The recording's reason holds throughout, so the platform hears only the first enable.
    EXPECT_EQ(lock.calls, QStringList{QStringLiteral("enable")});

    // With the clinician's reason already taken back, the recording's is the last one, and ending
    // it lets the screen sleep.
    runTask(ScreenWakeService::disableAfterRecording());
    EXPECT_EQ(test::accessibleName(toggle), QStringLiteral("Keep screen awake: off"));
}

// A screen's switch takes back, as the screen goes, only the reason it gave
// itself: one given elsewhere outlives it, and one it already took back is
// not asked for again.
TEST_F(WakeLockToggleScene, AScreensSwitchReleasesOnlyItsOwnReasonWhenTheScreenGoes)
{
    QObject *loader = scene->find(QStringLiteral("screenLoader"));
    ASSERT_NE(loader, nullptr);
    struct Case {
        const char *name;
        bool onElsewhere;
        int pressesHere;
        bool awakeAfter;
        QStringList calls;
    };
    const QString on = QStringLiteral("enable");
    const QString off = QStringLiteral("disable");
    // In the first case the press enables and closing the screen disables. In the second the
    // reason came from outside, so closing adds no call and the screen stays awake. In the third
    // the second press already disabled, so closing must not add another "disable".
    const std::vector<Case> cases{
        {"turned on here", false, 1, false, {on, off}},
        {"turned on elsewhere", true, 0, true, {on}},
        {"turned on and off here", false, 2, false, {on, off}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second case ends awake, so the third has to be put back to off. This comes before
        // the clearing of the calls, which keeps the reset out of the case's own record.
        if (ScreenWakeService::applied())
            runTask(ScreenWakeService::disableWakeLock());
        lock.calls.clear();
        if (c.onElsewhere)
            runTask(ScreenWakeService::enableWakeLock());
        // A loader that is not asynchronous creates its item at once, so the switch can be looked
        // up on the next line.
        loader->setProperty("active", true);
        QObject *screenToggle = scene->find(QStringLiteral("screenToggle"));
        ASSERT_NE(screenToggle, nullptr);
        QSignalSpy changed(screenToggle, SIGNAL(wakeLockChanged(bool)));
        for (int press = 0; press < c.pressesHere; ++press) {
            QMetaObject::invokeMethod(screenToggle, "press");
            ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == press + 1; }, 5000));
        }
        loader->setProperty("active", false);
        // The loader gives up its item through `deleteLater`. Delivering the deferred deletes now
        // destroys the switch here, and that is the moment its own reason is taken back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenWakeService::applied() == c.awakeAfter; }, 5000));
        // In the second and third cases the wait above is satisfied at once, so one more round of
        // events gives an unwanted extra call the chance to show up before the calls are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(lock.calls, c.calls);
        EXPECT_EQ(test::accessibleName(toggle), c.awakeAfter ? QStringLiteral("Keep screen awake: on")
                                                             : QStringLiteral("Keep screen awake: off"));
    }
}

// The icon and frame read on the bar in both states and all four themes, the
// green also on its own faint fill. The pictures are kept with
// NP_SCREENSHOT_DIR set.
TEST_F(WakeLockToggleScene, ReadsOnTheBarInEveryTheme)
{
    for (const bool awake : {false, true}) {
        // Toggles only when the state differs: the first round is already off, the second turns it
        // on.
        if (awake != ScreenWakeService::applied())
            runTask(ScreenWakeService::toggleWakeLock());
        ASSERT_EQ(toggle->property("awake").toBool(), awake);
        for (const test::ThemeVariant &variant : test::kFourThemes) {
            SCOPED_TRACE(std::string(variant.name) + (awake ? " on" : " off"));
            appearance.set(variant.dark, variant.highContrast);
            const QColor bar = theme->surface();
            EXPECT_GE(test::contrastRatio(iconColor(), bar), test::kMinimumTextContrast);
            EXPECT_GE(test::contrastRatio(borderColor(), bar), test::kMinimumTextContrast);
            // The fill is translucent, so it is blended over the bar before measuring. While off
            // its alpha is 0 and the result is the bar's own colour.
            EXPECT_GE(test::contrastRatio(iconColor(), test::shownOver(fillColor(), bar)),
                      test::kMinimumTextContrast);
            test::keepScreenshot(
                window->grabWindow(),
                QStringLiteral("wake-lock-toggle-%1-%2")
                    .arg(QLatin1String(variant.name), awake ? QLatin1String("on") : QLatin1String("off")));
        }
        appearance.set(false, false);
    }
}

} // namespace
} // namespace np
