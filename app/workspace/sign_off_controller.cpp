/*
 * Takes one reviewed draft to a signed note, or to a state from which the user can retry or return
 * to the note. Billing saves and the signature share one pattern: copy what the call needs, let
 * landed() send it and catch the outcome, recheck the controller and isCurrent() after the wait,
 * then settle m_state and m_busy through finish() or closeNow(). A saved statement replaces
 * m_workspace, so the signing request has to be built after it. What was sent stays in the
 * m_pending members, so a manual retry repeats the same write. Loading addendum targets runs
 * beside this, guarded by a generation counter instead of m_busy.
 */
#include "app/workspace/sign_off_controller.h"

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/workspace/billing_evidence.h"
#include "app/workspace/workspace_gateways.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QPointer>

#include <utility>

namespace np {

namespace {

QString targetsFailedMessage()
{
    return QStringLiteral("Note choices could not be loaded. Try again.");
}

QString signatureChangedMessage()
{
    return QStringLiteral("Signature preferences changed. Return to the note and open Review & sign again to "
                          "review the current signature before signing.");
}

QString mdmReconfirmMessage()
{
    return QStringLiteral(
        "Billing details changed after the MDM level was confirmed. Return to the note, then "
        "confirm the MDM level again or omit its statement before signing.");
}

QString timeReconfirmMessage()
{
    return QStringLiteral(
        "Billing details changed after the time statement was confirmed. Return to the note, "
        "then confirm the selected billing basis or omit the prior time statement before "
        "signing.");
}

QString referenceUnavailableMessage()
{
    return QStringLiteral("Billing support is unavailable for this service date. Return to the note to omit "
                          "the billing statement or try again later.");
}

// An error without a code matches nothing, so callers fall through to the decision by status.
bool isCode(const CanonicalWorkspaceException &error, const char *code)
{
    return error.code() && *error.code() == QLatin1String(code);
}

// A note that is gone ends the sign-off as a lost session does.
// The route's answer to a statement update; an answer it could not give is a refusal,
// so the reply is not adopted and the write still ends.
bool adopts(const CanonicalSignOffController::Adopt &adopt, const CanonicalDraftWorkspace &reply)
{
    if (!adopt)
        return false;
    try {
        return adopt(reply);
    } catch (...) {
        return false;
    }
}

// 404 is added to the statuses that endsWorkspaceSession() names, so a missing note closes the
// sign-off and is not retried.
bool endsSession(int status)
{
    return endsWorkspaceSession(status) || status == 404;
}

// Compares what a signature must leave unchanged: patient, encounter, organisation and note type.
// The revision is left out on purpose of the comparison, since request.matchesSigned() is asked
// separately in sign().
bool sameContext(const CanonicalDraftWorkspace &a, const CanonicalDraftWorkspace &b)
{
    return a.patientId() == b.patientId() && a.encounterId() == b.encounterId()
           && a.organizationId() == b.organizationId()
           && a.profile().noteTypeKey() == b.profile().noteTypeKey();
}

} // namespace

QString canonicalSignStateName(CanonicalSignState state)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new state here. A value outside the enum falls through to the empty string.
    switch (state) {
    case CanonicalSignState::review:
        return QStringLiteral("review");
    case CanonicalSignState::signing:
        return QStringLiteral("signing");
    case CanonicalSignState::recovering:
        return QStringLiteral("recovering");
    case CanonicalSignState::needsRetry:
        return QStringLiteral("needsRetry");
    case CanonicalSignState::needsReview:
        return QStringLiteral("needsReview");
    case CanonicalSignState::signedOff:
        // The text is "signed", not the enumerator's own name; code that compares these strings
        // must use that form.
        return QStringLiteral("signed");
    case CanonicalSignState::closed:
        return QStringLiteral("closed");
    case CanonicalSignState::savingTime:
        return QStringLiteral("savingTime");
    case CanonicalSignState::timeNeedsRetry:
        return QStringLiteral("timeNeedsRetry");
    case CanonicalSignState::savingMdm:
        return QStringLiteral("savingMdm");
    case CanonicalSignState::mdmNeedsRetry:
        return QStringLiteral("mdmNeedsRetry");
    }
    return {};
}

