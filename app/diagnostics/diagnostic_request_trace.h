#pragma once

#include "app/diagnostics/technical_diagnostics_service.h"

#include <QString>

#include <chrono>
#include <optional>

namespace np {

// One troubleshooting event about a backend request, ready to record.
struct DiagnosticRequestEvent {
    QString operation;
    QString outcome;
    QString stage;
    DiagnosticRecordOptions options;
};

// The diagnostics epochs and reference of one backend request. The
// reference goes on the request ("X-Diagnostic-Ref") and into its event only
// while it is still active: the same identity and the same reporting
// consent as when the request began.
class DiagnosticRequestTrace {
public:
    // Asks for a reference (none while reporting is not allowed) and notes
    // both epochs and the start on the clock.
    static DiagnosticRequestTrace begin(QString operation);
    // A step of a larger piece of work that was handed its reference: the
    // epochs and the start are the step's own.
    static DiagnosticRequestTrace withReference(QString operation, std::optional<QString> reference);

    // A reference is only issued while reporting is allowed, and every change
    // of the consent advances the reporting epoch: an unchanged epoch is
    // reporting still allowed.
    bool active() const;
    std::optional<QString> activeReference() const;

    DiagnosticRequestEvent event(QString outcome, QString stage) const;
    DiagnosticRequestEvent succeeded() const;
    DiagnosticRequestEvent failed(QString stage, QString failure, QString cause) const;

    // Records the event while the trace is still active; none otherwise.
    QCoro::Task<std::optional<QString>> record(DiagnosticRequestEvent event) const;
    // The same without anybody waiting for the recording.
    void recordDetached(DiagnosticRequestEvent event) const;

private:
    QString m_operation;
    std::optional<QString> m_reference;
    qint64 m_identityEpoch = 0;
    qint64 m_reportingEpoch = 0;
    std::chrono::milliseconds m_started{0};
};

} // namespace np
