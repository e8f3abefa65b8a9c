#include "foundation/iso_instant.h"

#include "foundation/format_exception.h"

using namespace Qt::StringLiterals;

namespace np {
namespace {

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

} // namespace np
