/*
 * Drives the screen of one clinical draft: it turns a controller's workspace and save state into
 * rows, labels, flags and dialog data, and turns user actions into controller or host calls. The
 * controller holds the draft; its change signal makes draftChanged() rebuild rows, import review
 * and signature, while its field signal only refreshes texts. Most getters compute afresh from
 * document(), the pending-signature flag and the save state, so a state change must be followed by
 * the matching signal. Leaving, signing and conflict comparison are coroutines that guard this
 * object and the controller with QPointer, because either may disappear while they wait.
 */
#include "app/workspace/draft_workspace_screen_model.h"

#include "app/ui/app_navigator.h"
#include "app/workspace/draft_workspace_host.h"
#include "foundation/spawn.h"

#include <exception>
#include <utility>

namespace np {

namespace {

// Fields of this group are headed by their label alone in refreshRows(); other fields get the
// group name in front.
const QString kClinicalNoteGroup = QStringLiteral("Clinical note");

// Applied to the latest version in a conflict comparison; the open draft is asked through
// isEditable() instead. The match is exact and case-sensitive, so an unknown status counts as read
// only.
bool isEditableStatus(const QString &status)
{
    return status == QLatin1String("draft") || status == QLatin1String("in-progress")
           || status == QLatin1String("preliminary");
}

// Null is a normal answer: the comparison code reads it as "this version no longer has the field".
// Use the result only while the document stays unchanged.
const CanonicalClinicalField *fieldOf(const CanonicalDraftWorkspace &document, const QString &path)
{
    for (const CanonicalClinicalField &field : document.fields()) {
        if (field.path == path)
            return &field;
    }
    return nullptr;
}

} // namespace

CanonicalDraftWorkspaceScreenModel::CanonicalDraftWorkspaceScreenModel(QObject *parent)
    : QObject(parent)
{
    // The lambda reads m_controller when an edit arrives, so this connection survives a change of
    // controller and needs no rewiring in setController().
    connect(&m_fields, &DraftFieldListModel::edited, this, [this](const QString &path, const QString &text) {
        if (m_controller)
            m_controller->edit(path, text);
    });
}

CanonicalDraftWorkspaceScreenModel::~CanonicalDraftWorkspaceScreenModel()
{
    // Disconnecting comes first so that no controller signal can reach this object while it is
    // being taken apart.
    disconnect(m_changedConnection);
    disconnect(m_fieldsConnection);
    if (m_importReview) {
        m_importReview->dispose();
        // The review model is also a QObject child, which the base destructor would delete only
        // after the members here are gone. Deleting it now lets it end while they still exist.
        delete m_importReview.data();
    }
}

// --- Inputs -------------------------------------------------------------------

void CanonicalDraftWorkspaceScreenModel::setController(QObject *object)
{
    // An object of another type casts to null and therefore acts like detaching the controller.
    auto *controller = qobject_cast<CanonicalDraftController *>(object);
    // Null is let through even when m_controller is already null, since a tracked controller may
    // have been destroyed by itself and its rows and comparison still have to be cleared.
    if (controller == m_controller && controller != nullptr)
        return;
    // The old connections must go before the pointer is replaced, or the former controller would
    // keep triggering refreshes of the new draft.
    disconnect(m_changedConnection);
    disconnect(m_fieldsConnection);
    m_controller = controller;
    // Shown rows, the section toggle and an open comparison belong to the previous draft and must
    // not carry over.
    m_fields.forget();
    m_showAllSections = false;
    m_comparison.reset();
    if (controller) {
        m_changedConnection = connect(controller, &CanonicalDraftController::changed, this,
                                      &CanonicalDraftWorkspaceScreenModel::draftChanged);
        m_fieldsConnection = connect(controller, &CanonicalDraftController::fieldsChanged, this,
                                     &CanonicalDraftWorkspaceScreenModel::draftFieldsChanged);
    }
    emit controllerChanged();
    emit comparisonChanged();
    draftChanged();
    // Loading starts after the signals are connected, so changes it reports are seen. A controller
    // that already has a workspace is shown as it is.
    if (controller && !controller->workspace())
        spawn(controller->load());
}

void CanonicalDraftWorkspaceScreenModel::setHost(QObject *host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit changed();
}

// Runs the full refresh instead of only emitting changed(), because row writability and the import
// review both depend on this flag.
void CanonicalDraftWorkspaceScreenModel::setSignaturePending(bool pending)
{
    if (m_signaturePending == pending)
        return;
    m_signaturePending = pending;
    draftChanged();
}

// The host is held as a plain QObject, so the cast gives null both for no host and for one without
// this interface. Callers have to test the result.
DraftWorkspaceHost *CanonicalDraftWorkspaceScreenModel::host() const
{
    return dynamic_cast<DraftWorkspaceHost *>(m_host.data());
}

// The pointer leads into the controller's current workspace. Fetch it again for each use and do
// not keep it across a co_await, where the controller may replace its workspace or vanish. A
// non-null result also proves that m_controller is set.
const CanonicalDraftWorkspace *CanonicalDraftWorkspaceScreenModel::document() const
{
    return m_controller && m_controller->workspace() ? &*m_controller->workspace() : nullptr;
}

// --- Following the draft ----------------------------------------------------------

void CanonicalDraftWorkspaceScreenModel::draftChanged()
{
    // No clinical text of an ended session stays on screen.
    if (m_controller && m_controller->isSessionInvalidated())
        m_fields.clearTexts();
    // The parts are brought up to date before changed() is emitted, so whoever reads the model in
    // response finds rows, review and signature matching the draft.
    refreshRows();
    refreshImportReview();
    refreshSignature();
    emit changed();
}

// The light path for text changes: only the named rows are refreshed, with no rebuild and no
// changed() signal. After the session has ended it does nothing, so it cannot put text back on
// screen.
void CanonicalDraftWorkspaceScreenModel::draftFieldsChanged(const QStringList &paths)
{
    if (m_controller && m_controller->isSessionInvalidated())
        return;
    m_fields.refreshTexts(paths, [this](const QString &path) { return fieldText(path); });
}

QString CanonicalDraftWorkspaceScreenModel::fieldText(const QString &path) const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown || !m_controller)
        return {};
    const QString text = m_controller->textFor(path);
    // Text equal to the placeholder is reported as empty, since each row carries the placeholder
    // separately and it should not appear as content typed by the user.
    return text == shown->placeholder() ? QString() : text;
}

