/*
 * Runs the font loader and installer against an empty folder, a folder with one damaged file and
 * the shipped data folder. The application font and the debug hook belong to the whole process, so
 * the fixture puts both back after each test. The first two tests expect the font to stay as it
 * was, while the last needs the real files and is skipped without them.
 */
#include "app/ui/app_typography.h"
#include "foundation/debug_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace np {
namespace {

QString shippedDataDir()
{
    return QStringLiteral(NP_TEST_DATA_DIR);
}

// One missing file is enough for false, so a partly filled folder skips the test instead of
// failing it.
bool shippedFontsPresent()
{
    const QDir fonts(QDir(shippedDataDir()).filePath(QStringLiteral("fonts")));
    for (const QString &name : AppTypography::fontFiles()) {
        if (!QFileInfo::exists(fonts.filePath(name)))
            return false;
    }
    return true;
}

// Restores the application font whatever a test did to it, and keeps the
// debug lines the loader writes.
class AppTypographyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook holds a pointer to this fixture, so it must be taken out before the fixture is
        // destroyed.
        m_previousHook = setDebugPrintHook([this](const QString &line) { m_lines.append(line); });
    }
    void TearDown() override
    {
        setDebugPrintHook(m_previousHook);
        QGuiApplication::setFont(m_font);
    }
    // Read while the fixture is constructed, before a test body can install another font.
    QFont m_font = QGuiApplication::font();
    QStringList m_lines;
    DebugPrintHook m_previousHook;
};

TEST_F(AppTypographyTest, WithoutFontFilesNothingChanges)
{
    QTemporaryDir empty;
    EXPECT_TRUE(AppTypography::loadFonts(empty.path()).isEmpty());
    // A second full attempt that reports the missing files again: with n files the two calls leave
    // 2n lines.
    EXPECT_FALSE(AppTypography::install(empty.path()));
    EXPECT_EQ(QGuiApplication::font(), m_font);
    // One line per missing file, naming the file and not the folder.
    ASSERT_EQ(m_lines.size(), 2 * AppTypography::fontFiles().size());
    EXPECT_EQ(m_lines.front(), QStringLiteral("Theme: font file not loaded: IBMPlexSans-Regular.woff2"));
}

TEST_F(AppTypographyTest, ADamagedFontFileIsSkipped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("fonts")));
    QFile damaged(QDir(dir.path()).filePath(QStringLiteral("fonts/IBMPlexSans-Regular.woff2")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The text opens with the WOFF2 signature, so a look at the first four bytes would not be
    // enough to reject it.
    damaged.write("wOF2 but not really a font");
    // Closing flushes the bytes to disk before the loader opens the file.
    damaged.close();

    EXPECT_TRUE(AppTypography::loadFonts(dir.path()).isEmpty());
    EXPECT_FALSE(AppTypography::install(dir.path()));
    EXPECT_EQ(QGuiApplication::font(), m_font);
}

TEST_F(AppTypographyTest, ShippedFilesResolveToPlexSansAndPlexMono)
{
    if (!shippedFontsPresent())
        GTEST_SKIP() << "the IBM Plex files are not in the build's data files (run scripts/setup)";

    const QStringList families = AppTypography::loadFonts(shippedDataDir());
    EXPECT_TRUE(families.contains(AppTypography::sansFontFamily())) << families.join(u',').toStdString();
    EXPECT_TRUE(families.contains(AppTypography::monoFontFamily())) << families.join(u',').toStdString();

    ASSERT_TRUE(AppTypography::install(shippedDataDir()));
    // A QFont only repeats the family it was asked for; QFontInfo tells which one was matched, so
    // a silent fallback shows up here.
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("IBM Plex Sans"));
    EXPECT_EQ(QFontInfo(QFont(AppTypography::monoFontFamily())).family(), QStringLiteral("IBM Plex Mono"));
    EXPECT_TRUE(QFontInfo(QFont(AppTypography::monoFontFamily())).fixedPitch());

    // The weights the type scale and the screens use are real faces, not
    // synthesised from the regular one.
    const QStringList styles = QFontDatabase::styles(AppTypography::sansFontFamily());
    for (const char *style : {"Regular", "Medium", "SemiBold", "Bold", "Italic"})
        EXPECT_TRUE(styles.contains(QLatin1String(style)))
            << style << ": " << styles.join(u',').toStdString();

    // A type-scale style asks for Plex Sans and gets it.
    const AppTextTheme text = AppTypography::plexSansTextTheme(AppTextTheme::material3());
    EXPECT_EQ(QFontInfo(text.titleMedium.font).family(), QStringLiteral("IBM Plex Sans"));
}

} // namespace
} // namespace np
