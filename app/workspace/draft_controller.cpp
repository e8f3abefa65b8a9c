/*
 * Keeps one note's draft in step with the server: the last accepted workspace, the texts typed
 * over it and at most one operation not yet confirmed. Typing arms a timer that leads to save(),
 * which turns the pending texts into an operation, sends it through the gateway and repeats while
 * newer text remains. Loads and saves share one path: landed() awaits the call and survives the
 * controller's end, settle() sorts the outcome, and the caller moves m_saveState and then signals.
 * m_busy keeps network steps from overlapping, and a change of session owner or dispose() drops
 * the whole draft. Conflicts and passages of converted notes have their own steps, which end in
 * the same save().
 */
#include "app/workspace/draft_controller.h"

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/workspace_gateways.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace np {

namespace {

// Coroutine bodies take their literals from here (see the g++ notes).
const QString kResolveImport = QStringLiteral("resolve_import");
// Stands in for any failure that is not a workspace exception, so that settle() always has a
// status and a code to keep.
const QString kUnavailable = QStringLiteral("CANONICAL_WORKSPACE_UNAVAILABLE");
constexpr char kUnsupportedField[] = "Unsupported clinical field";
constexpr char kUnsupportedProfile[] = "Unsupported clinical profile selection";
constexpr char kUnsupportedImportedField[] = "Unsupported imported clinical field";
// Counted in QChar units on the untrimmed text; a text of exactly 65536 still passes.
constexpr qsizetype kMaxImportedText = 65536;

// Line ends unified, then trimmed: how a kept passage is compared with the
// text that holds it.
QString layout(QString text)
{
    // The pair goes first: were single returns replaced before it, "a\r\nb" would become "a\n\nb"
    // and no longer match a text holding "a\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.trimmed();
}

QList<CanonicalFieldEdit> fieldEdits(const CanonicalDraftController::FieldEdits &edits)
{
    QList<CanonicalFieldEdit> result;
    result.reserve(edits.size());
    for (const auto &[path, text] : edits)
        result.append({path, text});
    return result;
}

} // namespace

QString draftSaveStateName(DraftSaveState state)
{
    switch (state) {
    case DraftSaveState::loading:
        return QStringLiteral("loading");
    case DraftSaveState::saved:
        return QStringLiteral("saved");
    case DraftSaveState::waiting:
        return QStringLiteral("waiting");
    case DraftSaveState::saving:
        return QStringLiteral("saving");
    case DraftSaveState::retrying:
        return QStringLiteral("retrying");
    case DraftSaveState::failed:
        return QStringLiteral("failed");
    case DraftSaveState::conflict:
        return QStringLiteral("conflict");
    }
    // Reached only by a value outside the enumeration, which reads as a null string.
    return {};
}

// The result sits behind a shared pointer because waiters are copied: one copy stays in the
// controller's list, the other is awaited in flush(), and both must see the same value.
DraftFlushWaiter::DraftFlushWaiter()
    : m_result(std::make_shared<std::optional<bool>>())
{
}

void DraftFlushWaiter::complete(bool result)
{
    // The first completion wins; a later one changes neither the result nor the waiters.
    if (m_done.isComplete())
        return;
    *m_result = result;
    // Completed after the value is stored, since a coroutine resumed here reads it at once.
    m_done.complete();
}

QCoro::Task<bool> DraftFlushWaiter::result() const
{
    // Copied into the coroutine's own frame, so the waiter object itself need not outlive the
    // wait.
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
    // Without a clinical binding the controller starts with its session already ended: state
    // failed, error 401, gateway closed. Later calls to load() or edit() then do nothing.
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
    // An operation counts even with no text pending: an undo or a profile change carries none, yet
    // is not saved until the server answers.
    return !m_pendingEdits.isEmpty() || m_operation.has_value() || !m_dispositions.isEmpty();
}

void CanonicalDraftController::authChanged()
{
    if (m_disposed || m_sessionInvalidated)
        return;
    // Called for its side effect: it ends the session if the published binding has another owner.
    // The returned binding is not needed here.
    currentBinding();
}

// Gives the binding now published, not the one kept from construction, so a request goes out with
// the current one. A null result means the session has just been ended or had ended before, and
// the caller must stop.
ClinicalWorkspaceBindingPtr CanonicalDraftController::currentBinding()
{
    ClinicalWorkspaceBindingPtr published = m_gateway->auth()->clinicalWorkspaceBinding();
    // The generation is not compared: a refreshed token keeps the session.
    if (m_binding && m_binding->sameOwner(published.get()))
        return published;
    invalidateSession();
    return nullptr;
}

// Nothing of the draft outlives the end of its session or of the controller:
// no timer, no connection, no text, saved or not.
void CanonicalDraftController::releaseDraft()
{
    m_autosaveTimer.reset();
    m_gateway->close();
    clearPending();
    m_dispositions.clear();
    m_sentEdits.clear();
    m_operation.reset();
    m_workspace.reset();
    m_fieldIndex.clear();
    m_conflictWorkspace.reset();
}

void CanonicalDraftController::invalidateSession()
{
    if (m_disposed || m_sessionInvalidated)
        return;
    // Set before anything is released, so that a call coming back in through a signal or a resumed
    // waiter stops at the guard above. m_busy is left alone: a call still under way clears it in
    // landed().
    m_sessionInvalidated = true;
    releaseDraft();
    setError(CanonicalWorkspaceException(401));
    m_saveState = DraftSaveState::failed;
    // Waiters resume with the failed state and the error already in place.
    finishWaiters(false);
    notify();
}

void CanonicalDraftController::adoptWorkspace(CanonicalDraftWorkspace workspace)
{
    if (m_disposed || m_sessionInvalidated)
        return;
    // Takes over a workspace the caller already holds, with no network call. The changed paths are
    // kept until the state is complete, so listeners of either signal find the new workspace and
    // state together.
    const QStringList paths = setWorkspace(std::move(workspace));
    m_retryCount = 0;
    m_saveState = DraftSaveState::saved;
    notify();
    announceFields(paths);
}

DraftFlushWaiter CanonicalDraftController::addFlushWaiter()
{
    DraftFlushWaiter waiter;
    // Nothing will ever reach the server once the session has ended.
    if (m_disposed || m_sessionInvalidated)
        waiter.complete(false);
    else
        m_flushWaiters.push_back(waiter);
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

// --- State ------------------------------------------------------------------

QString CanonicalDraftController::errorText() const
{
    if (!m_error)
        return {};
    // One error has two wordings, depending on whether it ended a load or another step;
    // m_errorEndedLoad remembers which.
    return m_errorEndedLoad ? m_error->safeLoadMessage() : m_error->safeDisplayMessage();
}

void CanonicalDraftController::setError(CanonicalWorkspaceException error, bool endedLoad)
{
    m_error.emplace(std::move(error));
    m_errorEndedLoad = endedLoad;
}

CanonicalDraftController::FieldEdits CanonicalDraftController::unsavedEdits() const
{
    // Follows m_pendingOrder, because the map does not keep the order in which fields were first
    // typed in.
    FieldEdits edits;
    edits.reserve(m_pendingOrder.size());
    for (const QString &path : m_pendingOrder)
        edits.append({path, m_pendingEdits.value(path)});
    return edits;
}

// Replaces the saved workspace and returns the paths whose saved text changed, appeared or
// vanished. With a="x", b="y" before and a="x", c="z" after, the result is c, then b. Pending
// texts are not touched, and announcing the paths is left to the caller.
QStringList CanonicalDraftController::setWorkspace(CanonicalDraftWorkspace workspace)
{
    QHash<QString, qsizetype> index;
    const QList<CanonicalClinicalField> &fields = workspace.fields();
    index.reserve(fields.size());
    QStringList changed;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const CanonicalClinicalField &next = fields.at(i);
        // If a path occurs twice, the first field keeps it and later ones are ignored.
        if (index.contains(next.path))
            continue;
        index.insert(next.path, i);
        // Still answers from the old workspace and index; both are replaced only after the
        // comparison is finished.
        const CanonicalClinicalField *previous = field(next.path);
        if (!previous || previous->text != next.text)
            changed.append(next.path);
    }
    for (auto it = m_fieldIndex.cbegin(); it != m_fieldIndex.cend(); ++it) {
        if (!index.contains(it.key()))
            changed.append(it.key());
    }
    // From here on, pointers that field() returned earlier are no longer valid, and neither is the
    // local list of fields.
    m_workspace.emplace(std::move(workspace));
    m_fieldIndex = std::move(index);
    return changed;
}

void CanonicalDraftController::announceFields(const QStringList &paths)
{
    if (!m_disposed && !paths.isEmpty())
        emit fieldsChanged(paths);
}

// The pointer goes into m_workspace and holds only until the workspace is next replaced or
// released.
const CanonicalClinicalField *CanonicalDraftController::field(const QString &path) const
{
    const auto found = m_fieldIndex.constFind(path);
    if (found == m_fieldIndex.cend() || !m_workspace)
        return nullptr;
    return &m_workspace->fields().at(*found);
}

bool CanonicalDraftController::matchesSaved(const QString &text, const QString &saved,
                                            const CanonicalDraftWorkspace &workspace)
{
    // Compared in place: a keystroke in a long field must not copy the field.
    const QStringView trimmed = QStringView(text).trimmed();
    // An emptied field counts as unchanged when the saved text is the placeholder: with
    // placeholder "None", typing only spaces matches a saved "None". Only the typed side is
    // trimmed, so "pain " matches a saved "pain".
    return trimmed.isEmpty() ? workspace.placeholder() == saved : trimmed == saved;
}

// Together with removePending() and clearPending() this keeps m_pendingOrder listing each pending
// path exactly once. Typing again in a field replaces its text but not its place in the order.
void CanonicalDraftController::setPending(const QString &path, const QString &text)
{
    auto found = m_pendingEdits.find(path);
    if (found != m_pendingEdits.end()) {
        *found = text;
        return;
    }
    m_pendingEdits.insert(path, text);
    m_pendingOrder.append(path);
}

void CanonicalDraftController::removePending(const QString &path)
{
    if (m_pendingEdits.remove(path))
        m_pendingOrder.removeOne(path);
}

void CanonicalDraftController::clearPending()
{
    m_pendingEdits.clear();
    m_pendingOrder.clear();
}

QString CanonicalDraftController::textFor(const CanonicalClinicalField &field) const
{
    const auto found = m_pendingEdits.constFind(field.path);
    // A pending text wins even when it is empty, so a field the clinician has cleared does not
    // show the saved text again.
    return found != m_pendingEdits.cend() ? *found : field.text;
}

QString CanonicalDraftController::textFor(const QString &path) const
{
    const auto found = m_pendingEdits.constFind(path);
    if (found != m_pendingEdits.cend())
        return *found;
    const CanonicalClinicalField *saved = field(path);
    // A path the workspace does not have reads as a null string, not as an error.
    return saved ? saved->text : QString();
}

bool CanonicalDraftController::canUndo() const
{
    // The undo goes back to the parent revision, so a first revision has none. Demanding that
    // nothing is unsaved also means no operation is held that the undo would replace.
    return m_saveState == DraftSaveState::saved && m_workspace && m_workspace->isEditable()
           && m_workspace->parentRevisionId() && !m_workspace->importReview() && !hasUnsavedChanges();
}

bool CanonicalDraftController::canSign() const
{
    // Also the gate for adoptReviewedUpdate(), which relies on it for a workspace being present
    // and nothing being unsaved.
    return m_saveState == DraftSaveState::saved && !hasUnsavedChanges() && m_workspace
           && m_workspace->isEditable() && m_workspace->completeForSignOff();
}

// --- Network steps ------------------------------------------------------------

CanonicalDraftController::StepEnd
CanonicalDraftController::settle(const ClinicalWorkspaceBindingPtr &binding,
                                 const std::optional<CanonicalDraftWorkspace> &reply,
                                 const std::exception_ptr &failure, bool loading)
{
    // Checked before the outcome: once the binding the call was sent with no longer matches the
    // published one, even a good reply is discarded as superseded.
    const ClinicalWorkspaceBindingPtr published = m_gateway->auth()->clinicalWorkspaceBinding();
    if (!binding->matches(published.get()))
        return StepEnd::superseded;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceSuperseded &) {
            return StepEnd::superseded;
        } catch (const CanonicalWorkspaceException &error) {
            // An error is set only on the paths that return failed, and on all of them; callers
            // read m_error->status() in that case without testing for it.
            setError(error, loading);
        } catch (...) {
            setError(CanonicalWorkspaceException(422, kUnavailable), loading);
        }
        return StepEnd::failed;
    }
    // A reply for another note is refused like a malformed one, before it can replace the draft.
    if (!reply || reply->noteId() != m_noteId) {
        setError(CanonicalWorkspaceException(422), loading);
        return StepEnd::failed;
    }
    return StepEnd::accepted;
}

