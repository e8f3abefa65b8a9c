/*
 * Builds the type scale and derives changed copies of it. material3() fills each member through
 * style(), which starts from the application font of that moment, so a default font set later does
 * not reach a scale already built. withFamily() and scaled() copy the whole scale and reach its
 * members through the table from styles(), leaving the original as it was.
 */
#include "app/ui/app_text_theme.h"

#include <QGuiApplication>

namespace np {
namespace {

AppTextStyle style(int pixelSize, qreal lineHeight, QFont::Weight weight, qreal letterSpacing)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Absolute spacing is counted in pixels, not in percent of the glyph width, so -0.25 draws
    // letters a quarter pixel closer.
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return {font, lineHeight};
}

} // namespace

const std::array<AppTextTheme::Style, AppTextTheme::kStyleCount> &AppTextTheme::styles()
{
    // A style left out here would keep its old family and size in withFamily() and scaled(). A
    // short list still compiles and leaves null member pointers at the end.
    static const std::array<Style, kStyleCount> table{{
        {"displayLarge", &AppTextTheme::displayLarge},
        {"displayMedium", &AppTextTheme::displayMedium},
        {"displaySmall", &AppTextTheme::displaySmall},
        {"headlineLarge", &AppTextTheme::headlineLarge},
        {"headlineMedium", &AppTextTheme::headlineMedium},
        {"headlineSmall", &AppTextTheme::headlineSmall},
        {"titleLarge", &AppTextTheme::titleLarge},
        {"titleMedium", &AppTextTheme::titleMedium},
        {"titleSmall", &AppTextTheme::titleSmall},
        {"bodyLarge", &AppTextTheme::bodyLarge},
        {"bodyMedium", &AppTextTheme::bodyMedium},
        {"bodySmall", &AppTextTheme::bodySmall},
        {"labelLarge", &AppTextTheme::labelLarge},
        {"labelMedium", &AppTextTheme::labelMedium},
        {"labelSmall", &AppTextTheme::labelSmall},
    }};
    return table;
}

AppTextTheme AppTextTheme::material3()
{
    // Size, line height, weight and tracking of the Material 3 type scale.
    AppTextTheme theme;
    theme.displayLarge = style(57, 64, QFont::Normal, -0.25);
    theme.displayMedium = style(45, 52, QFont::Normal, 0);
    theme.displaySmall = style(36, 44, QFont::Normal, 0);
    theme.headlineLarge = style(32, 40, QFont::Normal, 0);
    theme.headlineMedium = style(28, 36, QFont::Normal, 0);
    theme.headlineSmall = style(24, 32, QFont::Normal, 0);
    theme.titleLarge = style(22, 28, QFont::Normal, 0);
    theme.titleMedium = style(16, 24, QFont::Medium, 0.15);
    theme.titleSmall = style(14, 20, QFont::Medium, 0.1);
    theme.bodyLarge = style(16, 24, QFont::Normal, 0.5);
    theme.bodyMedium = style(14, 20, QFont::Normal, 0.25);
    theme.bodySmall = style(12, 16, QFont::Normal, 0.4);
    theme.labelLarge = style(14, 20, QFont::Medium, 0.1);
    theme.labelMedium = style(12, 16, QFont::Medium, 0.5);
    theme.labelSmall = style(11, 16, QFont::Medium, 0.5);
    return theme;
}

AppTextTheme AppTextTheme::withFamily(const QString &family) const
{
    AppTextTheme restyled = *this;
    for (const Style &entry : styles())
        (restyled.*(entry.member)).font.setFamilies({family});
    return restyled;
}

AppTextTheme AppTextTheme::scaled(qreal factor) const
{
    AppTextTheme restyled = *this;
    for (const Style &entry : styles()) {
        AppTextStyle &style = restyled.*(entry.member);
        // Qt takes only pixel sizes above zero, hence the floor of 1. At factor 1.3 a size of 11
        // becomes 14.3 and is stored as 14, while its line height of 16 becomes 20.8 unrounded.
        style.font.setPixelSize(qMax(1, qRound(style.font.pixelSize() * factor)));
        style.lineHeight *= factor;
    }
    return restyled;
}

} // namespace np
