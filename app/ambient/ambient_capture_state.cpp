/*
 * Gives each capture state a text form: toString() puts the type name in front of what nameOf()
 * returns, so recording becomes "AmbientCaptureState.recording".
 */
#include "app/ambient/ambient_capture_state.h"

namespace np {

namespace {

const char *nameOf(AmbientCaptureState state)
{
    switch (state) {
    case AmbientCaptureState::idle:
        return "idle";
    case AmbientCaptureState::starting:
        return "starting";
    case AmbientCaptureState::recording:
        return "recording";
    case AmbientCaptureState::pausing:
        return "pausing";
    case AmbientCaptureState::paused:
        return "paused";
    case AmbientCaptureState::resuming:
        return "resuming";
    case AmbientCaptureState::finishing:
        return "finishing";
    case AmbientCaptureState::ready:
        return "ready";
    case AmbientCaptureState::needsAttention:
        return "needsAttention";
    case AmbientCaptureState::closed:
        return "closed";
    }
    // Only a value outside the enum gets here. Without a default label, compilers can warn about a
    // state that the switch does not handle.
    return "idle";
}

} // namespace

QString toString(AmbientCaptureState state)
{
    return QStringLiteral("AmbientCaptureState.") + QString::fromLatin1(nameOf(state));
}

} // namespace np
