/*
 * Runs the state behind a patient's notes screen: a paged list of notes, the selected one, and the
 * draft or signed text the reader shows for it. Work begins once operations and a patient id are
 * both set; the operations do the reading and opening, and the coroutines here fold their results
 * back into the members. A change of patient or organization clears that state and raises a
 * generation number, and a coroutine that resumes compares its patient and generation with the
 * current ones before it touches anything. Separate flags cover list loading, opening a note and
 * signed-note actions, so these can overlap.
 */
#include "app/patient_notes/patient_notes_workspace_screen_model.h"

#include "app/net/canonical_workspace_exception.h"
#include "app/ui/app_navigator.h"
#include "foundation/spawn.h"

#include <QHash>
#include <QQuickItem>

#include <exception>
#include <utility>

namespace np {

PatientNotesWorkspaceScreenModel::PatientNotesWorkspaceScreenModel(QObject *parent)
    : QObject(parent)
    , m_previousNotes(new PatientPreviousNotesModel(this))
{
}

PatientNotesWorkspaceScreenModel::~PatientNotesWorkspaceScreenModel() = default;

// Finds the model through the screen's "model" property. The result is null when the screen is
// null, has no such property, or holds an object of another type there, so callers have to check
// it.
PatientNotesWorkspaceScreenModel *PatientNotesWorkspaceScreenModel::of(QQuickItem *screen)
{
    if (screen == nullptr)
        return nullptr;
    return qobject_cast<PatientNotesWorkspaceScreenModel *>(screen->property("model").value<QObject *>());
}

QUrl patientNotesWorkspaceScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/PatientNotesWorkspaceScreen.qml"));
}

// --- Scope --------------------------------------------------------------------

void PatientNotesWorkspaceScreenModel::setOperations(PatientNotesWorkspaceOperations operations)
{
    // Nothing restarts when operations are replaced after the start: startWhenReady returns early,
    // and coroutines already waiting keep the copies they took. Only calls made later use the new
    // set.
    m_operations = std::move(operations);
    m_hasOperations = true;
    startWhenReady();
}

void PatientNotesWorkspaceScreenModel::setPatientId(const QString &patientId)
{
    setScope(patientId, m_organizationId);
}

void PatientNotesWorkspaceScreenModel::setOrganizationId(const QString &organizationId)
{
    setScope(m_patientId, organizationId);
}

// Both setters end here, each passing the other's stored value, so setting the same pair again
// does nothing. If the patient id arrives first and the operations are there, loading starts at
// once; the organization id then causes a restart, and the first read's result is dropped as
// belonging to an older generation.
void PatientNotesWorkspaceScreenModel::setScope(const QString &patientId, const QString &organizationId)
{
    if (patientId == m_patientId && organizationId == m_organizationId)
        return;
    m_patientId = patientId;
    m_organizationId = organizationId;
    emit scopeChanged();
    if (m_started)
        restart();
    else
        startWhenReady();
}

// Called after either input arrives, in whichever order. It waits for the operations and a patient
// id but not for an organization id, and it takes effect once, since later scope changes go
// through restart.
void PatientNotesWorkspaceScreenModel::startWhenReady()
{
    if (m_started || !m_hasOperations || m_patientId.isEmpty())
        return;
    // Must be set before loadPage, which returns without reading while the model has not started.
    m_started = true;
    loadPage();
}

// Returns the model to an empty list for the new scope; the chosen list mode is kept. Coroutines
// of the old scope are not cancelled, they find the generation changed and leave without writing.
void PatientNotesWorkspaceScreenModel::restart()
{
    ++m_scopeGeneration;
    m_entries.clear();
    m_selectedNoteId.reset();
    m_snapshot.reset();
    m_cursor.reset();
    // The busy flags have to be lowered here because the coroutines that raised them now return
    // before doing so. Left up, m_loading would also make the loadPage call below return without
    // reading.
    m_loading = false;
    m_loadFailed = false;
    m_busy = false;
    m_signedFailed = false;
    m_rereadingSigned = false;
    m_actionBusy = false;
    m_actionMessage.reset();
    publish();
    loadPage();
}

