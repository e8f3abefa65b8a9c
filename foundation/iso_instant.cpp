/*
 * Converts between date-times and ISO-8601 text, with a strict path for UTC instants and a lenient
 * one that also keeps local times. The strict parser checks the layout first, then the digits,
 * then lets QDate and QTime judge the calendar. canonicalInstantMillis works on raw characters
 * with integer arithmetic alone, so it brings its own calendar rules in daysFromCivil and
 * isLeapYear.
 */
#include "foundation/iso_instant.h"

#include "foundation/format_exception.h"

using namespace Qt::StringLiterals;

namespace np {
namespace {

// Reads exactly count ASCII digits. The caller must have checked that the range lies inside the
// text; at most 9 digits are asked for here, which fits an int.
bool readDigits(QStringView text, qsizetype at, qsizetype count, int &value)
{
    value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

QString formatInstant(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODate);
}

QString formatInstantWithMillis(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> tryParseInstant(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z, checked by hand: Qt's own ISO parser is
    // lenient about zones, and a local time here would shift clinical timestamps.
    constexpr qsizetype base = 19;
    // Allows 20 to 30 characters: the 19 of the base, the Z, and up to 10 for a point and 9
    // digits. It also makes the fixed indexes below valid.
    if (text.size() < base + 1 || text.size() > base + 11 || text.back() != u'Z')
        return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) || !readDigits(text, 8, 2, day)
        || !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute)
        || !readDigits(text, 17, 2, second))
        return std::nullopt;
    int millis = 0;
    const qsizetype fractionEnd = text.size() - 1;
    if (fractionEnd > base) {
        const qsizetype digits = fractionEnd - base - 1;
        if (text[base] != u'.' || digits < 1)
            return std::nullopt;
        int fraction = 0;
        if (!readDigits(text, base + 1, digits, fraction))
            return std::nullopt;
        // Scales the fraction to three digits, cutting rather than rounding: .5 reads as 5 and
        // becomes 500, .1239 reads as 1239 and becomes 123.
        for (qsizetype i = digits; i < 3; ++i)
            fraction *= 10;
        for (qsizetype i = digits; i > 3; --i)
            fraction /= 10;
        millis = fraction;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QDateTime parseInstant(QStringView text, QStringView what)
{
    auto instant = tryParseInstant(text);
    if (!instant)
        throw FormatException(u"\"%1\" is not a UTC instant"_s.arg(what));
    return *instant;
}

std::optional<QDateTime> tryParseLenientDateTime(QStringView text)
{
    const QString trimmed = text.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // Text without a zone parses as local time and stays so; 12:00+02:00 is kept as 10:00 UTC.
    const QDateTime kept = parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toUTC();
    // A zone can carry the first or last day of year 1 or 9999 out of the
    // four-digit years: such a value could be kept but never written back.
    const int year = kept.date().year();
    if (year < 1 || year > 9999)
        return std::nullopt;
    return kept;
}

QString formatLenientDateTime(const QDateTime &value)
{
    if (value.timeSpec() == Qt::LocalTime)
        return value.toString(Qt::ISODateWithMs);
    return value.toUTC().toString(Qt::ISODateWithMs);
}

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (civil calendar).
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // Turns the month, counted from March as 0, into the days before it: April is 1, and (153 + 2)
    // / 5 gives March's 31.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
    // That date itself gives era 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(qint64 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

std::optional<qint64> canonicalInstantMillis(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return std::nullopt;
    bool digits = true;
    const auto number = [&](std::size_t from, std::size_t length) {
        qint64 value = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                digits = false;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const qint64 year = number(0, 4);
    const qint64 month = number(5, 2);
    const qint64 day = number(8, 2);
    const qint64 hour = number(11, 2);
    const qint64 minute = number(14, 2);
    const qint64 second = number(17, 2);
    const qint64 millis = number(20, 3);
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be known to be in range before it indexes monthDays.
    if (!digits || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (day > monthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0))
        return std::nullopt;
    // 1970-01-02T00:00:01.500Z is day 1: its 1440 minutes make 86400000, and 1000 and 500 more
    // give 86401500.
    return ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + millis;
}

} // namespace np
