#include "app/diagnostics/crash_reporting_service.h"

#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/qml_source_map.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "foundation/one_shot.h"

#include <optional>
#include <utility>

namespace np {

namespace {

// Defined out here: QStringLiteral does not compile inside a coroutine body.
const QString kOperation = QStringLiteral("app");
const QString kOutcome = QStringLiteral("failed");
const QString kStage = QStringLiteral("unknown");
const QString kFailure = QStringLiteral("unexpected");
const QString kZoneCause = QStringLiteral("unhandled_zone");
const QString kPlatformCause = QStringLiteral("unhandled_platform");
const QString kToolkitCause = QStringLiteral("unhandled_toolkit");

std::optional<QString> traceOfToolkitError(const ToolkitErrorDetails &details)
{
    // A QML error is told apart by its place in the QML file; where the C++
    // side happened to pass it on would lump every one of them together.
    if (!details.qmlUrl.isEmpty()) {
        QString trace = QmlSourceMap::traceOf(details.qmlUrl, details.qmlLine);
        if (trace.isEmpty())
            return std::nullopt;
        return trace;
    }
    return DiagnosticEvent::traceOfError(details.error);
}

std::optional<QString> traceOrNone(const std::exception_ptr &error) noexcept
{
    try {
        return DiagnosticEvent::traceOfError(error);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> recordCapture(QString cause, std::optional<QString> stackTrace)
{
    try {
        TechnicalDiagnosticsService::RecordOptions options;
        options.cause = cause;
        options.failure = kFailure;
        options.stackTrace = std::move(stackTrace);
        auto recording =
            TechnicalDiagnosticsService::record(kOperation, kOutcome, kStage, std::move(options));
        co_await std::move(recording);
    } catch (...) {
        // A refusal or a failure inside diagnostics changes nothing for the handler.
    }
}

} // namespace

QCoro::Task<void> CrashReportingService::initialize()
{
    try {
        auto waiting = waitAtMostVoid(TechnicalDiagnosticsService::initialize(), initializeLimit);
        co_await std::move(waiting);
    } catch (...) {
        // Reporting then stays as the diagnostics service left it.
    }
}

QCoro::Task<void> CrashReportingService::captureZoneError(std::exception_ptr error)
{
    auto recording = recordCapture(kZoneCause, traceOrNone(error));
    co_await std::move(recording);
}

QCoro::Task<bool> CrashReportingService::capturePlatformError(std::exception_ptr error)
{
    auto recording = recordCapture(kPlatformCause, traceOrNone(error));
    co_await std::move(recording);
    co_return true;
}

QCoro::Task<void> CrashReportingService::captureToolkitError(ToolkitErrorDetails details)
{
    std::optional<QString> trace;
    try {
        trace = traceOfToolkitError(details);
    } catch (...) {
        trace.reset();
    }
    auto recording = recordCapture(kToolkitCause, std::move(trace));
    co_await std::move(recording);
}

} // namespace np