// Tells a resumed coroutine whether its result still belongs here, and has to be asked again after
// every wait. The patient id alone is not enough: a read begun for patient A at generation 3 finds
// A again after a switch to B and back, but the generation is then 5 and the result is dropped. A
// change of organization alone also shows only in the generation.
bool PatientNotesWorkspaceScreenModel::current(const Self &self, const QString &patientId, int generation)
{
    return self && self->m_patientId == patientId && self->m_scopeGeneration == generation;
}

// Shows the text in a snack bar and changes no state. Without a navigator the message is dropped,
// so a caller that needs the text to stay must also set m_actionMessage.
void PatientNotesWorkspaceScreenModel::showRecoverableError(const Self &self, const QString &text)
{
    if (!self)
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text);
}

// Hands the list model the current entries and selection together, then signals the rest of the
// state. Call it after the members agree with each other, since listeners may read them during the
// signal.
void PatientNotesWorkspaceScreenModel::publish()
{
    QList<PatientNoteListItem> items;
    items.reserve(m_entries.size());
    for (const PatientNotesWorkspaceEntry &entry : std::as_const(m_entries))
        items.append(entry.listItem);
    m_previousNotes->setNotes(items, m_selectedNoteId);
    emit stateChanged();
}

// --- What the reader shows ----------------------------------------------------

const PatientNotesWorkspaceEntry *PatientNotesWorkspaceScreenModel::selectedEntry() const
{
    if (!m_selectedNoteId)
        return nullptr;
    const qsizetype index = indexOf(*m_selectedNoteId);
    return index < 0 ? nullptr : &m_entries.at(index);
}

qsizetype PatientNotesWorkspaceScreenModel::indexOf(const QString &noteId) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).listItem.noteId == noteId)
            return i;
    }
    return -1;
}

// Derives the reader's state from the selected entry and the flags instead of storing it. Drafts
// are decided by their route alone, so m_busy does not alter what a draft shows; only signed notes
// go on to the loading and failure checks.
PatientNotesWorkspaceScreenModel::ReaderState PatientNotesWorkspaceScreenModel::readerState() const
{
    const PatientNotesWorkspaceEntry *entry = selectedEntry();
    if (entry == nullptr)
        return NothingSelected;
    switch (entry->kind) {
    case PatientNoteWorkspaceEntryKind::canonicalDraft:
        return entry->canonicalDraft && validCanonicalRoute(*entry->canonicalDraft) ? CanonicalDraft
                                                                                    : DraftUnavailable;
    case PatientNoteWorkspaceEntryKind::legacyDraft:
        return entry->legacyDraft && validLegacyRoute(*entry->legacyDraft) ? LegacyDraft : DraftUnavailable;
    case PatientNoteWorkspaceEntryKind::signed_:
        break;
    }
    // Loading is tested before failure because m_snapshot is empty during a read, and the next
    // test would otherwise report the note as unavailable while its text is still on the way.
    if (m_busy || m_rereadingSigned)
        return SignedLoading;
    if (m_signedFailed || !m_snapshot)
        return SignedUnavailable;
    return SignedNote;
}

QString PatientNotesWorkspaceScreenModel::signedContent() const
{
    return readerState() == SignedNote ? m_snapshot->content : QString();
}

QString PatientNotesWorkspaceScreenModel::lifecycleNotice() const
{
    if (readerState() != SignedNote)
        return {};
    const PatientSignedNoteLifecycle &lifecycle = m_snapshot->lifecycle;
    // The combined case comes first, since either single test below would also match and mention
    // only half of it.
    if (lifecycle.enteredInError && lifecycle.superseded)
        return tr("This signed note was entered in error and superseded. It remains read-only.");
    if (lifecycle.enteredInError)
        return tr("This signed note was entered in error. It remains read-only.");
    if (lifecycle.superseded)
        return tr("This signed note was superseded. It remains read-only.");
    return {};
}

bool PatientNotesWorkspaceScreenModel::exchangeOffered() const
{
    if (readerState() != SignedNote)
        return false;
    // Both dereferences rely on the SignedNote state just checked, which requires a selected entry
    // and a held snapshot.
    const PatientNotesWorkspaceEntry *entry = selectedEntry();
    const PatientSignedNoteSnapshot &snapshot = *m_snapshot;
    return entry->listItem.mine && !snapshot.lifecycle.enteredInError && !snapshot.lifecycle.superseded
           && snapshot.source.patientId == m_patientId && snapshot.source.organizationId == m_organizationId;
}

