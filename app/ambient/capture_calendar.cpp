/*
 * Builds and checks the evidence of when a recording began, kept as an instant, a local date and
 * an offset that must agree with each other. A clock reading is first written as a document and
 * then read back by the same strict reader that takes stored ones, so both routes meet the same
 * checks before the private constructor runs. The reader goes from the shape of the document to
 * the form of its texts, then to the offset's range, and last to whether the three values fit
 * together.
 */
#include "app/ambient/capture_calendar.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"

#include <QRegularExpression>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace np {
namespace {

// Fourteen hours, applied on both sides of UTC, with 840 and -840 themselves accepted.
constexpr int kMaxOffsetMinutes = 840;

[[noreturn]] void refuse()
{
    throw FormatException(u"Unsupported capture calendar evidence"_s);
}

QString dateText(const QDate &date)
{
    return u"%1-%2-%3"_s.arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// Call this once the key is known to be there: at() on a missing key throws the JSON library's own
// exception instead of the FormatException callers expect.
QString textOf(const nlohmann::ordered_json &object, const char *key)
{
    const auto &value = object.at(key);
    if (!value.is_string())
        refuse();
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

CaptureCalendar::CaptureCalendar(QDateTime capturedAt, QString calendarDate, int utcOffsetMinutes)
    : m_capturedAt(std::move(capturedAt))
    , m_calendarDate(std::move(calendarDate))
    , m_utcOffsetMinutes(utcOffsetMinutes)
{
}

CaptureCalendar CaptureCalendar::observed(const QDateTime &local)
{
    // QDateTime already counts whole milliseconds, so the floor of the
    // microsecond instant is the instant itself, also before 1970.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(local.toMSecsSinceEpoch(), Qt::UTC);
    // Seconds to whole minutes, truncated toward zero as the document counts them.
    const int offsetMinutes = local.offsetFromUtc() / 60;
    nlohmann::ordered_json document = {
        {"schemaVersion", "capture-calendar-v1"},
        {"capturedAt", formatInstantWithMillis(utc).toStdString()},
        {"calendarDate", dateText(local.date()).toStdString()},
        {"utcOffsetMinutes", offsetMinutes},
    };
    // Going through the reader means an invalid date-time or an offset out of range is refused
    // here too, and not first when the stored document is read again.
    return fromJson(document);
}

CaptureCalendar CaptureCalendar::fromJson(const nlohmann::ordered_json &value)
{
    static const char *const keys[] = {"schemaVersion", "capturedAt", "calendarDate", "utcOffsetMinutes"};
    // Four members here, and each of the four names found below, leave no room for an unknown
    // extra key.
    if (!value.is_object() || value.size() != std::size(keys))
        refuse();
    for (const char *key : keys) {
        if (!value.contains(key))
            refuse();
    }
    if (textOf(value, "schemaVersion") != u"capture-calendar-v1"_s)
        refuse();

    static const QRegularExpression instantPattern(
        u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"_s);
    static const QRegularExpression datePattern(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
    const QString capturedText = textOf(value, "capturedAt");
    if (!instantPattern.match(capturedText).hasMatch())
        refuse();
    const QString calendarDate = textOf(value, "calendarDate");
    if (!datePattern.match(calendarDate).hasMatch())
        refuse();

    const auto &offsetValue = value.at("utcOffsetMinutes");
    if (!offsetValue.is_number_integer())
        refuse();
    // Values above the signed 64-bit range must be caught before the conversion below:
    // 18446744073709551615 would become -1 there and pass as a valid offset.
    if (offsetValue.is_number_unsigned() && offsetValue.get<std::uint64_t>() > kMaxOffsetMinutes)
        refuse();
    const std::int64_t offset = offsetValue.get<std::int64_t>();
    if (offset < -kMaxOffsetMinutes || offset > kMaxOffsetMinutes)
        refuse();

    // A lenient parser would turn 30 February into 1 March; writing the
    // parsed value back catches every such normalisation.
    const auto capturedAt = tryParseInstant(capturedText);
    if (!capturedAt || formatInstantWithMillis(*capturedAt) != capturedText)
        refuse();
    // The local day is worked out again from the instant: 2024-03-01T23:30:00.000Z with offset 60
    // is 00:30 on the next day, so calendarDate must be 2024-03-02. This also refuses impossible
    // dates such as 2024-02-30, which the pattern alone lets through.
    if (dateText(capturedAt->addSecs(offset * 60).date()) != calendarDate)
        refuse();
    return CaptureCalendar(*capturedAt, calendarDate, static_cast<int>(offset));
}

nlohmann::ordered_json CaptureCalendar::toJson() const
{
    return {
        {"schemaVersion", "capture-calendar-v1"},
        {"capturedAt", formatInstantWithMillis(m_capturedAt).toStdString()},
        {"calendarDate", m_calendarDate.toStdString()},
        {"utcOffsetMinutes", m_utcOffsetMinutes},
    };
}

bool CaptureCalendar::sameObservation(const CaptureCalendar &other) const
{
    return m_capturedAt == other.m_capturedAt && m_calendarDate == other.m_calendarDate
           && m_utcOffsetMinutes == other.m_utcOffsetMinutes;
}

void CaptureCalendar::assertStart(const QDateTime &start) const
{
    if (!start.isValid() || m_capturedAt != start)
        throw FormatException(u"Capture calendar does not match recording start"_s);
}

} // namespace np
