/*
 * Writes instants as text through ICU. The named formats go through skeleton(), which asks ICU for
 * the locale's pattern, while pattern() takes the caller's as given; both end in format(). An
 * invalid instant or an ICU failure gives an empty string.
 */
#include "app/ui/date_formats.h"

#include <QLocale>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace np {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    // Both string types hold UTF-16, so the units are copied without conversion.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::Locale defaultLocale()
{
    return icu::Locale(QLocale().name().toLatin1().constData());
}

// Qt gives the offset in seconds and ICU wants milliseconds: UTC+2 is 7200 * 1000 = 7200000. The
// formatter takes ownership of the zone it adopts, so the bare new is not a leak.
QString format(const QDateTime &instant, const icu::UnicodeString &pattern, const icu::Locale &locale)
{
    if (!instant.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status))
        return {};
    // The instant's own offset, so a time is shown as it was given.
    formatter.adoptTimeZone(
        new icu::SimpleTimeZone(instant.offsetFromUtc() * 1000, icu::UnicodeString(u"offset")));
    icu::UnicodeString written;
    formatter.format(static_cast<UDate>(instant.toMSecsSinceEpoch()), written);
    // Newer locale data puts a narrow no-break space before "AM"/"PM"; not
    // every font has it, and nothing here needs the time kept on one line.
    return fromIcu(written).replace(QChar(0x202F), QLatin1Char(' '));
}

} // namespace

QString DateFormats::skeleton(const QDateTime &instant, const QString &skeleton)
{
    const icu::Locale locale = defaultLocale();
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns what createInstance() returns, hence the unique_ptr.
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return {};
    // The skeleton only names the wanted fields; order and punctuation come from the locale, so
    // "yMMMd" becomes "MMM d, y" in US English.
    const icu::UnicodeString best = generator->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status))
        return {};
    return format(instant, best, locale);
}

QString DateFormats::pattern(const QDateTime &instant, const QString &pattern)
{
    return format(instant, toIcu(pattern), defaultLocale());
}

QString DateFormats::mediumDate(const QDateTime &instant)
{
    return skeleton(instant, QStringLiteral("yMMMd"));
}

QString DateFormats::shortDate(const QDateTime &instant)
{
    return skeleton(instant, QStringLiteral("yMd"));
}

QString DateFormats::timeOfDay(const QDateTime &instant)
{
    // The "j" stands for the locale's preferred hour, which picks the 12- or 24-hour clock.
    return skeleton(instant, QStringLiteral("jm"));
}

QString DateFormats::mediumDateAtTime(const QDateTime &instant)
{
    // Without this check an invalid instant would come out as a lone " at " between two empty
    // strings.
    if (!instant.isValid())
        return {};
    return mediumDate(instant) + QStringLiteral(" at ") + timeOfDay(instant);
}

} // namespace np
