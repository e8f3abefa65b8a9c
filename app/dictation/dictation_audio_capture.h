#pragma once

#include "app/dictation/bounded_pcm_reconnect_buffer.h"
#include "app/dictation/dictation_audio_source.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class MicrophoneRecorder;

// Sends one chunk of PCM16 to the speech stream (the transport's sendPcm). The
// bytes are zeroed in place once the returned task has finished.
using DictationSendFrame = std::function<QCoro::Task<void>(QByteArray pcm)>;

// A capture of dictated audio, as the audio factory hands it out.
class DictationCapture : public CaptureCalendarProvider {
public:
    ~DictationCapture() override;

    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop(bool clearBufferedAudio = true) = 0;
    virtual QCoro::Task<void> dispose() = 0;
    virtual QCoro::Task<void> setTransportAvailable(bool available) = 0;
    virtual QCoro::Task<void> acknowledgeFinalizedAudio(std::chrono::microseconds duration) = 0;
    virtual void discardBufferedAudio() = 0;
    virtual std::chrono::microseconds bufferedDuration() const = 0;
};

// What the audio factory is given.
struct DictationAudioCaptureArgs {
    // Any failure of the microphone or of sending; never thrown to a caller.
    std::function<void(std::exception_ptr error)> onError;
    // Audio that had to be given up, as its duration; the capture then stops.
    std::function<void(std::chrono::microseconds lost)> onGap;
    DictationSendFrame sendFrame;
};

// Turns the microphone into live chunks for the speech stream, and keeps what
// the service has not finalised so a new stream window can hear it again.
//
// Chunk routing, replays and acknowledgements run one after another on one
// chain, in the order asked for: a replay never interleaves with live audio
// and an acknowledgement never removes audio a replay is about to send. While
// the transport is down, chunks are only buffered; more than 30 seconds of
// them gives up the run (onGap, then a stop that discards the buffer).
//
// Every copy of audio is zeroed once it has been buffered or sent, and every
// chunk that leaves the buffer is zeroed before it is freed.
class DictationAudioCapture final : public DictationCapture {
public:
    DictationAudioCapture(DictationAudioCaptureArgs args, std::unique_ptr<DictationAudioSource> source);
    ~DictationAudioCapture() override;
    DictationAudioCapture(const DictationAudioCapture &) = delete;
    DictationAudioCapture &operator=(const DictationAudioCapture &) = delete;

    // std::logic_error "Dictation capture is disposed" / "Dictation capture is
    // already started"; the source's failures pass through unchanged. Audio
    // kept from an earlier run stays buffered.
    QCoro::Task<void> start() override;
    // Stops the microphone and waits for chained work. A second stop waits for
    // the first.
    QCoro::Task<void> stop(bool clearBufferedAudio = true) override;
    QCoro::Task<void> dispose() override;
    // When available, first sends everything buffered again, oldest first.
    QCoro::Task<void> setTransportAvailable(bool available) override;
    QCoro::Task<void> acknowledgeFinalizedAudio(std::chrono::microseconds duration) override;
    // At once, not chained.
    void discardBufferedAudio() override;
    std::chrono::microseconds bufferedDuration() const override;
    std::optional<CaptureCalendar> captureCalendar() const override;

    bool isStarted() const;
    bool isTransportAvailable() const;
    qint64 unsentBytes() const;
    const BoundedPcmReconnectBuffer &buffer() const;

    // For tests: sees every released copy of audio, zeroed, before it is freed.
    void setReleaseObserver(PcmReleaseObserver observer);

    class State;

private:
    std::shared_ptr<State> m_state;
};

// The audio factory: a new capture over the machine's microphone.
using DictationAudioFactory =
    std::function<std::unique_ptr<DictationCapture>(DictationAudioCaptureArgs args)>;

// Over the given microphone (not owned; it outlives every capture made).
DictationAudioFactory desktopDictationAudioFactory(MicrophoneRecorder &microphone);
// Over the microphone of the installed recording platform, read at each call.
std::unique_ptr<DictationCapture> createDesktopDictationCapture(DictationAudioCaptureArgs args);

} // namespace np