// The initialisers read m_gateway, m_workspace and m_addendum after the parameters have been moved
// from. Members are initialised in declaration order, so those three must stay declared before the
// members that read them. A draft that already carries an addendum starts in addendum mode with
// that addendum.
CanonicalSignOffController::CanonicalSignOffController(
    CanonicalDraftWorkspace workspace, std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
    SameDraft sameDraft, Adopt adoptMdmUpdate, Adopt adoptTimeUpdate,
    std::optional<ClinicianSignaturePreferences> preferences, QObject *parent)
    : QObject(parent)
    , m_gateway(std::move(gateway))
    , m_sameDraft(std::move(sameDraft))
    , m_adoptTimeUpdate(std::move(adoptTimeUpdate))
    , m_adoptMdmUpdate(std::move(adoptMdmUpdate))
    , m_binding(m_gateway->auth()->clinicalWorkspaceBinding())
    , m_workspace(std::move(workspace))
    , m_preferences(std::move(preferences))
    , m_addendum(m_workspace->addendum())
    , m_signAsAddendum(m_addendum.has_value())
{
    m_listening = connect(m_gateway->auth().get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                          &CanonicalSignOffController::authChanged);
    // A sign-off opened without a binding, or for a draft that is no longer the current one,
    // starts out closed. No signal is needed, because nobody can have connected to this object
    // yet.
    if (!isCurrent())
        clear();
}

CanonicalSignOffController::~CanonicalSignOffController()
{
    // Disconnects while the members still exist; QObject's own disconnect runs in the base
    // destructor, after they are destroyed.
    disconnect(m_listening);
}

// True while the controller is not disposed, the published binding has the same owner as the one
// held since construction, and the route still confirms the draft. Without a sameDraft callback it
// is false. It has to be asked again after every wait, since each of these can change meanwhile.
bool CanonicalSignOffController::isCurrent() const
{
    if (m_disposed || !m_binding)
        return false;
    const ClinicalWorkspaceBindingPtr published = m_gateway->auth()->clinicalWorkspaceBinding();
    return m_binding->sameOwner(published.get()) && m_sameDraft && m_sameDraft();
}

// Drops the draft, the pending writes and the choices, and sets the state to closed. It neither
// emits nor touches m_busy: callers do that themselves, and closeNow() does both.
void CanonicalSignOffController::clear()
{
    // Makes a target load that is still waiting discard its page when it returns.
    ++m_targetsGeneration;
    m_signAsAddendum = false;
    m_choosingTarget = false;
    m_targetsLoading = false;
    m_timeInputUnsaved = false;
    m_mdmInputUnsaved = false;
    m_summaryTooLong = false;
    m_targets.clear();
    m_selectedTarget.reset();
    m_targetsAsOf.reset();
    m_targetsCursor.reset();
    m_targetsError.reset();
    m_workspace.reset();
    m_pendingRequest.reset();
    m_preferences.reset();
    m_pendingTimeOperation.reset();
    m_pendingMdmOperation.reset();
    m_pendingTimeEvidence.reset();
    m_pendingMdmEvidence.reset();
    m_reviewMessage.reset();
    m_addendum.reset();
    m_state = CanonicalSignState::closed;
}

void CanonicalSignOffController::emitChanged()
{
    if (!m_disposed)
        emit changed();
}

// m_busy falls before the signal, so a listener that asks canConfirm() or canCloseForReview() from
// changed() gets the answer for the settled state.
void CanonicalSignOffController::finish(CanonicalSignState state)
{
    m_state = state;
    m_busy = false;
    emitChanged();
}

