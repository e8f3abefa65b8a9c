/*
 * Keeps the exchange status of one signed note version up to date for as long as that version
 * stays current. refresh() and the poll timer both lead to read(), which runs one gateway request,
 * stores the answer or the failure, and plans the next read; retry() leads to requeue(), which
 * ends in a fresh read. m_inFlight holds the token of the running request and blocks a second one.
 * Since the controller can be invalidated or destroyed while a request is awaited, the coroutines
 * are static, hold it through a QPointer and check it again after the gateway answers.
 */
#include "app/workspace/note_exchange_controller.h"

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/workspace_gateways.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <utility>

namespace np {

namespace {

// The one 409 code after which a failed retry reads the status again instead of invalidating the
// controller.
const QString kExchangeChanged = QStringLiteral("CANONICAL_EXCHANGE_CHANGED");

} // namespace

CanonicalNoteExchangeController::CanonicalNoteExchangeController(
    CanonicalDraftController &draft, std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
    const CanonicalDraftWorkspace &workspace, QObject *parent)
    : QObject(parent)
    , m_draft(&draft)
    , m_gateway(std::move(gateway))
    , m_snapshot(CanonicalExportSnapshot::fromWorkspace(workspace))
    , m_binding(draft.gateway()->auth()->clinicalWorkspaceBinding())
{
    m_draftListening = connect(&draft, &CanonicalDraftController::changed, this,
                               &CanonicalNoteExchangeController::sourceChanged);
    m_authListening =
        connect(draft.gateway()->auth().get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                &CanonicalNoteExchangeController::sourceChanged);
    // An unsigned or outdated workspace is invalidated here. Its changed() goes out before anyone
    // can have connected, so the creator has to ask isCurrent() or isInvalidated().
    if (!isCurrent())
        invalidate();
}

CanonicalNoteExchangeController::~CanonicalNoteExchangeController()
{
    dispose();
}

bool CanonicalNoteExchangeController::isCurrent() const
{
    // Worked out afresh on each call, so status() and message() withhold an outdated answer even
    // before sourceChanged() has run. A destroyed draft also counts as not current.
    if (m_disposed || m_invalidated || !m_snapshot.isSigned())
        return false;
    const CanonicalDraftController *draft = m_draft.data();
    return draft && draft->showsSavedVersion(m_snapshot, m_binding);
}

std::optional<CanonicalNoteExchange> CanonicalNoteExchangeController::status() const
{
    return isCurrent() ? m_status : std::nullopt;
}

std::optional<QString> CanonicalNoteExchangeController::message() const
{
    return isCurrent() ? m_message : std::nullopt;
}

bool CanonicalNoteExchangeController::isPollScheduled() const
{
    // The timer object stays in place after it fires, so its existence alone does not mean that a
    // read is pending.
    return m_pollTimer && m_pollTimer->isActive();
}

ClinicalWorkspaceBindingPtr CanonicalNoteExchangeController::publishedBinding() const
{
    const CanonicalDraftController *draft = m_draft.data();
    return draft ? draft->gateway()->auth()->clinicalWorkspaceBinding() : nullptr;
}

void CanonicalNoteExchangeController::sourceChanged()
{
    if (!isCurrent())
        invalidate();
}

void CanonicalNoteExchangeController::notify()
{
    if (!m_disposed)
        emit changed();
}

void CanonicalNoteExchangeController::stopPolling()
{
    m_pollTimer.reset();
}

CanonicalExportCancellation CanonicalNoteExchangeController::begin()
{
    // The message goes but m_status stays, so the last answer can still be shown while the new
    // request runs.
    m_inFlight.emplace();
    m_message.reset();
    notify();
    return *m_inFlight;
}

bool CanonicalNoteExchangeController::stillRunning(const CanonicalExportCancellation &request) const
{
    // An empty m_inFlight equals no token, so an answer that arrives after dispose() fails here as
    // well.
    return isCurrent() && m_inFlight == request && !request.isCancelled();
}

void CanonicalNoteExchangeController::finish(const CanonicalExportCancellation &request)
{
    // Works on a copy, which relies on copies of a token sharing one cancelled state, as
    // invalidate() does. The comparison below keeps a late finish from clearing a token that is
    // not its own.
    CanonicalExportCancellation(request).cancel();
    if (m_inFlight == request)
        m_inFlight.reset();
}

void CanonicalNoteExchangeController::endSession()
{
    // Ending the draft's session notifies, which already invalidates this.
    if (CanonicalDraftController *draft = m_draft.data())
        draft->invalidateSession();
    // Does nothing if the draft's signal got here first, and covers the case where the draft is
    // already gone.
    invalidate();
}

CanonicalNoteExchangeController::Failure
CanonicalNoteExchangeController::settleFailure(const std::exception_ptr &failure,
                                               const CanonicalExportCancellation &request)
{
    // Rethrows to sort the failure by type, so `failure` must not be null. A superseded workspace
    // invalidates at once. A server refusal is first checked against the running request, so that
    // a stale one cannot end the session. The empty result returned elsewhere means Kind::settled.
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        invalidate();
    } catch (const CanonicalWorkspaceException &error) {
        if (!stillRunning(request))
            return {};
        if (!endsWorkspaceSession(error.status()))
            return {Failure::Kind::refused, error.status(), error.code()};
        endSession();
    } catch (...) {
        if (stillRunning(request))
            return {Failure::Kind::unexpected, 0, std::nullopt};
    }
    return {};
}

