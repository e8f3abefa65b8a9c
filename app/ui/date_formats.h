#pragma once

#include <QDateTime>
#include <QString>

namespace np {

// Dates and times as the default locale writes them. Qt's own formats are
// only "short" and "long"; screens that ask for a medium date ("Jan 5, 2026")
// or a time of day in the locale's own clock go through ICU's skeletons here.
// Each instant is written at its own offset: convert it to local time first
// where a screen shows local time.
class DateFormats {
public:
    // The locale's best pattern for an ICU skeleton ("yMMMd", "jm", …).
    static QString skeleton(const QDateTime &instant, const QString &skeleton);
    // An explicit ICU pattern ("MMM d, yyyy h:mm a") with the locale's names
    // of months and day periods.
    static QString pattern(const QDateTime &instant, const QString &pattern);

    // "Jan 5, 2026"
    static QString mediumDate(const QDateTime &instant);
    // "1/5/2026"
    static QString shortDate(const QDateTime &instant);
    // "3:07 PM", or "15:07" where the locale keeps a 24-hour clock.
    static QString timeOfDay(const QDateTime &instant);
    // "Jan 5, 2026 at 3:07 PM": the medium date, " at " and the time of day.
    static QString mediumDateAtTime(const QDateTime &instant);
};

} // namespace np
