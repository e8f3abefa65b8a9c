#pragma once

#include "platform/platform_export.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace np {

class PlatformException;

// How the microphone is to record: uncompressed WAV into a file, or the raw
// signed 16-bit samples as they arrive. The echo, gain and noise switches stay
// off so the server hears the room as it was; the Qt input has no such
// processing of its own, so setting them changes nothing.
struct RecordConfig {
    enum class Encoder { Wav, Pcm16 };
    enum class InterruptionMode { Pause };

    Encoder encoder = Encoder::Wav;
    int sampleRate = 22050;
    int numChannels = 1;
    int bitRate = 64000;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
    InterruptionMode onInterruption = InterruptionMode::Pause;
};

enum class MicrophonePermission { Granted, Denied };

// One recording into one file. Failures raise PlatformException; the detail
// never names the file.
class NP_PLATFORM_EXPORT AudioRecorder {
public:
    virtual ~AudioRecorder();

    // Creates the file (owner only) and begins writing the signal into it.
    virtual void start(const RecordConfig &config, const QString &path) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the recording and completes the file; nothing more is written.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    virtual bool isPaused() const = 0;
    // The signal written into the file so far, in bytes (the header not
    // counted): what shows that the input really delivers.
    virtual qint64 recordedBytes() const = 0;
    // Releases the input; a recording still running is stopped first.
    virtual void dispose() = 0;
};

// The microphone's signal live, as raw PCM16 (little-endian, interleaved)
// with no file: chunks of the size and at the pace the input chooses.
// Failures to start raise PlatformException; the detail names no device.
class NP_PLATFORM_EXPORT PcmStream {
public:
    struct Handlers {
        // The view is valid only during the call: the stream overwrites its
        // bytes with zeros once the call returns, so whoever keeps audio copies it.
        std::function<void(QByteArrayView pcm)> onChunk;
        // The input failed or went away while streaming. No chunk follows
        // until the stream is started again.
        std::function<void(const PlatformException &error)> onError;
    };

    virtual ~PcmStream();

    // Encoder Pcm16 only. Chunks are handed over on later turns of the event
    // loop, never from inside start().
    virtual void start(const RecordConfig &config, Handlers handlers) = 0;
    // No chunk is handed over after this returns. Stopping a stream that does
    // not run does nothing.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Releases the input; a stream still running is stopped first.
    virtual void dispose() = 0;
};

// The machine's microphone: whether it may be used, and recorders on it.
class NP_PLATFORM_EXPORT MicrophoneRecorder {
public:
    virtual ~MicrophoneRecorder();

    virtual MicrophonePermission permissionStatus() const = 0;
    // Asks for the microphone; the answer is the status afterwards.
    virtual MicrophonePermission requestPermission() = 0;
    virtual std::unique_ptr<AudioRecorder> createRecorder() = 0;
    virtual std::unique_ptr<PcmStream> createPcmStream() = 0;
};

} // namespace np
