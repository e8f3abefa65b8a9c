/*
 * Ties the diagnostics event of one request to the identity and reporting epochs that held when it
 * began. begin() obtains a reference and hands it to withReference(), which snapshots both epochs
 * and the start. event() builds the result from that snapshot, and record() or recordDetached()
 * pass it on only while active() finds both epochs unchanged, so a change of either one midway
 * drops the event.
 */
#include "app/diagnostics/diagnostic_request_trace.h"

#include "app/identity/auth_service.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"

#include <utility>

namespace np {

DiagnosticRequestTrace DiagnosticRequestTrace::begin(QString operation)
{
    std::optional<QString> reference;
    try {
        reference = TechnicalDiagnosticsService::newReference();
    } catch (...) {
        // A failure to get a reference must not fail the request being traced: the trace goes on
        // without one, active() stays false and its events are dropped.
        reference.reset();
    }
    return withReference(std::move(operation), std::move(reference));
}

DiagnosticRequestTrace DiagnosticRequestTrace::withReference(QString operation,
                                                             std::optional<QString> reference)
{
    DiagnosticRequestTrace trace;
    trace.m_operation = std::move(operation);
    trace.m_reference = std::move(reference);
    trace.m_identityEpoch = AuthService::identityGeneration();
    trace.m_reportingEpoch = TechnicalDiagnosticsService::reportingEpoch();
    trace.m_started = Clock::current().elapsed();
    return trace;
}

bool DiagnosticRequestTrace::active() const
{
    return m_reference.has_value() && m_identityEpoch == AuthService::identityGeneration()
           && m_reportingEpoch == TechnicalDiagnosticsService::reportingEpoch();
}

std::optional<QString> DiagnosticRequestTrace::activeReference() const
{
    return active() ? m_reference : std::nullopt;
}

DiagnosticRequestEvent DiagnosticRequestTrace::event(QString outcome, QString stage) const
{
    DiagnosticRequestEvent event;
    event.operation = m_operation;
    event.outcome = std::move(outcome);
    event.stage = std::move(stage);
    event.options.reference = m_reference;
    // Milliseconds since the trace began: started at 1200 and asked at 1450 gives 250.
    event.options.elapsedMs = (Clock::current().elapsed() - m_started).count();
    // These are the epochs noted at the start, not the current ones, so a mismatch stays
    // detectable after the event has been built.
    event.options.expectedIdentityEpoch = m_identityEpoch;
    event.options.expectedReportingEpoch = m_reportingEpoch;
    return event;
}

DiagnosticRequestEvent DiagnosticRequestTrace::succeeded() const
{
    return event(QStringLiteral("succeeded"), QStringLiteral("complete"));
}

DiagnosticRequestEvent DiagnosticRequestTrace::failed(QString stage, QString failure, QString cause) const
{
    DiagnosticRequestEvent result = event(QStringLiteral("failed"), std::move(stage));
    result.options.failure = std::move(failure);
    result.options.cause = std::move(cause);
    return result;
}

QCoro::Task<std::optional<QString>> DiagnosticRequestTrace::record(DiagnosticRequestEvent event) const
{
    // The check comes before the service is called, so an outdated trace starts no recording.
    if (!active())
        co_return std::nullopt;
    auto recording =
        TechnicalDiagnosticsService::record(event.operation, event.outcome, event.stage, event.options);
    const std::optional<QString> reference = co_await std::move(recording);
    co_return reference;
}

void DiagnosticRequestTrace::recordDetached(DiagnosticRequestEvent event) const
{
    if (!active())
        return;
    spawn(TechnicalDiagnosticsService::record(event.operation, event.outcome, event.stage, event.options));
}

} // namespace np
