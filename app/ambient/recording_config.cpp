/*
 * Builds a fresh settings object on each call, so a caller that changes its copy leaves the
 * settings of later recordings unaffected.
 */
#include "app/ambient/recording_config.h"

namespace np {

RecordConfig RecordingConfig::recordConfig()
{
    RecordConfig config;
    config.encoder = RecordConfig::Encoder::Wav;
    config.sampleRate = 22050;
    config.numChannels = 1;
    config.bitRate = 64000;
    config.autoGain = false;
    config.echoCancel = false;
    config.noiseSuppress = false;
    config.onInterruption = RecordConfig::InterruptionMode::Pause;
    return config;
}

} // namespace np
