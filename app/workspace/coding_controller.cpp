/*
 * Keeps the coding record of the open draft in step with the server and sends coding actions to
 * it. Draft changes enter through draftChanged, which drops the record of an older revision and
 * loads another. Actions are built as JSON, stored by apply as the single pending operation and
 * sent by retry. When a load or save ends, advanceAutomaticWork decides whether to synchronize or
 * schedule a poll. The coroutines share m_generation and m_busy, and a reply whose generation is
 * no longer current is not adopted. Losing the session or the captured binding closes the
 * controller for good.
 */
#include "app/workspace/coding_controller.h"

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/workspace_gateways.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <exception>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// All three values must agree. A draft that differs in one of them counts as a new revision, and
// draftChanged then discards the loaded coding record.
bool sameRevision(const CanonicalDraftWorkspace &a, const CanonicalDraftWorkspace &b)
{
    return a.noteVersion() == b.noteVersion() && a.revisionId() == b.revisionId()
           && a.contentFingerprint() == b.contentFingerprint();
}

// Returns an empty string when the action is not an object or has no string "type". apply treats
// that like an ordinary action, so it is refused while synchronization is required.
QString actionType(const Json &action)
{
    if (!action.is_object())
        return {};
    const auto type = action.find("type");
    if (type == action.end() || !type->is_string())
        return {};
    return QString::fromStdString(type->get<std::string>());
}

// Which server state a synchronization was sent for: the same record read
// again must not send another.
QString synchronizationKey(const CanonicalCodingWorkspace &record)
{
    Json key = Json::array();
    key.push_back(record.noteVersion);
    key.push_back(record.sourceFingerprint.toStdString());
    for (const CodeFamily family : kCodeFamilies) {
        try {
            // A family whose reference throws is recorded as null instead of being skipped, so the
            // families keep their positions in the key and two different gaps cannot give the same
            // text.
            key.push_back(record.reference(family));
        } catch (const std::exception &) {
            key.push_back(nullptr);
        }
    }
    return QString::fromStdString(key.dump());
}

// The outcome of one gateway call, judged outside the coroutine that made it.
struct CodingReply {
    // One of the two is set after a call: the record on success, the failure when the call threw.
    std::optional<CanonicalCodingWorkspace> record;
    std::exception_ptr failure;
};

enum class FailureKind { superseded, workspace, other };

// Sorts a failure into the cases the coroutines treat differently. `error` is filled for
// `workspace` and `other`, the latter with status 0, and stays empty for `superseded`, so callers
// must handle that case before dereferencing it. `failure` must not be null, because it is
// rethrown here.
FailureKind classify(const std::exception_ptr &failure, std::optional<CanonicalWorkspaceException> &error)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        return FailureKind::superseded;
    } catch (const CanonicalWorkspaceException &workspace) {
        error.emplace(workspace);
        return FailureKind::workspace;
    } catch (...) {
        error.emplace(0);
        return FailureKind::other;
    }
}

// These must match the "type" strings that synchronize() and changeContext() write, since apply
// compares against them to decide what may pass while synchronization is required.
const QString kSynchronize = QStringLiteral("synchronize");
const QString kServiceContext = QStringLiteral("service_context");

} // namespace

QString codingWorkspaceStateName(CodingWorkspaceState state)
{
    switch (state) {
    case CodingWorkspaceState::idle:
        return QStringLiteral("idle");
    case CodingWorkspaceState::loading:
        return QStringLiteral("loading");
    case CodingWorkspaceState::ready:
        return QStringLiteral("ready");
    case CodingWorkspaceState::saving:
        return QStringLiteral("saving");
    case CodingWorkspaceState::retrying:
        return QStringLiteral("retrying");
    case CodingWorkspaceState::failed:
        return QStringLiteral("failed");
    case CodingWorkspaceState::conflict:
        return QStringLiteral("conflict");
    case CodingWorkspaceState::closed:
        return QStringLiteral("closed");
    }
    // Reached only for a value outside the enumeration; the switch has no default.
    return {};
}

