/*
 * Feeds hand-set system appearances to a theme and checks what comes out: its flags and colours,
 * its change signal, its text styles, and the Material values that QML items read. Most tests
 * build a `Theme` directly; one goes through `Theme::install`, whose result must be the very
 * object QML sees as its singleton. The theme holds the appearance by pointer, so a test that
 * leaves the installed theme behind detaches it before the local appearance is destroyed.
 */
#include "app/ui/theme.h"
#include "platform/system_appearance.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include "tests/support/four_themes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A statically linked QML module is registered only when it is named like this; without it the
// import of the module in the test's QML would not resolve.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np {
namespace {

using FakeSystemAppearance = test::ManualSystemAppearance;

struct Step {
    bool dark;
    bool highContrast;
    QRgb surface;
};

TEST(ThemeSingleton, SwitchesBetweenTheFourThemesAndNotifiesEachSwitch)
{
    FakeSystemAppearance appearance;
    Theme theme(nullptr);
    theme.setSystemAppearance(&appearance);
    // The spy starts after the appearance is attached, so a signal sent by attaching would not be
    // counted and the first step must bring the count to 1.
    QSignalSpy changed(&theme, &Theme::themeChanged);

    // Neighbouring steps differ in one flag only, so each is a real change and must emit once.
    // From light, the first step turns dark on; the last turns high contrast off and lands on
    // light again, with the count at 4.
    const std::vector<Step> steps{
        {true, false, 0xFF111418u},  // dark
        {true, true, 0xFF000000u},   // dark high contrast
        {false, true, 0xFFFFFFFFu},  // light high contrast
        {false, false, 0xFFF8F9FFu}, // light
    };
    int expected = 0;
    for (const Step &step : steps) {
        appearance.set(step.dark, step.highContrast);
        EXPECT_EQ(changed.count(), ++expected);
        EXPECT_EQ(theme.dark(), step.dark);
        EXPECT_EQ(theme.highContrast(), step.highContrast);
        // `rgba()` includes the alpha byte, so the leading FF also requires the surface to be
        // opaque.
        EXPECT_EQ(theme.surface().rgba(), step.surface);
        EXPECT_EQ(theme.scaffoldBackground().rgba(), step.surface);
        // These are the Material style's own enum values: 0 is Light and 1 is Dark. High contrast
        // does not alter them.
        EXPECT_EQ(theme.materialTheme(), step.dark ? 1 : 0);
    }

    // A report that carries no new values must stay silent, so the count remains at 4.
    appearance.reportUnchanged();
    EXPECT_EQ(changed.count(), expected);
}

TEST(ThemeSingleton, StartsFromTheAppearanceAndFallsBackToLightWhenItGoes)
{
    auto appearance = std::make_unique<FakeSystemAppearance>();
    // Set before the theme is attached: the theme has to read the current state on attaching, not
    // wait for a change.
    appearance->set(true, true);
    Theme theme(nullptr);
    theme.setSystemAppearance(appearance.get());
    EXPECT_TRUE(theme.dark());
    EXPECT_TRUE(theme.highContrast());
    EXPECT_EQ(theme.iconColor().rgba(), 0xFFFFFFFFu);

    // The appearance is destroyed while still attached, so the call that detaches it runs when the
    // old object is already gone.
    appearance.reset();
    theme.setSystemAppearance(nullptr);
    EXPECT_FALSE(theme.dark());
    EXPECT_FALSE(theme.highContrast());
}

// The installed theme is what QML's Theme singleton is, and QML bindings
// (the Material style of a window included) follow the system appearance.
TEST(ThemeSingleton, QmlBindingsFollowTheSystemAppearance)
{
    FakeSystemAppearance appearance;
    Theme *installed = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    ASSERT_NE(installed, nullptr);
    EXPECT_FALSE(installed->dark());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The probe item copies theme and Material values into properties of its own through bindings.
    // The test reads those properties back, so a new value shows up only if the change signal made
    // the binding run again.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Material
        import NolderParvex.Ui

        Item {
            id: host
            property QtObject themeObject: Theme
            property color surface: Theme.surface
            property bool dark: Theme.dark
            property int duration: Theme.animationDuration
            property string mono: Theme.monoFontFamily
            property int bodySize: Theme.bodyMedium.pixelSize
            property real bodyLineHeight: Theme.lineHeight("bodyMedium")
            property int materialTheme: Material.theme
            property color materialBackground: Material.background
            property color materialForeground: Material.foreground
            property color materialAccent: Material.accent

            Component.onCompleted: Theme.applyMaterialStyle(host)
        }
    )",
                      QUrl(QStringLiteral("qrc:/theme_test.qml")));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();

    EXPECT_EQ(item->property("themeObject").value<QObject *>(), installed);
    EXPECT_EQ(item->property("duration").toInt(), 200);
    EXPECT_EQ(item->property("mono").toString(), QStringLiteral("IBM Plex Mono"));
    EXPECT_EQ(item->property("bodySize").toInt(), 14);
    EXPECT_EQ(item->property("bodyLineHeight").toReal(), 20.0);

    struct Expectation {
        bool dark;
        bool highContrast;
        QRgb surface;
        QRgb foreground;
    };
    // The first entry repeats the starting light state and so checks the values taken at creation;
    // the other three each change one flag and check that the bindings moved.
    for (const Expectation &step : {Expectation{false, false, 0xFFF8F9FFu, 0xFF191C20u},
                                    Expectation{true, false, 0xFF111418u, 0xFFE1E2E8u},
                                    Expectation{true, true, 0xFF000000u, 0xFFFFFFFFu},
                                    Expectation{false, true, 0xFFFFFFFFu, 0xFF000000u}}) {
        appearance.set(step.dark, step.highContrast);
        EXPECT_EQ(item->property("dark").toBool(), step.dark);
        EXPECT_EQ(item->property("surface").value<QColor>().rgba(), step.surface);
        EXPECT_EQ(item->property("materialTheme").toInt(), step.dark ? 1 : 0);
        EXPECT_EQ(item->property("materialBackground").value<QColor>().rgba(), step.surface);
        EXPECT_EQ(item->property("materialForeground").value<QColor>().rgba(), step.foreground);
        EXPECT_EQ(item->property("materialAccent").value<QColor>().rgba(), installed->primary().rgba());
    }
    // The installed theme is not destroyed here but `appearance` is a local, so leaving it
    // attached would leave a dangling pointer for later tests.
    installed->setSystemAppearance(nullptr);
}

