#pragma once

#include <QString>

namespace np {

// Where one capture stands. The order means nothing.
enum class AmbientCaptureState {
    idle,
    starting,
    recording,
    pausing,
    paused,
    resuming,
    finishing,
    ready,
    needsAttention,
    closed,
};

// "AmbientCaptureState." and the value's name.
QString toString(AmbientCaptureState state);

} // namespace np
