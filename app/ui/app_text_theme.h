#pragma once

#include <QFont>
#include <QString>

#include <array>

namespace np {

// One step of the type scale: the font (family, pixel size, weight, letter
// spacing) and the line height in pixels.
struct AppTextStyle {
    QFont font;
    qreal lineHeight = 0;
};

// The Material 3 type scale, fifteen named styles.
struct AppTextTheme {
    AppTextStyle displayLarge;
    AppTextStyle displayMedium;
    AppTextStyle displaySmall;
    AppTextStyle headlineLarge;
    AppTextStyle headlineMedium;
    AppTextStyle headlineSmall;
    AppTextStyle titleLarge;
    AppTextStyle titleMedium;
    AppTextStyle titleSmall;
    AppTextStyle bodyLarge;
    AppTextStyle bodyMedium;
    AppTextStyle bodySmall;
    AppTextStyle labelLarge;
    AppTextStyle labelMedium;
    AppTextStyle labelSmall;

    struct Style {
        const char *name;
        AppTextStyle AppTextTheme::*member;
    };
    static constexpr std::size_t kStyleCount = 15;
    static const std::array<Style, kStyleCount> &styles();

    // The toolkit's type scale in the default application font. Sizes,
    // weights and spacing do not depend on brightness; colour comes from the
    // theme's on-surface role where the text is drawn.
    static AppTextTheme material3();

    // The same scale with every style in another family; sizes, weights,
    // spacing and line heights are kept.
    AppTextTheme withFamily(const QString &family) const;

    // The same scale with every size and line height multiplied by
    // `factor` (pixel sizes rounded to whole pixels); 1 changes nothing.
    AppTextTheme scaled(qreal factor) const;
};

} // namespace np
