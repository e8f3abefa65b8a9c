#pragma once

#include <QLatin1StringView>

#include <cmath>

namespace np {

// The only two channels between the host program and the application library.
// Method channel: native failure diagnostics, served by the host.
inline constexpr QLatin1StringView nativeFailureMetadataChannel("np/native_failure_metadata");
// Event channel: the system text-scale factor, emitted by the host.
inline constexpr QLatin1StringView windowsTextScaleChannel("nolderparvex/windows_text_scale");

// The text-scale factors both sides accept: finite, from 1.0 to 2.25. A
// smaller or larger one is no factor at all.
inline bool isUsableTextScaleFactor(double factor)
{
    return std::isfinite(factor) && factor >= 1.0 && factor <= 2.25;
}

} // namespace np
