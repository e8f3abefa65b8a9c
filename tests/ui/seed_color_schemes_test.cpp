/*
 * Checks that the colour schemes read from the shipped theme file equal the copy compiled into the
 * program, and that a file with a fault in it is dropped as a whole in favour of that copy. The
 * tests of valid and damaged files take the shipped document, change it in memory, write it to a
 * temporary directory and load from there. `fromDataFile` tells which source was used, and the
 * tests check it because an undamaged file and the fallback give the same colours.
 */
#include "app/ui/seed_color_schemes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

QString shippedDataDir()
{
    return QStringLiteral(NP_TEST_DATA_DIR);
}

// Returns a null document when the file cannot be opened, so callers that edit it check is_null()
// first. Text that does not parse makes parse() throw.
nlohmann::ordered_json shippedDocument()
{
    QFile file(SeedColorSchemes::dataFilePath(shippedDataDir()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return nlohmann::ordered_json::parse(file.readAll().toStdString());
}

// The ASSERT macros return from the function they stand in, which is why this helper returns void.
void writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("theme")));
    // Closed when it goes out of scope, so the bytes are written out before the caller goes on to
    // load().
    QFile file(SeedColorSchemes::dataFilePath(dir.path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct KnownRole {
    Brightness brightness;
    // A pointer to member, so that one table can name any colour of the scheme and apply it to the
    // light or the dark one.
    QColor AppColorScheme::*role;
    QRgb expected;
    const char *name;
};

void PrintTo(const KnownRole &c, std::ostream *out)
{
    *out << c.name;
}

class SeedSchemeRoles : public ::testing::TestWithParam<KnownRole> {};

// The shipped data and the compiled-in copy both hold the generator's
// numbers for seed 0xFF2196F3. The error roles are seed-independent and equal
// the published Material 3 baseline (#BA1A1A light, #FFB4AB / #690005 dark).
TEST_P(SeedSchemeRoles, DataFileAndCompiledInCopyHoldTheGeneratedValue)
{
    const auto &c = GetParam();
    const SeedColorSchemes shipped = SeedColorSchemes::load(shippedDataDir());
    // load() falls back to the compiled-in copy without raising an error. Without this check a
    // missing file would pass, with the compiled-in values compared to themselves.
    ASSERT_TRUE(shipped.fromDataFile) << "data/theme is missing from the build's data files";
    EXPECT_EQ((shipped.forBrightness(c.brightness).*(c.role)).rgba(), c.expected);
    EXPECT_EQ((SeedColorSchemes::compiledIn().forBrightness(c.brightness).*(c.role)).rgba(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Seed2196F3, SeedSchemeRoles,
    ::testing::Values(KnownRole{Brightness::Light, &AppColorScheme::primary, 0xFF36618Eu, "lightPrimary"},
                      KnownRole{Brightness::Dark, &AppColorScheme::primary, 0xFFA0CAFDu, "darkPrimary"},
                      KnownRole{Brightness::Light, &AppColorScheme::surface, 0xFFF8F9FFu, "lightSurface"},
                      KnownRole{Brightness::Dark, &AppColorScheme::surface, 0xFF111418u, "darkSurface"},
                      KnownRole{Brightness::Light, &AppColorScheme::onPrimary, 0xFFFFFFFFu, "lightOnPrimary"},
                      KnownRole{Brightness::Dark, &AppColorScheme::inversePrimary, 0xFF36618Eu,
                                "darkInversePrimary"},
                      KnownRole{Brightness::Light, &AppColorScheme::error, 0xFFBA1A1Au, "lightError"},
                      KnownRole{Brightness::Dark, &AppColorScheme::error, 0xFFFFB4ABu, "darkError"},
                      KnownRole{Brightness::Dark, &AppColorScheme::onError, 0xFF690005u, "darkOnError"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SeedSchemeData, CompiledInCopyEqualsTheShippedFileInEveryRole)
{
    const SeedColorSchemes shipped = SeedColorSchemes::load(shippedDataDir());
    ASSERT_TRUE(shipped.fromDataFile);
    EXPECT_EQ(shipped.packageVersion, SeedColorSchemes::compiledIn().packageVersion);
    // Walks the scheme's own role list, so a role added there is compared here without a change to
    // this test.
    for (const auto &role : AppColorScheme::roles()) {
        EXPECT_EQ((shipped.light.*(role.member)).rgba(),
                  (SeedColorSchemes::compiledIn().light.*(role.member)).rgba())
            << "light " << role.name;
        EXPECT_EQ((shipped.dark.*(role.member)).rgba(),
                  (SeedColorSchemes::compiledIn().dark.*(role.member)).rgba())
            << "dark " << role.name;
    }
    // Every role round-trips through the document form.
    EXPECT_EQ(shipped.light.toJson(), shippedDocument().at("light"));
    EXPECT_EQ(shipped.dark.toJson(), shippedDocument().at("dark"));
}

TEST(SeedSchemeData, AValidFileIsWhatTheApplicationUses)
{
    auto document = shippedDocument();
    ASSERT_FALSE(document.is_null());
    // Differs from the shipped 0xFF36618E, so the value checked below can only have come from this
    // file. The text puts alpha first: #FF123456 is read as 0xFF123456.
    document["light"]["primary"] = "#FF123456";
    QTemporaryDir dir;
    writeFile(dir, QByteArray::fromStdString(document.dump()));

    const SeedColorSchemes loaded = SeedColorSchemes::load(dir.path());
    EXPECT_TRUE(loaded.fromDataFile);
    EXPECT_EQ(loaded.light.primary.rgba(), 0xFF123456u);
}

struct DamagedFile {
    const char *name;
    std::function<QByteArray(nlohmann::ordered_json)> make; // from the shipped document; empty: no file
};

void PrintTo(const DamagedFile &c, std::ostream *out)
{
    *out << c.name;
}

class SeedSchemeFallback : public ::testing::TestWithParam<DamagedFile> {};

// Every kind of damage must end the same way: no exception, `fromDataFile` false and both schemes
// taken from the compiled-in copy. A fault in one role of the dark scheme therefore discards the
// file's light scheme too.
TEST_P(SeedSchemeFallback, UsesTheCompiledInSchemes)
{
    const auto &c = GetParam();
    const auto document = shippedDocument();
    ASSERT_FALSE(document.is_null());
    QTemporaryDir dir;
    // An empty `make` leaves the directory without a theme file, which is the "missing" case.
    if (c.make)
        writeFile(dir, c.make(document));

    // Declared outside the macro, because a variable declared inside ASSERT_NO_THROW would not be
    // visible to the checks after it.
    SeedColorSchemes loaded;
    ASSERT_NO_THROW(loaded = SeedColorSchemes::load(dir.path()));
    EXPECT_FALSE(loaded.fromDataFile);
    EXPECT_EQ(loaded.light, SeedColorSchemes::compiledIn().light);
    EXPECT_EQ(loaded.dark, SeedColorSchemes::compiledIn().dark);
}

QByteArray dump(const nlohmann::ordered_json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// Each maker takes the document by value, so its edits stay in its own copy. Apart from the cases
// without usable JSON, a row changes one thing only, so that this one fault has to be enough for
// the fallback.
INSTANTIATE_TEST_SUITE_P(
    Damage, SeedSchemeFallback,
    ::testing::Values(DamagedFile{"missing", {}}, DamagedFile{"empty", [](auto) { return QByteArray(); }},
                      DamagedFile{"notJson", [](auto) { return QByteArray("light: blue"); }},
                      DamagedFile{"truncated", [](auto json) { return dump(json).left(200); }},
                      DamagedFile{"array",
                                  [](auto json) { return dump(nlohmann::ordered_json::array({json})); }},
                      DamagedFile{"roleMissing",
                                  [](auto json) {
                                      json["dark"].erase("onSurface");
                                      return dump(json);
                                  }},
                      DamagedFile{"roleNotAColour",
                                  [](auto json) {
                                      // QColor itself would accept this name, but the file format
                                      // does not.
                                      json["light"]["surface"] = "white";
                                      return dump(json);
                                  }},
                      DamagedFile{"roleWithoutAlpha",
                                  [](auto json) {
                                      // Also a colour QColor can read; the file must spell out
                                      // alpha, with eight digits after the #.
                                      json["light"]["surface"] = "#FFFFFF";
                                      return dump(json);
                                  }},
                      DamagedFile{"roleAsNumber",
                                  [](auto json) {
                                      // Equals 0xFFA0CEFD, so it would fit a 32-bit colour; it is
                                      // refused for being a number and not text.
                                      json["dark"]["primary"] = 4288728829u;
                                      return dump(json);
                                  }},
                      DamagedFile{"unknownRole",
                                  [](auto json) {
                                      // The value is well formed and no known role is missing, so
                                      // the extra key alone must cause the refusal.
                                      json["light"]["primaryTint"] = "#FF000000";
                                      return dump(json);
                                  }},
                      DamagedFile{"darkMissing",
                                  [](auto json) {
                                      json.erase("dark");
                                      return dump(json);
                                  }},
                      DamagedFile{"anotherSeed",
                                  [](auto json) {
                                      // The colours stay as shipped; a file that names another
                                      // seed is refused all the same.
                                      json["seed"] = "#FF6750A4";
                                      return dump(json);
                                  }},
                      DamagedFile{"oversized",
                                  [](auto json) {
                                      // Still valid JSON with every role intact, but the text
                                      // alone adds 100 * 1024 = 102400 characters.
                                      json["generator"] = std::string(100 * 1024, 'x');
                                      return dump(json);
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np