void CanonicalDraftController::arm(std::chrono::milliseconds delay, Action action)
{
    // One timer for the autosave and the retry: arming replaces what was armed.
    m_autosaveTimer = TimerFactory::current().startSingleShot(delay, [this, action] {
        // Dropping the timer ends this closure: take what it holds first.
        CanonicalDraftController *const self = this;
        const Action run = action;
        // An empty m_autosaveTimer means that nothing is armed; edit() depends on this when it
        // chooses between restarting the timer and arming a new one.
        m_autosaveTimer.reset();
        spawn((self->*run)());
    });
}

void CanonicalDraftController::recoverSuperseded(Action action)
{
    // Ends the session if the owner has changed; only a change within the same owner is worth
    // trying again.
    if (!currentBinding())
        return;
    m_error.reset();
    // Counts 0 and 1 use the first and second of m_retryDelays; at 2 the step gives up with 503.
    // Transient save failures use the same counter, so one of each also spends both attempts.
    if (m_retryCount >= 2) {
        m_saveState = DraftSaveState::failed;
        setError(CanonicalWorkspaceException(503));
        finishWaiters(false);
        return;
    }
    m_saveState = DraftSaveState::retrying;
    arm(m_retryDelays.at(static_cast<std::size_t>(m_retryCount)), action);
    ++m_retryCount;
}

