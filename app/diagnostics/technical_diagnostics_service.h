#pragma once

#include "app/diagnostics/diagnostic_event.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace np {

class DiagnosticsRuntime;
struct TechnicalDiagnosticsState;

// The named values of a recording; unset ones take these defaults.
struct DiagnosticRecordOptions {
    QString cause = QStringLiteral("none");
    qint64 elapsedMs = 0;
    std::optional<qint64> expectedIdentityEpoch = std::nullopt;
    std::optional<qint64> expectedReportingEpoch = std::nullopt;
    QString failure = QStringLiteral("none");
    std::optional<QString> nativeFingerprint = std::nullopt;
    QString recovery = QStringLiteral("none");
    std::optional<QString> reference = std::nullopt;
    bool requireDurableWrite = false;
    qint64 retryCount = 0;
    // Trace text; see DiagnosticEvent::traceOf for the form of a throw site.
    std::optional<QString> stackTrace = std::nullopt;
};

// Troubleshooting events about the application's own work. One state per
// process (installed by start-up); everything runs on the UI event loop.
// Nothing here ever throws to its callers: every refusal is "no reference".
class TechnicalDiagnosticsService {
public:
    TechnicalDiagnosticsService() = delete;

    using RecordOptions = DiagnosticRecordOptions;

    // Installs the process state (not owned); nullptr uninstalls. Recording
    // with none installed yields no reference.
    static void install(TechnicalDiagnosticsState *state);

    // The reference of the queued (or counted-again) event, or none.
    // One-time start: storage, consent, timers. Ends quietly on any failure,
    // reporting then stays off for the run.
    static QCoro::Task<void> initialize();

    // A delivery run; returns when it ended, or at once when none may start.
    static QCoro::Task<void> flush();
    // Resets the queue and every delivery state.
    static QCoro::Task<void> clear(bool preserveNativeForQueueReset = false);
    // The user's consent choice; true when stored and in force.
    static QCoro::Task<bool> setReportingAllowed(bool allowed);
    // For the identity of the given generation only; gives reportingAllowed afterwards.
    static QCoro::Task<bool> setLegalCoverageConfirmed(qint64 identityGeneration);
    // Limited reporting of sign-in failures before sign-in: true when on, or
    // (turning off) when nothing of it is left.
    static QCoro::Task<bool> setPreAuthSignInChoice(bool on);
    static bool reportingAllowed();
    static bool preAuthSignInChoiceAvailable();
    static bool preAuthSignInChoiceActive();
    // The installed runtime, whose properties screens follow; none when not installed.
    static DiagnosticsRuntime *runtime();

    static QCoro::Task<std::optional<QString>> record(QString operation, QString outcome, QString stage,
                                                      RecordOptions options = {});
    static QCoro::Task<std::optional<QString>> recordSelfTest();

    // A reference for a backend request, while full reporting is allowed.
    static std::optional<QString> newReference();
    static bool validEvent(const nlohmann::ordered_json &document);

    static qint64 reportingEpoch();
    // Every reset of the reporting state (a queue clear, a suspension, a
    // new deny event) advances it, so work started before it records nothing.
    static void advanceReportingEpoch();

    static std::optional<QString> lastReference();
    static qint64 pendingCount();
    static const std::vector<DiagnosticEventRequest> &startupBuffer();

    // Ends the start-up window: the buffered requests are recorded again
    // without being waited for, then a delivery run starts.
    static void finishInitialization();
    // The queue was cleared: nothing buffered or last-recorded survives it.
    static void queueCleared();
};

} // namespace np