void CanonicalDraftWorkspaceScreenModel::refreshRows()
{
    QList<DraftFieldListModel::Row> rows;
    if (const CanonicalDraftWorkspace *shown = document()) {
        // Stricter than editable(): during an import review the draft still counts as editable,
        // but its rows cannot be typed in.
        const bool writable = !m_signaturePending && shown->isEditable() && !shown->importReview();
        for (const CanonicalClinicalField &field : shown->fields()) {
            if (!field.initiallyVisible && !m_showAllSections)
                continue;
            DraftFieldListModel::Row row;
            row.path = field.path;
            // For example, group "Plan" with label "Follow-up" gives "Plan · Follow-up", whereas a
            // field of the clinical note group shows just its label.
            row.heading = field.group == kClinicalNoteGroup
                              ? field.label
                              : field.group + QStringLiteral(" · ") + field.label;
            row.edited = field.edited;
            row.writable = writable;
            row.placeholder = shown->placeholder();
            rows << row;
        }
    }
    // Rows carry no text of their own; the list obtains it by path through fieldText().
    m_fields.showRows(rows, [this](const QString &path) { return fieldText(path); });
}

void CanonicalDraftWorkspaceScreenModel::refreshImportReview()
{
    const CanonicalDraftWorkspace *shown = document();
    const bool wanted = showsImportReview();
    // The order of the tests matters: shown is dereferenced only when a review is wanted, which
    // implies a document.
    if (m_importReview && (!wanted || shown->revisionId() != m_importReviewRevision)) {
        // Its choices belong to the revision it was made for.
        m_importReview->dispose();
        // Deferred deletion is used because this runs from signal handling, where a call into the
        // old review model could still be on the stack.
        m_importReview->deleteLater();
        m_importReview = nullptr;
        m_importReviewRevision.clear();
    }
    // A changed revision passes through both blocks in one call: with a review for revision A and
    // a draft now at B, the first block drops A's model and this one starts a fresh one for B.
    if (wanted && !m_importReview) {
        m_importReview = new ImportedPassageReviewModel(this);
        m_importReviewRevision = shown->revisionId();
        m_importReview->start(*shown, ImportedPassageReviewModel::draftHooks(*m_controller));
        m_importReview->follow(m_controller);
    }
}

