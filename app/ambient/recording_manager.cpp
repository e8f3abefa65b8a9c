#include "app/ambient/recording_manager.h"

#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_config.h"
#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_platform.h"
#include "app/ambient/recording_storage_service.h"
#include "app/ui/screen_wake_service.h"
#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/timer_factory.h"
#include "platform/app_version_info.h"
#include "platform/device_information.h"
#include "platform/microphone_recorder.h"

#include <QFileInfo>

#include <chrono>
#include <exception>
#include <utility>

namespace np {

namespace {

// How long the recorder must have kept recording before a start counts.
constexpr std::chrono::milliseconds kStartSettle{500};
// How long a start waits for the first audio. A loaded machine or a sound
// server can take seconds over its first buffer, and that is no failed start;
// an input that has given nothing by then does not work. Counted in waits on
// the timer factory, not read off a clock: a window that was held up for a
// while has not yet taken in what arrived meanwhile.
constexpr std::chrono::milliseconds kFirstAudioLimit{5000};
constexpr std::chrono::milliseconds kFirstAudioPoll{100};

RecordingStartResult startFailed()
{
    return RecordingStartResult{};
}

} // namespace

RecordingManager::RecordingManager() = default;

RecordingManager::~RecordingManager()
{
    releaseRecorder();
}

void RecordingManager::configureStorageScope(QString patientId, QString encounterStorageScope)
{
    m_patientId = std::move(patientId);
    m_encounterStorageScope = std::move(encounterStorageScope);
}

QCoro::Task<RecordingInitResult> RecordingManager::initialize()
{
    RecordingInitResult result;
    std::exception_ptr failure;
    try {
        MicrophoneRecorder &microphone = RecordingPlatform::require().microphone();
        MicrophonePermission permission = microphone.permissionStatus();
        if (permission != MicrophonePermission::Granted)
            permission = microphone.requestPermission();
        if (permission == MicrophonePermission::Granted) {
            releaseRecorder();
            m_recorder = microphone.createRecorder();
            m_initialized = true;
            result.success = true;
        } else {
            result.error = QString::fromLatin1("Microphone permission not granted");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        result.error = QString::fromLatin1("Failed to initialize recorder: ") + errorMessage(failure);
    co_return result;
}

QCoro::Task<RecordingStartResult> RecordingManager::startRecording()
{
    try {
        // Nothing a crash left may stay plain once this run records, and the
        // key must be there before the microphone opens: a recording that
        // could not be protected at its stop must never begin.
        co_await RecordingStorageService::protectLeftoverRecordings();
        co_await RecordingCipher::ensureKey();
    } catch (...) {
        co_return startFailed();
    }
    if (!m_initialized || !m_recorder) {
        const RecordingInitResult init = co_await initialize();
        if (!init.success)
            co_return startFailed();
    }
    // The file this start writes, once the recorder may have created it.
    std::optional<QString> written;
    try {
        m_deviceInfo = captureDeviceInfo();
        if (!m_patientId.has_value() || !m_encounterStorageScope.has_value())
            co_return startFailed();
        const QString directory = co_await RecordingStorageService::ensureEncounterDirectory(
            *m_patientId, *m_encounterStorageScope);
        const qint64 stamp = Clock::current().now().toMSecsSinceEpoch();
        m_currentPath = directory + QString::fromLatin1("/recording_") + QString::number(stamp)
                        + QString::fromLatin1(".wav");
        written = m_currentPath;
        m_recorder->start(RecordingConfig::recordConfig(), *m_currentPath);
        const CaptureCalendar calendar = CaptureCalendar::observed(Clock::current().now().toLocalTime());
        const bool confirmed = co_await recorderDelivers();
        if (confirmed) {
            co_await ScreenWakeService::enableForRecording();
            RecordingStartResult started;
            started.success = true;
            started.captureCalendar = calendar;
            co_return started;
        }
    } catch (...) {
        // Failed like a recorder that never delivered: below.
    }
    if (written)
        abandonStart(*written);
    co_return startFailed();
}

QCoro::Task<bool> RecordingManager::recorderDelivers()
{
    co_await TimerFactory::current().sleep(kStartSettle);
    std::chrono::milliseconds waited = kStartSettle;
    const auto recording = [this] { return m_recorder && m_recorder->isRecording(); };
    while (recording() && m_recorder->recordedBytes() == 0 && waited < kFirstAudioLimit) {
        co_await TimerFactory::current().sleep(kFirstAudioPoll);
        waited += kFirstAudioPoll;
    }
    co_return recording() && m_recorder->recordedBytes() > 0;
}

void RecordingManager::abandonStart(const QString &path) noexcept
{
    // A start that failed made no recording anybody can finish, offer or
    // submit: what it wrote goes with it rather than stay on the device as
    // clinical audio nothing ever reaches. The recorder stops first, so
    // nothing writes into the file once it is gone.
    releaseRecorder();
    try {
        if (recording_files::removeFile(path)) {
            m_currentPath.reset();
            recording_files::flushDirectory(QFileInfo(path).path());
        }
    } catch (...) {
        // A file that stays is protected at rest by secureAndDispose.
    }
}

QCoro::Task<bool> RecordingManager::pauseRecording()
{
    bool paused = false;
    if (m_recorder) {
        try {
            m_recorder->pause();
            paused = m_recorder->isPaused();
        } catch (...) {
            paused = false;
        }
    }
    co_return paused;
}

QCoro::Task<bool> RecordingManager::resumeRecording()
{
    bool recording = false;
    if (m_recorder) {
        try {
            m_recorder->resume();
            recording = m_recorder->isRecording();
        } catch (...) {
            recording = false;
        }
    }
    co_return recording;
}

QCoro::Task<RecordingStopResult> RecordingManager::stopRecording()
{
    RecordingStopResult result;
    if (!m_recorder)
        co_return result;
    try {
        m_recorder->stop();
        const QString plain = m_currentPath.value_or(QString());
        m_currentPath = co_await RecordingStorageService::protectAtRest(plain);
        result.success = true;
    } catch (...) {
        result.success = false;
    }
    try {
        co_await ScreenWakeService::disableAfterRecording();
    } catch (...) {
        // The wake service reports its own failures; the recording is what counts here.
    }
    co_return result;
}

std::optional<QString> RecordingManager::currentRecordingFile() const
{
    if (!m_currentPath.has_value() || m_currentPath->isEmpty() || !QFileInfo(*m_currentPath).isFile())
        return std::nullopt;
    return m_currentPath;
}

QCoro::Task<void> RecordingManager::secureAndDispose()
{
    std::exception_ptr failure;
    try {
        if (m_recorder && (m_recorder->isRecording() || m_recorder->isPaused()))
            m_recorder->stop();
        if (currentRecordingFile().has_value()) {
            const QString path = *m_currentPath;
            m_currentPath = co_await RecordingStorageService::protectAtRest(path);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await ScreenWakeService::disableAfterRecording();
    } catch (...) {
        // As at a stop: the wake service reports its own failures.
    }
    releaseRecorder();
    if (failure)
        std::rethrow_exception(failure);
}

DeviceInfo RecordingManager::captureDeviceInfo()
{
    try {
        const RecordingPlatform &platform = RecordingPlatform::require();
        if (platform.deviceInformation() == nullptr)
            throw std::runtime_error("no device information");
        const PlatformDeviceInfo machine = platform.deviceInformation()->read();
        DeviceInfo info;
        info.deviceModel = machine.deviceModel;
        info.deviceBrand = machine.deviceBrand;
        info.osVersion = machine.osVersion;
        info.platform = machine.platform;
        if (platform.versionInfo() != nullptr) {
            const QString version = platform.versionInfo()->version();
            if (!version.isEmpty())
                info.appVersion = version;
        }
        return info;
    } catch (...) {
        debugPrint(QStringLiteral("Recording device metadata is unavailable"));
        DeviceInfo info;
        info.platform = DeviceInformation::platformName();
        return info;
    }
}

void RecordingManager::releaseRecorder() noexcept
{
    if (m_recorder) {
        try {
            m_recorder->dispose();
        } catch (...) {
            // Disposing is the last thing done with it; nothing is left to tell.
        }
    }
    m_recorder.reset();
    m_initialized = false;
}

} // namespace np
