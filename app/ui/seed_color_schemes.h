#pragma once

#include "app/ui/app_color_scheme.h"
#include "app/ui/brightness.h"

#include <QString>

namespace np {

// The light and dark Material 3 schemes of the application's seed colour
// (standard blue, 0xFF2196F3). Qt cannot generate them, so they are data
// made once by tools/theme/generate_scheme.mjs; a copy of the same numbers is
// compiled in for when the data file is missing or damaged.
struct SeedColorSchemes {
    static constexpr QRgb kSeed = 0xFF2196F3u;
    static constexpr const char *kFileName = "m3-scheme-2196f3.json";

    QString packageVersion; // of the generator's colour library
    AppColorScheme light;
    AppColorScheme dark;
    bool fromDataFile = false;

    const AppColorScheme &forBrightness(Brightness brightness) const;

    // The compiled-in copy.
    static const SeedColorSchemes &compiledIn();

    // The generator's document; throws FormatException for anything else,
    // including a document made for another seed.
    static SeedColorSchemes fromJson(const nlohmann::ordered_json &json);

    // "<dataDir>/theme/m3-scheme-2196f3.json", or the compiled-in copy when
    // that file cannot be read or is not a valid document. Never throws.
    static SeedColorSchemes load(const QString &dataDir);
    static QString dataFilePath(const QString &dataDir);
};

} // namespace np
