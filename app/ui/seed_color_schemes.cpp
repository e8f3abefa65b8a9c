/*
 * Supplies the light and dark colour schemes, from a JSON data file when it is usable and from
 * constant tables otherwise. Loading reads a bounded number of bytes, parses them and checks that
 * the document belongs to this seed and variant before taking the colours. A missing file and a
 * rejected one both end in the same fallback, with a debug line that tells them apart.
 */
#include "app/ui/seed_color_schemes.h"

#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

#include <QDir>
#include <QFile>

namespace np {
namespace {

// Written by `node tools/theme/generate_scheme.mjs <node_modules> --cpp` from
// @material/material-color-utilities 0.4.0 (tonal spot, standard contrast,
// 2021 colour spec). Must equal data/theme/m3-scheme-2196f3.json.
constexpr const char *kCompiledInPackageVersion = "0.4.0";
// The values are positional: fromArgb gets the bare array, so the order here and in kDark has to
// follow the role order of AppColorScheme. Too few values would still compile and leave the last
// roles at zero, which is fully transparent.
constexpr std::array<QRgb, AppColorScheme::kRoleCount> kLight{
    0xFF36618Eu, 0xFFFFFFFFu, 0xFFD1E4FFu, 0xFF194975u, 0xFF535F70u, 0xFFFFFFFFu, 0xFFD7E3F7u, 0xFF3B4858u,
    0xFF6B5778u, 0xFFFFFFFFu, 0xFFF2DAFFu, 0xFF523F5Fu, 0xFFBA1A1Au, 0xFFFFFFFFu, 0xFFFFDAD6u, 0xFF93000Au,
    0xFFF8F9FFu, 0xFF191C20u, 0xFFF8F9FFu, 0xFF191C20u, 0xFFDFE2EBu, 0xFF43474Eu, 0xFF73777Fu, 0xFFC3C7CFu,
    0xFF000000u, 0xFF000000u, 0xFF2E3135u, 0xFFEFF0F7u, 0xFFA0CAFDu,
};
constexpr std::array<QRgb, AppColorScheme::kRoleCount> kDark{
    0xFFA0CAFDu, 0xFF003258u, 0xFF194975u, 0xFFD1E4FFu, 0xFFBBC7DBu, 0xFF253140u, 0xFF3B4858u, 0xFFD7E3F7u,
    0xFFD6BEE4u, 0xFF3B2948u, 0xFF523F5Fu, 0xFFF2DAFFu, 0xFFFFB4ABu, 0xFF690005u, 0xFF93000Au, 0xFFFFDAD6u,
    0xFF111418u, 0xFFE1E2E8u, 0xFF111418u, 0xFFE1E2E8u, 0xFF43474Eu, 0xFFC3C7CFu, 0xFF8D9199u, 0xFF43474Eu,
    0xFF000000u, 0xFF000000u, 0xFFE1E2E8u, 0xFF2E3135u, 0xFF36618Eu,
};

// The document is about 3 KB; anything far larger is not ours.
constexpr qsizetype kMaxFileBytes = 64 * 1024;

} // namespace

// The reference points into this object, so it must not outlive it.
const AppColorScheme &SeedColorSchemes::forBrightness(Brightness brightness) const
{
    return brightness == Brightness::Dark ? dark : light;
}

const SeedColorSchemes &SeedColorSchemes::compiledIn()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid; load() hands out a copy instead.
    static const SeedColorSchemes schemes{QString::fromLatin1(kCompiledInPackageVersion),
                                          AppColorScheme::fromArgb(kLight), AppColorScheme::fromArgb(kDark),
                                          false};
    return schemes;
}

SeedColorSchemes SeedColorSchemes::fromJson(const nlohmann::ordered_json &json)
{
    const StrictObject object(json, {"generator", "package", "packageVersion", "variant", "contrastLevel",
                                     "specVersion", "seed", "light", "dark"});
    // A scheme of another seed or variant would be a different look, not a
    // damaged file; treat it as unusable all the same.
    const QString seed = object.string("seed", 9, 9);
    // For "#FF2196F3", mid(1) gives "FF2196F3", which reads as 0xFF2196F3 and equals kSeed. Text
    // that is not hexadecimal reads as 0 and fails the same comparison.
    if (seed.mid(1).toUInt(nullptr, 16) != kSeed || !seed.startsWith(QLatin1Char('#')))
        throw FormatException(QStringLiteral("seed is not the application's seed colour"));
    if (object.string("variant", 40) != QLatin1String("tonalSpot"))
        throw FormatException(QStringLiteral("variant is not tonalSpot"));
    // The results are dropped; these reads matter only for the checks made while reading.
    object.string("generator", 200);
    object.string("package", 200);
    object.string("specVersion", 20);
    object.number("contrastLevel", -1.0, 1.0);

    // Filled as a local, so an exception from either scheme leaves the caller without a half-read
    // result.
    SeedColorSchemes schemes;
    schemes.packageVersion = object.string("packageVersion", 40, 1);
    schemes.light = AppColorScheme::fromJson(json.at("light"), QStringLiteral("light"));
    schemes.dark = AppColorScheme::fromJson(json.at("dark"), QStringLiteral("dark"));
    schemes.fromDataFile = true;
    return schemes;
}

SeedColorSchemes SeedColorSchemes::load(const QString &dataDir)
{
    QFile file(dataFilePath(dataDir));
    if (!file.open(QIODevice::ReadOnly)) {
        debugPrint(QStringLiteral("Theme: colour scheme data not found, using the built-in schemes"));
        return compiledIn();
    }
    // One byte more than the limit is requested: a larger file yields 65537 bytes and exceeds the
    // 65536 passed to the parser. Reading only up to the limit would cut such a file to a length
    // that looks acceptable.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    try {
        // A FormatException from the parser or from the checks in fromJson leads to the same
        // fallback.
        return fromJson(parseJsonDocument(bytes, kMaxFileBytes));
    } catch (const FormatException &error) {
        debugPrint(QStringLiteral("Theme: colour scheme data unusable (%1), using the built-in schemes")
                       .arg(error.message()));
        return compiledIn();
    }
}

QString SeedColorSchemes::dataFilePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("theme/") + QLatin1String(kFileName));
}

} // namespace np