CanonicalCodingController::CanonicalCodingController(
    CanonicalDraftController *draft, std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
    QObject *parent)
    : QObject(parent)
    , m_draft(draft)
    , m_gateway(std::move(gateway))
{
    // The owner is fixed here. current() later compares this binding with the published one, so a
    // change of owner ends this controller instead of moving it to the new owner.
    if (m_gateway)
        m_binding = m_gateway->auth()->clinicalWorkspaceBinding();
    if (m_draft)
        m_listening = connect(m_draft.data(), &CanonicalDraftController::changed, this,
                              &CanonicalCodingController::draftChanged);
    // Handles a draft that is already open without waiting for its next signal. With no draft or
    // no matching binding, this closes the controller at once.
    draftChanged();
}

CanonicalCodingController::~CanonicalCodingController()
{
    // A retry waiting for its delay resumes here and must find nothing to do.
    m_disposed = true;
    // QPointer is cleared only in the QObject destructor, which runs after this one. A coroutine
    // resumed by complete() below would still see a live pointer, so the newer generation is what
    // makes it stop.
    ++m_generation;
    m_pollTimer.reset();
    m_retryTimer.reset();
    if (m_retryWait) {
        OneShot wait = *m_retryWait;
        m_retryWait.reset();
        wait.complete();
    }
    disconnect(m_listening);
}

bool CanonicalCodingController::pollingExhausted() const
{
    // Reaching the limit counts as exhausted only while assessments are still active; if the last
    // permitted poll brought finished results, there is nothing left to wait for.
    return m_pollCount >= pollLimit && m_coding && m_coding->hasActiveAssessments();
}

const CanonicalDraftWorkspace *CanonicalCodingController::currentDraft() const
{
    if (!m_draft || !m_draft->workspace())
        return nullptr;
    return &*m_draft->workspace();
}

ClinicalWorkspaceBindingPtr CanonicalCodingController::publishedBinding() const
{
    return m_gateway ? m_gateway->auth()->clinicalWorkspaceBinding() : nullptr;
}

bool CanonicalCodingController::current() const
{
    // The gate for work on behalf of the captured owner. It is checked again after each suspension
    // that leads to a state change, because the draft, its session or the published binding may
    // have changed meanwhile.
    if (m_disposed || m_state == CodingWorkspaceState::closed || !m_draft || m_draft->isDisposed()
        || m_draft->isSessionInvalidated())
        return false;
    const ClinicalWorkspaceBindingPtr published = publishedBinding();
    return m_binding && m_binding->sameOwner(published.get());
}

void CanonicalCodingController::emitChanged()
{
    if (!m_disposed)
        emit changed();
}

bool CanonicalCodingController::canChange() const
{
    // A background read does not block changes, since apply cancels it first; a foreground load or
    // a save does. Unsaved draft edits block too, as the record would no longer describe the text
    // on screen. A true result also guarantees that m_coding is set, which callers rely on.
    if (m_disposed || m_state != CodingWorkspaceState::ready || (m_busy && !m_automatic))
        return false;
    if (!m_draft || m_draft->hasUnsavedChanges())
        return false;
    const CanonicalDraftWorkspace *shown = currentDraft();
    return m_coding && shown && m_coding->matchesClinical(*shown);
}

void CanonicalCodingController::fail(const CanonicalWorkspaceException &error)
{
    if (!current())
        return;
    // Closing this controller comes before invalidating the draft, so that a change signal from
    // the draft finds it already closed and does no further work.
    if (endsWorkspaceSession(error.status())) {
        // The clinician's access is gone: the whole workspace ends, not only coding.
        invalidate();
        if (m_draft)
            m_draft->invalidateSession();
        return;
    }
    // Status 409 is shown as a conflict and other statuses as a failure. After a transient status
    // the pending operation is kept, so that retry() can send the same one again; otherwise it is
    // dropped.
    m_state = error.status() == 409 ? CodingWorkspaceState::conflict : CodingWorkspaceState::failed;
    if (!isTransientWorkspaceStatus(error.status()))
        m_pendingOperation.reset();
}

void CanonicalCodingController::adopt(CanonicalCodingWorkspace record)
{
    if (m_coding) {
        for (auto held = m_coding->assessments.cbegin(); held != m_coding->assessments.cend(); ++held) {
            const auto next = record.assessments.constFind(held.key());
            // The prior attempt ended: the assessment it held back may need admitting now.
            if (held->waitingForPriorAttempt && next != record.assessments.cend()
                && !next->waitingForPriorAttempt) {
                // Forgetting the key lets advanceAutomaticWork synchronize once more, even if the
                // note version, source fingerprint and references are the same as last time.
                m_synchronizedKey.reset();
                break;
            }
        }
    }
    m_coding = std::move(record);
    // The billing review requirement is lifted once a record matches that draft and needs no
    // synchronization.
    if (m_billingReviewDraft && m_coding->matchesClinical(*m_billingReviewDraft)
        && !m_coding->requiresSynchronization)
        m_billingReviewDraft.reset();
}

