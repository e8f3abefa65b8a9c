#pragma once

#include "app/ambient/capture_calendar.h"
#include "platform/microphone_recorder.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace np {

class Clock;

// When the microphone of a capture started, as evidence for the server.
class CaptureCalendarProvider {
public:
    virtual ~CaptureCalendarProvider();
    // None before the first start, and while a start is under way.
    virtual std::optional<CaptureCalendar> captureCalendar() const = 0;
};

// Why dictation audio could not be captured, as the machine code that the
// controllers show and report ("DICTATION_MICROPHONE_PERMISSION_CHECK_FAILED",
// "DICTATION_MICROPHONE_PERMISSION_REQUIRED", "DICTATION_AUDIO_CAPTURE_FAILED").
class DictationAudioCaptureException : public std::runtime_error {
public:
    explicit DictationAudioCaptureException(QString code);
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// What a started source hands its audio to. The chunk view is valid only
// during the call. After onError or onDone nothing more arrives.
struct DictationAudioListener {
    std::function<void(QByteArrayView chunk)> onChunk;
    std::function<void(std::exception_ptr error)> onError;
    std::function<void()> onDone;
};

// A microphone that yields PCM16 mono at 16 kHz in chunks of its own choosing.
class DictationAudioSource : public CaptureCalendarProvider {
public:
    ~DictationAudioSource() override;

    // Starts the microphone; its chunks go to the listener until stop.
    virtual QCoro::Task<void> start(DictationAudioListener listener) = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Final: the microphone is let go.
    virtual QCoro::Task<void> dispose() = 0;
};

// The machine's microphone through the platform's live PCM stream (one per
// source, made at the first start), raw samples with no processing.
class DesktopRecordDictationAudioSource final : public DictationAudioSource {
public:
    static constexpr int sampleRate = 16'000;
    static constexpr int channels = 1;
    static constexpr int bitRate = 256'000; // means nothing for raw samples; kept for the record

    // The microphone is not owned and outlives the source; the start's
    // calendar is read on the clock.
    explicit DesktopRecordDictationAudioSource(MicrophoneRecorder &microphone);
    DesktopRecordDictationAudioSource(MicrophoneRecorder &microphone, const Clock &clock);
    ~DesktopRecordDictationAudioSource() override;

    static RecordConfig recordConfig();

    // std::logic_error "Dictation audio source is disposed" / "... is already
    // started"; DictationAudioCaptureException for permission and recorder failures.
    QCoro::Task<void> start(DictationAudioListener listener) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;
    std::optional<CaptureCalendar> captureCalendar() const override { return m_captureCalendar; }

    bool isStarted() const { return m_started; }
    bool isDisposed() const { return m_disposed; }

private:
    void startNow(DictationAudioListener listener);
    void stopNow();

    MicrophoneRecorder &m_microphone;
    const Clock *m_clock;
    std::unique_ptr<PcmStream> m_recorder;
    std::optional<CaptureCalendar> m_captureCalendar;
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace np
