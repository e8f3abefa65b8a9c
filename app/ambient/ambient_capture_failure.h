#pragma once

#include <stdexcept>

namespace np {

// Every refusal of a capture device. It carries nothing: the capture
// controller turns it into its needs-attention state and one diagnostics report.
class AmbientCaptureFailure : public std::runtime_error {
public:
    AmbientCaptureFailure();
};

} // namespace np