// Sends one write and turns its outcome into data: exactly one of reply and failure is set
// afterwards. It touches no member of the controller, only its own copies of the gateway and the
// write, so the controller may be destroyed during the wait. Callers must check their QPointer
// before using any member.
QCoro::Task<CanonicalSignOffController::Landed>
CanonicalSignOffController::landed(std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway, Write write)
{
    // Read anew for each attempt, so a retry goes out under the binding published at that moment
    // and not under the first one.
    const ClinicalWorkspaceBindingPtr used = gateway->auth()->clinicalWorkspaceBinding();
    Landed landing;
    try {
        landing.reply.emplace(co_await write(used));
    } catch (...) {
        landing.failure = std::current_exception();
    }
    if (landing.reply) {
        const ClinicalWorkspaceBindingPtr published = gateway->auth()->clinicalWorkspaceBinding();
        // A reply counts as stale when the binding changed during the call, or when there was none
        // at the start. This is separate from isCurrent(): the owner may be the same while the
        // binding no longer matches, and then the callers ask again.
        landing.stale = !used || !used->matches(published.get());
    }
    co_return landing;
}

void CanonicalSignOffController::closeNow()
{
    clear();
    m_busy = false;
    emitChanged();
}

// Only a change that makes the sign-off outdated has an effect; a new binding of the same owner
// passes. A write in progress is not stopped here: it finds out through isCurrent() after its
// wait.
void CanonicalSignOffController::authChanged()
{
    if (m_disposed || isCurrent())
        return;
    clear();
    emitChanged();
}

void CanonicalSignOffController::dispose()
{
    if (m_disposed)
        return;
    // Set before clear(), which makes isCurrent() false and emitChanged() silent, so a call that
    // returns later ends without a signal.
    m_disposed = true;
    disconnect(m_listening);
    clear();
}

// The states that wait for a repeated billing save are not in the list, so a statement whose
// outcome is open keeps the review from closing this way.
bool CanonicalSignOffController::canCloseForReview() const
{
    if (m_busy)
        return false;
    return m_state == CanonicalSignState::review || m_state == CanonicalSignState::needsReview
           || m_state == CanonicalSignState::needsRetry;
}

// A draft without an attestation belongs to nobody else and passes. Otherwise the attesting user
// must be the user of the binding held here, because a clinician may not sign over another's
// statement.
bool CanonicalSignOffController::mdmBelongsToCurrentClinician() const
{
    if (!m_workspace || !m_workspace->billingMdm() || !m_workspace->billingMdm()->attestation())
        return true;
    return m_binding && m_workspace->billingMdm()->attestation()->actorUserId() == m_binding->userId();
}

bool CanonicalSignOffController::timeBelongsToCurrentClinician() const
{
    if (!m_workspace || !m_workspace->billingTime() || !m_workspace->billingTime()->attestation())
        return true;
    return m_binding && m_workspace->billingTime()->attestation()->actorUserId() == m_binding->userId();
}

// Also false after clear(), since the preferences are gone then. Unsaved billing input and a
// summary that is too long block signing because the request would not contain what the screen
// shows.
bool CanonicalSignOffController::canConfirm() const
{
    if (m_busy || !m_preferences || m_timeInputUnsaved || m_mdmInputUnsaved || m_summaryTooLong)
        return false;
    // Once a request exists a retry must never be held back by the billing review.
    if (!m_pendingRequest && !m_billingReviewReady)
        return false;
    if (!mdmBelongsToCurrentClinician() || !timeBelongsToCurrentClinician())
        return false;
    // selectTarget() starts a new addendum with an empty reason, so choosing a target is not
    // enough: a summary has to be entered first.
    if (m_signAsAddendum)
        return m_addendum && !m_addendum->reason().isEmpty();
    return true;
}

void CanonicalSignOffController::chooseAddendum(bool addendum)
{
    // A draft that is already an addendum keeps its target, so the choice is open only for other
    // drafts.
    if (!m_workspace || m_workspace->addendum() || m_state != CanonicalSignState::review || m_busy)
        return;
    m_signAsAddendum = addendum;
    m_choosingTarget = addendum;
    m_addendum.reset();
    m_selectedTarget.reset();
    m_summaryTooLong = false;
    // Cancels a load in progress by outdating its generation. Clearing m_targetsLoading as well is
    // needed, or loadTargets() below would return at once and the old load, now outdated, would
    // never clear the flag.
    ++m_targetsGeneration;
    m_targetsLoading = false;
    m_targets.clear();
    m_targetsAsOf.reset();
    m_targetsCursor.reset();
    m_targetsError.reset();
    emitChanged();
    if (addendum)
        spawn(loadTargets(true));
}

