#pragma once

#include "app/ambient/capture_calendar.h"

#include <QString>

#include <optional>

namespace np {

// What RecordingManager's steps answer: plain values, no exceptions.

struct RecordingInitResult {
    bool success = false;
    std::optional<QString> error; // set when not successful
};

struct RecordingStartResult {
    bool success = false;
    std::optional<CaptureCalendar> captureCalendar; // observed at the start; set when successful
};

struct RecordingStopResult {
    bool success = false;
};

} // namespace np
