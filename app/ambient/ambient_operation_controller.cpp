/*
 * Runs one server operation through a loop of single calls. performCall marks the controller busy
 * and spawns call, which awaits send and passes the outcome to accept or fail; these set the state
 * and may arm a timer that leads back to performCall. The pending start and recovery requests
 * decide what send transmits, and they survive a failed call so that a retry repeats the same
 * request. After each wait the code must confirm that the controller and its gateway still stand
 * before it applies a result.
 */
#include "app/ambient/ambient_operation_controller.h"

#include "app/ambient/ambient_operation_gateway.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <utility>

namespace np {

namespace {

constexpr int kMaxAutomaticRetries = 2;

bool isRecoveryConflict(const CanonicalWorkspaceException &failure)
{
    return failure.status() == 409 && failure.code() == QStringLiteral("AMBIENT_RECOVERY_CONFLICT");
}

} // namespace

QString toString(AmbientProcessingState state)
{
    switch (state) {
    case AmbientProcessingState::idle:
        return QStringLiteral("idle");
    case AmbientProcessingState::communicating:
        return QStringLiteral("communicating");
    case AmbientProcessingState::processing:
        return QStringLiteral("processing");
    case AmbientProcessingState::reconnecting:
        return QStringLiteral("reconnecting");
    case AmbientProcessingState::connectionRequired:
        return QStringLiteral("connectionRequired");
    case AmbientProcessingState::needsAttention:
        return QStringLiteral("needsAttention");
    case AmbientProcessingState::ready:
        return QStringLiteral("ready");
    case AmbientProcessingState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

AmbientOperationController::AmbientOperationController(IdentityRegistry &identity,
                                                       std::shared_ptr<AmbientOperationGateway> gateway,
                                                       QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_gateway(std::move(gateway))
{
    // A binding change alone does not close the controller; one that leaves the gateway current is
    // ignored.
    m_listening = connect(&m_identity, &IdentityRegistry::clinicalWorkspaceBindingChanged, this, [this] {
        if (!gatewayCurrent())
            invalidate();
    });
}

AmbientOperationController::~AmbientOperationController()
{
    dispose();
}

bool AmbientOperationController::gatewayCurrent() const
{
    return m_gateway && m_gateway->isCurrent();
}

// There are two separate ends: dispose() sets the flag without touching the state, while
// invalidate() sets the state, so both have to be asked.
bool AmbientOperationController::usable() const
{
    return !m_disposed && m_state != AmbientProcessingState::closed;
}

void AmbientOperationController::notify()
{
    if (!m_disposed)
        emit changed();
}

void AmbientOperationController::start(AmbientGenerationRequest request)
{
    if (m_disposed || m_state != AmbientProcessingState::idle)
        return;
    // The id is copied out before the request is moved away on the next line.
    m_operationId = request.operationId();
    m_pendingStart = std::move(request);
    performCall();
}

void AmbientOperationController::resume(QString operationId)
{
    if (m_disposed || m_state != AmbientProcessingState::idle)
        return;
    // No start request is pending here, so the first call is a plain read.
    m_operationId = std::move(operationId);
    performCall();
}

bool AmbientOperationController::canReconnect() const
{
    return !m_busy && gatewayCurrent() && m_state == AmbientProcessingState::connectionRequired;
}

void AmbientOperationController::reconnect()
{
    if (!canReconnect())
        return;
    m_retries = 0;
    performCall();
}

// Requires an operation accepted earlier, so a first call that failed for good does not offer this
// action.
bool AmbientOperationController::canCheckSavedWork() const
{
    return !m_busy && gatewayCurrent() && m_state == AmbientProcessingState::needsAttention && m_operation
           && m_operationId == m_operation->operationId();
}

void AmbientOperationController::checkSavedWork()
{
    if (!canCheckSavedWork())
        return;
    // With both pending requests gone, send falls through to a read, and nothing is submitted
    // again.
    m_pendingStart.reset();
    m_pendingRecovery.reset();
    m_retries = 0;
    performCall();
}

bool AmbientOperationController::canRecover() const
{
    // A stop after a failed call is not the server's verdict; only a stop the
    // server reported may be retried on the server.
    return !m_busy && gatewayCurrent() && m_state == AmbientProcessingState::needsAttention && !m_failure
           && m_operation && m_operation->canRetry();
}

void AmbientOperationController::recover(bool acknowledgeNewInference)
{
    if (!canRecover())
        return;
    // If the constructor throws because the acknowledgement is missing, the optional is left empty
    // and no call is made. The new id is made once here, so automatic retries send the same one.
    m_pendingRecovery.emplace(acknowledgeNewInference, *m_operation, newOperationId());
    m_retries = 0;
    performCall();
}

void AmbientOperationController::cancelTimer()
{
    m_timer.reset();
}

// Assigning replaces the previous timer, so at most one next call is pending.
void AmbientOperationController::schedule(std::chrono::milliseconds delay)
{
    m_timer = TimerFactory::current().startSingleShot(delay, [this] { performCall(); });
}

void AmbientOperationController::forget()
{
    cancelTimer();
    m_operation.reset();
    m_operationId.reset();
    m_pendingStart.reset();
    m_pendingRecovery.reset();
    m_failure.reset();
}

void AmbientOperationController::performCall()
{
    // m_busy keeps calls from overlapping; a request made during one is dropped, not queued.
    if (m_disposed || m_busy || !m_operationId || m_state == AmbientProcessingState::closed)
        return;
    if (!gatewayCurrent()) {
        invalidate();
        return;
    }
    cancelTimer();
    m_busy = true;
    m_failure.reset();
    // A routine poll keeps showing processing, so the state does not switch to communicating and
    // back every few seconds.
    m_state = m_operation && m_operation->isProcessing() ? AmbientProcessingState::processing
                                                         : AmbientProcessingState::communicating;
    // The busy flag is already set, so a listener that reacts by asking for another call is turned
    // away.
    notify();
    spawn(call(m_life));
}

QCoro::Task<void> AmbientOperationController::call(LifeRef life)
{
    std::optional<AmbientNoteOperation> reply;
    std::exception_ptr failure;
    try {
        auto sending = send(life);
        reply = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the wait, so this test must precede any use of
    // a member. dispose() drops the only lasting strong reference, which makes the weak one
    // expire.
    if (life.expired())
        co_return;
    if (!usable()) {
        m_busy = false;
        co_return;
    }
    if (!gatewayCurrent()) {
        m_busy = false;
        invalidate();
        co_return;
    }
    if (!failure) {
        // With revision 2 already seen, a reply with 1 is refused, while 2 and 3 pass. Equality
        // must pass because ordinary polls leave the revision unchanged.
        const qint64 lastRevision = m_operation ? m_operation->recoveryRevision() : 0;
        if (reply->operationId() == m_operationId && reply->recoveryRevision() >= lastRevision) {
            accept(*reply);
            co_return;
        }
        // An answer about another operation, or one older than what was
        // already seen, is a faulty reply: try again rather than go back.
        failure = std::make_exception_ptr(
            CanonicalWorkspaceException(503, QString::fromLatin1("AMBIENT_OPERATION_RESPONSE_INVALID")));
    }
    fail(failure);
}

QCoro::Task<AmbientNoteOperation> AmbientOperationController::send(LifeRef life)
{
    // The local shared pointer keeps the gateway alive while this coroutine is suspended, even if
    // the controller goes away.
    const auto gateway = m_gateway;
    if (m_pendingStart) {
        // A copy is sent so that the pending request remains available for a repeat after a
        // failure.
        auto request = *m_pendingStart;
        co_return co_await gateway->start(std::move(request));
    }
    const QString operationId = *m_operationId;
    if (!m_pendingRecovery)
        co_return co_await gateway->read(operationId);

    try {
        auto request = *m_pendingRecovery;
        auto retrying = gateway->retry(std::move(request));
        co_return co_await std::move(retrying);
    } catch (const CanonicalWorkspaceException &failure) {
        // C++ does not allow co_await inside a handler, so a conflict leaves the catch block and
        // the follow-up read happens below.
        if (!isRecoveryConflict(failure))
            throw;
    }
    // The operation changed on the server since the request was built: the
    // request is stale, so show what the server holds now.
    if (life.expired() || !usable() || !gatewayCurrent())
        throw CanonicalWorkspaceSuperseded();
    m_pendingRecovery.reset();
    co_return co_await gateway->read(operationId);
}

void AmbientOperationController::accept(const AmbientNoteOperation &operation)
{
    m_pendingStart.reset();
    m_pendingRecovery.reset();
    m_operation = operation;
    m_retries = 0;
    // Both needsAttention and cancelled end in the last branch, where polling stops.
    if (operation.status() == AmbientOperationStatus::succeeded)
        m_state = AmbientProcessingState::ready;
    else if (operation.isProcessing())
        m_state = AmbientProcessingState::processing;
    else
        m_state = AmbientProcessingState::needsAttention;
    if (m_state == AmbientProcessingState::processing)
        schedule(pollInterval);
    // Cleared before the notification, because the can... properties read false while busy.
    m_busy = false;
    notify();
}

void AmbientOperationController::fail(std::exception_ptr failure)
{
    std::optional<CanonicalWorkspaceException> known;
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        m_busy = false;
        invalidate();
        return;
    } catch (const CanonicalWorkspaceException &exception) {
        known = exception;
    } catch (...) {
        // An unrecognised exception gets status 0, so the steps below deal with one type.
        known = CanonicalWorkspaceException(0);
    }
    m_failure = known;
    const int status = known->status();
    // invalidate() also clears m_failure through forget(), so the closed state carries no failure.
    if (status == 401 || status == 403 || status == 404) {
        m_busy = false;
        invalidate();
        return;
    }
    // The first failure waits 1 second, the second 3 seconds, and a third in a row ends in
    // connectionRequired. An accepted reply or a user action sets the count back to 0.
    if (isTransientWorkspaceStatus(status) && m_retries < kMaxAutomaticRetries) {
        m_state = AmbientProcessingState::reconnecting;
        schedule(m_retries == 0 ? firstRetryDelay : secondRetryDelay);
        ++m_retries;
    } else {
        m_state = isTransientWorkspaceStatus(status) ? AmbientProcessingState::connectionRequired
                                                     : AmbientProcessingState::needsAttention;
    }
    m_busy = false;
    notify();
}

void AmbientOperationController::invalidate()
{
    if (m_disposed || m_state == AmbientProcessingState::closed)
        return;
    forget();
    // Set before the gateway closes and listeners are told, so a nested call to invalidate()
    // returns at once.
    m_state = AmbientProcessingState::closed;
    if (m_gateway)
        m_gateway->close();
    notify();
}

void AmbientOperationController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that notify() stays silent and a nested dispose() does nothing.
    m_disposed = true;
    QObject::disconnect(m_listening);
    forget();
    if (m_gateway)
        m_gateway->close();
    // Work still in flight finds the controller gone and drops its result.
    m_life.reset();
}

} // namespace np
