#pragma once

#include <QLatin1StringView>

namespace np {

// The only two channels between the host program and the application library.
// Method channel: native failure diagnostics, served by the host.
inline constexpr QLatin1StringView nativeFailureMetadataChannel("np/native_failure_metadata");
// Event channel: the system text-scale factor, emitted by the host.
inline constexpr QLatin1StringView windowsTextScaleChannel("nolderparvex/windows_text_scale");

} // namespace np
