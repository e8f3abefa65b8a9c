#pragma once

#include "platform/platform_export.h"

#include <functional>
#include <optional>

namespace np {

// Where the desktop's text-scale factor comes from: the factor by which the
// user enlarges text, apart from the scale of the whole display. Started
// once per listening period; the change callback may run on any thread and
// only says that the factor may have changed.
class NP_PLATFORM_EXPORT TextScaleSource {
public:
    using ChangeCallback = std::function<void()>;

    virtual ~TextScaleSource();

    // Begins delivering change notifications; false when the factor cannot
    // be followed here, and then nothing was acquired.
    virtual bool Start(ChangeCallback onChange) = 0;
    // The factor now, none when unknown; may throw when reading fails.
    virtual std::optional<double> CurrentFactor() = 0;
    // Ends the notifications and releases what Start acquired.
    virtual void Stop() = 0;
};

} // namespace np
