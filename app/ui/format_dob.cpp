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

int digitsAt(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

void appendDigits(char16_t *&out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out += count;
}

// The plain calendar date "yyyy-MM-dd" that nearly every record holds, read
// and written without the pattern, the calendar's formatter or a time zone:
// a roster formats thousands of them at once. Gives the same text as the
// general path below, none for anything else.
std::optional<QString> formatPlainDate(QStringView text)
{
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day))
        return std::nullopt;
    QString shown(10, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(shown.data());
    appendDigits(out, month, 2);
    *out++ = u'/';
    appendDigits(out, day, 2);
    *out++ = u'/';
    appendDigits(out, year, 4);
    return shown;
}

// The placeholder for no text, or a plain date formatted directly; none for
// text only the general reading can tell.
std::optional<QString> formatWithoutReading(const std::optional<QString> &text, const QString &placeholder)
{
    if (!text)
        return placeholder;
    const QStringView trimmed = QStringView(*text).trimmed();
    if (trimmed.isEmpty())
        return placeholder;
    return formatPlainDate(trimmed);
}

QString formatByReading(const QString &text)
{
    const auto date = parseLocalDate(QStringView(text).trimmed().toString());
    if (!date)
        return text;
    return date->toString(QStringLiteral("MM/dd/yyyy"));
}

} // namespace

QString formatDob(const std::optional<QString> &text, const QString &placeholder)
{
    if (std::optional<QString> shown = formatWithoutReading(text, placeholder))
        return *std::move(shown);
    return formatByReading(*text);
}

QString DobFormatter::operator()(const std::optional<QString> &text, const QString &placeholder)
{
    if (std::optional<QString> shown = formatWithoutReading(text, placeholder))
        return *std::move(shown);
    const auto known = m_shown.constFind(*text);
    if (known != m_shown.constEnd())
        return *known;
    QString shown = formatByReading(*text);
    m_shown.insert(*text, shown);
    return shown;
}

} // namespace np
