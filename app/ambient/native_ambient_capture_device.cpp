/*
 * Drives one recording through the recording manager, from start through pause and resume to a
 * finished file. Two flags guard the order of calls: pausing and resuming need a started, open
 * device, and finishing needs a started one. Refused or failed pauses and resumes can answer
 * false, whereas a start or finish that cannot deliver throws AmbientCaptureFailure.
 */
#include "app/ambient/native_ambient_capture_device.h"

#include "app/ambient/ambient_capture_failure.h"
#include "app/ambient/ambient_capture_files.h"

#include <stdexcept>
#include <utility>

namespace np {

AmbientCaptureDevice::~AmbientCaptureDevice() = default;

NativeAmbientCaptureDevice::NativeAmbientCaptureDevice(QString encounterId,
                                                       const ClinicalWorkspaceBindingPtr &binding,
                                                       QString patientId)
{
    // The binding is tested for null first because the later checks and the storage scope
    // dereference it.
    if (!binding || !binding->isClinical() || encounterId.isEmpty() || patientId.isEmpty())
        throw std::invalid_argument("An accepted clinical encounter is required");
    // The same scope the encounter's file access reads with, so both find one directory.
    m_manager.configureStorageScope(std::move(patientId),
                                    AmbientCaptureFiles::storageScope(encounterId, *binding));
}

QCoro::Task<CaptureCalendar> NativeAmbientCaptureDevice::start()
{
    if (m_closed || m_started)
        throw AmbientCaptureFailure();
    const RecordingStartResult result = co_await m_manager.startRecording();
    // Set before the calendar is checked: if recording began but brought no calendar, this call
    // throws, yet finish can still stop the recording and a second start is refused. After a plain
    // failure the flag stays false, so start may be tried again.
    m_started = result.success;
    if (!result.success || !result.captureCalendar.has_value())
        throw AmbientCaptureFailure();
    const CaptureCalendar calendar = *result.captureCalendar;
    co_return calendar;
}

QCoro::Task<bool> NativeAmbientCaptureDevice::pause()
{
    if (m_closed || !m_started)
        co_return false;
    co_return co_await m_manager.pauseRecording();
}

QCoro::Task<bool> NativeAmbientCaptureDevice::resume()
{
    if (m_closed || !m_started)
        co_return false;
    co_return co_await m_manager.resumeRecording();
}

QCoro::Task<QString> NativeAmbientCaptureDevice::finish()
{
    if (!m_started)
        throw AmbientCaptureFailure();
    // Closing has already disposed of the manager, so a closed device skips the stop and goes
    // straight to the file the manager still names.
    if (!m_closed) {
        const RecordingStopResult stopped = co_await m_manager.stopRecording();
        if (!stopped.success)
            throw AmbientCaptureFailure();
    }
    const std::optional<QString> file = m_manager.currentRecordingFile();
    // A path without the .enc ending is refused, so a file of another kind is not handed on as the
    // finished recording.
    if (!file.has_value() || !file->endsWith(QLatin1String(".enc")))
        throw AmbientCaptureFailure();
    const QString path = *file;
    co_return path;
}

QCoro::Task<void> NativeAmbientCaptureDevice::close()
{
    if (m_closed)
        co_return;
    co_await m_manager.secureAndDispose();
    // Reached only when the await returns normally; an exception leaves the flag false, and the
    // next close runs the securing step again.
    m_closed = true;
}

nlohmann::ordered_json NativeAmbientCaptureDevice::deviceInfo() const
{
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    const std::optional<DeviceInfo> &captured = m_manager.deviceInfo();
    if (!captured.has_value())
        return info;
    // Filled by hand because DeviceInfo::toJson would also add the model, brand and system version
    // when known.
    info["platform"] = captured->platform.toStdString();
    if (captured->appVersion.has_value())
        info["app_version"] = captured->appVersion->toStdString();
    return info;
}

} // namespace np
