#include "app/ui/format_dob.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace np {

namespace {

// Calendar date, optional time (separator "T" or a space, basic or extended
// form, optional fraction) and optional zone ("Z" or an offset).
const QRegularExpression &isoDatePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-?(\d\d)-?(\d\d))"
                       R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    return pattern;
}

int capturedInt(const QRegularExpressionMatch &match, int group)
{
    return match.hasCaptured(group) ? match.captured(group).toInt() : 0;
}

// The local calendar date the text stands for, or nullopt when it is no
// valid ISO-8601 value. Out-of-range fields (month 13, 25 o'clock) are
// rejected rather than rolled over: a wrong birth date on screen is worse
// than the raw text.
std::optional<QDate> parseLocalDate(const QString &text)
{
    const auto match = isoDatePattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;

    int millis = 0;
    if (match.hasCaptured(7))
        millis = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(capturedInt(match, 4), capturedInt(match, 5), capturedInt(match, 6), millis);
    if (!time.isValid())
        return std::nullopt;

    if (!match.hasCaptured(8))
        return date; // no zone: already a local value

    int offsetSeconds = 0;
    if (match.hasCaptured(9)) {
        const int hours = capturedInt(match, 10);
        const int minutes = capturedInt(match, 11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime instant(date, time, Qt::OffsetFromUTC, offsetSeconds);
    return instant.toLocalTime().date();
}

} // namespace

QString formatDob(const std::optional<QString> &text, const QString &placeholder)
{
    if (!text || text->trimmed().isEmpty())
        return placeholder;
    const auto date = parseLocalDate(text->trimmed());
    if (!date)
        return *text;
    return date->toString(QStringLiteral("MM/dd/yyyy"));
}

} // namespace np
