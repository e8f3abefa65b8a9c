/*
 * Stands between the coding screens and the coding controller: it turns the controller's state and
 * record into texts, flags and review lists, and turns clicks into controller calls. Each changed
 * signal of the controller runs controllerChangedNow(), which settles a pending date save, rereads
 * the date, refreshes the lists and then tells the screen. Actions check their gates first and run
 * as spawned coroutines, which look again at whether the model still exists once they resume. The
 * catalog search is a short-lived child model that reports back through a callback, and its pick
 * is applied only if the record is still the one it was opened on.
 */
#include "app/workspace/coding_panel_model.h"

#include "app/workspace/draft_controller.h"
#include "foundation/spawn.h"

#include <exception>
#include <utility>

namespace np {

namespace {

// Reads back the names that codeFamilyName() gives, by exact and case-sensitive comparison. An
// unknown name gives nothing, and the actions then do nothing.
std::optional<CodeFamily> familyNamed(const QString &name)
{
    for (const CodeFamily family : kCodeFamilies) {
        if (name == QLatin1String(codeFamilyName(family)))
            return family;
    }
    return std::nullopt;
}

// Screens pass an empty string where the controller expects an absent value. Without this step a
// family-wide decision would go out as one for an item whose id is empty.
std::optional<QString> idOrNone(const QString &id)
{
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// A reference that throws when read, has no status or is not a JSON object counts as unavailable,
// so the catalog simply does not open.
bool referenceAvailable(const CanonicalCodingWorkspace &record, CodeFamily family)
{
    try {
        const nlohmann::ordered_json reference = record.reference(family);
        const auto status = reference.find("status");
        return status != reference.end() && *status == "available";
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

// --- The catalog search ----------------------------------------------------------------

CodingCatalogSearchModel::CodingCatalogSearchModel(CanonicalCodingController *controller, CodeFamily family,
                                                   Closed closed, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_family(family)
    , m_closed(std::move(closed))
{
    // A null controller is accepted: nothing is listened to, and searchNow() returns before doing
    // any work.
    if (controller)
        m_listening = connect(controller, &CanonicalCodingController::changed, this,
                              &CodingCatalogSearchModel::controllerChanged);
}

CodingCatalogSearchModel::~CodingCatalogSearchModel()
{
    disconnect(m_listening);
}

QString CodingCatalogSearchModel::title() const
{
    return tr("Select %1").arg(codeFamilyLabel(m_family));
}

bool CodingCatalogSearchModel::canSearch() const
{
    // The length is taken without surrounding blanks, as the query is sent: " a " counts as one
    // character and cannot be searched, "ab" can.
    return !m_searching && !m_closing && m_query.trimmed().size() >= kMinQuery;
}

bool CodingCatalogSearchModel::showsNoResults() const
{
    // An empty list alone is not enough, because it is also empty before the first search, during
    // a search and after a failed one.
    return m_searched && !m_searching && !m_failed && m_results.count() == 0;
}

void CodingCatalogSearchModel::setQuery(const QString &query)
{
    // The cut comes before the comparison, so a 201st character typed after 200 gives the same
    // text again and no signal.
    const QString cut = query.left(kMaxQuery);
    if (cut == m_query)
        return;
    m_query = cut;
    emit changed();
}

void CodingCatalogSearchModel::search()
{
    spawn(searchNow());
}

// Only one search runs at a time, since canSearch() is false while m_searching is set. The old
// results go away before the new search starts, so a failure never leaves them under a new query.
QCoro::Task<void> CodingCatalogSearchModel::searchNow()
{
    if (!canSearch() || !m_controller)
        co_return;
    // Taken as a copy because the clinician can go on typing while the search runs; the results
    // belong to this text.
    const QString query = m_query.trimmed();
    m_searching = true;
    m_failed = false;
    m_results.setEntries({});
    emit changed();

    // The dialog may be deleted while the search is awaited. Locals live on in the coroutine, but
    // members may be touched again only after this pointer has been checked.
    const QPointer<CodingCatalogSearchModel> self(this);
    QList<CodingCatalogEntry> entries;
    bool failed = false;
    try {
        QCoro::Task<QList<CodingCatalogEntry>> searching = m_controller->search(m_family, query);
        entries = co_await std::move(searching);
    } catch (...) {
        // Whatever went wrong, the dialog only says the search did not work.
        failed = true;
    }
    // A dialog that closed meanwhile has already reported its outcome, so late results are dropped
    // without another signal.
    if (!self || m_closing)
        co_return;
    if (failed) {
        m_failed = true;
    } else {
        m_results.setEntries(entries);
        m_searched = true;
    }
    m_searching = false;
    emit changed();
}

void CodingCatalogSearchModel::choose(int row)
{
    if (m_closing || row < 0 || row >= m_results.count())
        return;
    // The entry is copied into the argument here, so the callback owns its pick whatever happens
    // to the result list.
    close(m_results.entries().at(row));
}

void CodingCatalogSearchModel::cancel()
{
    close(std::nullopt);
}

// canChange() is also false while a request of the clinician runs or the draft has unsaved
// changes, so either one closes the dialog at the controller's next signal.
void CodingCatalogSearchModel::controllerChanged()
{
    if (!m_controller || !m_controller->canChange())
        close(std::nullopt);
}

void CodingCatalogSearchModel::close(std::optional<CodingCatalogEntry> entry)
{
    if (m_closing)
        return;
    // Set before anything is emitted: a handler of changed() that calls cancel() or choose() comes
    // back here and must find the dialog closing already.
    m_closing = true;
    disconnect(m_listening);
    emit changed();
    // The callback is moved out of the member before it runs, which leaves nothing to call a
    // second time and lets it dispose of this model while it is being executed.
    if (m_closed)
        std::exchange(m_closed, nullptr)(std::move(entry));
}

// --- The panel --------------------------------------------------------------------------

CanonicalCodingPanelModel::CanonicalCodingPanelModel(QObject *parent)
    : QObject(parent)
{
}

CanonicalCodingPanelModel::~CanonicalCodingPanelModel()
{
    disconnect(m_listening);
}

void CanonicalCodingPanelModel::setController(QObject *object)
{
    // An object of another type becomes null here and is treated as having no controller.
    auto *controller = qobject_cast<CanonicalCodingController *>(object);
    if (controller == m_controller)
        return;
    disconnect(m_listening);
    // All that belonged to the previous controller goes with it: the typed date, its error, an
    // open search and the evidence. The fingerprint is reset so that the new record's date is read
    // even if both records share one source.
    m_controller = controller;
    m_loadedFingerprint.reset();
    m_dateEdited = false;
    m_dateSavePending = false;
    m_dateError.clear();
    m_dateText.clear();
    // Cancelling comes back through catalogClosed(), which clears m_catalog and schedules the
    // deletion. It brings no entry, so nothing is sent to the new controller.
    if (m_catalog)
        m_catalog->cancel();
    m_evidence.reset();
    if (controller)
        m_listening = connect(controller, &CanonicalCodingController::changed, this,
                              &CanonicalCodingPanelModel::controllerChangedNow);
    emit controllerChanged();
    emit evidenceChanged();
    // Called directly because a newly set controller need not emit anything by itself; with a null
    // one this empties the lists.
    controllerChangedNow();
}

void CanonicalCodingPanelModel::setEmReview(bool emReview)
{
    if (m_emReview == emReview)
        return;
    m_emReview = emReview;
    // Both the reviews chosen and the CPT title depend on this flag, so the lists are rebuilt
    // before the screen is told.
    refreshReviews();
    emit changed();
}

void CanonicalCodingPanelModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit changed();
}

// Points into the controller's own record, so it holds only until the controller replaces or drops
// it. Fetch it again after an await, and copy what must last longer. A non-null result also means
// that m_controller is set.
const CanonicalCodingWorkspace *CanonicalCodingPanelModel::record() const
{
    return m_controller && m_controller->workspace() ? &*m_controller->workspace() : nullptr;
}

bool CanonicalCodingPanelModel::changeable() const
{
    return m_enabled && m_controller && m_controller->canChange();
}

void CanonicalCodingPanelModel::controllerChangedNow()
{
    if (m_controller && m_controller->state() == CodingWorkspaceState::closed)
        m_dateText.clear();
    // Finishes a date save that saveDateNow() had to leave open, for example one confirmed only
    // after the clinician retried it. This must come before readContext(), which leaves the field
    // alone while m_dateEdited is set.
    if (m_dateSavePending && m_controller && m_controller->state() == CodingWorkspaceState::ready
        && !m_controller->hasPendingOperation()) {
        m_dateEdited = false;
        m_loadedFingerprint.reset();
        m_dateSavePending = false;
    }
    readContext();
    refreshReviews();
    emit changed();
    // The evidence texts are worked out from the current draft and record, so a change of either
    // can turn open evidence invalid.
    if (m_evidence)
        emit evidenceChanged();
}

void CanonicalCodingPanelModel::readContext()
{
    // An empty m_loadedFingerprint equals no fingerprint, so resetting it is how other methods
    // force the date to be read again. With "A" loaded and "A" held nothing happens; after a reset
    // the same record fills the field.
    const CanonicalCodingWorkspace *held = record();
    if (!held || m_dateEdited || held->sourceFingerprint == m_loadedFingerprint)
        return;
    // The field follows the record only when the note's source changes, and
    // never over the clinician's typing.
    m_loadedFingerprint = held->sourceFingerprint;
    m_dateText = held->serviceContext.serviceDate.value_or(QString());
}

void CanonicalCodingPanelModel::refreshReviews()
{
    // The lists are emptied, not left standing, when there is no record, when it must be
    // synchronized first or when the controller has closed.
    const CanonicalCodingWorkspace *held = record();
    const bool listed =
        held && !held->requiresSynchronization && m_controller->state() != CodingWorkspaceState::closed;
    QList<CodingFamilyReview> reviews =
        listed ? codingReviewsShown(*held, m_emReview) : QList<CodingFamilyReview>();
    // The title is compared along with the reviews because switching emReview can change it while
    // the reviews stay equal, as when both are empty.
    const QString cptTitle = m_emReview ? tr("E/M suggestions") : tr("Other CPT codes");
    // The record read again every few seconds is mostly the same: comparing
    // it costs far less than laying it over the lists row by row.
    if (reviews == m_shownReviews && cptTitle == m_shownCptTitle)
        return;
    m_families.showReviews(reviews, cptTitle);
    m_shownReviews = std::move(reviews);
    m_shownCptTitle = cptTitle;
}

// --- What the panel shows ----------------------------------------------------------

bool CanonicalCodingPanelModel::shown() const
{
    return m_controller && m_controller->state() != CodingWorkspaceState::closed;
}

QString CanonicalCodingPanelModel::cardTitle() const
{
    return m_emReview ? tr("E/M code review") : tr("Coding");
}

QString CanonicalCodingPanelModel::cardSubtitle() const
{
    return m_controller && m_controller->hasPendingOperation()
               ? tr("A coding change is awaiting confirmation")
               : tr("Optional · Clinical signing can continue");
}

bool CanonicalCodingPanelModel::showsProgress() const
{
    // Background reads are left out, so polling shows no progress and does not turn off
    // recoveryEnabled().
    return m_controller && m_controller->isBusy() && !m_controller->isAutomaticWork();
}

QString CanonicalCodingPanelModel::retryingText() const
{
    return m_controller && m_controller->state() == CodingWorkspaceState::retrying
               ? tr("Reconnecting · keeping your coding change")
               : QString();
}

QString CanonicalCodingPanelModel::failureText() const
{
    // An empty text means that there is nothing to recover from, and showsRetryChange() relies on
    // that. A conflict is worded the same with or without a pending operation; only a failure
    // tells the two apart.
    if (!m_controller)
        return {};
    switch (m_controller->state()) {
    case CodingWorkspaceState::conflict:
        return tr("The note or coding record changed. Load the current record before continuing.");
    case CodingWorkspaceState::failed:
        return m_controller->hasPendingOperation()
                   ? tr("The coding change is not yet confirmed. Retry it or load the current record.")
                   : tr("Coding assistance is unavailable. Clinical signing can continue.");
    default:
        return {};
    }
}

bool CanonicalCodingPanelModel::showsRetryChange() const
{
    // A failure text exists only with a controller, so the first test also guards the pointer used
    // in the second.
    return !failureText().isEmpty() && m_controller->hasPendingOperation();
}

bool CanonicalCodingPanelModel::recoveryEnabled() const
{
    // Does not ask changeable(): after a failure there may be no current record to change, and
    // loading one is the way out.
    return m_enabled && !showsProgress();
}

QString CanonicalCodingPanelModel::dateHelp() const
{
    const CanonicalCodingWorkspace *held = record();
    return held && held->serviceContext.serviceDate
               ? tr("Used for coding references for this visit.")
               : tr("Add a date to get coding suggestions. You can still sign this note.");
}

bool CanonicalCodingPanelModel::dateEditable() const
{
    return showsDateField() && changeable();
}

QString CanonicalCodingPanelModel::draftUnsavedText() const
{
    // hasRecord() vouches for the controller, but the draft is held weakly by it and needs its own
    // test.
    return hasRecord() && m_controller->draft() && m_controller->draft()->hasUnsavedChanges()
               ? tr("Coding will be available after the draft finishes saving.")
               : QString();
}

QString CanonicalCodingPanelModel::backgroundText() const
{
    const CanonicalCodingWorkspace *held = record();
    if (!held || !held->hasActiveAssessments())
        return {};
    return m_controller->pollingExhausted()
               ? tr("Coding suggestions are still processing. You can check their status again.")
               : tr("Checking coding suggestions in the background. You can continue reviewing and sign this "
                    "note.");
}

bool CanonicalCodingPanelModel::showsCheckStatus() const
{
    return hasRecord() && m_controller->pollingExhausted();
}

QVariantList CanonicalCodingPanelModel::retryFamilies() const
{
    QVariantList families;
    const CanonicalCodingWorkspace *held = record();
    // The buttons are hidden under the same conditions that keep a new assessment from being
    // requested here: a record awaiting synchronization, or the E/M review.
    if (!held || held->requiresSynchronization || m_emReview)
        return families;
    for (auto state = held->assessments.cbegin(); state != held->assessments.cend(); ++state) {
        if (!state->retryAvailable)
            continue;
        // "family" carries the name that retryFamily() reads back through familyNamed(); the label
        // is for display only.
        families << QVariantMap{
            {QStringLiteral("family"), QString::fromLatin1(codeFamilyName(state.key()))},
            {QStringLiteral("text"), tr("Retry %1 suggestions").arg(codeFamilyLabel(state.key()))}};
    }
    return families;
}

QString CanonicalCodingPanelModel::pausedText() const
{
    const CanonicalCodingWorkspace *held = record();
    // Without the test for an empty map the loop below would find nothing to object to and report
    // a pause for a record with no assessments.
    if (!held || held->assessments.isEmpty())
        return {};
    for (const CanonicalCodingAssessmentState &state : held->assessments) {
        // One family that is not paused is enough to drop the text. With two paused and one
        // "provider_unavailable", this stays empty and providerUnavailableText() names the third.
        if (state.availability != u"paused")
            return {};
    }
    return tr("Automatic coding suggestions are paused. Clinical signing remains available.");
}

QString CanonicalCodingPanelModel::providerUnavailableText() const
{
    const CanonicalCodingWorkspace *held = record();
    if (!held)
        return {};
    QStringList labels;
    for (auto state = held->assessments.cbegin(); state != held->assessments.cend(); ++state) {
        if (state->availability == u"provider_unavailable")
            labels << codeFamilyLabel(state.key());
    }
    if (labels.isEmpty())
        return {};
    return tr("Automatic suggestions are currently unavailable for %1.")
        .arg(labels.join(QStringLiteral(", ")));
}

bool CanonicalCodingPanelModel::requiresSynchronization() const
{
    const CanonicalCodingWorkspace *held = record();
    return held && held->requiresSynchronization;
}

// The record copied when the evidence was opened must match both the draft on screen and the
// record held now, as either can move on before the other. A true result also means that the draft
// and its workspace exist, which the title and body use without testing again.
bool CanonicalCodingPanelModel::evidenceValid() const
{
    if (!m_evidence || !m_controller || m_controller->state() == CodingWorkspaceState::closed)
        return false;
    const CanonicalDraftController *draft = m_controller->draft();
    const CanonicalCodingWorkspace *held = record();
    return draft && draft->workspace() && m_evidence->record.matchesClinical(*draft->workspace()) && held
           && held->sourceFingerprint == m_evidence->record.sourceFingerprint;
}

QString CanonicalCodingPanelModel::evidenceTitle() const
{
    if (evidenceValid()) {
        for (const CanonicalClinicalField &field : m_controller->draft()->workspace()->fields()) {
            if (field.path == m_evidence->reference)
                return field.label;
        }
    }
    return tr("Coding evidence");
}

QString CanonicalCodingPanelModel::evidenceBody() const
{
    if (!m_evidence)
        return {};
    if (!evidenceValid())
        return tr("This evidence is no longer available in this workspace.");
    // Looks for a clinical field first and for the two special references after it. A field with
    // empty text breaks out of the loop and falls through to the texts below, so the reader never
    // gets a blank body.
    for (const CanonicalClinicalField &field : m_controller->draft()->workspace()->fields()) {
        if (field.path == m_evidence->reference) {
            if (!field.text.isEmpty())
                return field.text;
            break;
        }
    }
    const CodingServiceContext &context = m_evidence->record.serviceContext;
    if (m_evidence->reference == u"context.service")
        return tr("Date: %1. Setting: %2.")
            .arg(context.serviceDate.value_or(tr("Not provided")),
                 context.serviceFamily.value_or(tr("Not selected")));
    if (m_evidence->reference == u"billing.time")
        return tr("Review the confirmed time statement in clinical sign-off.");
    return tr("This evidence is unavailable. Refresh coding before reviewing it.");
}

// --- Actions ---------------------------------------------------------------------------

void CanonicalCodingPanelModel::editDate(const QString &text)
{
    if (!dateEditable())
        return;
    m_dateText = text;
    // Stays set even if the old date is typed back. Until the date is saved or the current record
    // loaded, it turns actionsEnabled() off and so locks the review actions.
    m_dateEdited = true;
    m_dateError.clear();
    emit changed();
}

void CanonicalCodingPanelModel::saveDate()
{
    spawn(saveDateNow());
}

QCoro::Task<void> CanonicalCodingPanelModel::saveDateNow()
{
    const CanonicalCodingWorkspace *held = record();
    // Asks changeable() and not actionsEnabled(), since the typed date itself turns the latter off
    // and could then never be saved.
    if (!changeable() || m_emReview || !held)
        co_return;
    const QString text = m_dateText.trimmed();
    // An empty field is allowed and clears the date: idOrNone() turns it into an absent value.
    // Other text must pass validDate() before anything is sent.
    if (!text.isEmpty() && !CodingServiceContext::validDate(text)) {
        m_dateError = tr("Enter a valid date as YYYY-MM-DD.");
        emit changed();
        co_return;
    }
    m_dateError.clear();
    // Set before the request starts, because the controller's signals during the send already run
    // controllerChangedNow().
    m_dateSavePending = true;
    // Starts from the record's whole context, so that saving a date keeps the setting of the
    // visit.
    CodingServiceContext context = held->serviceContext;
    context.serviceDate = idOrNone(text);
    emit changed();

    const QPointer<CanonicalCodingPanelModel> self(this);
    QCoro::Task<void> sending = m_controller->changeContext(std::move(context));
    co_await std::move(sending);
    // If the save did not end in ready, the typed date and m_dateSavePending stay as they are. The
    // text is not lost, and controllerChangedNow() can finish the save later.
    if (!self || !m_controller || m_controller->state() != CodingWorkspaceState::ready)
        co_return;
    m_dateEdited = false;
    m_loadedFingerprint.reset();
    m_dateSavePending = false;
    readContext();
    emit changed();
}

void CanonicalCodingPanelModel::loadCurrent()
{
    spawn(loadCurrentNow());
}

QCoro::Task<void> CanonicalCodingPanelModel::loadCurrentNow()
{
    if (!recoveryEnabled() || !m_controller)
        co_return;
    const QPointer<CanonicalCodingPanelModel> self(this);
    QCoro::Task<void> loading = m_controller->load();
    co_await std::move(loading);
    // The typed date is given up only after a load that ended in ready; after a failed one it
    // stays in the field.
    if (!self || !m_controller || m_controller->state() != CodingWorkspaceState::ready)
        co_return;
    m_dateEdited = false;
    m_loadedFingerprint.reset();
    readContext();
    emit changed();
}

void CanonicalCodingPanelModel::retryChange()
{
    if (recoveryEnabled() && showsRetryChange())
        spawn(m_controller->retry());
}

void CanonicalCodingPanelModel::checkStatus()
{
    // Asks changeable() only, so a typed but unsaved date does not stop the clinician from
    // checking. The plain load() is not marked as a background read.
    if (changeable() && showsCheckStatus())
        spawn(m_controller->load());
}

void CanonicalCodingPanelModel::retryFamily(const QString &name)
{
    const std::optional<CodeFamily> family = familyNamed(name);
    if (family && actionsEnabled() && !m_emReview)
        spawn(m_controller->retryAssessment(*family));
}

void CanonicalCodingPanelModel::refresh()
{
    // Synchronizing is offered only for a record that asks for it; actionsEnabled() also holds it
    // back while a date is unsaved.
    if (actionsEnabled() && requiresSynchronization())
        spawn(m_controller->synchronize());
}

void CanonicalCodingPanelModel::decide(const QString &family, const QString &disposition,
                                       const QString &itemId, const QString &candidateId)
{
    const std::optional<CodeFamily> known = familyNamed(family);
    // Mind the order: the ids arrive here as item, then candidate, and the controller takes
    // candidate, then item. Both are optional strings, so a swap would compile. With both empty
    // the decision is for the whole family.
    if (known && !reviewLocked())
        spawn(m_controller->decide(*known, disposition, idOrNone(candidateId), idOrNone(itemId)));
}

void CanonicalCodingPanelModel::reopen(const QString &family, const QString &itemId)
{
    const std::optional<CodeFamily> known = familyNamed(family);
    if (known && !reviewLocked())
        spawn(m_controller->reopen(*known, idOrNone(itemId)));
}

void CanonicalCodingPanelModel::correct(const QString &family, const QString &itemId)
{
    const std::optional<CodeFamily> known = familyNamed(family);
    const CanonicalCodingWorkspace *held = record();
    // An open search blocks another one, so there is a single m_catalog and a single correction
    // waiting for a pick.
    if (!known || reviewLocked() || !held || m_catalog || !referenceAvailable(*held, *known))
        return;
    // Notes the source and coding revision on screen now, for catalogClosed() to compare when the
    // pick arrives.
    const Correction correction{*known, idOrNone(itemId), held->sourceFingerprint, held->codingRevisionId};
    // The callback holds its own copy of the correction and a weak pointer to the panel, so it
    // does nothing if the panel has gone.
    m_catalog = new CodingCatalogSearchModel(
        m_controller, *known,
        [self = QPointer<CanonicalCodingPanelModel>(this),
         correction](std::optional<CodingCatalogEntry> entry) {
            if (self)
                self->catalogClosed(correction, std::move(entry));
        },
        this);
    emit catalogChanged();
}

void CanonicalCodingPanelModel::catalogClosed(const Correction &correction,
                                              std::optional<CodingCatalogEntry> entry)
{
    if (m_catalog) {
        // Deleted later, not at once: this runs inside the search model's own close(), which is
        // still on the stack.
        m_catalog->deleteLater();
        m_catalog = nullptr;
        emit catalogChanged();
    }
    const CanonicalCodingWorkspace *held = record();
    // A pick made against a record that another revision replaced meanwhile
    // would land on codes the clinician never saw.
    if (!entry || !changeable() || !held || held->sourceFingerprint != correction.sourceFingerprint
        || held->codingRevisionId != correction.codingRevisionId)
        return;
    // Adding a code comes without an item id, so a new one is made for it; a correction keeps the
    // id of its item.
    const QString itemId = correction.itemId.value_or(CanonicalDraftController::newOperationId());
    spawn(m_controller->selectCatalog(correction.family, itemId, std::move(*entry)));
}

void CanonicalCodingPanelModel::showEvidence(const QString &family, const QString &reference)
{
    const CanonicalCodingWorkspace *held = record();
    if (!familyNamed(family) || !held)
        return;
    // Keeps a copy of the whole record, because evidenceValid() must compare it with whatever the
    // controller holds later.
    m_evidence = Evidence{*held, reference};
    emit evidenceChanged();
}

void CanonicalCodingPanelModel::closeEvidence()
{
    if (!m_evidence)
        return;
    m_evidence.reset();
    emit evidenceChanged();
}

} // namespace np
