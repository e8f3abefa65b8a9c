#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <exception>

namespace np {

// What the UI toolkit hands its error hook.
struct ToolkitErrorDetails {
    std::exception_ptr error;
    // Where in a screen's QML it went wrong, when it did there: the file as
    // the engine loaded it and the line (0 when unknown).
    QUrl qmlUrl{};
    int qmlLine = 0;
};

// Turns errors nothing else handled into troubleshooting events of operation
// "app", and starts the diagnostics service. Only where an error was thrown
// is kept: never the error itself, its message or its type. Nothing here
// ever throws, so an error handler can never raise a second error.
class CrashReportingService {
public:
    CrashReportingService() = delete;

    // Start-up does not wait longer than this for the diagnostics service;
    // its initialization goes on after the limit.
    static constexpr std::chrono::seconds initializeLimit{3};

    static QCoro::Task<void> initialize();

    // An error that escaped the application's own asynchronous work.
    static QCoro::Task<void> captureZoneError(std::exception_ptr error);
    // An error the platform layer handed up; true so that it counts as handled.
    static QCoro::Task<bool> capturePlatformError(std::exception_ptr error);
    // An error while building or laying out what the user sees.
    static QCoro::Task<void> captureToolkitError(ToolkitErrorDetails details);
};

} // namespace np