QCoro::Task<std::optional<CanonicalDraftController::GatewayReply>>
CanonicalDraftController::landed(QCoro::Task<CanonicalDraftWorkspace> call,
                                 std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway)
{
    // The controller may be destroyed while the call is under way. Until this pointer has been
    // tested after the await, no member may be touched; the gateway is passed by value so that it
    // lives as long as the call.
    const QPointer<CanonicalDraftController> self(this);
    GatewayReply reply;
    try {
        reply.workspace.emplace(co_await std::move(call));
    } catch (...) {
        // The failure travels as a value, so settle() can first decide whether the reply still
        // counts.
        reply.failure = std::current_exception();
    }
    gateway.reset();
    std::optional<GatewayReply> result;
    if (!self)
        co_return result;
    // Cleared here for load(), saveOnce() and loadConflictComparison() alike, before any of them
    // looks at the reply.
    m_busy = false;
    // An empty result tells the caller to return without touching the controller: it is gone,
    // disposed or out of session. The signal is for the change of m_busy and is silent after
    // dispose().
    if (m_disposed || m_sessionInvalidated) {
        notify();
        co_return result;
    }
    result.emplace(std::move(reply));
    co_return result;
}

QCoro::Task<void> CanonicalDraftController::load()
{
    // Refused while anything is unsaved, because a newly loaded workspace would replace the one
    // those texts and the held operation were based on.
    if (m_disposed || m_sessionInvalidated || m_busy || hasUnsavedChanges())
        co_return;
    const ClinicalWorkspaceBindingPtr binding = currentBinding();
    if (!binding)
        co_return;
    m_autosaveTimer.reset();
    m_busy = true;
    m_saveState = DraftSaveState::loading;
    m_error.reset();
    notify();

    QCoro::Task<CanonicalDraftWorkspace> call = m_gateway->load(m_noteId, binding);
    QCoro::Task<std::optional<GatewayReply>> pending = landed(std::move(call), m_gateway);
    std::optional<GatewayReply> landedReply = co_await std::move(pending);
    if (!landedReply)
        co_return;
    std::optional<CanonicalDraftWorkspace> &reply = landedReply->workspace;
    const std::exception_ptr failure = landedReply->failure;

    bool upgrade = false;
    QStringList paths;
    switch (settle(binding, reply, failure, /*loading=*/true)) {
    case StepEnd::accepted:
        paths = setWorkspace(std::move(*reply));
        m_retryCount = 0;
        m_saveState = DraftSaveState::saved;
        // A note that asks for a profile upgrade gets it right after loading, unless passages
        // still have to be placed or it cannot be edited.
        if (m_workspace->isEditable() && !m_workspace->importReview() && m_workspace->upgradeProfile()) {
            m_operation.emplace(*m_workspace, CanonicalDraftOperation::profileUpgradeAction(),
                                m_operationIdSource());
            // The upgrade carries no texts, so its acceptance must not remove any pending one.
            m_sentEdits.clear();
            m_saveState = DraftSaveState::waiting;
            upgrade = true;
        }
        break;
    case StepEnd::superseded:
        recoverSuperseded(&CanonicalDraftController::load);
        break;
    case StepEnd::failed:
        if (endsWorkspaceSession(m_error->status()))
            invalidateSession();
        else
            m_saveState = DraftSaveState::failed;
        break;
    }
    notify();
    announceFields(paths);
    // Sent after both signals, so listeners have the loaded texts before the state moves on to
    // saving.
    if (upgrade)
        co_await save();
}