bool CanonicalNoteExchangeController::readFailed(const std::exception_ptr &failure,
                                                 const CanonicalExportCancellation &request)
{
    const Failure settled = settleFailure(failure, request);
    if (settled.kind == Failure::Kind::settled)
        return false;
    const bool refused = settled.kind == Failure::Kind::refused;
    // A conflict on a read means the note has moved on, so nothing is left to poll for.
    if (refused && settled.status == 409) {
        invalidate();
        return false;
    }
    // Examples: a 503 drops the status, sets the "saved" message and counts as transient; a 404
    // does the same without counting, so polling stops; an unexpected exception gives the "try
    // again" message and stops too.
    m_status.reset();
    m_message = refused ? kUncheckedSaved : kUncheckedTryAgain;
    if (!refused || !isTransientExchangeReadStatus(settled.status))
        return false;
    ++m_transientFailures;
    return true;
}

bool CanonicalNoteExchangeController::retryFailed(const std::exception_ptr &failure,
                                                  const CanonicalExportCancellation &request)
{
    const Failure settled = settleFailure(failure, request);
    if (settled.kind == Failure::Kind::settled)
        return false;
    // Another conflict means the note itself moved on; a changed exchange
    // job only means the status is worth reading again.
    if (settled.kind == Failure::Kind::refused && settled.status == 409 && settled.code != kExchangeChanged) {
        invalidate();
        return false;
    }
    // The old status may name a job that no longer exists, so it is dropped. The new read then
    // sets the status or the message.
    m_status.reset();
    return true;
}

void CanonicalNoteExchangeController::planNextRead(bool failedTransiently)
{
    if (!isCurrent())
        return;
    if (!failedTransiently && !(m_status && m_status->isPreparing()))
        return;
    // With a document that stays in preparation, reads 1 to 11 each plan another and the 12th
    // stalls, after eleven waits of 5 seconds. Three 503 answers in a row stall earlier: the first
    // two plan a read, the third does not.
    if (m_reads < maxReads && m_transientFailures < maxTransientFailures) {
        QPointer<CanonicalNoteExchangeController> self(this);
        m_pollTimer = TimerFactory::current().startSingleShot(pollInterval, [self] {
            if (self)
                spawn(read(self, true));
        });
        return;
    }
    m_stalled = true;
    m_message = kStalled;
}

QCoro::Task<void> CanonicalNoteExchangeController::refresh(bool automatic)
{
    return read(QPointer<CanonicalNoteExchangeController>(this), automatic);
}