void CanonicalCodingController::cancelBackgroundRead()
{
    m_pollTimer.reset();
    if (m_automatic) {
        // The suspended read cannot be stopped, so the newer generation makes it ignore its reply.
        // It will then not clear the flags either, which is why they are cleared here. Foreground
        // loads and saves are left untouched.
        ++m_generation;
        m_automatic = false;
        m_busy = false;
    }
}

// Chooses the next step nobody asked for: a synchronization if one is due, otherwise a poll while
// assessments are active. It runs after loads, saves and draft changes, and does nothing while a
// request or a pending operation is outstanding.
void CanonicalCodingController::advanceAutomaticWork()
{
    if (!canChange() || m_busy || m_pendingOperation)
        return;
    const CanonicalCodingWorkspace &record = *m_coding;
    // Without a service date no synchronization is sent; control goes on to polling.
    if (record.serviceContext.serviceDate
        && (record.requiresSynchronization || record.needsAssessmentAdmission())) {
        QString key = synchronizationKey(record);
        if (key != m_synchronizedKey) {
            // The key is stored before sending because the save calls this method again when it
            // ends. If the server still reports the same state, the keys are equal and the second
            // pass falls through to polling instead of sending in a loop.
            m_synchronizedKey = std::move(key);
            spawn(synchronize());
            return;
        }
    }
    // The timer fires once, and the end of the read it triggers schedules the next. An active
    // timer is kept, so repeated calls neither postpone the poll nor start a second one.
    if (record.hasActiveAssessments() && m_pollCount < pollLimit && !(m_pollTimer && m_pollTimer->isActive()))
        m_pollTimer = TimerFactory::current().startSingleShot(pollInterval, [this] { pollDue(); });
}

void CanonicalCodingController::pollDue()
{
    // Anything that blocks the read now schedules the next one when it ends.
    if (!canChange() || m_busy || m_pendingOperation)
        return;
    // Counted only when a read really starts. A blocked poll uses up nothing, while a foreground
    // load, an accepted action or a new draft revision sets the count back to 0.
    ++m_pollCount;
    spawn(load(true));
}

void CanonicalCodingController::draftChanged()
{
    if (!current()) {
        invalidate();
        return;
    }
    const CanonicalDraftWorkspace *shown = currentDraft();
    if (shown && !shown->importReview()) {
        // The clinical content is unchanged, so the record stays. Unsaved edits stop the poll
        // timer, and work resumes when the edits are gone.
        if (m_seenDraft && sameRevision(*m_seenDraft, *shown)) {
            if (m_draft->hasUnsavedChanges())
                m_pollTimer.reset();
            else
                advanceAutomaticWork();
            emitChanged();
            return;
        }
        m_seenDraft = *shown;
        // An outstanding billing review follows the draft to its new revision instead of being
        // lost with the old one.
        if (m_billingReviewDraft)
            m_billingReviewDraft = *shown;
        m_coding.reset();
        // Must come before the m_busy test below: it clears the flag of a background read, so the
        // new revision can be loaded at once. A foreground load or save still in flight is left to
        // finish, and its reply is checked against the draft current at that time.
        cancelBackgroundRead();
        m_synchronizedKey.reset();
        m_pollCount = 0;
        if (!m_busy && !m_pendingOperation)
            spawn(load());
        if (m_draft->hasUnsavedChanges())
            m_pollTimer.reset();
        else
            advanceAutomaticWork();
    }
    emitChanged();
}