// Loads one page of notes that can be amended: the first with restart, otherwise the one at
// m_targetsCursor. Its failures end in m_targetsError and leave the review open, except those that
// end the session.
QCoro::Task<void> CanonicalSignOffController::loadTargets(bool restart)
{
    if (m_targetsLoading || !m_workspace || m_workspace->addendum() || !m_signAsAddendum
        || m_state != CanonicalSignState::review || m_busy)
        co_return;
    if (!isCurrent()) {
        clear();
        emitChanged();
        co_return;
    }
    // Identifies this load. If the counter stands at 4, this load is 5; a chooseAddendum() during
    // the wait makes it 6, and the page is dropped because 5 no longer equals 6.
    const int generation = ++m_targetsGeneration;
    const std::optional<QString> cursor = restart ? std::nullopt : m_targetsCursor;
    m_targetsLoading = true;
    m_targetsError.reset();
    if (restart) {
        m_targets.clear();
        m_targetsAsOf.reset();
        m_targetsCursor.reset();
    }
    emitChanged();

    const QPointer<CanonicalSignOffController> self(this);
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;
    // Copied because clear() may reset m_workspace during the wait, while the page must still be
    // compared with the draft it was requested for.
    const CanonicalDraftWorkspace reviewed = *m_workspace;
    const ClinicalWorkspaceBindingPtr used = gateway->auth()->clinicalWorkspaceBinding();
    std::optional<CanonicalAddendumTargetsPage> page;
    std::exception_ptr failure;
    try {
        QCoro::Task<CanonicalAddendumTargetsPage> call =
            gateway->loadAddendumTargets(reviewed.noteId(), used, cursor);
        page.emplace(co_await std::move(call));
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated load must not touch m_targetsLoading: whoever raised the generation has reset
    // it, and it may already belong to a newer load.
    if (!self || generation != m_targetsGeneration)
        co_return;

    if (isCurrent()) {
        bool failed = failure != nullptr;
        if (page) {
            const ClinicalWorkspaceBindingPtr published = gateway->auth()->clinicalWorkspaceBinding();
            if (!used || !used->matches(published.get())) {
                // The page was fetched under a binding that has since been replaced, so it is
                // shown as a failure that can be tried again.
                failed = true;
            } else if (page->noteId() != reviewed.noteId() || page->patientId() != reviewed.patientId()
                       || page->organizationId() != reviewed.organizationId()) {
                // A page of another note or patient: the session no longer knows what it amends.
                clear();
                emitChanged();
                co_return;
            } else if (cursor && (page->asOf() != m_targetsAsOf || page->nextCursor() == cursor)) {
                // A following page must come from the same asOf as the list before it and must
                // move on. If cursor "A" returned a page whose next cursor is "A" again, loading
                // more would never end. The first page has no cursor and skips this check.
                failed = true;
            } else {
                // Replaces the list instead of appending, so m_targets holds the notes of the
                // latest page.
                m_targets = page->notes();
                m_targetsAsOf = page->asOf();
                m_targetsCursor = page->nextCursor();
            }
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CanonicalWorkspaceException &error) {
                // Only a failure that ends the session closes the sign-off; other exceptions leave
                // failed set and become the message below.
                if (endsSession(error.status())) {
                    clear();
                    emitChanged();
                    co_return;
                }
            } catch (...) {
            }
        }
        if (failed)
            m_targetsError = targetsFailedMessage();
    }
    // Covers an identity or draft that changed during the wait; the page was not looked at in that
    // case.
    if (!isCurrent())
        clear();
    m_targetsLoading = false;
    emitChanged();
}

