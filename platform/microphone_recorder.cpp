#include "platform/microphone_recorder.h"

namespace np {

AudioRecorder::~AudioRecorder() = default;
MicrophoneRecorder::~MicrophoneRecorder() = default;

} // namespace np