void CanonicalDraftController::edit(const QString &path, const QString &text)
{
    if (m_disposed || m_sessionInvalidated || !m_workspace || !m_workspace->isEditable()
        || m_workspace->importReview())
        return;
    const CanonicalClinicalField *saved = field(path);
    if (!saved)
        throw std::invalid_argument(kUnsupportedField);
    // While an operation is held, even a return to the saved text must stay pending. With "A"
    // saved and "B" on its way, typing "A" again keeps "A" pending; otherwise the server would end
    // with "B".
    if (!m_operation && matchesSaved(text, saved->text, *m_workspace))
        removePending(path);
    else
        setPending(path, text);
    // In the other states the text is only recorded: a running save picks it up after its reply,
    // an armed retry keeps its time, and a failure or conflict waits for the clinician.
    if (!m_busy && m_saveState != DraftSaveState::failed && m_saveState != DraftSaveState::conflict
        && m_saveState != DraftSaveState::retrying) {
        if (hasUnsavedChanges()) {
            m_saveState = DraftSaveState::waiting;
            // Each keystroke restarts the delay, so the save goes out only after a pause in
            // typing.
            if (m_autosaveTimer)
                m_autosaveTimer->start(m_autosaveDelay);
            else
                arm(m_autosaveDelay, &CanonicalDraftController::save);
        } else {
            // Typing back to the saved text leaves nothing to send, so the autosave is dropped.
            m_saveState = DraftSaveState::saved;
            m_autosaveTimer.reset();
        }
    }
    notify();
}

// Repeats saveOnce() for as long as an accepted save leaves something to send, such as text typed
// while it ran. The controller is checked after each round because it may have been destroyed
// meanwhile.
QCoro::Task<void> CanonicalDraftController::save()
{
    const QPointer<CanonicalDraftController> self(this);
    for (;;) {
        QCoro::Task<bool> once = saveOnce();
        const bool again = co_await std::move(once);
        if (!again || !self)
            co_return;
    }
}