void CanonicalSignOffController::selectTarget(const QString &noteId)
{
    if (!m_workspace || m_workspace->addendum() || !m_signAsAddendum || m_state != CanonicalSignState::review
        || m_busy)
        return;
    const CanonicalAddendumTarget *found = nullptr;
    for (const CanonicalAddendumTarget &target : m_targets) {
        if (target.noteId() != noteId)
            continue;
        // Two entries with the same id are ambiguous, so neither is selected.
        if (found)
            return;
        found = &target;
    }
    if (!found || !found->eligible())
        return;
    // A copy, because a later page replaces m_targets and would leave a reference dangling.
    m_selectedTarget = *found;
    // Choosing the same target again keeps the summary already typed. Going from note A to note B
    // starts with an empty one, so a reason written for A is never attached to B.
    if (!m_addendum || m_addendum->targetNoteId() != noteId) {
        m_addendum.emplace(noteId, QString());
        m_summaryTooLong = false;
    }
    m_choosingTarget = false;
    emitChanged();
}

// Only reopens the choice. The selected target and its summary stay until selectTarget() picks a
// different note.
void CanonicalSignOffController::changeTarget()
{
    if (!m_workspace || m_workspace->addendum() || !m_signAsAddendum || m_state != CanonicalSignState::review
        || m_busy)
        return;
    m_choosingTarget = true;
    emitChanged();
}

void CanonicalSignOffController::editAddendumSummary(const QString &text)
{
    if (m_busy || m_state != CanonicalSignState::review || !m_addendum)
        return;
    // The length is measured without outer spaces, so a text of exactly maxReasonLength characters
    // with trailing spaces still passes. A longer one is not stored: the last accepted summary
    // stays, and m_summaryTooLong blocks signing until the text fits.
    if (text.trimmed().size() > CanonicalAddendum::maxReasonLength) {
        m_summaryTooLong = true;
    } else {
        m_summaryTooLong = false;
        m_addendum.emplace(m_addendum->targetNoteId(), text);
    }
    emitChanged();
}

// Billing can be edited or saved only in the idle review state and only for a section the draft
// already has.
bool CanonicalSignOffController::billingGuard(Billing billing) const
{
    if (m_busy || m_state != CanonicalSignState::review || !m_workspace)
        return false;
    return billing == Billing::mdm ? m_workspace->billingMdm().has_value()
                                   : m_workspace->billingTime().has_value();
}

void CanonicalSignOffController::mdmSelectionChanged()
{
    if (!billingGuard(Billing::mdm))
        return;
    // Blocks signing until the selection is saved or discarded, so the signed note cannot differ
    // from what the panel shows.
    m_mdmInputUnsaved = true;
    emitChanged();
}

void CanonicalSignOffController::discardUnsavedMdmInput()
{
    if (!billingGuard(Billing::mdm))
        return;
    m_mdmInputUnsaved = false;
    emitChanged();
}

void CanonicalSignOffController::timeInputChanged()
{
    if (!billingGuard(Billing::time))
        return;
    m_timeInputUnsaved = true;
    emitChanged();
}

void CanonicalSignOffController::discardUnsavedTimeInput()
{
    if (!billingGuard(Billing::time))
        return;
    m_timeInputUnsaved = false;
    emitChanged();
}

// With notify false a change is remembered, not announced. For example, (true, false) stores the
// new value silently, and a following (true, true) emits changed() once although the value is the
// same by then.
void CanonicalSignOffController::billingReviewReadinessChanged(bool ready, bool notify)
{
    if (m_disposed)
        return;
    if (ready != m_billingReviewReady) {
        m_billingReviewReady = ready;
        m_readinessNoticePending = true;
    }
    if (notify && m_readinessNoticePending) {
        m_readinessNoticePending = false;
        emitChanged();
    }
}

QCoro::Task<void> CanonicalSignOffController::saveMdmAttestation(Json input)
{
    return saveStatement(Billing::mdm, std::move(input));
}

QCoro::Task<void> CanonicalSignOffController::saveTimeAttestation(Json input)
{
    return saveStatement(Billing::time, std::move(input));
}