// Decides which entries may enter the list. A draft must carry a route for this patient,
// organization and note, but the route need not be complete: such a draft is still listed and the
// reader shows it as unavailable. A signed entry passes here because its patient is checked later,
// when loadSignedSnapshot receives the text.
bool PatientNotesWorkspaceScreenModel::matchesPatient(const PatientNotesWorkspaceEntry &entry) const
{
    const QString &noteId = entry.listItem.noteId;
    switch (entry.kind) {
    case PatientNoteWorkspaceEntryKind::canonicalDraft:
        return entry.canonicalDraft && entry.canonicalDraft->patientId == m_patientId
               && entry.canonicalDraft->noteId == noteId
               && entry.canonicalDraft->organizationId == m_organizationId;
    case PatientNoteWorkspaceEntryKind::legacyDraft:
        return entry.legacyDraft && entry.legacyDraft->patientId == m_patientId
               && entry.legacyDraft->noteId == noteId
               && entry.legacyDraft->organizationId == m_organizationId;
    case PatientNoteWorkspaceEntryKind::signed_:
        return true;
    }
    return false;
}

bool PatientNotesWorkspaceScreenModel::validCanonicalRoute(const PatientCanonicalDraftRoute &route) const
{
    return route.patientId == m_patientId && route.organizationId == m_organizationId && route.isComplete();
}

bool PatientNotesWorkspaceScreenModel::validLegacyRoute(const PatientLegacyDraftRoute &route) const
{
    return route.patientId == m_patientId && route.organizationId == m_organizationId && route.isComplete();
}

// --- The list -----------------------------------------------------------------

void PatientNotesWorkspaceScreenModel::setMode(PatientNoteListMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit stateChanged();
}

void PatientNotesWorkspaceScreenModel::setByDate(bool byDate)
{
    setMode(byDate ? PatientNoteListMode::date : PatientNoteListMode::author);
}

// An empty cursor means the last page has been merged, so there is nothing more to ask for.
void PatientNotesWorkspaceScreenModel::loadMore()
{
    if (m_cursor)
        loadPage();
}

void PatientNotesWorkspaceScreenModel::retry()
{
    // After a later page failed the cursor still names it, so that page is
    // asked for again; with nothing listed the list starts over.
    loadPage(m_entries.isEmpty());
}

// Starts one page read at a time; a call made while one is running is ignored, not queued. With
// reset the cursor is left out, so the first page is requested and replaces the list when merged.
void PatientNotesWorkspaceScreenModel::loadPage(bool reset)
{
    if (m_loading || !m_started)
        return;
    m_loading = true;
    m_loadFailed = false;
    emit stateChanged();
    spawn(runLoadPage(Self(this), m_patientId, m_scopeGeneration, reset ? std::nullopt : m_cursor, reset));
}

QCoro::Task<void> PatientNotesWorkspaceScreenModel::runLoadPage(Self self, QString patientId, int generation,
                                                                std::optional<QString> cursor, bool reset)
{
    // Copied out before the wait because the model may be destroyed while the read is pending; the
    // copy keeps the callable alive. The other loading coroutines do the same.
    const auto load = self->m_operations.loadPage;
    std::optional<PatientNotesWorkspacePage> page;
    bool failed = false;
    try {
        QCoro::Task<PatientNotesWorkspacePage> reading = load(patientId, cursor);
        page.emplace(co_await std::move(reading));
    } catch (...) {
        failed = true;
    }
    // Nothing of self may be touched before this check, not even to lower m_loading: after a
    // restart that flag belongs to the newer read.
    if (!current(self, patientId, generation))
        co_return;
    if (failed)
        self->m_loadFailed = true;
    else if (page->patientId == patientId)
        self->mergePage(*page, reset);
    self->m_loading = false;
    self->publish();
}

