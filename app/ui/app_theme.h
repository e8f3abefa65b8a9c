#pragma once

#include "app/ui/app_color_scheme.h"
#include "app/ui/app_text_theme.h"
#include "app/ui/brightness.h"
#include "app/ui/seed_color_schemes.h"

#include <QColor>
#include <QString>

namespace np {

// One complete theme: the colour roles of one brightness, the colours the
// page chrome takes from them, and the typography.
struct AppTheme {
    Brightness brightness = Brightness::Light;
    bool highContrast = false;
    AppColorScheme colors;
    QColor scaffoldBackground;
    QColor cardColor;
    QColor dividerColor;
    QColor iconColor;
    // Something on and well: a green that reads on the surface of this brightness.
    QColor positive;
    // A warning badge's orange fill and its text.
    QColor caution;
    QColor onCaution;
    // Orange read directly on the surface (a status drawn in orange), at
    // least 4.5:1 in every theme, also over a faint fill of itself.
    QColor cautionForeground;
    // Something to heed (an outdated version): an amber fill and the colour
    // read on it, at least 4.5:1 in every theme.
    QColor warningContainer;
    QColor onWarningContainer;
    QString fontFamily;
    QString monoFontFamily;
    AppTextTheme textTheme;
    AppTextTheme primaryTextTheme;
};

// The theme for one brightness and contrast setting, from the given seed
// schemes (by default the compiled-in ones, which equal the shipped data).
AppTheme buildAppTheme(Brightness brightness, bool highContrast, const SeedColorSchemes &schemes);
AppTheme buildAppTheme(Brightness brightness, bool highContrast);

} // namespace np