// Stores the statement and its operation as pending, then lets runSave() send them. A new save
// replaces what an earlier one of the same kind left pending.
QCoro::Task<void> CanonicalSignOffController::saveStatement(Billing billing, Json input)
{
    if (!billingGuard(billing))
        co_return;
    if (!isCurrent()) {
        clear();
        emitChanged();
        co_return;
    }
    // `input` is this save's own copy: later edits in the panel reach neither
    // what is sent nor what the reply is compared with.
    const Json action = billing == Billing::mdm ? CanonicalDraftOperation::mdmAttestationAction(input)
                                                : CanonicalDraftOperation::timeAttestationAction(input);
    // Made once per save. The attempts in runSave() and a later manual retry all send this same
    // operation with the same id.
    const QString operationId = newClientOperationId();
    CanonicalDraftOperation operation(*m_workspace, action, operationId);
    if (billing == Billing::mdm) {
        m_pendingMdmEvidence = input;
        m_pendingMdmOperation.emplace(std::move(operation));
    } else {
        m_pendingTimeEvidence = input;
        m_pendingTimeOperation.emplace(std::move(operation));
    }
    QCoro::Task<void> save = runSave(billing);
    co_await std::move(save);
}

// Sends the stored operation again, with a new round of three attempts, and does not read the
// panel's input.
QCoro::Task<void> CanonicalSignOffController::retryMdmSave()
{
    if (m_state != CanonicalSignState::mdmNeedsRetry || m_busy)
        co_return;
    QCoro::Task<void> save = runSave(Billing::mdm);
    co_await std::move(save);
}

QCoro::Task<void> CanonicalSignOffController::retryTimeSave()
{
    if (m_state != CanonicalSignState::timeNeedsRetry || m_busy)
        co_return;
    QCoro::Task<void> save = runSave(Billing::time);
    co_await std::move(save);
}

// Gives the go-ahead for one attempt. On false the controller is either closed already or
// destroyed, so the caller must stop and must test its QPointer before touching a member.
QCoro::Task<bool> CanonicalSignOffController::waitBeforeAttempt(int attempt)
{
    if (!isCurrent()) {
        closeNow();
        co_return false;
    }
    if (attempt == 0)
        co_return true;
    const QPointer<CanonicalSignOffController> self(this);
    // Attempt 1 uses delay 0 and attempt 2 uses delay 1, so loops of three attempts need two
    // entries; at() throws if one is missing.
    const std::chrono::milliseconds delay = m_retryDelays.at(static_cast<std::size_t>(attempt - 1));
    co_await TimerFactory::current().sleep(delay);
    if (!self)
        co_return false;
    if (!isCurrent()) {
        closeNow();
        co_return false;
    }
    co_return true;
}

// Decides whether a reply is the saved statement and nothing else: right schema, a successor of
// the base that differs only in this section, the evidence that was sent, and the current user as
// its author. The route's callback comes last, because it should only be offered a reply that
// passed all the other checks.
bool CanonicalSignOffController::acceptsStatement(Billing billing, const CanonicalDraftWorkspace &base,
                                                  const CanonicalDraftWorkspace &reply)
{
    const QString &schema = reply.revisionSchemaVersion();
    if (billing == Billing::mdm) {
        if (schema != QLatin1String("master-note-revision-v3") || !reply.billingMdm()
            || !reply.isMdmOnlySuccessorOf(base))
            return false;
        const auto &attestation = reply.billingMdm()->attestation();
        const std::optional<Json> saved =
            attestation ? std::optional<Json>(attestation->toInput()) : std::nullopt;
        // A reply without an attestation is compared as null, so a missing statement is also
        // checked against what was sent.
        if (!sameMdmEvidence(saved ? &*saved : nullptr,
                             m_pendingMdmEvidence ? &*m_pendingMdmEvidence : nullptr))
            return false;
        if (attestation && (!m_binding || attestation->actorUserId() != m_binding->userId()))
            return false;
        return adopts(m_adoptMdmUpdate, reply);
    }
    // Time statements are accepted in revision v2 or v3, MDM statements above only in v3.
    if ((schema != QLatin1String("master-note-revision-v2")
         && schema != QLatin1String("master-note-revision-v3"))
        || !reply.billingTime() || !reply.isTimeOnlySuccessorOf(base))
        return false;
    const auto &attestation = reply.billingTime()->attestation();
    const std::optional<Json> saved =
        attestation ? std::optional<Json>(attestation->toInput()) : std::nullopt;
    if (!sameTimeEvidence(saved ? &*saved : nullptr,
                          m_pendingTimeEvidence ? &*m_pendingTimeEvidence : nullptr))
        return false;
    if (attestation && (!m_binding || attestation->actorUserId() != m_binding->userId()))
        return false;
    return adopts(m_adoptTimeUpdate, reply);
}

