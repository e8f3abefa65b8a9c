#pragma once

#include "app/ambient/capture_calendar.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// A finished ambient recording: the encrypted file and the facts of its capture.
class AmbientRecordedAudio {
public:
    // `deviceInfo` must be an object (std::invalid_argument otherwise). With a
    // calendar, FormatException "Capture calendar does not match recording
    // start" unless it was observed at `startedAt`.
    AmbientRecordedAudio(QString file, QDateTime startedAt, QDateTime endedAt, qint64 activeCaptureMs,
                         nlohmann::ordered_json deviceInfo, std::optional<CaptureCalendar> captureCalendar);

    // Path of the encrypted recording (name ending ".wav.enc").
    const QString &file() const { return m_file; }
    const QDateTime &startedAt() const { return m_startedAt; }
    const QDateTime &endedAt() const { return m_endedAt; }
    // Milliseconds of recording, pauses excluded.
    qint64 activeCaptureMs() const { return m_activeCaptureMs; }
    const nlohmann::ordered_json &deviceInfo() const { return m_deviceInfo; }
    const std::optional<CaptureCalendar> &captureCalendar() const { return m_captureCalendar; }

private:
    QString m_file;
    QDateTime m_startedAt;
    QDateTime m_endedAt;
    qint64 m_activeCaptureMs;
    nlohmann::ordered_json m_deviceInfo;
    std::optional<CaptureCalendar> m_captureCalendar;
};

} // namespace np
