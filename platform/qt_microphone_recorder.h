#pragma once

#include "platform/microphone_recorder.h"

namespace np {

class Clock;
class TimerFactory;

// The microphone through QtMultimedia: 16-bit PCM from the default input into
// a WAV file of our own. An input that disappears while recording pauses the
// recording; resuming then records from whatever input is the default.
//
// The generated tone stands in for a microphone on machines without one
// (demonstrations, automated walks). It is used only when asked for
// explicitly, by setting NP_MICROPHONE=tone in the environment: a missing
// microphone must never turn silently into a fake recording.
class NP_PLATFORM_EXPORT QtMicrophoneRecorder final : public MicrophoneRecorder {
public:
    enum class Input { System, GeneratedTone };

    explicit QtMicrophoneRecorder(Input input = Input::System);
    // The live stream of the tone keeps time on this clock and its timers
    // instead of the system's, so a test moves it by hand. Neither is owned;
    // both outlive the streams made here.
    QtMicrophoneRecorder(Input input, const Clock &toneClock, TimerFactory &toneTimers);
    ~QtMicrophoneRecorder() override;

    // GeneratedTone only when NP_MICROPHONE is "tone".
    static Input inputFromEnvironment();

    Input input() const { return m_input; }

    // Granted while the machine has an audio input (always, for the tone).
    MicrophonePermission permissionStatus() const override;
    MicrophonePermission requestPermission() override;
    std::unique_ptr<AudioRecorder> createRecorder() override;
    // From the default input; the tone streams in chunks of 100 ms.
    std::unique_ptr<PcmStream> createPcmStream() override;

private:
    Input m_input;
    const Clock *m_toneClock = nullptr;
    TimerFactory *m_toneTimers = nullptr;
};

} // namespace np
