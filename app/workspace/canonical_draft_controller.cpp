/*
 * Keeps one note's draft tied to the clinical owner published at construction and ends the session
 * for good once that owner is no longer published. A binding change and a caller asking for the
 * current binding both run the same owner test, and a failed test leads to the one teardown. That
 * teardown raises its flag first, empties the draft state, then resumes the flush waiters and
 * emits changed(), so both find the session already ended.
 */
#include "app/workspace/canonical_draft_controller.h"

#include "app/identity/identity_registry.h"
#include "app/workspace/canonical_workspace_gateways.h"
#include "foundation/identifiers.h"

#include <utility>

namespace np {

DraftFlushWaiter::DraftFlushWaiter()
    : m_result(std::make_shared<std::optional<bool>>())
{
}

void DraftFlushWaiter::complete(bool result)
{
    if (m_done.isComplete())
        return;
    *m_result = result;
    // The result is stored before this call, because a waiting result() may resume inside it and
    // read the value at once.
    m_done.complete();
}

QCoro::Task<bool> DraftFlushWaiter::result() const
{
    // Both shared handles are copied into the coroutine frame, so this waiter may be destroyed
    // while the wait is suspended.
    const auto result = m_result;
    const OneShot done = m_done;
    co_await done.wait();
    const bool value = result->value_or(false);
    co_return value;
}

CanonicalDraftController::CanonicalDraftController(std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
                                                   QString noteId, QObject *parent)
    : QObject(parent)
    , m_noteId(std::move(noteId))
    , m_gateway(std::move(gateway))
    , m_binding(m_gateway->auth()->clinicalWorkspaceBinding())
{
    m_listening = connect(m_gateway->auth().get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                          &CanonicalDraftController::authChanged);
    // A changed() emitted from here reaches no outside listener yet, so the creator has to read
    // isSessionInvalidated() after construction.
    if (!m_binding || !m_binding->isClinical())
        invalidateSession();
}

CanonicalDraftController::~CanonicalDraftController()
{
    disconnect(m_listening);
}

QString CanonicalDraftController::newOperationId()
{
    return newClientOperationId();
}

bool CanonicalDraftController::hasUnsavedChanges() const
{
    return !m_pendingEdits.isEmpty() || m_operation.has_value() || !m_dispositions.isEmpty();
}

void CanonicalDraftController::authChanged()
{
    if (m_disposed || m_sessionInvalidated)
        return;
    currentBinding();
}

ClinicalWorkspaceBindingPtr CanonicalDraftController::currentBinding()
{
    ClinicalWorkspaceBindingPtr published = m_gateway->auth()->clinicalWorkspaceBinding();
    // The generation is not compared: a refreshed token keeps the session.
    if (m_binding && m_binding->sameOwner(published.get()))
        return published;
    invalidateSession();
    return nullptr;
}

void CanonicalDraftController::invalidateSession()
{
    if (m_disposed || m_sessionInvalidated)
        return;
    m_sessionInvalidated = true;
    m_autosaveTimer.reset();
    m_gateway->close();
    m_pendingEdits.clear();
    m_dispositions.clear();
    m_sentEdits.clear();
    m_operation.reset();
    m_workspace.reset();
    m_conflictWorkspace.reset();
    m_error.emplace(401);
    m_saveState = DraftSaveState::failed;
    finishWaiters(false);
    notify();
}

void CanonicalDraftController::adoptWorkspace(CanonicalDraftWorkspace workspace)
{
    // A load that finishes after the session ended must not bring back the note that
    // invalidateSession() dropped.
    if (m_disposed || m_sessionInvalidated)
        return;
    m_workspace.emplace(std::move(workspace));
    m_retryCount = 0;
    m_saveState = DraftSaveState::saved;
    notify();
}

DraftFlushWaiter CanonicalDraftController::addFlushWaiter()
{
    DraftFlushWaiter waiter;
    // Nothing will ever reach the server once the session has ended.
    if (m_disposed || m_sessionInvalidated)
        waiter.complete(false);
    else
        m_flushWaiters.push_back(waiter);
    // This copy shares its completion with the stored one, so finishWaiters() also reaches the
    // caller's waiter.
    return waiter;
}

void CanonicalDraftController::finishWaiters(bool result)
{
    // Taken first: a waiter resumed inside complete() may add the next one.
    std::vector<DraftFlushWaiter> waiters = std::exchange(m_flushWaiters, {});
    for (DraftFlushWaiter &waiter : waiters)
        waiter.complete(result);
}

void CanonicalDraftController::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace np
