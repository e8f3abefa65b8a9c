#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// When a microphone capture started, and which local calendar day and UTC
// offset were in force then: taken once, at the start, and carried as the
// "capture-calendar-v1" document. Every instance has passed the strict
// reader, even one just observed from the clock.
class CaptureCalendar {
public:
    // The evidence for the given local date-time (the clock's current local
    // time). FormatException when the document cannot carry it.
    static CaptureCalendar observed(const QDateTime &local);
    // The strict reader; every refusal is FormatException "Unsupported capture
    // calendar evidence".
    static CaptureCalendar fromJson(const nlohmann::ordered_json &value);

    nlohmann::ordered_json toJson() const;
    bool sameObservation(const CaptureCalendar &other) const;
    // FormatException "Capture calendar does not match recording start"
    // unless capturedAt is the given instant, in whatever zone it is written.
    void assertStart(const QDateTime &start) const;

    // UTC, whole milliseconds.
    const QDateTime &capturedAt() const { return m_capturedAt; }
    const QString &calendarDate() const { return m_calendarDate; }
    int utcOffsetMinutes() const { return m_utcOffsetMinutes; }

private:
    CaptureCalendar(QDateTime capturedAt, QString calendarDate, int utcOffsetMinutes);

    QDateTime m_capturedAt;
    QString m_calendarDate;
    int m_utcOffsetMinutes;
};

} // namespace np
