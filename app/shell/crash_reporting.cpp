#include "app/shell/crash_reporting.h"

#include "app/diagnostics/crash_reporting_service.h"
#include "app/diagnostics/technical_diagnostics.h"
#include "app/shell/qml_error_exception.h"
#include "foundation/spawn.h"

#include <memory>
#include <utility>

namespace np {

namespace {

ToolkitErrorDetails toolkitDetails(std::exception_ptr error)
{
    ToolkitErrorDetails details;
    details.error = error;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const QmlErrorException &qmlError) {
        details.qmlUrl = qmlError.url();
        details.qmlLine = qmlError.line();
    } catch (...) {
    }
    return details;
}

// Hands each error to the diagnostics' crash reporting without waiting for
// the recording, which never throws.
class DiagnosticsCrashReporting final : public CrashReporting {
public:
    explicit DiagnosticsCrashReporting(std::shared_ptr<TechnicalDiagnostics> diagnostics)
        : m_diagnostics(std::move(diagnostics))
    {
    }

    void captureZoneError(std::exception_ptr error) override
    {
        spawn(CrashReportingService::captureZoneError(std::move(error)));
    }
    void captureToolkitError(std::exception_ptr error, const QString &) override
    {
        spawn(CrashReportingService::captureToolkitError(toolkitDetails(std::move(error))));
    }
    void capturePlatformError(std::exception_ptr error, const QString &) override
    {
        spawn(CrashReportingService::capturePlatformError(std::move(error)));
    }
    QCoro::Task<void> initialize() override { return CrashReportingService::initialize(); }

private:
    // Kept made (and installed) for as long as errors may be reported.
    std::shared_ptr<TechnicalDiagnostics> m_diagnostics;
};

} // namespace

CrashReporting::~CrashReporting() = default;

const Provider<CrashReporting> crashReportingProvider([](Ref &ref) -> std::shared_ptr<CrashReporting> {
    // Without diagnostics (a container given no platform services) errors
    // are still handled; they are only not recorded.
    std::shared_ptr<TechnicalDiagnostics> diagnostics;
    try {
        diagnostics = ref.read(technicalDiagnosticsProvider);
    } catch (...) {
        diagnostics.reset();
    }
    return std::make_shared<DiagnosticsCrashReporting>(std::move(diagnostics));
});

} // namespace np
