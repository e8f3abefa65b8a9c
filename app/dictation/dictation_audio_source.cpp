/*
 * Feeds dictation from the platform's PCM stream. start(), stop() and dispose() are coroutines
 * that never suspend: they run startNow() or stopNow() straight through, and a failure reaches the
 * caller when the returned task is awaited. startNow() asks for permission, opens the stream,
 * notes the start time and sets m_started last, so a failed start leaves the source ready for
 * another try. One stream object serves repeated starts until dispose() drops it, after which
 * start() is refused.
 */
#include "app/dictation/dictation_audio_source.h"

#include "foundation/clock.h"
#include "platform/platform_exception.h"

#include <utility>

namespace np {

namespace {

const char *const kPermissionCheckFailed = "DICTATION_MICROPHONE_PERMISSION_CHECK_FAILED";
const char *const kPermissionRequired = "DICTATION_MICROPHONE_PERMISSION_REQUIRED";
const char *const kCaptureFailed = "DICTATION_AUDIO_CAPTURE_FAILED";

} // namespace

CaptureCalendarProvider::~CaptureCalendarProvider() = default;
DictationAudioSource::~DictationAudioSource() = default;

// The base class is initialised before m_code, so toStdString() reads the code before it is moved
// away.
DictationAudioCaptureException::DictationAudioCaptureException(QString code)
    : std::runtime_error(code.toStdString())
    , m_code(std::move(code))
{
}

// With a null m_clock, startNow() looks up Clock::current() at each start instead of fixing a
// clock here.
DesktopRecordDictationAudioSource::DesktopRecordDictationAudioSource(MicrophoneRecorder &microphone)
    : m_microphone(microphone)
    , m_clock(nullptr)
{
}

DesktopRecordDictationAudioSource::DesktopRecordDictationAudioSource(MicrophoneRecorder &microphone,
                                                                     const Clock &clock)
    : m_microphone(microphone)
    , m_clock(&clock)
{
}

DesktopRecordDictationAudioSource::~DesktopRecordDictationAudioSource()
{
    if (m_recorder != nullptr)
        m_recorder->dispose();
}

RecordConfig DesktopRecordDictationAudioSource::recordConfig()
{
    RecordConfig config;
    config.encoder = RecordConfig::Encoder::Pcm16;
    config.sampleRate = sampleRate;
    config.numChannels = channels;
    // 16 000 samples a second times 1 channel times 16 bits gives the 256 000 of bitRate.
    config.bitRate = bitRate;
    config.autoGain = false;
    config.echoCancel = false;
    config.noiseSuppress = false;
    return config;
}

QCoro::Task<void> DesktopRecordDictationAudioSource::start(DictationAudioListener listener)
{
    startNow(std::move(listener));
    co_return;
}

QCoro::Task<void> DesktopRecordDictationAudioSource::stop()
{
    stopNow();
    co_return;
}

QCoro::Task<void> DesktopRecordDictationAudioSource::dispose()
{
    if (m_disposed)
        co_return;
    // Held back until the recorder is gone and the source is marked disposed. Thrown at once, a
    // failed stop would leave the stream held.
    std::exception_ptr stopFailure;
    try {
        stopNow();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (m_recorder != nullptr) {
        m_recorder->dispose();
        m_recorder.reset();
    }
    m_disposed = true;
    if (stopFailure)
        std::rethrow_exception(stopFailure);
}

void DesktopRecordDictationAudioSource::startNow(DictationAudioListener listener)
{
    if (m_disposed)
        throw std::logic_error("Dictation audio source is disposed");
    if (m_started)
        throw std::logic_error("Dictation audio source is already started");
    // A start that fails below must not go on showing the calendar of the run before it.
    m_captureCalendar.reset();

    MicrophonePermission permission = MicrophonePermission::Denied;
    try {
        permission = m_microphone.requestPermission();
    } catch (...) {
        throw DictationAudioCaptureException(QString::fromLatin1(kPermissionCheckFailed));
    }
    if (permission != MicrophonePermission::Granted)
        throw DictationAudioCaptureException(QString::fromLatin1(kPermissionRequired));

    PcmStream::Handlers handlers;
    handlers.onChunk = [onChunk = std::move(listener.onChunk)](QByteArrayView pcm) {
        if (onChunk)
            onChunk(pcm);
    };
    handlers.onError = [onError = std::move(listener.onError)](const PlatformException &) {
        // The platform's wording stays here: listeners act on the code.
        if (onError)
            onError(
                std::make_exception_ptr(DictationAudioCaptureException(QString::fromLatin1(kCaptureFailed))));
    };
    bool streaming = false;
    try {
        // Made once and kept, even when the start fails, so a later start reuses it.
        if (m_recorder == nullptr)
            m_recorder = m_microphone.createPcmStream();
        m_recorder->start(recordConfig(), std::move(handlers));
        streaming = true;
        // Read once the stream runs. Should this step throw, streaming is already true and the
        // handler below stops the recorder again.
        const Clock &clock = m_clock != nullptr ? *m_clock : Clock::current();
        m_captureCalendar = CaptureCalendar::observed(clock.now().toLocalTime());
    } catch (...) {
        // A microphone left open without anyone listening would go on
        // recording the room.
        if (streaming) {
            try {
                m_recorder->stop();
            } catch (...) {
            }
        }
        throw DictationAudioCaptureException(QString::fromLatin1(kCaptureFailed));
    }
    m_started = true;
}

// A stop before any start, or a second one, does nothing. A recorder failure passes to the caller.
void DesktopRecordDictationAudioSource::stopNow()
{
    if (!m_started || m_disposed)
        return;
    // Cleared first: a stop that fails must not leave the source unable to start again.
    m_started = false;
    m_recorder->stop();
}

} // namespace np