// For example, a list of A, B merged with a page of B, C gives A, B, C, with B's entry taken from
// the page. With reset the old list is ignored and the page stands alone.
void PatientNotesWorkspaceScreenModel::mergePage(const PatientNotesWorkspacePage &page, bool reset)
{
    // Keyed by note id in the order first seen: a note a later page repeats
    // keeps its place and takes the newer entry.
    QList<PatientNotesWorkspaceEntry> merged = reset ? QList<PatientNotesWorkspaceEntry>{} : m_entries;
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < merged.size(); ++i)
        positions.insert(merged.at(i).listItem.noteId, i);
    for (const PatientNotesWorkspaceEntry &entry : page.entries) {
        if (!matchesPatient(entry))
            continue;
        const QString &noteId = entry.listItem.noteId;
        const auto found = positions.constFind(noteId);
        if (found != positions.constEnd()) {
            merged[*found] = entry;
            continue;
        }
        // The size before the append is the index the entry is about to get. Recording it also
        // catches a note repeated within the same page.
        positions.insert(noteId, merged.size());
        merged.append(entry);
    }
    m_entries = std::move(merged);
    m_cursor = page.nextCursor;
}

// --- Selection ----------------------------------------------------------------

void PatientNotesWorkspaceScreenModel::select(const QString &noteId)
{
    if (m_busy)
        return;
    const qsizetype index = indexOf(noteId);
    if (index < 0)
        return;
    m_selectedNoteId = noteId;
    // The previous note's text and flags go before anything is published, so the reader cannot
    // show the old text under the new selection.
    m_snapshot.reset();
    m_signedFailed = false;
    m_rereadingSigned = false;
    if (m_entries.at(index).kind != PatientNoteWorkspaceEntryKind::signed_) {
        publish();
        return;
    }
    m_busy = true;
    publish();
    spawn(runSelectSigned(Self(this), m_patientId, m_scopeGeneration, noteId));
}

QCoro::Task<void> PatientNotesWorkspaceScreenModel::runSelectSigned(Self self, QString patientId,
                                                                    int generation, QString noteId)
{
    co_await loadSignedSnapshot(self, patientId, generation, noteId);
    if (!current(self, patientId, generation))
        co_return;
    self->m_busy = false;
    self->publish();
}

// Fetches the text of one signed note into m_snapshot, or sets m_signedFailed. It does not throw
// to its callers: a failed read and an answer that does not match the request end the same way.
// Callers own m_busy and m_actionBusy and lower them afterwards.
QCoro::Task<void> PatientNotesWorkspaceScreenModel::loadSignedSnapshot(Self self, QString patientId,
                                                                       int generation, QString noteId)
{
    const auto load = self->m_operations.loadSigned;
    std::optional<PatientSignedNoteSnapshot> snapshot;
    try {
        QCoro::Task<PatientSignedNoteSnapshot> reading = load(patientId, noteId);
        snapshot.emplace(co_await std::move(reading));
    } catch (...) {
        snapshot.reset();
    }
    // The scope can be unchanged while the selection has moved, because a signed-note action does
    // not block select. A late text for the earlier note must not replace that of the note now
    // selected, whose flags select has already reset.
    if (!current(self, patientId, generation) || self->m_selectedNoteId != noteId)
        co_return;
    self->m_rereadingSigned = false;
    // Only the revision asked for, with the identity a signed text must have.
    if (snapshot && snapshot->noteId == noteId && snapshot->patientId == patientId
        && snapshot->hasValidImmutableIdentity())
        self->m_snapshot = std::move(snapshot);
    else
        self->m_signedFailed = true;
    self->publish();
}