QCoro::Task<void> CanonicalNoteExchangeController::read(QPointer<CanonicalNoteExchangeController> self,
                                                        bool automatic)
{
    if (!self || !self->isCurrent() || self->m_inFlight)
        co_return;
    // A manual refresh replaces the read already planned, so two chains of polling never run side
    // by side.
    self->stopPolling();
    // Automatic reads keep counting on the same budget. Only a manual one starts it afresh, which
    // is also the way out of a stall.
    if (!automatic) {
        self->m_reads = 0;
        self->m_transientFailures = 0;
        self->m_stalled = false;
    }
    // Counted before the request is sent, so failed reads use up the budget too.
    ++self->m_reads;
    const CanonicalExportCancellation request = self->begin();
    // Held here: the gateway outlives a controller disposed meanwhile.
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = self->m_gateway;
    // Local copies, because self may be gone while the gateway still uses its arguments.
    const CanonicalExportSnapshot snapshot = self->m_snapshot;
    const ClinicalWorkspaceBindingPtr binding = self->publishedBinding();

    std::optional<CanonicalNoteExchange> answer;
    std::exception_ptr failure;
    try {
        auto call = gateway->readExchange(snapshot, binding, request);
        answer.emplace(co_await std::move(call));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        CanonicalExportCancellation(request).cancel();
        co_return;
    }
    bool failedTransiently = false;
    if (answer) {
        // An answer for a cancelled or outdated request is discarded, but the steps below still
        // run to release the token.
        if (self->stillRunning(request)) {
            self->m_status = std::move(answer);
            self->m_transientFailures = 0;
        }
    } else {
        failedTransiently = self->readFailed(failure, request);
    }
    // The order matters: the token is released and the next read planned before changed() goes
    // out, so listeners see the settled busy, stalled and poll states and may call refresh() at
    // once.
    self->finish(request);
    self->planNextRead(failedTransiently);
    self->notify();
}

QCoro::Task<void> CanonicalNoteExchangeController::retry(CanonicalExportFormat format)
{
    return requeue(QPointer<CanonicalNoteExchangeController>(this), format);
}

QCoro::Task<void> CanonicalNoteExchangeController::requeue(QPointer<CanonicalNoteExchangeController> self,
                                                           CanonicalExportFormat format)
{
    // The format test has to precede channel(), which throws for other formats.
    if (!self || !self->isCurrent() || self->m_inFlight || !isExchangeFormat(format) || !self->m_status)
        co_return;
    // Copied out, since m_status can be cleared while the request runs.
    const std::optional<QString> failedJobId = self->m_status->channel(format).failedJobId();
    if (!failedJobId)
        co_return;
    self->stopPolling();
    const CanonicalExportCancellation request = self->begin();
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = self->m_gateway;
    const CanonicalExportSnapshot snapshot = self->m_snapshot;
    const ClinicalWorkspaceBindingPtr binding = self->publishedBinding();

    bool queued = false;
    std::exception_ptr failure;
    try {
        auto call = gateway->retryExchange(snapshot, format, *failedJobId, binding, request);
        co_await std::move(call);
        queued = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        CanonicalExportCancellation(request).cancel();
        co_return;
    }
    bool readAgain = false;
    if (queued) {
        // The stored status still says "retry_available" for the job just replaced, so it is
        // dropped until the new read answers.
        readAgain = self->stillRunning(request);
        if (readAgain)
            self->m_status.reset();
    } else {
        readAgain = self->retryFailed(failure, request);
    }
    // Must come before the read below, which returns at once while m_inFlight is set.
    self->finish(request);
    self->notify();
    if (readAgain && self->isCurrent()) {
        auto again = read(self, false);
        co_await std::move(again);
    }
}

void CanonicalNoteExchangeController::invalidate()
{
    if (m_disposed || m_invalidated)
        return;
    // Set before anything is cancelled: a nested call then returns early, and the resumed request
    // finds itself no longer current. Its token stays in m_inFlight until its own finish().
    m_invalidated = true;
    stopPolling();
    if (m_inFlight) {
        // Copied first: cancelling resumes the request, which may finish it.
        const CanonicalExportCancellation running = *m_inFlight;
        CanonicalExportCancellation(running).cancel();
    }
    m_status.reset();
    m_message.reset();
    notify();
}

void CanonicalNoteExchangeController::dispose()
{
    if (m_disposed)
        return;
    // Silences notify() first. During destruction the QPointers to this object are not null yet,
    // so a request resumed by the cancel below can still reach it, and this flag keeps that
    // request from storing or announcing anything.
    m_disposed = true;
    disconnect(m_draftListening);
    disconnect(m_authListening);
    stopPolling();
    if (m_inFlight) {
        const CanonicalExportCancellation running = *m_inFlight;
        m_inFlight.reset();
        CanonicalExportCancellation(running).cancel();
    }
    m_status.reset();
    m_message.reset();
}

} // namespace np
