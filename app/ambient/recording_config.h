#pragma once

#include "platform/microphone_recorder.h"

namespace np {

// The one way an ambient encounter is recorded.
class RecordingConfig {
public:
    RecordingConfig() = delete;

    // WAV, 22,050 Hz, one channel, 64,000 bit/s; gain control, echo
    // cancellation and noise suppression off; an interruption pauses.
    static RecordConfig recordConfig();
};

} // namespace np