QCoro::Task<void> CanonicalSignOffController::runSave(Billing billing)
{
    const bool mdm = billing == Billing::mdm;
    const std::optional<CanonicalDraftOperation> &pending =
        mdm ? m_pendingMdmOperation : m_pendingTimeOperation;
    if (!pending || !m_workspace)
        co_return;
    // Both copies must be made before the first wait: clear() can reset m_workspace and the member
    // that pending refers to.
    const CanonicalDraftWorkspace base = *m_workspace;
    const CanonicalDraftOperation operation = *pending;
    const QPointer<CanonicalSignOffController> self(this);
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;
    m_busy = true;
    m_state = mdm ? CanonicalSignState::savingMdm : CanonicalSignState::savingTime;
    emitChanged();

    // A stale reply uses up an attempt like a transient failure does, so three in a row also end
    // in the retry state.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QCoro::Task<bool> wait = waitBeforeAttempt(attempt);
        const bool go = co_await std::move(wait);
        if (!self || !go)
            co_return;
        // Captures by reference are sound here because base, operation and gateway live in this
        // coroutine's frame, which waits until landed() has finished.
        const Write write = [&](const ClinicalWorkspaceBindingPtr &used) {
            return gateway->apply(base.noteId(), operation, used);
        };
        QCoro::Task<Landed> landing = landed(gateway, write);
        Landed landedReply = co_await std::move(landing);
        std::optional<CanonicalDraftWorkspace> &reply = landedReply.reply;
        const std::exception_ptr failure = landedReply.failure;
        if (!self)
            co_return;
        if (!isCurrent()) {
            closeNow();
            co_return;
        }
        if (reply) {
            if (landedReply.stale)
                continue; // answered for an older binding: try again under the current one
            if (!acceptsStatement(billing, base, *reply)) {
                // A stale or foreign revision is never adopted: the reviewed one stays.
                finish(CanonicalSignState::needsReview);
                co_return;
            }
            // From here on the saved revision is the reviewed one, and sign() builds its request
            // from it.
            m_workspace = std::move(reply);
            if (mdm) {
                m_pendingMdmOperation.reset();
                m_pendingMdmEvidence.reset();
                m_mdmInputUnsaved = false;
            } else {
                m_pendingTimeOperation.reset();
                m_pendingTimeEvidence.reset();
                m_timeInputUnsaved = false;
            }
            finish(CanonicalSignState::review);
            co_return;
        }
        try {
            // With no reply landed() has always stored an exception, so this never rethrows a null
            // pointer.
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &error) {
            if (endsSession(error.status())) {
                closeNow();
                co_return;
            }
            if (mdm && isCode(error, "CODING_REFERENCE_UNAVAILABLE")) {
                m_reviewMessage = referenceUnavailableMessage();
                finish(CanonicalSignState::needsReview);
                co_return;
            }
            // A status that is not transient would fail again, so it goes to review at once.
            // Transient ones, and exceptions of other types, go on to the next attempt.
            if (!isTransientWorkspaceStatus(error.status())) {
                finish(CanonicalSignState::needsReview);
                co_return;
            }
        } catch (...) {
        }
    }
    // The pending operation and evidence are kept, since the matching retry method sends them
    // again.
    finish(mdm ? CanonicalSignState::mdmNeedsRetry : CanonicalSignState::timeNeedsRetry);
}

