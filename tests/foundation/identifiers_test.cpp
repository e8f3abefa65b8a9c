/*
 * Pins down which identifiers and time stamps are accepted and how they are written. The
 * identifier tests feed the checks with values at and just past their limits, then run the
 * generators' output through the same checks. The time tests cover three parsers of different
 * strictness: one for UTC instants ending in Z, a lenient one that also takes offsets and local
 * times, and a quick one for the millisecond form alone. Where a format function exists, its
 * output is parsed again and must give the same moment back, less whatever precision the format
 * drops.
 */
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <QSet>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(Identifiers, AcceptOnlyOneToHundredSafeCharacters)
{
    // The longest identifier allowed; one more character, in the list of invalid ones below, is
    // refused.
    const QString hundred(100, QLatin1Char('a'));
    for (const QString &valid : {QStringLiteral("a"), QStringLiteral("Z9_-"), hundred,
                                 QStringLiteral("550e8400-e29b-41d4-a716-446655440000")})
        EXPECT_TRUE(np::isValidIdentifier(valid)) << valid.toStdString();
    // Separators, dots, spaces, percent signs and line breaks are refused, so an identifier cannot
    // change the meaning of a path or URL it is put into. A letter outside ASCII is refused too.
    for (const QString &invalid :
         {QString(), hundred + QLatin1Char('a'), QStringLiteral("a/b"), QStringLiteral(".."),
          QStringLiteral("a b"), QStringLiteral("a?x=1"), QStringLiteral("a%2F"), QStringLiteral("é"),
          QStringLiteral("a\nb"), QStringLiteral("a.b")})
        EXPECT_FALSE(np::isValidIdentifier(invalid)) << invalid.toStdString();

    EXPECT_NO_THROW(np::requireIdentifier(u"patient_1"));
    try {
        np::requireIdentifier(u"../sekret", u"patientId");
        // FAIL returns from the test without throwing, so the handler below does not see it.
        FAIL();
    } catch (const np::FormatException &error) {
        // The message names the field passed as the second argument and leaves out the refused
        // value.
        EXPECT_EQ(error.message(), QStringLiteral("\"patientId\" is not a valid identifier"));
    }
}