// Only ever sets an appearance and does not clear an earlier one; showsSignature() tests the same
// conditions and decides whether it is to be seen.
void CanonicalDraftWorkspaceScreenModel::refreshSignature()
{
    const CanonicalDraftWorkspace *shown = document();
    if (shown && shown->isSigned() && shown->signatureAppearance())
        m_signature.showSignedAppearance(*shown->signatureAppearance());
}

// --- What the page shows -----------------------------------------------------------

QString CanonicalDraftWorkspaceScreenModel::saveLabel() const
{
    if (!m_controller)
        return tr("Loading draft…");
    const CanonicalDraftWorkspace *shown = document();
    // There is no default branch, so compilers can warn when a new save state is left unhandled.
    // The empty string below covers values outside the enum.
    switch (m_controller->saveState()) {
    case DraftSaveState::loading:
        return tr("Loading draft…");
    case DraftSaveState::saved:
        // A saved draft that cannot be edited, or whose signature is pending, is labelled by that
        // fact instead of by its save state.
        return shown && shown->isEditable() && !m_signaturePending ? tr("Saved") : tr("Read only");
    case DraftSaveState::waiting:
        return shown && shown->importReview() ? tr("Review sections") : tr("Saving…");
    case DraftSaveState::saving:
        return tr("Saving…");
    case DraftSaveState::retrying:
        return tr("Reconnecting · your edit is still here");
    case DraftSaveState::failed:
        return tr("Needs attention");
    case DraftSaveState::conflict:
        return tr("Review changes");
    }
    return {};
}

// The basic gate for user changes. A true result implies that both the document and the controller
// exist, and several callers dereference them on that basis alone.
bool CanonicalDraftWorkspaceScreenModel::editable() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown && shown->isEditable() && !m_signaturePending;
}

bool CanonicalDraftWorkspaceScreenModel::isSigned() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown && shown->isSigned();
}

QString CanonicalDraftWorkspaceScreenModel::banner() const
{
    if (!hasDocument())
        return QStringLiteral("none");
    // A pending signature outranks a failed or conflicting save, so the recovery banner stays
    // hidden until the signature is settled.
    if (m_signaturePending)
        return QStringLiteral("pending");
    const DraftSaveState state = m_controller->saveState();
    if (state == DraftSaveState::failed || state == DraftSaveState::conflict)
        return QStringLiteral("recovery");
    return QStringLiteral("none");
}

QString CanonicalDraftWorkspaceScreenModel::recoveryText() const
{
    const QString error = m_controller ? m_controller->errorText() : QString();
    return error.isEmpty() ? tr("Review the saved and unsaved draft changes.") : error;
}

// The order of cases mirrors recover(): conflict, then revisable import review, then retry. Change
// both together, or the button will do something other than its label says.
QString CanonicalDraftWorkspaceScreenModel::recoveryActionText() const
{
    if (!m_controller)
        return {};
    if (m_controller->saveState() == DraftSaveState::conflict)
        return tr("Review changes");
    if (m_controller->canReviseImportReview())
        return tr("Revise sections");
    return tr("Retry save");
}

bool CanonicalDraftWorkspaceScreenModel::loadingShown() const
{
    if (!m_controller)
        return true;
    const DraftSaveState state = m_controller->saveState();
    // Retrying counts as loading here, although saveLabel() words the two differently.
    return state == DraftSaveState::loading || state == DraftSaveState::retrying;
}

QString CanonicalDraftWorkspaceScreenModel::unavailableText() const
{
    const QString error = m_controller ? m_controller->errorText() : QString();
    return error.isEmpty() ? tr("The clinical draft is unavailable.") : error;
}

// The label must follow the same test as unavailableAction(), which leaves the note after an ended
// session and reloads otherwise.
QString CanonicalDraftWorkspaceScreenModel::unavailableActionText() const
{
    return m_controller && m_controller->isSessionInvalidated() ? tr("Close note") : tr("Try again");
}

bool CanonicalDraftWorkspaceScreenModel::showsConversionLine() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown && shown->captureMode() == QLatin1String("transient_conversion");
}

QString CanonicalDraftWorkspaceScreenModel::cardKind() const
{
    return editable() ? tr("CLINICAL DRAFT") : tr("READ ONLY CLINICAL NOTE");
}

QString CanonicalDraftWorkspaceScreenModel::profileName() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown ? shown->profile().display() : QString();
}