// Signs the reviewed draft with up to three attempts. It can be called from review and again from
// needsRetry, where it continues with the request already built.
QCoro::Task<void> CanonicalSignOffController::sign()
{
    if (!canConfirm() || (m_state != CanonicalSignState::review && m_state != CanonicalSignState::needsRetry))
        co_return;
    if (!isCurrent()) {
        clear();
        emitChanged();
        co_return;
    }
    // Built once and then reused, because an earlier attempt may have signed the note although its
    // answer was lost. Repeating the same request lets matchesSigned() recognise that signature as
    // this one.
    if (!m_pendingRequest)
        m_pendingRequest.emplace(m_addendum, *m_workspace, m_preferences->version);
    const CanonicalSignRequest request = *m_pendingRequest;
    const CanonicalDraftWorkspace reviewed = *m_workspace;
    const ClinicianSignaturePreferences preferences = *m_preferences;
    const QPointer<CanonicalSignOffController> self(this);
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = m_gateway;
    m_busy = true;

    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            QCoro::Task<bool> wait = waitBeforeAttempt(attempt);
            const bool go = co_await std::move(wait);
            if (!self || !go)
                co_return;
        } else if (!isCurrent()) {
            closeNow();
            co_return;
        }
        // The first attempt shows signing; attempts 1 and 2 show recovering, as the outcome of the
        // one before is unknown.
        m_state = attempt == 0 ? CanonicalSignState::signing : CanonicalSignState::recovering;
        emitChanged();
        const Write write = [&](const ClinicalWorkspaceBindingPtr &used) {
            return gateway->sign(request.noteId(), request, used);
        };
        QCoro::Task<Landed> landing = landed(gateway, write);
        Landed landedReply = co_await std::move(landing);
        std::optional<CanonicalDraftWorkspace> &result = landedReply.reply;
        const std::exception_ptr failure = landedReply.failure;
        if (!self)
            co_return;
        if (!isCurrent()) {
            closeNow();
            co_return;
        }
        if (result) {
            if (landedReply.stale)
                continue;
            const auto &appearance = result->signatureAppearance();
            // The signature in the reply must be the one the clinician reviewed. If it is absent
            // or different, the loop stops at once and the request is kept for a manual retry.
            if (!appearance || !appearance->matchesReview(preferences, m_binding->userId())) {
                finish(CanonicalSignState::needsRetry);
                co_return;
            }
            if (request.matchesSigned(*result) && sameContext(*result, reviewed)) {
                finish(CanonicalSignState::signedOff);
                co_return;
            }
            // An answer that is not this signature may be a proxy's: ask again.
            continue;
        }
        std::optional<QString> message;
        bool review = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &error) {
            if (endsSession(error.status())) {
                closeNow();
                co_return;
            }
            // Tested before the status, so disabled signing goes to review even if its status
            // counts as transient.
            if (isCode(error, "SIGN_OFF_DISABLED")) {
                review = true;
            } else if (!isTransientWorkspaceStatus(error.status())) {
                review = true;
                if (isCode(error, "CLINICIAN_SIGNATURE_CHANGED")) {
                    // Without preferences canConfirm() stays false, so this sign-off cannot sign
                    // any more. The request goes too, because it was built with the old
                    // preferences version.
                    m_preferences.reset();
                    m_pendingRequest.reset();
                    message = signatureChangedMessage();
                } else if (isCode(error, "BILLING_MDM_RECONFIRMATION_REQUIRED")) {
                    message = mdmReconfirmMessage();
                } else if (isCode(error, "BILLING_TIME_RECONFIRMATION_REQUIRED")) {
                    message = timeReconfirmMessage();
                }
            }
        } catch (...) {
        }
        if (review) {
            // Assigned even when empty, so a message from an earlier outcome does not remain
            // beside this one.
            m_reviewMessage = message;
            finish(CanonicalSignState::needsReview);
            co_return;
        }
    }
    // Reached after three attempts without a usable answer. The note may or may not be signed by
    // now, so m_pendingRequest stays for the next call of sign().
    finish(CanonicalSignState::needsRetry);
}

} // namespace np