// Reads the record from the server. A background read (`automatic`) leaves the state at ready, so
// the clinician can go on working, and it keeps the poll count; a foreground load first cancels
// such a read and shows loading.
QCoro::Task<void> CanonicalCodingController::load(bool automatic)
{
    if (!automatic) {
        cancelBackgroundRead();
        m_pollCount = 0;
    }
    const CanonicalDraftWorkspace *shown = currentDraft();
    if (!current() || m_busy || !shown || shown->importReview())
        co_return;
    // This number identifies the request. Whatever replaces it raises m_generation, and the
    // comparisons after the suspension then fail.
    const quint64 generation = ++m_generation;
    const ClinicalWorkspaceBindingPtr binding = publishedBinding();
    m_busy = true;
    m_automatic = automatic;
    if (!automatic)
        m_state = CodingWorkspaceState::loading;
    emitChanged();

    // The controller may be destroyed while the call is suspended, so no member is touched
    // afterwards until `self` is checked. The local gateway pointer keeps the gateway alive for
    // the call.
    const QPointer<CanonicalCodingController> self(this);
    std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;
    const QString noteId = m_draft->noteId();
    CodingReply reply;
    try {
        QCoro::Task<CanonicalCodingWorkspace> call = gateway->loadCoding(noteId, binding);
        reply.record.emplace(co_await std::move(call));
    } catch (...) {
        reply.failure = std::current_exception();
    }
    gateway.reset();
    if (!self)
        co_return;

    if (reply.failure) {
        std::optional<CanonicalWorkspaceException> error;
        const FailureKind kind = classify(reply.failure, error);
        if (kind == FailureKind::superseded) {
            invalidate();
        } else if (current() && m_generation == generation) {
            // A failed background read does not take away a usable record. With a transient status
            // the state returns to ready and a later poll tries again, within the limit; a
            // foreground load with the same status goes to fail().
            const bool keepRecord =
                automatic && m_coding
                && (kind == FailureKind::other || isTransientWorkspaceStatus(error->status()));
            if (keepRecord)
                m_state = CodingWorkspaceState::ready;
            else
                fail(*error);
        }
    } else if (current() && m_generation == generation) {
        const CanonicalDraftWorkspace *now = currentDraft();
        // The draft may have moved on during the call. A record that does not match it is treated
        // like a server conflict and is not shown.
        if (!now || !reply.record->matchesClinical(*now)) {
            fail(CanonicalWorkspaceException(409));
        } else {
            adopt(std::move(*reply.record));
            // The fresh record replaces the one the unsent operation was based on, so that
            // operation is dropped.
            m_pendingOperation.reset();
            m_state = CodingWorkspaceState::ready;
        }
    }

    // If the request was cancelled or the controller closed, the flags may already belong to a
    // newer request and must stay. m_busy is cleared first because advanceAutomaticWork returns
    // while it is set.
    if (m_generation == generation) {
        m_busy = false;
        m_automatic = false;
        advanceAutomaticWork();
        emitChanged();
    }
}

// The common path for all coding actions. An action that is not allowed now is dropped without an
// error; callers see no state change.
QCoro::Task<void> CanonicalCodingController::apply(Json action)
{
    if (!canChange())
        co_return;
    const QString type = actionType(action);
    // Until the record is synchronized, only the synchronization itself and a change of service
    // context are let through.
    if (m_coding->requiresSynchronization && type != kSynchronize && type != kServiceContext)
        co_return;
    // Needed before retry(), which returns without sending while m_busy is set, even if only by a
    // background read.
    cancelBackgroundRead();
    m_pollCount = 0;
    // The operation id is drawn once here, so it stays the same over all attempts, including a
    // later manual retry.
    m_pendingOperation.emplace(action, *m_coding, m_draft->operationIdSource()());
    QCoro::Task<void> sending = retry();
    co_await std::move(sending);
}