QString CanonicalDraftWorkspaceScreenModel::profileKey() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown ? shown->profile().key() : QString();
}

QList<CanonicalDraftWorkspaceScreenModel::ProfileChoice> CanonicalDraftWorkspaceScreenModel::profiles() const
{
    QList<ProfileChoice> choices;
    const CanonicalDraftWorkspace *shown = document();
    if (!shown)
        return choices;
    // A choice is a profile key: two profiles of one key would be one entry
    // shown twice, and picking either picks the first.
    for (const CanonicalNoteProfile &profile : shown->availableProfiles()) {
        const QString key = profile.key();
        bool listed = false;
        for (const ProfileChoice &choice : std::as_const(choices))
            listed = listed || choice.key == key;
        if (!listed)
            choices << ProfileChoice{key, profile.display()};
    }
    return choices;
}

QStringList CanonicalDraftWorkspaceScreenModel::profileChoices() const
{
    QStringList labels;
    for (const ProfileChoice &choice : profiles())
        labels << choice.display;
    return labels;
}

// The index refers to the deduplicated list from profiles(), the same one chooseProfile() takes.
// It is -1 when there is no document or the current profile is not among those offered.
int CanonicalDraftWorkspaceScreenModel::profileIndex() const
{
    const QString current = profileKey();
    const QList<ProfileChoice> choices = profiles();
    for (int i = 0; i < choices.size(); ++i) {
        if (choices.at(i).key == current)
            return i;
    }
    return -1;
}

QString CanonicalDraftWorkspaceScreenModel::historyWarning() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown || !shown->hasHistoryConflictWarning())
        return {};
    return shown->isSigned() ? tr("Some source history contained differing information when this note was "
                                  "generated. Review the note alongside its source history.")
                             : tr("Some saved history contains differing information. Review the generated "
                                  "note against the source history before signing.");
}

QString CanonicalDraftWorkspaceScreenModel::detailsText() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown)
        return {};
    QString state;
    if (editable())
        state = tr("Edit directly in the note. Original sources are retained.");
    else if (m_signaturePending)
        state = tr("Signature status is pending. This draft is temporarily read only.");
    else
        state = tr("Signed clinical content is immutable.");
    return tr("LOINC ") + shown->profile().loincCode() + tr(" · Profile ") + shown->profile().profileVersion()
           + QLatin1Char('\n') + state;
}

bool CanonicalDraftWorkspaceScreenModel::showsImportReview() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown && shown->importReview() && !m_signaturePending;
}

QString CanonicalDraftWorkspaceScreenModel::importReviewKey() const
{
    return m_importReview ? m_importReviewRevision : QString();
}

QString CanonicalDraftWorkspaceScreenModel::timeStatement() const
{
    const CanonicalDraftWorkspace *shown = document();
    // Billing time and its attestation are each optional, so both are tested before the statement
    // is read.
    if (!shown || !shown->billingTime() || !shown->billingTime()->attestation())
        return {};
    return shown->billingTime()->attestation()->statement();
}

QString CanonicalDraftWorkspaceScreenModel::mdmStatement() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown || !shown->billingMdm() || !shown->billingMdm()->attestation())
        return {};
    return shown->billingMdm()->attestation()->statement();
}

QString CanonicalDraftWorkspaceScreenModel::mdmCode() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown || !shown->billingMdm() || !shown->billingMdm()->attestation())
        return {};
    return shown->billingMdm()->attestation()->code();
}

// Depends on the fields alone and not on whether the sections are currently expanded, so the
// toggle remains available for collapsing them again.
bool CanonicalDraftWorkspaceScreenModel::showsSectionsToggle() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown)
        return false;
    for (const CanonicalClinicalField &field : shown->fields()) {
        if (!field.initiallyVisible)
            return true;
    }
    return false;
}

QString CanonicalDraftWorkspaceScreenModel::missingItemsText() const
{
    const CanonicalDraftWorkspace *shown = document();
    // editable() is tested first because it guarantees that shown is not null.
    if (!editable() || shown->missingSignOffItems().isEmpty())
        return {};
    return tr("Before signing, complete: ") + shown->missingSignOffItems().join(QStringLiteral(", "))
           + QLatin1Char('.');
}

bool CanonicalDraftWorkspaceScreenModel::showsSignature() const
{
    const CanonicalDraftWorkspace *shown = document();
    return shown && shown->isSigned() && shown->signatureAppearance();
}

