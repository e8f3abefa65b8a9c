/*
 * Turns a note's deadline and its creation time into display text. Both functions answer a missing
 * time with a text of its own, so callers need no separate case for it. The countdown takes the
 * current time as an argument and keeps no state.
 */
#include "app/transient/transient_note_countdown.h"

namespace np {

namespace {

constexpr qint64 kWarningMs = 30 * 60 * 1000;

} // namespace

TransientCountdownPresentation transientCountdownPresentation(const std::optional<QDateTime> &expiresAt,
                                                              const QDateTime &serverTimeNow)
{
    if (!expiresAt)
        return {QStringLiteral("unknown"), false, false};
    const qint64 left = serverTimeNow.msecsTo(*expiresAt);
    // Reaching the deadline to the millisecond already counts as expired.
    if (left <= 0)
        return {QStringLiteral("expired"), true, false};
    // Part seconds are dropped: 39849000 ms is 39849 s, shown as "11h 4m 9s", and the last 999 ms
    // show as "0s".
    const qint64 seconds = left / 1000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 restSeconds = seconds % 60;
    QString text;
    if (hours >= 1)
        text = QString::number(hours) + QLatin1String("h ") + QString::number(minutes) + QLatin1String("m ")
               + QString::number(restSeconds) + u's';
    else if (minutes == 0)
        text = QString::number(restSeconds) + u's';
    else
        text = QString::number(minutes) + QLatin1String("m ") + QString::number(restSeconds) + u's';
    // Compared in milliseconds, so exactly 30 minutes gives no warning, while one millisecond less
    // does.
    return {text, false, left < kWarningMs};
}

QString transientNoteDateTimeText(const std::optional<QDateTime> &at)
{
    if (!at || !at->isValid())
        return QStringLiteral("Unknown");
    const QDateTime local = at->toLocalTime();
    const int hour = local.time().hour();
    // Hours 0 and 12 both show as 12, and 21 shows as 9.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return local.date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' + QString::number(hour12) + u':'
           + QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'))
           + (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

} // namespace np
