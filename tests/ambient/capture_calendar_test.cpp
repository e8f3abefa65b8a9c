/*
 * Exercises CaptureCalendar from two sides: fromJson() reads a stored document, and observed()
 * derives one from a local date and time. Both must yield the same three linked facts, a UTC
 * instant in milliseconds, a local date and an offset in minutes. The last test hands an observed
 * calendar to AmbientRecordedAudio, which has to agree with it about the start. Times are built
 * with fixed offsets, so no result depends on the time zone of the machine.
 */
#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/capture_calendar.h"
#include "foundation/format_exception.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace np;
using nlohmann::ordered_json;

namespace {

// Takes every field as JSON rather than as a typed value, so that a case can put a number or a
// float where another type belongs. The insertion order matters too, because one test compares the
// dumped text.
ordered_json document(ordered_json capturedAt, ordered_json calendarDate, ordered_json offset)
{
    return {{"schemaVersion", "capture-calendar-v1"},
            {"capturedAt", std::move(capturedAt)},
            {"calendarDate", std::move(calendarDate)},
            {"utcOffsetMinutes", std::move(offset)}};
}

// Turns the outcome into text, so a document that is wrongly accepted shows up as a plain
// mismatch. Only FormatException is caught; any other exception escapes and fails the test.
QString refusalOf(const ordered_json &value)
{
    try {
        CaptureCalendar::fromJson(value);
    } catch (const FormatException &failure) {
        return failure.message();
    }
    return QStringLiteral("accepted");
}

QDateTime localAt(int year, int month, int day, int hour, int minute, int second, int ms, int offsetSeconds)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone(offsetSeconds));
}

} // namespace

TEST(CaptureCalendar, ReaderRefusesEveryMalformedDocument)
{
    const ordered_json good = document("2024-03-10T23:30:00.000Z", "2024-03-11", 60);
    ordered_json fifthKey = good;
    // A null value still counts as a key, so the set of four keys is exact.
    fifthKey["note"] = nullptr;
    ordered_json missingKey = good;
    missingKey.erase("calendarDate");
    ordered_json wrongSchema = good;
    wrongSchema["schemaVersion"] = "capture-calendar-v2";

    // Each case breaks one rule and keeps the rest consistent. With offset -841, midnight on the
    // 10th becomes 09:59 on the 9th, so the date given is right and only the range can be the
    // reason. 60.0 equals 60 but is refused for its type.
    const struct {
        const char *name;
        ordered_json value;
    } cases[] = {
        {"not an object", ordered_json::array()},
        {"a fifth key, even null", fifthKey},
        {"a key missing", missingKey},
        {"another schema", wrongSchema},
        {"offset below the range", document("2024-03-10T00:00:00.000Z", "2024-03-09", -841)},
        {"offset above the range", document("2024-03-10T00:00:00.000Z", "2024-03-10", 841)},
        {"offset as a float", document("2024-03-10T23:30:00.000Z", "2024-03-11", 60.0)},
        {"offset as a string", document("2024-03-10T23:30:00.000Z", "2024-03-11", "60")},
        {"offset too large to be signed",
         document("2024-03-10T23:30:00.000Z", "2024-03-11", std::numeric_limits<std::uint64_t>::max())},
        {"six fraction digits", document("2024-03-10T23:30:00.000000Z", "2024-03-11", 60)},
        {"no fraction", document("2024-03-10T23:30:00Z", "2024-03-11", 60)},
        {"an offset instead of Z", document("2024-03-10T23:30:00.000+00:00", "2024-03-11", 60)},
        {"a lower-case z", document("2024-03-10T23:30:00.000z", "2024-03-11", 60)},
        {"30 February", document("2024-02-30T10:00:00.000Z", "2024-02-30", 0)},
        {"hour 24", document("2024-03-10T24:00:00.000Z", "2024-03-11", 0)},
        {"second 60", document("2024-03-10T10:00:60.000Z", "2024-03-10", 0)},
        {"capturedAt not text", document(1710113400000, "2024-03-11", 60)},
        {"date of another day", document("2024-03-10T23:30:00.000Z", "2024-03-10", 60)},
        {"date with a short year", document("2024-03-10T23:30:00.000Z", "224-03-11", 60)},
    };
    // The refusals share one message, so only the name tells which case failed.
    for (const auto &c : cases)
        EXPECT_EQ(refusalOf(c.value), QStringLiteral("Unsupported capture calendar evidence")) << c.name;
}

TEST(CaptureCalendar, DateFollowsTheOffsetAcrossMidnightAndTheRangeEnds)
{
    // The local date is the instant plus the offset: 23:30 plus 60 minutes is 00:30 on the 11th,
    // while minus 300 gives 18:30 on the 10th. At the ends of the range, noon becomes 02:00 the
    // next day or 22:00 the day before.
    const struct {
        const char *capturedAt;
        const char *calendarDate;
        int offset;
    } accepted[] = {
        {"2024-03-10T23:30:00.000Z", "2024-03-11", 60},  {"2024-03-10T23:30:00.000Z", "2024-03-10", -300},
        {"2024-03-10T12:00:00.000Z", "2024-03-11", 840}, {"2024-03-10T12:00:00.000Z", "2024-03-09", -840},
        {"1969-12-31T23:59:59.999Z", "1969-12-31", 0},
    };
    for (const auto &c : accepted) {
        const auto value = document(c.capturedAt, c.calendarDate, c.offset);
        const CaptureCalendar calendar = CaptureCalendar::fromJson(value);
        EXPECT_EQ(calendar.toJson(), value) << c.capturedAt << " " << c.offset;
        EXPECT_EQ(calendar.toJson().dump(), value.dump()) << "keys keep their order";
    }
}