// Sends one operation and returns true only if it was accepted and more remains. When another step
// is busy it returns at once without answering the flush waiters.
QCoro::Task<bool> CanonicalDraftController::saveOnce()
{
    if (m_disposed || m_busy || !m_workspace || m_saveState == DraftSaveState::conflict)
        co_return false;
    const ClinicalWorkspaceBindingPtr binding = currentBinding();
    if (!binding)
        co_return false;
    if (!hasUnsavedChanges()) {
        m_saveState = DraftSaveState::saved;
        finishWaiters(true);
        notify();
        co_return false;
    }
    if (m_workspace->importReview() && !m_operation) {
        // A passage placement goes only with resolveImported().
        finishWaiters(false);
        co_return false;
    }
    // An operation still held from a failed or superseded attempt is sent again as it is; text
    // typed since then waits for the next round.
    if (!m_operation) {
        // Kept apart from the pending texts so that, on acceptance, the ones changed since sending
        // can be told from those now saved.
        m_sentEdits = unsavedEdits();
        m_operation.emplace(*m_workspace, CanonicalDraftOperation::editAction(fieldEdits(m_sentEdits)),
                            m_operationIdSource());
    }
    // An armed autosave would only find the controller busy.
    m_autosaveTimer.reset();
    const qint64 startVersion = m_workspace->noteVersion();
    // Read now, because the operation is reset before the answer is needed again below.
    const bool resolvingImport = m_operation->type() == kResolveImport;
    m_busy = true;
    m_saveState = DraftSaveState::saving;
    m_error.reset();
    notify();

    QCoro::Task<CanonicalDraftWorkspace> call = m_gateway->apply(m_noteId, *m_operation, binding);
    QCoro::Task<std::optional<GatewayReply>> pending = landed(std::move(call), m_gateway);
    std::optional<GatewayReply> landedReply = co_await std::move(pending);
    if (!landedReply)
        co_return false;
    std::optional<CanonicalDraftWorkspace> &reply = landedReply->workspace;
    const std::exception_ptr failure = landedReply->failure;

    StepEnd end = settle(binding, reply, failure, /*loading=*/false);
    // An accepted save must show progress: starting from version 7, a reply with 7 or less is
    // refused with 422 and 8 passes. A placement of passages must also come back without an import
    // review.
    if (end == StepEnd::accepted
        && (reply->noteVersion() <= startVersion || (resolvingImport && reply->importReview()))) {
        setError(CanonicalWorkspaceException(422));
        end = StepEnd::failed;
    }

    bool again = false;
    QStringList paths;
    switch (end) {
    case StepEnd::accepted: {
        // Only a text that still equals what was sent is dropped. If "B" was sent and the field
        // now reads "C", "C" stays pending and goes out in the next round.
        for (const auto &[path, text] : std::as_const(m_sentEdits)) {
            const auto pending = m_pendingEdits.constFind(path);
            if (pending != m_pendingEdits.cend() && *pending == text)
                removePending(path);
        }
        paths = setWorkspace(std::move(*reply));
        m_noteChanged = true;
        m_operation.reset();
        m_sentEdits.clear();
        m_retryCount = 0;
        // The dispositions belong to passages that are now settled. The profile upgrade held back
        // by load() can follow, unless newer texts are waiting; those go first.
        if (resolvingImport) {
            m_dispositions.clear();
            if (m_workspace->isEditable() && m_workspace->upgradeProfile() && m_pendingEdits.isEmpty())
                m_operation.emplace(*m_workspace, CanonicalDraftOperation::profileUpgradeAction(),
                                    m_operationIdSource());
        }
        // The reply itself serves as the server's copy, so the conflict can be resolved without
        // loading it again.
        if (!m_workspace->isEditable() && !m_pendingEdits.isEmpty()) {
            // Signed elsewhere while the clinician still had text to save.
            m_conflictWorkspace = m_workspace;
            m_saveState = DraftSaveState::conflict;
            setError(CanonicalWorkspaceException(409));
            finishWaiters(false);
        } else if (hasUnsavedChanges()) {
            // No timer is armed: the loop in save() sends the rest at once, and the flush waiters
            // stay until that is done.
            m_saveState = DraftSaveState::waiting;
            again = true;
        } else {
            m_saveState = DraftSaveState::saved;
            finishWaiters(true);
        }
        break;
    }
    case StepEnd::superseded:
        recoverSuperseded(&CanonicalDraftController::save);
        break;
    case StepEnd::failed: {
        const int status = m_error->status();
        if (endsWorkspaceSession(status)) {
            invalidateSession();
        } else if (status == 409) {
            // A conflict is never retried by itself. The operation and the pending texts are kept
            // until resolveConflict() decides about them.
            m_saveState = DraftSaveState::conflict;
            finishWaiters(false);
        } else if (isTransientWorkspaceStatus(status) && m_retryCount < 2) {
            // The operation stays as it is: the retry repeats its id and bytes.
            m_saveState = DraftSaveState::retrying;
            // Flush waiters are not answered yet: a flush lasts through the retries and learns
            // only the final outcome.
            arm(m_retryDelays.at(static_cast<std::size_t>(m_retryCount)), &CanonicalDraftController::save);
            ++m_retryCount;
        } else {
            // The operation is kept here too, so retrySave() repeats the same one.
            m_saveState = DraftSaveState::failed;
            finishWaiters(false);
        }
        break;
    }
    }
    notify();
    announceFields(paths);
    co_return again;
}