bool CanonicalDraftWorkspaceScreenModel::canUndo() const
{
    return editable() && m_controller->canUndo();
}

bool CanonicalDraftWorkspaceScreenModel::canReviewAndSign() const
{
    // m_reviewing keeps a second signing run from being offered while one is under way.
    return editable() && !m_reviewing && m_controller->canSign();
}

bool CanonicalDraftWorkspaceScreenModel::showsExports() const
{
    const DraftWorkspaceHost *shownHost = host();
    return hasDocument() && shownHost && shownHost->offersPreview();
}

bool CanonicalDraftWorkspaceScreenModel::previewEnabled() const
{
    // Preview needs both a saved state and no unsaved changes, so what is previewed matches what
    // is stored.
    return showsExports() && m_controller->saveState() == DraftSaveState::saved
           && !m_controller->hasUnsavedChanges();
}

bool CanonicalDraftWorkspaceScreenModel::showsExchange() const
{
    const DraftWorkspaceHost *shownHost = host();
    // showsExports() has to come first: it confirms that there is a host before shownHost is
    // dereferenced.
    return showsExports() && isSigned() && shownHost->offersExchangePreview();
}

QString CanonicalDraftWorkspaceScreenModel::exchangeKey() const
{
    const CanonicalDraftWorkspace *shown = document();
    if (!shown)
        return {};
    // Version and revision are part of the key, so it changes with them. Note n1 at version 3 and
    // revision r7 gives "exchange:n1:3:r7".
    return QStringLiteral("exchange:%1:%2:%3")
        .arg(shown->noteId())
        .arg(shown->noteVersion())
        .arg(shown->revisionId());
}

// --- Actions ------------------------------------------------------------------

void CanonicalDraftWorkspaceScreenModel::showSnackBar(const QString &text) const
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text);
}

void CanonicalDraftWorkspaceScreenModel::setLeaving(bool leaving)
{
    if (m_leaving == leaving)
        return;
    m_leaving = leaving;
    emit changed();
}

void CanonicalDraftWorkspaceScreenModel::setReviewing(bool reviewing)
{
    if (m_reviewing == reviewing)
        return;
    m_reviewing = reviewing;
    emit changed();
}

void CanonicalDraftWorkspaceScreenModel::leave()
{
    spawn(leaveNow());
}

// Saves outstanding edits, then pops the page with the host's result. A pending signature blocks
// leaving with a message, while a repeated request is ignored through m_leaving.
QCoro::Task<void> CanonicalDraftWorkspaceScreenModel::leaveNow()
{
    if (m_signaturePending) {
        showSnackBar(tr("Check the pending signature before leaving this clinical note."));
        co_return;
    }
    if (m_leaving)
        co_return;
    setLeaving(true);
    // The page may be destroyed while the flush is awaited, so members are reached through this
    // guard afterwards.
    QPointer<CanonicalDraftWorkspaceScreenModel> self(this);
    const QPointer<CanonicalDraftController> controller = m_controller;
    bool failed = false;
    try {
        // Starts as true so that a draft with nothing to save, or no controller at all, can leave
        // at once.
        bool flushed = true;
        if (controller && controller->hasUnsavedChanges()) {
            QCoro::Task<bool> flushing = controller->flush();
            flushed = co_await std::move(flushing);
        }
        if (!self)
            co_return;
        // Unsaved changes are checked again because the user may have typed during the flush; such
        // an edit keeps the page open even though the flush succeeded.
        if (flushed && !(controller && controller->hasUnsavedChanges())) {
            DraftWorkspaceHost *owner = self->host();
            const QVariant result = owner ? owner->leaveResult() : QVariant();
            // The host call above runs foreign code that may destroy this object, hence another
            // check before navigating.
            if (!self)
                co_return;
            // Leaving stays marked: the page is on its way out.
            if (AppNavigator *navigator = appNavigatorKey())
                navigator->pop(result);
            co_return;
        }
        self->showSnackBar(tr("Your latest changes are still here. Save or review them before leaving."));
        self->setLeaving(false);
    } catch (...) {
        failed = true;
    }
    // Errors end here as a message, and the mark is cleared so that the user can try again.
    if (failed && self) {
        self->showSnackBar(tr("Unable to leave the clinical note."));
        self->setLeaving(false);
    }
}

void CanonicalDraftWorkspaceScreenModel::reviewAndSign()
{
    spawn(reviewAndSignNow());
}

