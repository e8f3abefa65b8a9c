#pragma once

#include "platform/platform_export.h"

#include <QString>

#include <memory>

namespace np {

// How the microphone is to record. Only uncompressed WAV is written here; the
// echo, gain and noise switches stay off so the server hears the room as it was.
struct RecordConfig {
    enum class Encoder { Wav };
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

// The machine's microphone: whether it may be used, and recorders on it.
class NP_PLATFORM_EXPORT MicrophoneRecorder {
public:
    virtual ~MicrophoneRecorder();

    virtual MicrophonePermission permissionStatus() const = 0;
    // Asks for the microphone; the answer is the status afterwards.
    virtual MicrophonePermission requestPermission() = 0;
    virtual std::unique_ptr<AudioRecorder> createRecorder() = 0;
};

} // namespace np