TEST(CaptureCalendar, ObservationKeepsTheLocalDayAndOffset)
{
    // The date comes from the local clock, the instant from UTC. An offset of -18059 seconds is
    // stored as -300 minutes, yet the instant keeps the odd 59 seconds: 20:00:00 local is 01:00:59
    // UTC.
    const struct {
        const char *name;
        QDateTime local;
        const char *capturedAt;
        const char *calendarDate;
        int offset;
    } cases[] = {
        {"last millisecond of the local day", localAt(2024, 3, 10, 23, 59, 59, 999, 3600),
         "2024-03-10T22:59:59.999Z", "2024-03-10", 60},
        {"east of UTC, next UTC day", localAt(2024, 3, 11, 0, 30, 0, 0, 5 * 3600 + 1800),
         "2024-03-10T19:00:00.000Z", "2024-03-11", 330},
        {"west of UTC", localAt(2024, 3, 10, 20, 0, 0, 0, -5 * 3600), "2024-03-11T01:00:00.000Z",
         "2024-03-10", -300},
        {"offset seconds truncate toward zero", localAt(2024, 3, 10, 20, 0, 0, 0, -(5 * 3600 + 59)),
         "2024-03-11T01:00:59.000Z", "2024-03-10", -300},
        {"before 1970", QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc()), "1969-12-31T23:59:59.999Z",
         "1969-12-31", 0},
        {"fourteen hours east", localAt(2024, 1, 1, 0, 0, 0, 0, 14 * 3600), "2023-12-31T10:00:00.000Z",
         "2024-01-01", 840},
    };
    for (const auto &c : cases) {
        const CaptureCalendar calendar = CaptureCalendar::observed(c.local);
        EXPECT_EQ(calendar.toJson(), document(c.capturedAt, c.calendarDate, c.offset)) << c.name;
        EXPECT_NO_THROW(calendar.assertStart(c.local)) << c.name;
    }
}

TEST(CaptureCalendar, ObservationOutsideTheDocumentIsRefused)
{
    // A five-digit year and an invalid QDateTime are refused when observed, so no calendar exists
    // that could not be written out.
    EXPECT_THROW(CaptureCalendar::observed(localAt(10000, 1, 1, 12, 0, 0, 0, 0)), FormatException);
    EXPECT_THROW(CaptureCalendar::observed(QDateTime()), FormatException);
}

TEST(CaptureCalendar, ComparesInstantsWhateverTheirZone)
{
    const QDateTime local = localAt(2024, 3, 10, 23, 30, 0, 0, 3600);
    const CaptureCalendar calendar = CaptureCalendar::observed(local);
    const CaptureCalendar again = CaptureCalendar::fromJson(calendar.toJson());
    EXPECT_TRUE(calendar.sameObservation(again));
    // The start is compared as an instant: 23:30 at +01:00, 22:30 UTC and 15:30 at -07:00 are all
    // the same start.
    EXPECT_NO_THROW(calendar.assertStart(local.toUTC()));
    EXPECT_NO_THROW(calendar.assertStart(local.toTimeZone(QTimeZone(-7 * 3600))));

    const CaptureCalendar otherOffset =
        CaptureCalendar::observed(local.toTimeZone(QTimeZone(2 * 3600))); // same instant, other zone
    // sameObservation() is stricter than assertStart(): an equal instant seen at another offset is
    // a different observation.
    EXPECT_FALSE(calendar.sameObservation(otherOffset));
    const CaptureCalendar later = CaptureCalendar::observed(local.addMSecs(1));
    EXPECT_FALSE(calendar.sameObservation(later));

    try {
        calendar.assertStart(local.addMSecs(1));
        FAIL() << "a later start passed";
    } catch (const FormatException &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Capture calendar does not match recording start"));
    }
}

TEST(AmbientRecordedAudio, CalendarMustBeObservedAtTheStart)
{
    const QDateTime start = localAt(2024, 3, 10, 9, 0, 0, 0, 0);
    const auto calendar = CaptureCalendar::observed(start);
    const ordered_json info = {{"platform", "linux"}};
    const AmbientRecordedAudio audio("/r/recording_1710061200000.wav.enc", start, start.addSecs(60), 60000,
                                     info, calendar);
    EXPECT_EQ(audio.deviceInfo(), info);
    ASSERT_TRUE(audio.captureCalendar());
    // One second between start and calendar is enough for a refusal.
    EXPECT_THROW(AmbientRecordedAudio("/r/x.wav.enc", start.addSecs(1), start.addSecs(60), 1, info, calendar),
                 FormatException);
    // Without a calendar there is nothing to compare, and an empty recording that ends where it
    // starts is accepted.
    EXPECT_NO_THROW(AmbientRecordedAudio("/r/x.wav.enc", start, start, 0, info, std::nullopt));
    // Device info must be a JSON object; an array raises a different exception type from a
    // calendar mismatch.
    EXPECT_THROW(AmbientRecordedAudio("/r/x.wav.enc", start, start, 0, ordered_json::array(), std::nullopt),
                 std::invalid_argument);
}
