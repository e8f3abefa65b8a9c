#pragma once

#include "app/ui/app_text_theme.h"

#include <QString>
#include <QStringList>

namespace np {

// The application's two type families: IBM Plex Sans for all text and IBM
// Plex Mono for monospaced text. The WOFF2 files travel in the data files
// ("<dataDir>/fonts/") and are registered with the font database at start.
class AppTypography {
public:
    AppTypography() = delete;

    static QString sansFontFamily();
    static QString monoFontFamily();

    // The font files the application ships, relative to "<dataDir>/fonts/".
    static const QStringList &fontFiles();

    // Registers every shipped font file that can be read and returns the
    // families they provide. A missing or damaged file is skipped: the text
    // then falls back to the system's default font instead of failing.
    static QStringList loadFonts(const QString &dataDir);

    // Loads the fonts and, when IBM Plex Sans is among them, makes it the
    // application's default font. Returns whether it did.
    static bool install(const QString &dataDir);

    // The given text theme with every style set in IBM Plex Sans.
    static AppTextTheme plexSansTextTheme(const AppTextTheme &base);
};

} // namespace np