QCoro::Task<bool> CanonicalDraftController::flush()
{
    if (m_disposed || !m_workspace || m_saveState == DraftSaveState::failed
        || m_saveState == DraftSaveState::conflict)
        co_return false;
    // With nothing unsaved there is nothing to wait for, unless a network step is still running.
    if (!hasUnsavedChanges() && !m_busy)
        co_return true;
    // Added before save() starts, since that may finish the waiters before it first suspends.
    // Dropping the timer also makes a pending retry go out now instead of after its delay.
    const DraftFlushWaiter waiter = addFlushWaiter();
    m_autosaveTimer.reset();
    spawn(save());
    QCoro::Task<bool> result = waiter.result();
    const bool saved = co_await std::move(result);
    // Nothing of the controller is used after the wait, so it may have been destroyed by then.
    co_return saved;
}

QCoro::Task<void> CanonicalDraftController::retrySave()
{
    if (m_disposed || m_busy || m_saveState != DraftSaveState::failed)
        co_return;
    if (m_workspace && hasUnsavedChanges()) {
        // A retry asked for by hand gets both automatic attempts again.
        m_retryCount = 0;
        co_await save();
    } else {
        // With nothing to save, the failure was not about the clinician's text, and reading the
        // note again is enough.
        co_await load();
    }
}

QCoro::Task<void> CanonicalDraftController::undo()
{
    if (m_disposed || !canUndo())
        co_return;
    m_operation.emplace(*m_workspace, CanonicalDraftOperation::undoAction(*m_workspace),
                        m_operationIdSource());
    co_await save();
}

QCoro::Task<void> CanonicalDraftController::changeProfile(CanonicalNoteProfile profile)
{
    if (m_workspace && m_workspace->importReview())
        co_return;
    const QPointer<CanonicalDraftController> self(this);
    QCoro::Task<bool> flushed = flush();
    // Pending texts are saved first, so the profile operation is built on a workspace that already
    // contains them.
    const bool saved = co_await std::move(flushed);
    // All conditions are tested again, because typing, another step or the end of the session may
    // have come in during the wait.
    if (!self || !saved || m_disposed || m_busy || hasUnsavedChanges() || m_saveState != DraftSaveState::saved
        || !m_workspace || !m_workspace->isEditable())
        co_return;
    const QString key = profile.key();
    if (m_workspace->profile().key() == key)
        co_return;
    bool offered = false;
    for (const CanonicalNoteProfile &available : m_workspace->availableProfiles())
        offered = offered || available.key() == key;
    // Thrown inside a coroutine, so it reaches whoever awaits the task, not the code that merely
    // calls it.
    if (!offered)
        throw std::invalid_argument(kUnsupportedProfile);
    m_operation.emplace(*m_workspace, CanonicalDraftOperation::profileAction(profile), m_operationIdSource());
    co_await save();
}

// --- Conflicts ------------------------------------------------------------------

QCoro::Task<void> CanonicalDraftController::loadConflictComparison()
{
    // Fetches the server's copy for comparison only: the saved workspace, the pending texts and
    // the conflict state stay as they are.
    if (m_disposed || m_saveState != DraftSaveState::conflict || m_busy)
        co_return;
    const ClinicalWorkspaceBindingPtr binding = currentBinding();
    if (!binding)
        co_return;
    m_busy = true;
    notify();

    QCoro::Task<CanonicalDraftWorkspace> call = m_gateway->load(m_noteId, binding);
    QCoro::Task<std::optional<GatewayReply>> pending = landed(std::move(call), m_gateway);
    std::optional<GatewayReply> landedReply = co_await std::move(pending);
    if (!landedReply)
        co_return;
    std::optional<CanonicalDraftWorkspace> &reply = landedReply->workspace;
    const std::exception_ptr failure = landedReply->failure;
    switch (settle(binding, reply, failure, /*loading=*/true)) {
    case StepEnd::accepted:
        m_conflictWorkspace = std::move(reply);
        m_error.reset();
        break;
    case StepEnd::superseded:
        // Not repeated automatically, unlike a superseded load or save; the state is still
        // conflict, so the comparison can be asked for again.
        setError(CanonicalWorkspaceException(0), /*endedLoad=*/true);
        break;
    case StepEnd::failed:
        if (endsWorkspaceSession(m_error->status()))
            invalidateSession();
        break;
    }
    notify();
}