QCoro::Task<void> CanonicalDraftWorkspaceScreenModel::reviewAndSignNow()
{
    // Repeats the button's conditions, since the state may have changed between showing the button
    // and this call.
    if (m_signaturePending || m_reviewing || !m_controller || !m_controller->canSign())
        co_return;
    setReviewing(true);
    QPointer<CanonicalDraftWorkspaceScreenModel> self(this);
    const QPointer<CanonicalDraftController> controller = m_controller;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> flushing = controller->flush();
        const bool flushed = co_await std::move(flushing);
        // Everything is tested anew after the wait: the page or controller may be gone, or the
        // flush may have brought a state that cannot be signed.
        if (flushed && self && controller && controller->canSign() && controller->workspace()) {
            if (DraftWorkspaceHost *owner = self->host()) {
                // The host receives its own copy, so later changes in the controller do not alter
                // the version under review.
                CanonicalDraftWorkspace reviewed = *controller->workspace();
                QCoro::Task<void> signing = owner->reviewAndSign(std::move(reviewed));
                co_await std::move(signing);
            }
        }
    } catch (...) {
        // The exception is held back until m_reviewing has been reset and is then rethrown to the
        // awaiting side. Without this, one failure would leave signing disabled.
        failure = std::current_exception();
    }
    if (self)
        self->setReviewing(false);
    if (failure)
        std::rethrow_exception(failure);
}

void CanonicalDraftWorkspaceScreenModel::undo()
{
    if (canUndo())
        spawn(m_controller->undo());
}

// Picks the remedy for the current problem in the same order as recoveryActionText().
void CanonicalDraftWorkspaceScreenModel::recover()
{
    if (!m_controller)
        return;
    if (m_controller->saveState() == DraftSaveState::conflict)
        openComparison();
    else if (m_controller->canReviseImportReview())
        m_controller->reviseImportReview();
    else
        spawn(m_controller->retrySave());
}

void CanonicalDraftWorkspaceScreenModel::unavailableAction()
{
    if (!m_controller)
        return;
    if (m_controller->isSessionInvalidated())
        leave();
    else
        spawn(m_controller->load());
}

void CanonicalDraftWorkspaceScreenModel::chooseProfile(int index)
{
    const CanonicalDraftWorkspace *shown = document();
    const QList<ProfileChoice> choices = profiles();
    // The index comes from the view and may be -1 or out of date. editable() also ensures that
    // shown and m_controller can be used below.
    if (!editable() || index < 0 || index >= choices.size())
        return;
    // A profile change rebuilds the note: nothing may be unsaved or waiting for placement.
    if (m_controller->saveState() != DraftSaveState::saved || m_controller->hasUnsavedChanges()
        || shown->importReview())
        return;
    const QString key = choices.at(index).key;
    // Choosing the current profile again would rebuild the note for nothing.
    if (key == profileKey())
        return;
    // A choice holds only key and display text, while the controller needs the whole profile.
    // Taking the first match agrees with the entry that profiles() listed for that key.
    for (const CanonicalNoteProfile &profile : shown->availableProfiles()) {
        if (profile.key() == key) {
            spawn(m_controller->changeProfile(profile));
            return;
        }
    }
}

void CanonicalDraftWorkspaceScreenModel::toggleSections()
{
    m_showAllSections = !m_showAllSections;
    // Rows are rebuilt here because the toggle is local to the screen and the controller sends no
    // signal for it.
    refreshRows();
    emit changed();
}

void CanonicalDraftWorkspaceScreenModel::preview()
{
    if (!previewEnabled())
        return;
    if (DraftWorkspaceHost *owner = host())
        spawn(owner->preview(*document()));
}

void CanonicalDraftWorkspaceScreenModel::resumePendingSignature()
{
    if (DraftWorkspaceHost *owner = host())
        owner->resumePendingSignature();
}

// --- Comparison -------------------------------------------------------------------

void CanonicalDraftWorkspaceScreenModel::openComparison()
{
    spawn(compareNow());
}