// Reads one entry again after an edit or a correction and replaces it in place. If the read fails
// or answers for another note, the old entry and text stay and only a message appears. A draft
// that has since been signed comes back as a signed entry, so its text is loaded as well.
QCoro::Task<void> PatientNotesWorkspaceScreenModel::refreshSelectedEntry(Self self, QString patientId,
                                                                         int generation, QString noteId)
{
    const auto load = self->m_operations.loadEntry;
    std::optional<PatientNotesWorkspaceEntry> entry;
    bool failed = false;
    try {
        QCoro::Task<PatientNotesWorkspaceEntry> reading = load(patientId, noteId);
        entry.emplace(co_await std::move(reading));
    } catch (...) {
        failed = true;
    }
    if (!current(self, patientId, generation))
        co_return;
    if (failed) {
        showRecoverableError(self, tr("Could not refresh this note. Try again."));
        co_return;
    }
    if (self->m_selectedNoteId != noteId)
        co_return;
    // Looked up after the read because the list may have changed during the wait. No wait lies
    // between here and the assignment, so the index stays valid.
    const qsizetype index = self->indexOf(noteId);
    if (index < 0)
        co_return;
    if (entry->listItem.noteId != noteId || !self->matchesPatient(*entry)) {
        showRecoverableError(self, tr("Could not refresh this note. Try again."));
        co_return;
    }
    const bool isSigned = entry->kind == PatientNoteWorkspaceEntryKind::signed_;
    self->m_entries[index] = std::move(*entry);
    self->m_snapshot.reset();
    self->m_signedFailed = false;
    // A correction raises m_actionBusy but not m_busy, so this flag is what makes the reader show
    // loading instead of unavailable until the new text arrives.
    self->m_rereadingSigned = isSigned;
    self->publish();
    if (isSigned)
        co_await loadSignedSnapshot(self, patientId, generation, noteId);
}

// --- Drafts -------------------------------------------------------------------

void PatientNotesWorkspaceScreenModel::continueEditing()
{
    const PatientNotesWorkspaceEntry *entry = selectedEntry();
    if (entry == nullptr)
        return;
    if (entry->kind == PatientNoteWorkspaceEntryKind::canonicalDraft && entry->canonicalDraft)
        continueCanonicalEditing(*entry->canonicalDraft);
    else if (entry->kind == PatientNoteWorkspaceEntryKind::legacyDraft && entry->legacyDraft)
        continueLegacyEditing(*entry->legacyDraft);
}

void PatientNotesWorkspaceScreenModel::continueCanonicalEditing(const PatientCanonicalDraftRoute &route)
{
    if (m_busy || !validCanonicalRoute(route))
        return;
    m_busy = true;
    publish();
    // The operation and the route are captured by value, since the route passed in lives in an
    // entry that a later page or refresh may replace while the editor is open.
    std::function<QCoro::Task<bool>()> opening = [open = m_operations.openCanonicalDraft, route] {
        return open(route);
    };
    spawn(runContinueEditing(Self(this), m_patientId, m_scopeGeneration, std::move(opening), route.noteId));
}

void PatientNotesWorkspaceScreenModel::continueLegacyEditing(const PatientLegacyDraftRoute &route)
{
    if (m_busy || !validLegacyRoute(route))
        return;
    m_busy = true;
    publish();
    std::function<QCoro::Task<bool>()> opening = [open = m_operations.openLegacyDraft, route] {
        return open(route);
    };
    spawn(runContinueEditing(Self(this), m_patientId, m_scopeGeneration, std::move(opening), route.noteId));
}

// Shared by both kinds of draft. A result of true means the note has to be read again; false
// leaves the entry as it is. m_busy stays up through the reread, so the selection cannot move
// until it ends.
QCoro::Task<void> PatientNotesWorkspaceScreenModel::runContinueEditing(
    Self self, QString patientId, int generation, std::function<QCoro::Task<bool>()> opening, QString noteId)
{
    bool changed = false;
    bool failed = false;
    try {
        QCoro::Task<bool> editing = opening();
        changed = co_await std::move(editing);
    } catch (...) {
        failed = true;
    }
    if (!current(self, patientId, generation))
        co_return;
    if (failed)
        showRecoverableError(self, tr("Could not continue editing. Try again."));
    else if (changed)
        co_await refreshSelectedEntry(self, patientId, generation, noteId);
    // Asked a second time because refreshSelectedEntry waits too, and the model may have changed
    // scope or been destroyed meanwhile.
    if (!current(self, patientId, generation))
        co_return;
    self->m_busy = false;
    self->publish();
}

// --- Signed-note actions ------------------------------------------------------

void PatientNotesWorkspaceScreenModel::preview()
{
    runSignedAction(m_operations.showSignedPreview, tr("Could not preview this signed note. Try again."));
}

void PatientNotesWorkspaceScreenModel::exportNote()
{
    runSignedAction(m_operations.showSignedPreview, tr("Could not export this signed note. Try again."));
}

