/*
 * Defining these destructors out of line gives each interface's vtable one home.
 */
#include "platform/microphone_recorder.h"

namespace np {

AudioRecorder::~AudioRecorder() = default;
PcmStream::~PcmStream() = default;
MicrophoneRecorder::~MicrophoneRecorder() = default;

} // namespace np