QCoro::Task<void> CanonicalDraftController::resolveConflict(FieldEdits texts)
{
    // If the server's copy can no longer be edited, only an empty list is accepted, which means
    // taking that copy as it stands.
    if (m_disposed || m_busy || m_saveState != DraftSaveState::conflict || !m_conflictWorkspace
        || (!m_conflictWorkspace->isEditable() && !texts.isEmpty()))
        co_return;
    QSet<QString> copyPaths;
    for (const CanonicalClinicalField &copied : m_conflictWorkspace->fields())
        copyPaths.insert(copied.path);
    // All paths are checked before anything changes, so a refusal leaves the conflict and the
    // typed texts intact.
    for (const auto &[path, text] : std::as_const(texts)) {
        if (!copyPaths.contains(path))
            throw std::invalid_argument(kUnsupportedField);
    }
    m_autosaveTimer.reset();
    CanonicalDraftWorkspace copy = std::move(*m_conflictWorkspace);
    m_conflictWorkspace.reset();
    // The held operation was built on the version that lost; the chosen texts go out in a new one
    // based on the server's copy.
    m_operation.reset();
    m_sentEdits.clear();
    // The editors of dropped texts show the server's text again.
    QStringList paths = m_pendingOrder;
    clearPending();
    for (const QString &path : setWorkspace(std::move(copy))) {
        if (!paths.contains(path))
            paths.append(path);
    }
    for (const auto &[path, text] : std::as_const(texts)) {
        // The field is there for every path, because the paths were checked against this same
        // copy. A text equal to the server's is not sent.
        if (!matchesSaved(text, field(path)->text, *m_workspace))
            setPending(path, text);
    }
    m_retryCount = 0;
    m_error.reset();
    m_saveState = hasUnsavedChanges() ? DraftSaveState::waiting : DraftSaveState::saved;
    notify();
    announceFields(paths);
    if (hasUnsavedChanges())
        co_await save();
}

// --- Passages of a converted note ---------------------------------------------------

void CanonicalDraftController::setImportMapping(FieldEdits edits,
                                                QList<CanonicalImportDisposition> dispositions)
{
    if (m_disposed || m_sessionInvalidated || !m_workspace || !m_workspace->importReview()
        || !m_workspace->isEditable() || m_busy || m_operation || m_saveState == DraftSaveState::conflict
        || m_saveState == DraftSaveState::failed)
        return;
    QSet<QString> blockPaths;
    for (const CanonicalImportBlock &block : m_workspace->importReview()->blocks()) {
        for (const QString &path : block.fieldPaths)
            blockPaths.insert(path);
    }
    // Checked before the earlier mapping is cleared, so a refused call changes nothing.
    for (const auto &[path, text] : std::as_const(edits)) {
        if (!blockPaths.contains(path))
            throw std::invalid_argument(kUnsupportedImportedField);
    }
    // No autosave is armed afterwards: the mapping waits for resolveImported(), although the state
    // reads waiting.
    m_autosaveTimer.reset();
    clearPending();
    // Set without comparing with the saved text, since a path named in a disposition must have a
    // pending text even if it equals the saved one.
    for (const auto &[path, text] : std::as_const(edits))
        setPending(path, text);
    m_dispositions = std::move(dispositions);
    m_saveState = hasUnsavedChanges() ? DraftSaveState::waiting : DraftSaveState::saved;
    notify();
}

// Needs a workspace with an import review; canResolveImport() tests both before calling.
bool CanonicalDraftController::validImportDispositions() const
{
    const CanonicalImportReview &review = *m_workspace->importReview();
    // Equal counts, with repeated and unknown blocks refused below, mean one disposition for each
    // passage. For passages A, B and C, the list A, A, B has the right length but fails at the
    // second A.
    if (m_dispositions.size() != review.blocks().size())
        return false;
    QHash<QString, const CanonicalImportBlock *> blocks;
    for (const CanonicalImportBlock &block : review.blocks())
        blocks.insert(block.id, &block);
    QSet<QString> seenBlocks;
    const QString placeholder = m_workspace->placeholder().trimmed();
    for (const CanonicalImportDisposition &disposition : m_dispositions) {
        const CanonicalImportBlock *block = blocks.value(disposition.blockId());
        if (!block || seenBlocks.contains(disposition.blockId()))
            return false;
        seenBlocks.insert(disposition.blockId());
        const QStringList &paths = disposition.fieldPaths();
        QSet<QString> seenPaths;
        for (const QString &path : paths) {
            // A path must belong to this passage, be named once and have a pending text.
            if (seenPaths.contains(path) || !block->fieldPaths.contains(path)
                || !m_pendingEdits.contains(path))
                return false;
            seenPaths.insert(path);
        }
        // An omitted passage names no field, while any other disposition needs at least one.
        if (disposition.disposition() == ImportDisposition::deliberateOmission) {
            if (!paths.isEmpty())
                return false;
            continue;
        }
        if (paths.isEmpty())
            return false;
        bool holdsPassage = false;
        const QString passage = layout(block->text);
        for (const QString &path : paths) {
            // The lookup cannot miss: the loop above has refused any path without a pending text.
            const QString &text = *m_pendingEdits.constFind(path);
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty() || trimmed == placeholder || text.size() > kMaxImportedText)
                return false;
            // One field holding the whole passage is enough for retainAll; the others only need
            // text of their own. Line ends do not matter: the passage "a\r\nb" is found in
            // "x\na\nb".
            holdsPassage = holdsPassage || layout(text).contains(passage);
        }
        if (disposition.disposition() == ImportDisposition::retainAll && !holdsPassage)
            return false;
    }
    return true;
}

