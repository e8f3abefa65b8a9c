/*
 * Builds the value that describes one finished capture, refusing inconsistent facts at
 * construction, and gives the capture failure its fixed message.
 */
#include "app/ambient/ambient_recorded_audio.h"

#include "app/ambient/ambient_capture_failure.h"

namespace np {

AmbientCaptureFailure::AmbientCaptureFailure()
    : std::runtime_error("Ambient capture needs attention")
{
}

AmbientRecordedAudio::AmbientRecordedAudio(QString file, QDateTime startedAt, QDateTime endedAt,
                                           qint64 activeCaptureMs, nlohmann::ordered_json deviceInfo,
                                           std::optional<CaptureCalendar> captureCalendar)
    : m_file(std::move(file))
    , m_startedAt(std::move(startedAt))
    , m_endedAt(std::move(endedAt))
    , m_activeCaptureMs(activeCaptureMs)
    , m_deviceInfo(std::move(deviceInfo))
    , m_captureCalendar(std::move(captureCalendar))
{
    // Both checks read the members, because the parameters were moved from in the initializer list
    // and no longer hold the values.
    if (!m_deviceInfo.is_object())
        throw std::invalid_argument("Recording device metadata must be an object");
    if (m_captureCalendar)
        m_captureCalendar->assertStart(m_startedAt);
}

} // namespace np
