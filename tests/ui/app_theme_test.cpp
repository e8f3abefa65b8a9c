/*
 * Builds themes from a brightness and a high-contrast flag and compares the result with fixed
 * expectations. A parameterised test runs once for each of four rows of colours, and two plain
 * tests check the fonts and metrics of the text styles. Those two walk AppTextTheme::styles(),
 * whose entries pair a name with a pointer to member, so that one loop reaches the same style in
 * any text theme. Only the values a theme asks for are compared, so none of the checks depends on
 * which font the system finally picks.
 */
#include "app/ui/app_theme.h"
#include "app/ui/app_typography.h"

#include <gtest/gtest.h>

namespace np {
namespace {

// Rows are filled by position, and the last four fields share one type: swapping two of them here
// compiles without complaint and compares the wrong colours.
struct ThemeCase {
    const char *name;
    Brightness brightness;
    bool highContrast;
    QRgb surface;
    QRgb onSurface;
    QRgb onSurfaceVariant; // with its alpha
    QRgb divider;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ThemeCase.
void PrintTo(const ThemeCase &c, std::ostream *out)
{
    *out << c.name;
}

class AppThemeColours : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(AppThemeColours, ChromeFollowsTheSurfaceRoles)
{
    const auto &c = GetParam();
    const AppTheme theme = buildAppTheme(c.brightness, c.highContrast);
    // Chosen by brightness alone, so a normal row and its high-contrast twin are held against the
    // same seed.
    const AppColorScheme &seed = SeedColorSchemes::compiledIn().forBrightness(c.brightness);

    EXPECT_EQ(theme.brightness, c.brightness);
    EXPECT_EQ(theme.highContrast, c.highContrast);
    // rgba() keeps the alpha, which rgb() would replace with 255: 0xDE000000 would then read as
    // 0xFF000000.
    EXPECT_EQ(theme.colors.surface.rgba(), c.surface);
    EXPECT_EQ(theme.colors.onSurface.rgba(), c.onSurface);
    EXPECT_EQ(theme.colors.onSurfaceVariant.rgba(), c.onSurfaceVariant);
    EXPECT_EQ(theme.scaffoldBackground, theme.colors.surface);
    EXPECT_EQ(theme.cardColor, theme.colors.surface);
    // In the normal rows the divider differs from onSurfaceVariant, and light and dark use the
    // same two greys the other way round; in the high-contrast rows both roles share one
    // translucent value.
    EXPECT_EQ(theme.dividerColor.rgba(), c.divider);
    EXPECT_EQ(theme.iconColor, theme.colors.onSurface);

    // High contrast touches the surface roles only; the accents stay.
    EXPECT_EQ(theme.colors.primary, seed.primary);
    EXPECT_EQ(theme.colors.secondary, seed.secondary);
    EXPECT_EQ(theme.colors.error, seed.error);
    EXPECT_EQ(theme.colors.outline, seed.outline);
    EXPECT_EQ(theme.colors.background, seed.background);
}

// Dark high contrast: white at 70 % (alpha 179 of 255); light: black at 87 % (222).
INSTANTIATE_TEST_SUITE_P(FourThemes, AppThemeColours,
                         ::testing::Values(ThemeCase{"light", Brightness::Light, false, 0xFFF8F9FFu,
                                                     0xFF191C20u, 0xFF43474Eu, 0xFFC3C7CFu},
                                           ThemeCase{"dark", Brightness::Dark, false, 0xFF111418u,
                                                     0xFFE1E2E8u, 0xFFC3C7CFu, 0xFF43474Eu},
                                           ThemeCase{"lightHighContrast", Brightness::Light, true,
                                                     0xFFFFFFFFu, 0xFF000000u, 0xDE000000u, 0xDE000000u},
                                           ThemeCase{"darkHighContrast", Brightness::Dark, true, 0xFF000000u,
                                                     0xFFFFFFFFu, 0xB3FFFFFFu, 0xB3FFFFFFu}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppThemeTypography, EveryStyleIsPlexSansAtTheMaterialScale)
{
    for (const bool highContrast : {false, true}) {
        const AppTheme theme = buildAppTheme(Brightness::Dark, highContrast);
        EXPECT_EQ(theme.fontFamily, QStringLiteral("IBM Plex Sans"));
        EXPECT_EQ(theme.monoFontFamily, QStringLiteral("IBM Plex Mono"));
        for (const auto &style : AppTextTheme::styles()) {
            // The whole list is compared, so a fallback family added behind the first would fail
            // as well.
            EXPECT_EQ((theme.textTheme.*(style.member)).font.families(), QStringList{"IBM Plex Sans"})
                << style.name;
            EXPECT_EQ((theme.primaryTextTheme.*(style.member)).font.families(), QStringList{"IBM Plex Sans"})
                << style.name;
        }
        EXPECT_EQ(theme.textTheme.displayLarge.font.pixelSize(), 57);
        // The line height is a field beside the font because QFont has no such setting.
        EXPECT_EQ(theme.textTheme.displayLarge.lineHeight, 64);
        EXPECT_EQ(theme.textTheme.bodyMedium.font.pixelSize(), 14);
        EXPECT_EQ(theme.textTheme.labelSmall.font.pixelSize(), 11);
        EXPECT_EQ(theme.textTheme.labelLarge.font.weight(), QFont::Medium);
        EXPECT_DOUBLE_EQ(theme.textTheme.bodyLarge.font.letterSpacing(), 0.5);
    }
}

TEST(AppThemeTypography, RestylingKeepsSizesWeightsAndLineHeights)
{
    const AppTextTheme base = AppTextTheme::material3();
    const AppTextTheme plex = AppTypography::plexSansTextTheme(base);
    for (const auto &style : AppTextTheme::styles()) {
        const AppTextStyle &before = base.*(style.member);
        const AppTextStyle &after = plex.*(style.member);
        // pixelSize() is -1 for a font sized in points, so equality alone doesn't prove a pixel
        // size; the fixed numbers in the test above do that for some styles.
        EXPECT_EQ(after.font.pixelSize(), before.font.pixelSize()) << style.name;
        EXPECT_EQ(after.font.weight(), before.font.weight()) << style.name;
        EXPECT_EQ(after.font.letterSpacing(), before.font.letterSpacing()) << style.name;
        EXPECT_EQ(after.lineHeight, before.lineHeight) << style.name;
        EXPECT_EQ(after.font.families(), QStringList{"IBM Plex Sans"}) << style.name;
    }
}

} // namespace
} // namespace np
