#pragma once

#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "foundation/provider.h"

#include <memory>

namespace np {

class AppVersionInfo;
class BinaryMessenger;

// The process's troubleshooting diagnostics: their state, the host bridge
// and the runtime, installed behind TechnicalDiagnosticsService while this
// lives. Making it touches no file and calls nothing on the host; the
// service's initialize() does that.
class TechnicalDiagnostics {
public:
    // With no messenger the host offers no diagnostics runtime: reporting
    // stays off for the run.
    TechnicalDiagnostics(DiagnosticsRuntime::Environment environment, const AppVersionInfo *versionInfo,
                         BinaryMessenger *hostMessenger);
    ~TechnicalDiagnostics();
    TechnicalDiagnostics(const TechnicalDiagnostics &) = delete;
    TechnicalDiagnostics &operator=(const TechnicalDiagnostics &) = delete;

    DiagnosticsRuntime &runtime() { return *m_runtime; }
    // Expires once no work of the runtime is left after this owner went.
    std::weak_ptr<DiagnosticsRuntime> runtimeHandle() const { return m_runtime; }
    TechnicalDiagnosticsState &state() { return m_runtime->state(); }

private:
    std::shared_ptr<DiagnosticsRuntime> m_runtime;
};

// Built over the platform services, the host messenger and the identity
// registry of the container, with the pinned client for delivery.
extern const Provider<TechnicalDiagnostics> technicalDiagnosticsProvider;

} // namespace np
