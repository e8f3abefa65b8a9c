/*
 * Registers the font files and makes the sans family the application's default. install() goes
 * through loadFonts(), which walks fontFiles(), and looks for the sansFontFamily() name among the
 * families the font database reports. That name must therefore match the one inside the files. The
 * QGuiApplication has to exist before either is called.
 */
#include "app/ui/app_typography.h"

#include "foundation/debug_print.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace np {

QString AppTypography::sansFontFamily()
{
    return QStringLiteral("IBM Plex Sans");
}

QString AppTypography::monoFontFamily()
{
    return QStringLiteral("IBM Plex Mono");
}

const QStringList &AppTypography::fontFiles()
{
    static const QStringList files{
        QStringLiteral("IBMPlexSans-Regular.woff2"),  QStringLiteral("IBMPlexSans-Medium.woff2"),
        QStringLiteral("IBMPlexSans-SemiBold.woff2"), QStringLiteral("IBMPlexSans-Bold.woff2"),
        QStringLiteral("IBMPlexSans-Italic.woff2"),   QStringLiteral("IBMPlexMono-Regular.woff2"),
        QStringLiteral("IBMPlexMono-Medium.woff2"),
    };
    return files;
}

QStringList AppTypography::loadFonts(const QString &dataDir)
{
    const QDir fonts(QDir(dataDir).filePath(QStringLiteral("fonts")));
    QStringList families;
    for (const QString &name : fontFiles()) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(name));
        if (id < 0) {
            debugPrint(QStringLiteral("Theme: font file not loaded: ") + name);
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files carry weights of one family and report the same name, so it is kept
            // once.
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}

bool AppTypography::install(const QString &dataDir)
{
    const QStringList families = loadFonts(dataDir);
    // Only the sans family decides the result: with the mono files missing this still goes on.
    if (!families.contains(sansFontFamily()))
        return false;
    // Starting from the current default keeps its size and other attributes.
    QFont font = QGuiApplication::font();
    font.setFamilies({sansFontFamily()});
    QGuiApplication::setFont(font);
    return true;
}

AppTextTheme AppTypography::plexSansTextTheme(const AppTextTheme &base)
{
    return base.withFamily(sansFontFamily());
}

} // namespace np
