#pragma once

#include "app/ambient/device_info.h"
#include "app/ambient/recording_results.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace np {

class AudioRecorder;

// One recording of one encounter: starts, pauses, resumes and stops the
// platform recorder on the installed RecordingPlatform, and protects the
// finished file at rest. Not reentrant: its owner runs one call at a time.
class RecordingManager {
public:
    RecordingManager();
    ~RecordingManager();
    RecordingManager(const RecordingManager &) = delete;
    RecordingManager &operator=(const RecordingManager &) = delete;

    // Where this recording goes; set once, before the start.
    void configureStorageScope(QString patientId, QString encounterStorageScope);

    // Asks for the microphone and makes the recorder.
    QCoro::Task<RecordingInitResult> initialize();
    // Protects what earlier runs left and makes sure of the device key before
    // the microphone opens, then records into a new plain file of the
    // encounter's directory. Succeeds when the recorder still records half a
    // second after its start and has delivered audio (waiting a few seconds
    // for a slow first buffer); the calendar is the one observed at the start.
    // A start that fails stops the recorder and deletes what it wrote.
    QCoro::Task<RecordingStartResult> startRecording();
    // Whether the recorder now says paused (recording); false on any failure.
    QCoro::Task<bool> pauseRecording();
    QCoro::Task<bool> resumeRecording();
    // Stops and protects; on success the current file is the ".enc" one.
    QCoro::Task<RecordingStopResult> stopRecording();
    // The file at the current path, when there is one.
    std::optional<QString> currentRecordingFile() const;
    // Stops what still records, protects whatever plain file exists and
    // releases the recorder, whatever fails; then raises the first failure.
    QCoro::Task<void> secureAndDispose();

    // Captured at the last start.
    const std::optional<DeviceInfo> &deviceInfo() const { return m_deviceInfo; }

private:
    static DeviceInfo captureDeviceInfo();
    // Whether the started recorder still records after the settle and has
    // delivered its first audio within the limit.
    QCoro::Task<bool> recorderDelivers();
    void abandonStart(const QString &path) noexcept;
    void releaseRecorder() noexcept;

    std::unique_ptr<AudioRecorder> m_recorder;
    bool m_initialized = false;
    std::optional<QString> m_currentPath;
    std::optional<DeviceInfo> m_deviceInfo;
    std::optional<QString> m_patientId;
    std::optional<QString> m_encounterStorageScope;
};

} // namespace np
