#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace np {

// Where start-up's error hooks send what went wrong. The capture calls return
// at once: sending happens in the background and never raises, so a hook can
// call them from anywhere, even while handling another failure.
class CrashReporting {
public:
    virtual ~CrashReporting();

    // An error nothing else handled in the application's own asynchronous work.
    virtual void captureZoneError(std::exception_ptr error) = 0;
    // An error while building or laying out what the user sees.
    virtual void captureToolkitError(std::exception_ptr error, const QString &context) = 0;
    // An error the platform layer handed up.
    virtual void capturePlatformError(std::exception_ptr error, const QString &context) = 0;

    // Starts reporting. Start-up does not wait for it; it bounds its own waits
    // and never fails.
    virtual QCoro::Task<void> initialize() = 0;
};

// Reports through the diagnostics' crash reporting. Created at the very start
// of start-up, before the UI bindings: creating it must not touch storage or
// platform facilities (initialize() does that).
extern const Provider<CrashReporting> crashReportingProvider;

} // namespace np
