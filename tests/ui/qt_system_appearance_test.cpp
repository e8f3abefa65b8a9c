/*
 * Checks how QtSystemAppearance combines the application palette with the desktop portal's
 * preferences, and how often it emits changed(). The fixture tests construct it with DoNotAsk and
 * hand portal values to its setters, so the result does not depend on the desktop they run on. The
 * palette is shared by the whole process, which is why the fixture restores it. The last test
 * checks that the default platform services carry this implementation.
 */
#include "platform/platform_services.h"
#include "platform/qt_system_appearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace np {
namespace {

constexpr uint kNoPreference = 0;
constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

// Puts the application palette back whatever a test did to it.
class QtSystemAppearanceTest : public ::testing::Test {
protected:
    void TearDown() override { QGuiApplication::setPalette(m_palette); }
    // Taken when the fixture is constructed, before the test body can set a palette of its own.
    QPalette m_palette = QGuiApplication::palette();
};

TEST_F(QtSystemAppearanceTest, FollowsTheApplicationPaletteAndReportsEachChangeOnce)
{
    QGuiApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
    QtSystemAppearance appearance(QtSystemAppearance::Portal::DoNotAsk);
    EXPECT_FALSE(appearance.isDark());
    QSignalSpy changed(&appearance, &SystemAppearance::changed);

    QGuiApplication::setPalette(paletteWithWindow(QColor(0x20, 0x22, 0x25)));
    EXPECT_TRUE(appearance.isDark());
    // No event loop runs between setPalette() and these checks, so the change has to be noticed
    // and reported within that call.
    EXPECT_EQ(changed.count(), 1);

    // Another dark palette is no change of appearance.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0x30, 0x10, 0x10)));
    EXPECT_EQ(changed.count(), 1);

    QGuiApplication::setPalette(paletteWithWindow(QColor(Qt::white)));
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(appearance.isHighContrast());
}

struct PortalCase {
    const char *name;
    // Empty means the setter is not called at all, which is a different case from passing
    // kNoPreference.
    std::optional<uint> colorScheme;
    std::optional<uint> contrast;
    bool darkPalette;
    bool dark;
    bool highContrast;
};

void PrintTo(const PortalCase &c, std::ostream *out)
{
    *out << c.name;
}

class QtSystemAppearancePortal : public QtSystemAppearanceTest,
                                 public ::testing::WithParamInterface<PortalCase> {};

TEST_P(QtSystemAppearancePortal, ThePortalPreferenceWinsOverThePalette)
{
    const auto &c = GetParam();
    QGuiApplication::setPalette(
        paletteWithWindow(c.darkPalette ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white)));
    QtSystemAppearance appearance(QtSystemAppearance::Portal::DoNotAsk);
    QSignalSpy changed(&appearance, &SystemAppearance::changed);
    if (c.colorScheme)
        appearance.setPortalColorScheme(*c.colorScheme);
    if (c.contrast)
        appearance.setPortalContrast(*c.contrast);
    EXPECT_EQ(appearance.isDark(), c.dark);
    EXPECT_EQ(appearance.isHighContrast(), c.highContrast);
    // One signal for each property that leaves its starting value. darkAndHighContrast starts from
    // a light palette and ends dark with high contrast, so 1 + 1 = 2; noPreferenceKeepsDarkPalette
    // starts and ends dark, so 0.
    const int expectedChanges = (c.dark != c.darkPalette) + (c.highContrast ? 1 : 0);
    EXPECT_EQ(changed.count(), expectedChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, QtSystemAppearancePortal,
    ::testing::Values(PortalCase{"prefersDarkOverLightPalette", kPrefersDark, {}, false, true, false},
                      PortalCase{"prefersLightOverDarkPalette", kPrefersLight, {}, true, false, false},
                      PortalCase{"noPreferenceKeepsDarkPalette", kNoPreference, {}, true, true, false},
                      PortalCase{"noPreferenceKeepsLightPalette", kNoPreference, {}, false, false, false},
                      PortalCase{"unknownValueKeepsPalette", 7u, {}, true, true, false},
                      PortalCase{"highContrastOnly", {}, 1u, false, false, true},
                      PortalCase{"darkAndHighContrast", kPrefersDark, 1u, false, true, true},
                      PortalCase{"normalContrast", {}, 0u, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlatformServicesAppearance, TheDefaultServicesIncludeTheSystemAppearance)
{
    const auto services = PlatformServices::createDefault(nullptr);
    ASSERT_NE(services.appearance, nullptr);
    // The service is held through its base type, so the cast is what proves which implementation
    // was created.
    EXPECT_NE(dynamic_cast<QtSystemAppearance *>(services.appearance.get()), nullptr);
}

} // namespace
} // namespace np