TEST(Identifiers, HexAndBase64UrlFormsHaveExactLengthsAndAlphabets)
{
    const QString sha(64, QLatin1Char('a'));
    EXPECT_TRUE(np::isSha256Hex(sha));
    // Only lower-case hex counts, so one digest has exactly one spelling.
    EXPECT_FALSE(np::isSha256Hex(sha.toUpper()));
    EXPECT_FALSE(np::isSha256Hex(sha.left(63)));
    EXPECT_TRUE(np::isFingerprintHex(u"0123456789abcdef"));
    // The length is right at 16; only the final "g" is not a hex digit.
    EXPECT_FALSE(np::isFingerprintHex(u"0123456789abcdeg"));
    EXPECT_FALSE(np::isFingerprintHex(u"0123456789ABCDEF"));
    EXPECT_FALSE(np::isFingerprintHex(u"0123456789abcde"));
    EXPECT_TRUE(np::isOperationId(u"0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(np::isOperationId(u"0123456789abcdef0123456789abcde"));
    EXPECT_TRUE(np::isClientOperationId(u"abcdefghijklmnopqrstuvwxyz-_0123"));
    // Also 32 characters long, so only the alphabet can refuse it: "+" and "/" belong to ordinary
    // Base64, where the URL form has "-" and "_". The next line does the same with the padding
    // sign.
    EXPECT_FALSE(np::isClientOperationId(u"abcdefghijklmnopqrstuvwxyz+/0123"));
    EXPECT_FALSE(np::isClientOperationId(u"abcdefghijklmnopqrstuvwxyz-_012="));
}

TEST(Identifiers, GeneratedIdsAreWellFormedAndDoNotRepeat)
{
    QSet<QString> operationIds;
    QSet<QString> clientIds;
    // A set keeps equal strings once, so the sizes checked after the loop reach 200 only if no id
    // came up twice.
    for (int i = 0; i < 200; ++i) {
        const QString operationId = np::newOperationId();
        ASSERT_TRUE(np::isOperationId(operationId)) << operationId.toStdString();
        operationIds.insert(operationId);

        const QString clientId = np::newClientOperationId();
        ASSERT_EQ(clientId.size(), 32);
        ASSERT_TRUE(np::isClientOperationId(clientId)) << clientId.toStdString();
        // 32 Base64 characters carry 6 bits each, 192 bits in all, which is 24 bytes with no
        // padding.
        EXPECT_EQ(QByteArray::fromBase64(clientId.toLatin1(), QByteArray::Base64UrlEncoding).size(), 24);
        clientIds.insert(clientId);
    }
    EXPECT_EQ(operationIds.size(), 200);
    EXPECT_EQ(clientIds.size(), 200);
}

TEST(Instants, FormatInUtcWithZAndParseBack)
{
    // The zone is 7200 seconds ahead of UTC, so 07:06:07.089 there must be written as
    // 05:06:07.089Z.
    const QDateTime berlin(QDate(2026, 3, 4), QTime(7, 6, 7, 89), QTimeZone(7200));
    EXPECT_EQ(np::formatInstant(berlin), QStringLiteral("2026-03-04T05:06:07Z"));
    EXPECT_EQ(np::formatInstantWithMillis(berlin), QStringLiteral("2026-03-04T05:06:07.089Z"));

    // QDateTime compares the moment and not the zone, so the parsed UTC value equals the one with
    // an offset.
    EXPECT_EQ(np::parseInstant(np::formatInstantWithMillis(berlin)), berlin);
    // The short form drops the 89 milliseconds, so they are missing after parsing.
    EXPECT_EQ(np::parseInstant(np::formatInstant(berlin)), berlin.addMSecs(-89));
    EXPECT_EQ(np::parseInstant(u"2026-03-04T05:06:07.089Z").timeSpec(), Qt::UTC);

    struct Fraction {
        const char16_t *text;
        int millis;
    };
    // One to nine fraction digits are read as a decimal fraction: ".1" is 100 ms, not 1. Digits
    // past the third are cut off, not rounded, so .999999999 stays at 999 and does not spill into
    // the next second.
    for (const auto &c :
         {Fraction{u"2024-02-29T23:59:59.1Z", 100}, Fraction{u"2024-02-29T23:59:59.12Z", 120},
          Fraction{u"2024-02-29T23:59:59.123456Z", 123}, Fraction{u"2024-02-29T23:59:59.999999999Z", 999}}) {
        const auto parsed = np::tryParseInstant(c.text);
        ASSERT_TRUE(parsed.has_value()) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(parsed->time().msec(), c.millis);
    }
}

TEST(Instants, RejectAnythingButTheUtcZForm)
{
    // Covers a missing or lower-case Z, numeric offsets (even +00:00), a space for the T, a bare
    // point, ten fraction digits, a comma, and dates or times that do not exist, such as 29
    // February 2025, hour 24 and second 60.
    for (const char16_t *text : {u"2026-03-04T05:06:07",
                                 u"2026-03-04T05:06:07+00:00",
                                 u"2026-03-04T05:06:07.089+01:00",
                                 u"2026-03-04 05:06:07Z",
                                 u"2026-03-04t05:06:07z",
                                 u"2026-03-04T05:06:07z",
                                 u" 2026-03-04T05:06:07Z",
                                 u"2026-03-04T05:06:07.Z",
                                 u"2026-03-04T05:06:07.1234567890Z",
                                 u"2026-03-04T05:06:07,089Z",
                                 u"2025-02-29T00:00:00Z",
                                 u"2026-13-01T00:00:00Z",
                                 u"2026-03-04T24:00:00Z",
                                 u"2026-03-04T05:60:00Z",
                                 u"2026-03-04T05:06:60Z",
                                 u"0000-01-01T00:00:00Z",
                                 u"26-03-04T05:06:07Z",
                                 u"2026-3-4T5:6:7Z",
                                 u"",
                                 u"Z"}) {
        EXPECT_FALSE(np::tryParseInstant(text).has_value()) << QString::fromUtf16(text).toStdString();
    }
    // The throwing variant turns the same refusal into a FormatException.
    EXPECT_THROW(np::parseInstant(u"2026-03-04T05:06:07"), np::FormatException);
}

TEST(LenientDateTimes, KeepZonedValuesAsUtcAndOthersAsLocalAndReadBackWhatTheyWrite)
{
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    // A text with Z or an offset is expected as UTC: 07:06:07.089+02:00 is 05:06:07.089 UTC.
    // Without a zone it stays local time. In the two out-of-range rows, 0001-01-01T00:00+14:00
    // falls on the last day of the year before, and 9999-12-31T23:59:59-14:00 falls on 1 January
    // 10000.
    const struct {
        const char16_t *text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {u"2026-03-04T05:06:07.089Z", utc},
        {u"2026-03-04T07:06:07.089+02:00", utc},
        {u"  2026-03-04 05:06:07  ", local},
        {u"2026-03-04T05:06:07", local},
        {u"9999-12-31T23:59:59-00:00", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        // An offset that carries the instant out of the four-digit years
        // could be kept but never written back.
        {u"0001-01-01T00:00:00+14:00", std::nullopt},
        {u"9999-12-31T23:59:59-14:00", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
        {u"2026-02-30T00:00:00Z", std::nullopt},
        {u"yesterday", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        const std::optional<QDateTime> parsed = np::tryParseLenientDateTime(c.text);
        // Stops the test on a mismatch, so both optionals can be dereferenced after the check for
        // an empty result.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(*parsed, *c.expected);
        // Equality of QDateTime ignores the time spec, so it is compared on its own. Without this
        // a local value returned as UTC would pass on a machine that runs in UTC.
        EXPECT_EQ(parsed->timeSpec(), c.expected->timeSpec());
        // Writing must keep the difference between UTC and local, or the second parse would return
        // another spec.
        const auto again = np::tryParseLenientDateTime(np::formatLenientDateTime(*parsed));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *parsed);
        EXPECT_EQ(again->timeSpec(), parsed->timeSpec());
    }
}

} // namespace

// The quick parser takes only the form with exactly three fraction digits and a Z.
// "2026-12-15T08:00:00Z" is a good instant for the full parser but is refused here, as are four
// fraction digits.
TEST(CanonicalInstant, AgreesWithTheFullParserOnItsOwnForm)
{
    struct Case {
        const char *text;
        bool valid;
    };
    for (const Case c : {Case{"2026-12-15T08:00:00.000Z", true}, Case{"1970-01-01T00:00:00.000Z", true},
                         Case{"2024-02-29T23:59:59.999Z", true}, Case{"2000-12-31T12:30:45.123Z", true},
                         Case{"2023-02-29T00:00:00.000Z", false}, Case{"2026-04-31T00:00:00.000Z", false},
                         Case{"2026-12-15T24:00:00.000Z", false}, Case{"2026-12-15T08:60:00.000Z", false},
                         Case{"2026-13-15T08:00:00.000Z", false}, Case{"2026-12-15T08:00:00.000z", false},
                         Case{"2026-12-15T08:00:00Z", false}, Case{"2026-12-15T08:00:00.0001Z", false},
                         Case{"2026-12-15 08:00:00.000Z", false}, Case{"2026-1a-15T08:00:00.000Z", false}}) {
        const auto fast = np::canonicalInstantMillis(c.text);
        EXPECT_EQ(fast.has_value(), c.valid) << c.text;
        if (c.valid) {
            // Comparing the optional itself, not its content, makes a wrongly refused text fail
            // the test instead of reading an empty optional.
            EXPECT_EQ(fast, np::tryParseInstant(QString::fromLatin1(c.text))->toMSecsSinceEpoch()) << c.text;
        }
    }
}