void PatientNotesWorkspaceScreenModel::openClinicalExchange()
{
    // Offered only with the correction, on the clinician's own current note.
    if (!exchangeOffered())
        return;
    runSignedAction(m_operations.openSignedCanonicalWorkspace,
                    tr("Could not open Clinical exchange. Try again."), true);
}

void PatientNotesWorkspaceScreenModel::markEnteredInError()
{
    if (!exchangeOffered())
        return;
    runSignedCorrection();
}

// Runs one action on the signed text now held, and ignores the call if another action or a
// correction is running or no text is loaded. The snapshot is copied into the closure, so the
// action keeps the revision it was started with even if m_snapshot is cleared.
void PatientNotesWorkspaceScreenModel::runSignedAction(const SignedAction &action, const QString &failureText,
                                                       bool openingClinicalExchange)
{
    if (m_actionBusy || !m_snapshot)
        return;
    m_actionBusy = true;
    m_actionMessage.reset();
    publish();
    std::function<QCoro::Task<void>()> running = [action, snapshot = *m_snapshot] {
        return action(snapshot);
    };
    spawn(runSignedActionTask(Self(this), m_patientId, m_scopeGeneration, std::move(running), failureText,
                              openingClinicalExchange));
}

QCoro::Task<void>
PatientNotesWorkspaceScreenModel::runSignedActionTask(Self self, QString patientId, int generation,
                                                      std::function<QCoro::Task<void>()> action,
                                                      QString failureText, bool openingClinicalExchange)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> acting = action();
        co_await std::move(acting);
    } catch (...) {
        // The exception is kept, not just noted, so that it can be examined after the scope check;
        // it is rethrown below only to learn its type.
        failure = std::current_exception();
    }
    if (!current(self, patientId, generation))
        co_return;
    if (failure) {
        bool revisionRequired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &error) {
            // Both the status and the code must match. A 409 with another code is treated as an
            // ordinary failure, with the caller's text and a snack bar.
            revisionRequired =
                error.status() == 409 && error.code() == QLatin1String("CANONICAL_REVISION_REQUIRED");
        } catch (...) {
        }
        if (openingClinicalExchange && revisionRequired) {
            // Not a failure to retry: this note's format has no clinical exchange.
            self->m_actionMessage =
                tr("Clinical exchange is not available for this note format. You can still "
                   "preview or export the signed note.");
        } else {
            self->m_actionMessage = failureText;
            showRecoverableError(self, failureText);
        }
    }
    self->m_actionBusy = false;
    self->publish();
}

// Separate from runSignedAction because the correction reports whether anything was changed. Both
// use m_actionBusy, so a correction and another signed action cannot run at once.
void PatientNotesWorkspaceScreenModel::runSignedCorrection()
{
    if (m_actionBusy || !m_snapshot)
        return;
    m_actionBusy = true;
    m_actionMessage.reset();
    publish();
    std::function<QCoro::Task<bool>()> correcting = [correct = m_operations.markSignedNoteEnteredInError,
                                                     snapshot = *m_snapshot] { return correct(snapshot); };
    spawn(runSignedCorrectionTask(Self(this), m_patientId, m_scopeGeneration, std::move(correcting),
                                  m_snapshot->noteId));
}

QCoro::Task<void>
PatientNotesWorkspaceScreenModel::runSignedCorrectionTask(Self self, QString patientId, int generation,
                                                          std::function<QCoro::Task<bool>()> correction,
                                                          QString noteId)
{
    bool corrected = false;
    bool failed = false;
    try {
        QCoro::Task<bool> correcting = correction();
        corrected = co_await std::move(correcting);
    } catch (...) {
        failed = true;
    }
    if (!current(self, patientId, generation))
        co_return;
    if (failed) {
        // The server may have applied it: only a fresh read can tell.
        const QString message =
            tr("The correction outcome could not be confirmed. Refresh this note before trying again.");
        self->m_actionMessage = message;
        showRecoverableError(self, message);
    } else if (corrected) {
        // A result of false skips this and leaves the note and its text untouched. After a
        // correction the entry and text are read again, and lifecycleNotice and exchangeOffered
        // then follow the fresh snapshot.
        co_await refreshSelectedEntry(self, patientId, generation, noteId);
    }
    if (!current(self, patientId, generation))
        co_return;
    self->m_actionBusy = false;
    self->publish();
}

} // namespace np