// The host's window is made in C++; styling it reaches everything the
// application shows in it, including items added later.
TEST(ThemeSingleton, StylesAWindowMadeInCpp)
{
    FakeSystemAppearance appearance;
    Theme theme(nullptr);
    theme.setSystemAppearance(&appearance);
    QQmlEngine engine;
    QQuickWindow window;
    theme.applyMaterialStyle(&window, &engine);

    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Material
        Item {
            property int materialTheme: Material.theme
            property color materialBackground: Material.background
        }
    )",
                      QUrl(QStringLiteral("qrc:/theme_window_test.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto *page = qobject_cast<QQuickItem *>(object.get());
    // Attached Material values are inherited through the visual parent, so the page takes the
    // window's style only from here on. The visual parent does not own it: `object` does, and
    // being declared after `window` it is destroyed first.
    page->setParentItem(window.contentItem());

    EXPECT_EQ(page->property("materialTheme").toInt(), 0);
    EXPECT_EQ(page->property("materialBackground").value<QColor>().rgba(), 0xFFF8F9FFu);
    appearance.set(true, true);
    EXPECT_EQ(page->property("materialTheme").toInt(), 1);
    EXPECT_EQ(page->property("materialBackground").value<QColor>().rgba(), 0xFF000000u);
}

// Headings stressed by a screen keep their style's size, family and line
// height and only weigh more.
TEST(ThemeSingleton, EmphasizedStylesOnlyWeighMore)
{
    Theme theme(nullptr);
    // A `QFont` carries no line height, so each pair keeps the style names as well, and the line
    // heights are looked up by name.
    const struct {
        const char *name;
        QFont emphasized;
        QFont base;
        const char *baseName;
    } pairs[] = {{"titleLargeEmphasized", theme.titleLargeEmphasized(), theme.titleLarge(), "titleLarge"},
                 {"bodyMediumEmphasized", theme.bodyMediumEmphasized(), theme.bodyMedium(), "bodyMedium"}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.name);
        EXPECT_EQ(pair.emphasized.pixelSize(), pair.base.pixelSize());
        EXPECT_EQ(pair.emphasized.families(), pair.base.families());
        EXPECT_GT(pair.emphasized.weight(), pair.base.weight());
        EXPECT_EQ(theme.lineHeight(QString::fromLatin1(pair.name)),
                  theme.lineHeight(QString::fromLatin1(pair.baseName)));
    }
}

} // namespace
} // namespace np
