#pragma once

#include "app/ambient/capture_calendar.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// One microphone capture of one encounter, driven in this order: start once,
// pause and resume any number of times, finish, close. Every refusal is
// AmbientCaptureFailure.
class AmbientCaptureDevice {
public:
    virtual ~AmbientCaptureDevice();

    // The calendar observed at the start; a second start fails.
    virtual QCoro::Task<CaptureCalendar> start() = 0;
    // Whether the recorder is now paused.
    virtual QCoro::Task<bool> pause() = 0;
    // Whether the recorder is now recording.
    virtual QCoro::Task<bool> resume() = 0;
    // Stops and protects the recording; the path of its ".enc" file.
    virtual QCoro::Task<QString> finish() = 0;
    // Secures the recording and releases the microphone; safe to call again.
    virtual QCoro::Task<void> close() = 0;
    // The metadata that travels with the recording (a JSON object).
    virtual nlohmann::ordered_json deviceInfo() const = 0;
};

} // namespace np