QCoro::Task<void> CanonicalDraftWorkspaceScreenModel::compareNow()
{
    // An open comparison is kept, so asking again does not discard choices already made.
    if (!m_controller || m_comparison)
        co_return;
    QPointer<CanonicalDraftWorkspaceScreenModel> self(this);
    const QPointer<CanonicalDraftController> controller = m_controller;
    QCoro::Task<void> loading = controller->loadConflictComparison();
    co_await std::move(loading);
    // While loading, the page may have closed, another controller may have been set, or the
    // conflict may have gone. In each case there is nothing valid to compare.
    if (!self || !controller || self->m_controller != controller || !controller->conflictWorkspace())
        co_return;
    // The comparison holds its own latest version and edits. Its choices run parallel to the edits
    // by index: -1 is undecided, 0 keeps the latest text and 1 keeps the unsaved text.
    Comparison comparison{*controller->conflictWorkspace(), controller->unsavedEdits(), {}};
    for (qsizetype i = 0; i < comparison.edits.size(); ++i)
        comparison.choices << -1;
    self->m_comparison.emplace(std::move(comparison));
    emit self->comparisonChanged();
}

bool CanonicalDraftWorkspaceScreenModel::comparisonEditable() const
{
    return m_comparison && isEditableStatus(m_comparison->latest.status());
}

QVariantList CanonicalDraftWorkspaceScreenModel::comparisonRows() const
{
    QVariantList rows;
    if (!m_comparison)
        return rows;
    for (const auto &[path, text] : m_comparison->edits) {
        const CanonicalClinicalField *latest = fieldOf(m_comparison->latest, path);
        QVariantMap row;
        row.insert(QStringLiteral("path"), path);
        row.insert(QStringLiteral("known"), latest != nullptr);
        // For a field missing from the latest version, the path stands in for the label and
        // "known" is false.
        row.insert(QStringLiteral("label"), latest ? latest->label : path);
        row.insert(QStringLiteral("latestText"), latest ? latest->text : QString());
        row.insert(QStringLiteral("unsavedText"), text.isEmpty() ? tr("(Cleared)") : text);
        rows << row;
    }
    return rows;
}

QVariantList CanonicalDraftWorkspaceScreenModel::comparisonChoices() const
{
    QVariantList choices;
    if (m_comparison) {
        for (const int choice : m_comparison->choices)
            choices << choice;
    }
    return choices;
}

bool CanonicalDraftWorkspaceScreenModel::comparisonCanConfirm() const
{
    if (!m_comparison)
        return false;
    // With a read-only latest version there is nothing to choose, and confirming merely gives up
    // the unsaved edits.
    if (!comparisonEditable())
        return true;
    // For choices 1, -1, 0 the second row blocks confirming, unless its field is missing from the
    // latest version.
    for (qsizetype i = 0; i < m_comparison->edits.size(); ++i) {
        // A field the latest version no longer has cannot keep its text: nothing to choose.
        if (m_comparison->choices.at(i) < 0 && fieldOf(m_comparison->latest, m_comparison->edits.at(i).first))
            return false;
    }
    return true;
}

void CanonicalDraftWorkspaceScreenModel::chooseComparison(int row, bool unsaved)
{
    if (!comparisonEditable() || row < 0 || row >= m_comparison->choices.size()
        || !fieldOf(m_comparison->latest, m_comparison->edits.at(row).first))
        return;
    m_comparison->choices[row] = unsaved ? 1 : 0;
    emit comparisonChanged();
}

// Closes the comparison without telling the controller, so a conflict remains and recover() can
// open it again.
void CanonicalDraftWorkspaceScreenModel::cancelComparison()
{
    if (!m_comparison)
        return;
    m_comparison.reset();
    emit comparisonChanged();
}

void CanonicalDraftWorkspaceScreenModel::confirmComparison()
{
    if (!comparisonCanConfirm() || !m_controller)
        return;
    CanonicalDraftController::FieldEdits resolution;
    // A read-only latest note takes no text: every unsaved edit is dropped.
    if (comparisonEditable()) {
        for (qsizetype i = 0; i < m_comparison->edits.size(); ++i) {
            // Only edits marked 1 are passed on. With choices 1, 0, -1 the result holds just the
            // first edit; a remaining -1 here belongs to a field the latest version lacks.
            if (m_comparison->choices.at(i) == 1)
                resolution << m_comparison->edits.at(i);
        }
    }
    // The resolution must be complete by now, since it was read from the comparison being
    // discarded. An empty one is still sent, which settles the conflict without reapplying any
    // edit.
    m_comparison.reset();
    emit comparisonChanged();
    spawn(m_controller->resolveConflict(std::move(resolution)));
}

} // namespace np
