#pragma once

#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/diagnostics_consent_hooks.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace np {

class AppVersionInfo;
class DiagnosticsQueueAccess;
class DiagnosticsRuntime;

// The one per-process state behind TechnicalDiagnosticsService. Its owner
// (start-up) creates it, wires the queue, the consent side and the version
// information, and installs it.
struct TechnicalDiagnosticsState {
    static constexpr std::size_t startupCapacity = 8;

    qint64 reportingEpoch = 0;
    bool initialized = false;
    // Requests made before initialization, without traces or native fingerprints.
    std::vector<DiagnosticEventRequest> startup;
    std::optional<QString> lastReference;
    qint64 pendingCount = 0;

    DiagnosticsConsentHooks consent;
    DiagnosticsQueueAccess *queue = nullptr;     // not owned
    DiagnosticsRuntime *runtime = nullptr;       // not owned; the queue's owner when installed
    const AppVersionInfo *versionInfo = nullptr; // not owned
    // The identity generation work captured before it started; the signed-in
    // state's by default.
    std::function<qint64()> identityGeneration;

    // The queue was cleared: nothing buffered or last recorded survives it.
    void queueCleared()
    {
        startup.clear();
        lastReference.reset();
    }
};

} // namespace np