QCoro::Task<void> CanonicalCodingController::selectCatalog(CodeFamily family, QString itemId,
                                                           CodingCatalogEntry entry)
{
    Json action = Json::object();
    action["type"] = "catalog_selection";
    action["family"] = codeFamilyName(family);
    action["itemId"] = itemId.toStdString();
    // Of the catalog entry only the code is sent.
    action["code"] = entry.code.toStdString();
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

QCoro::Task<void> CanonicalCodingController::synchronize()
{
    Json action = Json::object();
    action["type"] = "synchronize";
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

QCoro::Task<void> CanonicalCodingController::decide(CodeFamily family, QString disposition,
                                                    std::optional<QString> candidateId,
                                                    std::optional<QString> itemId)
{
    Json decision = Json::object();
    decision["disposition"] = disposition.toStdString();
    // With item "a" and candidate "b" the decision carries selections [{a, b}]; with item "a"
    // alone it carries itemIds ["a"]. A candidate without an item is left out, and just the
    // disposition is sent.
    if (itemId && candidateId) {
        Json selection = Json::object();
        selection["itemId"] = itemId->toStdString();
        selection["candidateId"] = candidateId->toStdString();
        decision["selections"] = Json::array();
        decision["selections"].push_back(std::move(selection));
    } else if (itemId) {
        decision["itemIds"] = Json::array();
        decision["itemIds"].push_back(itemId->toStdString());
    }
    Json action = Json::object();
    action["type"] = "clinician_decision";
    action["family"] = codeFamilyName(family);
    action["decision"] = std::move(decision);
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

QCoro::Task<void> CanonicalCodingController::reopen(CodeFamily family, std::optional<QString> itemId)
{
    Json action = Json::object();
    action["type"] = "reopened";
    action["family"] = codeFamilyName(family);
    if (itemId)
        action["itemId"] = itemId->toStdString();
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

QCoro::Task<void> CanonicalCodingController::retryAssessment(CodeFamily family)
{
    if (!m_coding)
        co_return;
    const auto assessment = m_coding->assessments.constFind(family);
    // The server's record decides whether a retry is offered; a family without an assessment, or
    // with no retry available, is ignored.
    if (assessment == m_coding->assessments.cend() || !assessment->retryAvailable)
        co_return;
    Json action = Json::object();
    action["type"] = "assessment_retried";
    action["family"] = codeFamilyName(family);
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

QCoro::Task<void> CanonicalCodingController::changeContext(CodingServiceContext context)
{
    // Accepted even while synchronization is required, unlike the clinician's other actions.
    Json action = Json::object();
    action["type"] = "service_context";
    action["context"] = context.toJson();
    QCoro::Task<void> applying = apply(std::move(action));
    co_await std::move(applying);
}

// Sends the pending operation, for apply as well as for a manual retry after a transient failure.
// Transient failures are repeated after the delays in retryDelays; m_busy stays set throughout, so
// no other load or save can start in between.
QCoro::Task<void> CanonicalCodingController::retry()
{
    if (!current() || m_busy || !m_pendingOperation)
        co_return;
    const quint64 generation = ++m_generation;
    m_busy = true;
    m_state = CodingWorkspaceState::saving;
    emitChanged();

    const QPointer<CanonicalCodingController> self(this);
    std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;
    const QString noteId = m_draft->noteId();
    // Every attempt sends this very operation, so the server can tell a repeat.
    const CanonicalCodingOperation operation = *m_pendingOperation;
    for (std::size_t attempt = 0;; ++attempt) {
        // Read again for each attempt, since the published binding may have been replaced during
        // the delay.
        const ClinicalWorkspaceBindingPtr binding = publishedBinding();
        CodingReply reply;
        try {
            QCoro::Task<CanonicalCodingWorkspace> call = gateway->applyCoding(noteId, operation, binding);
            reply.record.emplace(co_await std::move(call));
        } catch (...) {
            reply.failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Computed after the suspension and used for both outcomes: a reply to an overtaken
        // request must neither change the record nor start another attempt.
        const bool live = current() && m_generation == generation;

        if (!reply.failure) {
            if (live) {
                // The server has accepted the operation, so it is cleared even if the returned
                // record no longer matches the draft; sending it again would serve no purpose.
                m_pendingOperation.reset();
                const CanonicalDraftWorkspace *now = currentDraft();
                if (!now || !reply.record->matchesClinical(*now)) {
                    fail(CanonicalWorkspaceException(409));
                } else {
                    adopt(std::move(*reply.record));
                    m_state = CodingWorkspaceState::ready;
                }
            }
            break;
        }

        std::optional<CanonicalWorkspaceException> error;
        const FailureKind kind = classify(reply.failure, error);
        if (kind == FailureKind::superseded) {
            invalidate();
            break;
        }
        if (!live)
            break;
        // Each delay is used once, so there is one attempt more than there are delays: with two
        // delays, attempts 0 and 1 wait and a failure of attempt 2 goes to fail().
        if (kind == FailureKind::workspace && isTransientWorkspaceStatus(error->status())
            && attempt < retryDelays.size()) {
            m_state = CodingWorkspaceState::retrying;
            emitChanged();
            m_retryWait.emplace();
            // Copies of the OneShot share one completion. The timer completes it normally;
            // invalidate() and the destructor complete it early through m_retryWait, so the
            // coroutine is not left suspended when its timer is cancelled.
            OneShot wait = *m_retryWait;
            m_retryTimer = TimerFactory::current().startSingleShot(retryDelays.at(attempt),
                                                                   [wait]() mutable { wait.complete(); });
            QCoro::Task<void> waiting = wait.wait();
            co_await std::move(waiting);
            if (!self)
                co_return;
            // Whoever raised the generation has already cleared the wait and the timer, so nothing
            // is cleaned up here.
            if (m_generation != generation)
                co_return;
            m_retryWait.reset();
            m_retryTimer.reset();
            if (!current())
                break;
            continue;
        }
        fail(*error);
        break;
    }

    gateway.reset();
    if (m_generation == generation) {
        m_busy = false;
        advanceAutomaticWork();
        emitChanged();
    }
}

// Looks up catalog entries for the present record. Unlike load and retry it neither sets m_busy
// nor raises the generation, so searches can overlap. Failures are thrown to the caller instead of
// becoming controller state.
QCoro::Task<QList<CodingCatalogEntry>> CanonicalCodingController::search(CodeFamily family, QString query)
{
    if (!canChange() || m_coding->requiresSynchronization)
        throw CanonicalWorkspaceException(409);
    const quint64 generation = m_generation;
    // A copy, because m_coding can be replaced or reset while the call is suspended, and the
    // result is compared with it afterwards.
    const CanonicalCodingWorkspace record = *m_coding;
    const ClinicalWorkspaceBindingPtr binding = publishedBinding();
    const QPointer<CanonicalCodingController> self(this);
    std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;

    QList<CodingCatalogEntry> entries;
    std::exception_ptr failure;
    bool refused = false;
    try {
        QCoro::Task<QList<CodingCatalogEntry>> call = gateway->searchCoding(record, family, query, binding);
        entries = co_await std::move(call);
    } catch (const CanonicalWorkspaceException &error) {
        refused = endsWorkspaceSession(error.status());
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    gateway.reset();
    if (failure) {
        // A status that ends the session closes the whole workspace, as in fail(), but only if
        // this controller is still current. The exception reaches the caller in either case.
        if (refused && self && current()) {
            invalidate();
            if (m_draft)
                m_draft->invalidateSession();
        }
        std::rethrow_exception(failure);
    }
    const CanonicalDraftWorkspace *now = self ? currentDraft() : nullptr;
    // Results for a record that moved on would be picked against the wrong codes.
    if (!self || !current() || m_generation != generation || !m_coding
        || m_coding->sourceFingerprint != record.sourceFingerprint || !now
        || !m_coding->matchesClinical(*now))
        throw CanonicalWorkspaceSuperseded();
    co_return entries;
}

void CanonicalCodingController::requireBillingReviewFor(const CanonicalDraftWorkspace &draft)
{
    // No review is needed if the loaded record already covers this draft. Otherwise the draft is
    // remembered until adopt() receives a matching, synchronized record.
    if (m_coding && m_coding->matchesClinical(draft) && !m_coding->requiresSynchronization)
        m_billingReviewDraft.reset();
    else
        m_billingReviewDraft = draft;
    emitChanged();
}

void CanonicalCodingController::invalidate()
{
    // Done before the early return, so a review requested after closing is cleared too.
    m_billingReviewDraft.reset();
    if (m_state == CodingWorkspaceState::closed || m_disposed)
        return;
    // Makes suspended loads, saves and searches discard their results. Closed is final: current()
    // is false from here on, so no load or save can leave this state.
    ++m_generation;
    m_coding.reset();
    m_pendingOperation.reset();
    m_seenDraft.reset();
    m_state = CodingWorkspaceState::closed;
    m_pollTimer.reset();
    m_automatic = false;
    m_busy = false;
    m_retryTimer.reset();
    if (m_retryWait) {
        // The waiting retry resumes, sees the newer generation and stops.
        OneShot wait = *m_retryWait;
        m_retryWait.reset();
        wait.complete();
    }
    emitChanged();
}

void CanonicalCodingController::dispose()
{
    // Comes before m_disposed is set, because emitChanged is silent afterwards and listeners would
    // not learn of the closing.
    invalidate();
    m_disposed = true;
    disconnect(m_listening);
}

} // namespace np