bool CanonicalDraftController::canResolveImport() const
{
    // The order matters: validImportDispositions() reads the workspace and its review without
    // testing them.
    return !m_busy && !m_operation && m_workspace && m_workspace->isEditable() && m_workspace->importReview()
           && m_saveState != DraftSaveState::conflict && m_saveState != DraftSaveState::failed
           && validImportDispositions();
}

QCoro::Task<void> CanonicalDraftController::resolveImported()
{
    if (m_disposed || m_sessionInvalidated || !canResolveImport())
        co_return;
    // Remembered as sent, so that an accepted placement clears these texts from the pending ones.
    m_sentEdits = unsavedEdits();
    m_operation.emplace(*m_workspace,
                        CanonicalDraftOperation::resolveImportAction(*m_workspace->importReview(),
                                                                     m_dispositions, fieldEdits(m_sentEdits)),
                        m_operationIdSource());
    co_await save();
}

// The placement may be changed only after the server's answer refused it with 400 or 422. After
// other failures it may have been saved, so the same operation has to be repeated.
bool CanonicalDraftController::canReviseImportReview() const
{
    return m_saveState == DraftSaveState::failed && !m_busy && m_workspace && m_workspace->importReview()
           && m_operation && m_operation->type() == kResolveImport && m_error
           && (m_error->status() == 400 || m_error->status() == 422)
           // An answer too large to read is no refusal: the placement may be saved.
           && m_error->code() != QLatin1String(CanonicalWorkspaceException::responseTooLargeCode);
}

void CanonicalDraftController::reviseImportReview()
{
    if (m_disposed || m_sessionInvalidated || !canReviseImportReview())
        return;
    // Only the refused operation is dropped. The texts and dispositions stay for correction, and
    // the next resolveImported() builds a new operation with a new id.
    m_operation.reset();
    m_sentEdits.clear();
    m_retryCount = 0;
    m_error.reset();
    m_saveState = hasUnsavedChanges() ? DraftSaveState::waiting : DraftSaveState::saved;
    notify();
}

// --- Billing statements saved during sign-off ---------------------------------------

bool CanonicalDraftController::adoptReviewedUpdate(const CanonicalDraftWorkspace &reviewed,
                                                   const CanonicalDraftWorkspace &updated, bool timeOnly)
{
    if (m_disposed || m_sessionInvalidated || m_busy || !canSign() || !m_binding)
        return false;
    const ClinicalWorkspaceBindingPtr published = m_gateway->auth()->clinicalWorkspaceBinding();
    if (!m_binding->sameOwner(published.get()))
        return false;
    // The workspace held here must be exactly the one reviewed, by revision, version and content;
    // an update based on any other is not taken.
    if (m_workspace->revisionId() != reviewed.revisionId()
        || m_workspace->noteVersion() != reviewed.noteVersion()
        || m_workspace->contentFingerprint() != reviewed.contentFingerprint())
        return false;
    // The new workspace must also pass the successor test for the kind of statement that was
    // saved, so no other change slips in with it.
    if (!(timeOnly ? updated.isTimeOnlySuccessorOf(reviewed) : updated.isMdmOnlySuccessorOf(reviewed)))
        return false;
    // The save state is not touched: canSign() has already required it to be saved, and the update
    // comes from the server's side.
    const QStringList paths = setWorkspace(updated);
    m_noteChanged = true;
    notify();
    announceFields(paths);
    return true;
}

bool CanonicalDraftController::adoptReviewedMdmUpdate(const CanonicalDraftWorkspace &reviewed,
                                                      const CanonicalDraftWorkspace &updated)
{
    return adoptReviewedUpdate(reviewed, updated, false);
}

bool CanonicalDraftController::adoptReviewedTimeUpdate(const CanonicalDraftWorkspace &reviewed,
                                                       const CanonicalDraftWorkspace &updated)
{
    return adoptReviewedUpdate(reviewed, updated, true);
}

void CanonicalDraftController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so nothing below emits a signal. A call still under way finds it in landed() and
    // drops its reply.
    m_disposed = true;
    disconnect(m_listening);
    releaseDraft();
    // Waiting flushes are told false, so that no coroutine stays suspended on a controller that
    // will not save again.
    finishWaiters(false);
}

bool CanonicalDraftController::showsSavedVersion(const CanonicalExportSnapshot &snapshot,
                                                 const ClinicalWorkspaceBindingPtr &binding) const
{
    // What is on screen equals the saved version only with nothing pending and no step under way;
    // the snapshot must then match that workspace.
    if (isSessionInvalidated() || saveState() != DraftSaveState::saved || hasUnsavedChanges())
        return false;
    if (!workspace() || !snapshot.matches(*workspace()))
        return false;
    const ClinicalWorkspaceBindingPtr published = gateway()->auth()->clinicalWorkspaceBinding();
    // The binding the caller started with must still have the published owner; a null one never
    // qualifies.
    return binding && binding->sameOwner(published.get());
}

} // namespace np
