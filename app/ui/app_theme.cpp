#include "app/ui/app_theme.h"

#include "app/ui/app_typography.h"

namespace np {

AppTheme buildAppTheme(Brightness brightness, bool highContrast, const SeedColorSchemes &schemes)
{
    const bool dark = brightness == Brightness::Dark;
    const AppTextTheme text = AppTypography::plexSansTextTheme(AppTextTheme::material3());

    AppTheme theme;
    theme.brightness = brightness;
    theme.highContrast = highContrast;
    theme.colors = schemes.forBrightness(brightness);
    theme.fontFamily = AppTypography::sansFontFamily();
    theme.monoFontFamily = AppTypography::monoFontFamily();
    theme.textTheme = text;
    theme.primaryTextTheme = text;

    if (highContrast) {
        // Pure black or white behind the content and full-strength text on
        // it; secondary text stays a little softer so the hierarchy survives.
        theme.colors.surface = dark ? QColor(Qt::black) : QColor(Qt::white);
        theme.colors.onSurface = dark ? QColor(Qt::white) : QColor(Qt::black);
        QColor variant = dark ? QColor(Qt::white) : QColor(Qt::black);
        variant.setAlphaF(dark ? 0.70f : 0.87f);
        theme.colors.onSurfaceVariant = variant;
        theme.dividerColor = theme.colors.onSurfaceVariant;
    } else {
        theme.dividerColor = theme.colors.outlineVariant;
    }
    theme.scaffoldBackground = theme.colors.surface;
    theme.cardColor = theme.colors.surface;
    theme.iconColor = theme.colors.onSurface;
    // Deep on light pages, pale on dark ones: above 7:1 on the surface of
    // either contrast setting, with room for a faint fill of itself behind.
    theme.positive = dark ? QColor(0x81, 0xc7, 0x84) : QColor(0x1b, 0x5e, 0x20);
    // A light orange in both brightnesses: near-black text on it stays above
    // 9:1, and it stands out from the light and the dark cards alike.
    theme.caution = QColor(0xff, 0xb7, 0x4d);
    theme.onCaution = QColor(0x1f, 0x1b, 0x16);
    // As text the light orange only reads on dark pages; light pages take
    // a burnt orange.
    theme.cautionForeground = dark ? theme.caution : QColor(0x9a, 0x4f, 0x00);
    // Amber stays amber in every theme; dark pages take it deep with pale
    // text, high contrast takes it bright with black text.
    if (highContrast) {
        theme.warningContainer = dark ? QColor(0xff, 0xc1, 0x07) : QColor(0xff, 0xd5, 0x4f);
        theme.onWarningContainer = QColor(Qt::black);
    } else {
        theme.warningContainer = dark ? QColor(0x5a, 0x43, 0x00) : QColor(0xff, 0xd5, 0x4f);
        theme.onWarningContainer = dark ? QColor(0xff, 0xe0, 0x8a) : QColor(0x3a, 0x2a, 0x00);
    }
    return theme;
}

AppTheme buildAppTheme(Brightness brightness, bool highContrast)
{
    return buildAppTheme(brightness, highContrast, SeedColorSchemes::compiledIn());
}

} // namespace np
