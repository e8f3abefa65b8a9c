/*
 * Checks the texts DateFormats writes for a given instant, first for three locales from a table,
 * then for explicit patterns under en_US. The format calls are given no locale, so each check runs
 * while a ScopedLocale holds the default one.
 */
#include "app/ui/date_formats.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

namespace np {
namespace {

// Sets the default locale for one test and puts the old one back.
class ScopedLocale {
public:
    explicit ScopedLocale(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }

private:
    // Initialised before the constructor body runs, so this default-constructed QLocale captures
    // the default that setDefault() is about to replace.
    QLocale m_previous;
};

struct Written {
    const char *locale;
    QString mediumDate;
    QString shortDate;
    QString timeOfDay;
};

TEST(DateFormatsTest, WritesEachLocaleItsOwnWay)
{
    // 5 January 2026, 15:07 at two hours east of UTC, shown at that offset.
    const QDateTime instant(QDate(2026, 1, 5), QTime(15, 7), QTimeZone(2 * 3600));
    const Written table[] = {
        {"en_US", QStringLiteral("Jan 5, 2026"), QStringLiteral("1/5/2026"), QStringLiteral("3:07 PM")},
        {"en_GB", QStringLiteral("5 Jan 2026"), QStringLiteral("05/01/2026"), QStringLiteral("15:07")},
        {"de_DE", QStringLiteral("5. Jan. 2026"), QStringLiteral("5.1.2026"), QStringLiteral("15:07")},
    };
    for (const Written &row : table) {
        SCOPED_TRACE(row.locale);
        // Lives for one row: its destructor restores the old default before the next row sets its
        // own.
        const ScopedLocale locale(row.locale);
        EXPECT_EQ(DateFormats::mediumDate(instant), row.mediumDate);
        EXPECT_EQ(DateFormats::shortDate(instant), row.shortDate);
        EXPECT_EQ(DateFormats::timeOfDay(instant), row.timeOfDay);
    }
}

TEST(DateFormatsTest, PatternsAndTheMediumDateWithItsTime)
{
    const ScopedLocale locale("en_US");
    // The single-digit day and hour tell the patterns apart: `d` and `h` write 9 and 8, while `dd`
    // and `HH` write 09 and 08.
    const QDateTime instant(QDate(2026, 3, 9), QTime(8, 5, 30), QTimeZone::utc());
    EXPECT_EQ(DateFormats::pattern(instant, QStringLiteral("MMM d, yyyy h:mm a")),
              QStringLiteral("Mar 9, 2026 8:05 AM"));
    EXPECT_EQ(DateFormats::pattern(instant, QStringLiteral("MMM dd, yyyy HH:mm:ss")),
              QStringLiteral("Mar 09, 2026 08:05:30"));
    EXPECT_EQ(DateFormats::mediumDateAtTime(instant), QStringLiteral("Mar 9, 2026 at 8:05 AM"));
    // Nothing to write for an instant that is not one.
    EXPECT_EQ(DateFormats::mediumDateAtTime(QDateTime()), QString());
    EXPECT_EQ(DateFormats::pattern(QDateTime(), QStringLiteral("MMM d")), QString());
}

} // namespace
} // namespace np
