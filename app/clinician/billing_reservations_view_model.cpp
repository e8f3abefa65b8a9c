/*
 * Drives a clinician's screen of open work in three sections: note drafts, ambient attempts and
 * transient notes. componentComplete finds the provider container and watches its providers; a
 * change rebuilds that section's list of row maps and emits its signal. The resume, delete and
 * refresh actions spawn static coroutines that hold the view model by QPointer, since the screen
 * may close during a wait. Afterwards they invalidate or refresh the providers, and the rows catch
 * up through the same watches. The two context structs decide after a wait whether a resume or an
 * encounter's deletion may still go on.
 */
#include "app/clinician/billing_reservations_view_model.h"

#include "app/account/feature_switch_notifier.h"
#include "app/encounters/encounter_service.h"
#include "app/encounters/note_service.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/patient_notes/encounter_draft_resolver.h"
#include "app/patient_notes/patient_canonical_workspace_launcher.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "app/patients/patient.h"
#include "app/patients/patient_service.h"
#include "app/session/session_expired_exception.h"
#include "app/transient/transient_note_labels.h"
#include "app/transient/transient_note_list.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_formats.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_opening.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include <limits>
#include <stdexcept>
#include <utility>

namespace np {

// The test every step of a draft's resume passes before it goes on: the
// screen is still there with its own route on top, and the clinician and the
// clinical binding are those of the start.
struct BillingReservationsViewModel::DraftContext {
    QPointer<BillingReservationsViewModel> self;
    AuthIdentityBinding identity;
    ClinicalWorkspaceBindingPtr binding;
    // Comes from ownRouteItem(); when the screen's route was not found it is null and holds() is
    // false from the start.
    QPointer<QObject> routeItem;

    // Asked again after a wait, because a page can close or a user change while the coroutine is
    // suspended. It compares the item of the top route, not just whether the view model lives, so
    // a resume stops once the clinician has opened another page.
    bool holds() const
    {
        AppNavigator *navigator = appNavigatorKey();
        if (!self || navigator == nullptr || !routeItem)
            return false;
        const Route *top = navigator->currentRoute();
        if (top == nullptr || top->item() != routeItem.data())
            return false;
        if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(identity))
            return false;
        const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
        return binding && published && binding->sameOwner(published.get());
    }
};

// The same for an ambient encounter's resume or delete, which may run while
// another page is on top: the screen is still there, and the clinician, the
// clinical binding and its user are those of the start.
struct BillingReservationsViewModel::EncounterContext {
    QPointer<BillingReservationsViewModel> self;
    AuthIdentityBinding identity;
    ClinicalWorkspaceBindingPtr binding;
    // For a resume: the user read at the start.
    std::optional<QString> startUserId;

    // Unlike DraftContext this does not look at the navigator. It also requires a clinical
    // binding, and that the signed-in user, read afresh from the container, is the binding's user,
    // so a sign-out or change of account makes it false.
    bool holds() const
    {
        if (!self || self->m_container == nullptr)
            return false;
        if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(identity))
            return false;
        const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
        if (!binding || !binding->isClinical() || !published || !binding->sameOwner(published.get()))
            return false;
        // Left unset by a delete, which skips this test; a resume also insists that the user it
        // read at the start is the binding's user.
        if (startUserId && *startUserId != binding->userId())
            return false;
        const auto &user = self->m_container->read(authStateProvider)->state().user();
        return user && user->id == binding->userId();
    }
};

namespace {

const QString kAmbient = QStringLiteral("ambient");
const QString kTransientConversion = QStringLiteral("transient_conversion");
const QString kAddendum = QStringLiteral("addendum");

void showSnackBar(const QString &text, AppNavigator::SnackBarKind kind = AppNavigator::SnackBarKind::Info)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text, kind);
}

// The shared pointer lives in the coroutine's frame and keeps the service alive until the request
// has ended, whatever the container does meanwhile.
QCoro::Task<Patient> readPatient(ProviderContainer *container, QString patientId)
{
    // The patient service signs its requests through the session guard.
    const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
    Patient patient = co_await service->getPatientById(std::move(patientId));
    co_return patient;
}

// Rethrows the stored exception to sort it by type. Only an ApiException contributes its own
// display message; a null pointer and every other type give the fallback.
QString apiMessageOr(const std::exception_ptr &error, const QString &fallback)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api.safeDisplayMessage();
    } catch (...) {
    }
    return fallback;
}

// Counts anything but a true answer as no: without a navigator nothing is asked, and a dialog that
// ends with an empty QVariant gives false. A delete therefore goes on only after an explicit yes.
QCoro::Task<bool> confirm(QString title, QString message)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return false;
    const QVariantMap properties{{QString::fromLatin1("title"), title},
                                 {QString::fromLatin1("message"), message}};
    QCoro::Task<QVariant> shown =
        navigator->showDialog(BillingReservationsViewModel::confirmDialogUrl(), properties);
    const QVariant answer = co_await std::move(shown);
    co_return answer.toBool();
}

// Builds the accessible names, where a part may be empty: "A", "" and "B" give "A, B", so a
// resumable draft, which has no blocked text, does not end in a stray comma.
QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(QStringLiteral(", "));
}

} // namespace

BillingReservationsViewModel::BillingReservationsViewModel(QObject *parent)
    : QObject(parent)
{
}

BillingReservationsViewModel::~BillingReservationsViewModel() = default;

QUrl BillingReservationsViewModel::confirmDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/OpenItemsConfirmDialog.qml"));
}

QUrl BillingReservationsViewModel::patientNotesPageUrl()
{
    return patientNotesWorkspaceRouteUrl();
}

void BillingReservationsViewModel::setPage(QQuickItem *page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void BillingReservationsViewModel::classBegin() {}

void BillingReservationsViewModel::componentComplete()
{
    // The container is looked up once the QML object is complete. If there is none, nothing is
    // watched, the sections keep reporting "loading", and the actions that need a container return
    // early.
    m_container = qmlProviderContainer(this);
    if (m_container == nullptr)
        return;
    m_draftsSubscription = m_container->watch(openNoteDraftsProvider, [this] { updateDrafts(); });
    m_attemptsSubscription = m_container->watch(openAmbientAttemptsProvider, [this] { updateAttempts(); });
    m_transientSwitchSubscription =
        m_container->watch(transientNoteModeAvailableProvider, [this] { updateTransientAvailability(); });
    // Fills the sections from what the providers hold already, instead of waiting for their first
    // change.
    updateDrafts();
    updateAttempts();
    updateTransientAvailability();
}

// --- Lines ------------------------------------------------------------------

QString BillingReservationsViewModel::kindLineOf(const Note &note)
{
    // A revision type of "addendum", capture mode " Dictation " and intent "follow_up" give
    // "Addendum · Dictation · follow up". Only the capture mode is trimmed and lower-cased before
    // the comparison; the revision type has to match exactly.
    QString line;
    if (note.revisionType == kAddendum)
        line += tr("Addendum · ");
    line +=
        note.captureMode.trimmed().toLower() == QLatin1String("dictation") ? tr("Dictation") : tr("Nolder");
    QString intent = note.intent;
    intent.replace(QLatin1Char('_'), QLatin1Char(' '));
    return line + QStringLiteral(" · ") + intent;
}

// Keeps the end of a long id: "note-12345678" becomes "12345678", and an id of eight characters or
// fewer stays whole.
QString BillingReservationsViewModel::shortDraftId(const QString &noteId)
{
    return noteId.size() <= 8 ? noteId : noteId.right(8);
}

// Converts to this machine's zone, so the same instant can read as a different date elsewhere. An
// absent or invalid time becomes "Unknown", which lets the callers add their prefix without
// testing first.
QString BillingReservationsViewModel::localDateAtTime(const std::optional<QDateTime> &instant)
{
    if (!instant || !instant->isValid())
        return tr("Unknown");
    return DateFormats::mediumDateAtTime(instant->toLocalTime());
}

// Tries the form with milliseconds first and the plain ISO form if that fails. A text neither
// accepts gives "Started: Unknown" rather than dropping the line.
QString BillingReservationsViewModel::startedLineOf(const Note &note)
{
    QDateTime created = QDateTime::fromString(note.createdAt.trimmed(), Qt::ISODateWithMs);
    if (!created.isValid())
        created = QDateTime::fromString(note.createdAt.trimmed(), Qt::ISODate);
    return tr("Started: ") + localDateAtTime(created.isValid() ? std::optional(created) : std::nullopt);
}

QString BillingReservationsViewModel::attemptStatusLineOf(const OpenAmbientAttempt &attempt)
{
    if (!attempt.operation)
        return tr("Recording saved on this device");
    // There is no default case, so a compiler that checks enum switches can point out a status
    // added later; until it gets its own case it would read "Processing stopped", as cancelled
    // does.
    switch (attempt.operation->status()) {
    case AmbientOperationStatus::queued:
        return tr("Waiting to process");
    case AmbientOperationStatus::running:
        return tr("Processing recording");
    case AmbientOperationStatus::retryWait:
        return tr("Waiting to retry");
    case AmbientOperationStatus::needsAttention:
        return tr("Draft needs attention");
    case AmbientOperationStatus::succeeded:
        return tr("Draft ready");
    case AmbientOperationStatus::cancelled:
        break;
    }
    return tr("Processing stopped");
}

// The order is the priority, since several flags can hold at once: a note with a staged conversion
// and a usable draft reads "Conversion in progress", and one with a usable draft and a captured
// conversation reads "Draft ready".
QString BillingReservationsViewModel::transientStatusLineOf(const TransientNoteSummary &note)
{
    if (note.isConversionStaged)
        return tr("Conversion in progress");
    // The transient service reports a generation under way as "in_progress".
    if (note.generationStatus == QLatin1String("in_progress"))
        return tr("Generating draft");
    if (note.hasUsableDraft)
        return tr("Draft ready");
    if (note.hasCapturedConversation)
        return tr("Conversation captured");
    return tr("Ready to record");
}

// --- Sections ---------------------------------------------------------------

QString BillingReservationsViewModel::draftsState() const
{
    // The error is tested first because m_drafts keeps the last good result after a failed load,
    // and would otherwise report "ready".
    if (m_draftsError)
        return QStringLiteral("error");
    return m_drafts ? QStringLiteral("ready") : QStringLiteral("loading");
}

void BillingReservationsViewModel::updateDrafts()
{
    const auto &state = m_container->read(openNoteDraftsProvider)->state();
    if (state.isLoading())
        return; // the previous result stays until the next one is in
    if (state.hasError()) {
        m_draftsError = state.errorValue();
    } else {
        m_draftsError = nullptr;
        m_drafts = state.value();
    }
    // Built aside and moved in whole, so the screen never sees a half-filled list; after an error
    // it stays empty.
    QVariantList rows;
    if (m_drafts && !m_draftsError) {
        for (const OpenNoteDraft &draft : *m_drafts) {
            const Note &note = draft.note;
            const bool addendum = note.revisionType == kAddendum;
            const bool resumable = note.encounterId.has_value() && !note.patientId.isEmpty();
            // Empty for a draft that can be resumed. The missing encounter is tested first and has
            // its own text; with an encounter but an empty patient id the second text applies.
            QString blocked;
            if (!note.encounterId)
                blocked =
                    tr("Cannot resume: the encounter no longer exists. You can delete this orphaned draft.");
            else if (!resumable)
                blocked = tr("Cannot resume: required draft details are missing.");
            const QString title = draft.patientName.value_or(tr("Unknown patient"));
            const QString kind = kindLineOf(note);
            const QString draftLine = tr("Draft ") + shortDraftId(note.id);
            const QString started = startedLineOf(note);
            rows.append(QVariantMap{
                {QStringLiteral("noteId"), note.id},
                {QStringLiteral("title"), title},
                {QStringLiteral("kindLine"), kind},
                {QStringLiteral("draftLine"), draftLine},
                {QStringLiteral("startedLine"), started},
                {QStringLiteral("resumable"), resumable},
                {QStringLiteral("blockedText"), blocked},
                {QStringLiteral("resumeLabel"), addendum ? tr("Resume addendum") : tr("Resume note")},
                {QStringLiteral("accessibleName"), joined({title, kind, draftLine, started, blocked})},
            });
        }
    }
    m_draftRows = std::move(rows);
    emit draftsChanged();
}

QString BillingReservationsViewModel::attemptsState() const
{
    if (m_attemptsFailed)
        return QStringLiteral("error");
    return m_snapshot ? QStringLiteral("ready") : QStringLiteral("loading");
}

// Says there is nothing only when that is known: zero attempts in a limited or unavailable
// snapshot leave this text empty, and attemptsClosingText() explains the gap instead.
QString BillingReservationsViewModel::attemptsEmptyText() const
{
    if (!m_snapshot || m_attemptsFailed || !m_snapshot->attempts.isEmpty()
        || m_snapshot->completeness != OpenAmbientAttemptsCompleteness::complete)
        return {};
    return tr("No Ambient attempts in progress right now.");
}

QString BillingReservationsViewModel::attemptsClosingText() const
{
    if (!m_snapshot || m_attemptsFailed)
        return {};
    switch (m_snapshot->completeness) {
    case OpenAmbientAttemptsCompleteness::unavailable:
        return tr(
            "Ambient attempt results are unavailable. Refresh when the clinical connection is available.");
    case OpenAmbientAttemptsCompleteness::limited:
        return tr("Ambient attempt results are limited. Refresh to check recent work; older attempts can be "
                  "reopened from the patient chart.");
    case OpenAmbientAttemptsCompleteness::complete:
        break;
    }
    return {};
}

// Runs on a provider change and also when an id enters or leaves m_deleting. For that reason it
// does not return while loading, as updateDrafts() does, but rebuilds the rows from the last
// snapshot so that the "deleting" flag shows at once.
void BillingReservationsViewModel::updateAttempts()
{
    if (m_container == nullptr)
        return;
    const auto &state = m_container->read(openAmbientAttemptsProvider)->state();
    if (!state.isLoading()) {
        m_attemptsFailed = state.hasError();
        if (state.hasData())
            m_snapshot = state.value();
    }
    QVariantList rows;
    if (m_snapshot && !m_attemptsFailed) {
        for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
            const QString status = attemptStatusLineOf(attempt);
            const QString updated = tr("Updated: ") + localDateAtTime(attempt.encounter.updatedAt);
            rows.append(QVariantMap{
                {QStringLiteral("encounterId"), attempt.encounter.id},
                {QStringLiteral("statusLine"), status},
                {QStringLiteral("updatedLine"), updated},
                {QStringLiteral("deleting"), m_deleting.contains(attempt.encounter.id)},
                {QStringLiteral("accessibleName"), joined({tr("Ambient encounter"), status, updated})},
            });
        }
    }
    m_attemptRows = std::move(rows);
    emit attemptsChanged();
}

QString BillingReservationsViewModel::transientState() const
{
    if (m_transientFailed)
        return QStringLiteral("error");
    return m_transient ? QStringLiteral("ready") : QStringLiteral("loading");
}

void BillingReservationsViewModel::updateTransientAvailability()
{
    const bool available = m_container->read(transientNoteModeAvailableProvider)->state();
    // Without this test a repeated notice would throw away the loaded list and watch it again.
    if (available == m_transientAvailable)
        return;
    m_transientAvailable = available;
    if (available) {
        // Watched only while the mode is available: the list is not read otherwise.
        m_transientListSubscription =
            m_container->watch(transientNoteListProvider, [this] { updateTransientNotes(); });
    } else {
        m_transientListSubscription = {};
    }
    // Old results are dropped on both switches, so a mode turned back on does not begin with rows
    // from before. updateTransientNotes() has to come after this and after m_transientAvailable is
    // set: earlier, its rows would be cleared again or it would return at once.
    m_transient.reset();
    m_transientFailed = false;
    m_transientRows.clear();
    if (available)
        updateTransientNotes();
    emit transientChanged();
}

void BillingReservationsViewModel::updateTransientNotes()
{
    if (!m_transientAvailable)
        return;
    const auto &state = m_container->read(transientNoteListProvider)->state();
    if (!state.isLoading()) {
        m_transientFailed = state.hasError();
        if (state.hasData())
            m_transient = state.value();
    }
    QVariantList rows;
    if (m_transient && !m_transientFailed) {
        for (const TransientNoteSummary &note : *m_transient) {
            if (!note.isActive())
                continue;
            const QString title = transientNoteTemplateLabel(note.noteTemplate);
            const QString status = transientStatusLineOf(note);
            const QString created = tr("Created: ") + localDateAtTime(note.createdAt);
            // The effective expiry wins when the note has one; otherwise the plain expiry is
            // shown, and with neither the line reads "Expires: Unknown".
            const QString expires =
                tr("Expires: ")
                + localDateAtTime(note.effectiveExpiresAt ? note.effectiveExpiresAt : note.expiresAt);
            rows.append(QVariantMap{
                {QStringLiteral("sessionId"), note.id},
                {QStringLiteral("title"), title},
                {QStringLiteral("statusLine"), status},
                {QStringLiteral("createdLine"), created},
                {QStringLiteral("expiresLine"), expires},
                {QStringLiteral("accessibleName"), joined({title, status, created, expires})},
            });
        }
    }
    m_transientRows = std::move(rows);
    emit transientChanged();
}

// Called after an action that may have changed the drafts; the rows follow through the watch set
// up in componentComplete.
void BillingReservationsViewModel::invalidateDrafts()
{
    if (m_container == nullptr)
        return;
    m_container->invalidate(openNoteDraftSummariesProvider);
    m_container->invalidate(openNoteDraftsProvider);
}

// Walks the navigator's routes to find the one this page is in. The page may be the route's item
// itself or sit deeper inside it, so ancestors count too. The result is the route's item, not the
// page, because DraftContext compares it with the item of the top route.
QObject *BillingReservationsViewModel::ownRouteItem() const
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || !m_page)
        return nullptr;
    for (const Route *route : navigator->routes()) {
        auto *item = qobject_cast<QQuickItem *>(route->item());
        if (item != nullptr && (item == m_page || item->isAncestorOf(m_page)))
            return item;
    }
    return nullptr;
}

// Returns a copy, so the coroutine that gets it is not affected when updateDrafts() replaces the
// list.
std::optional<OpenNoteDraft> BillingReservationsViewModel::draftById(const QString &noteId) const
{
    if (!m_drafts)
        return std::nullopt;
    for (const OpenNoteDraft &draft : *m_drafts) {
        if (draft.note.id == noteId)
            return draft;
    }
    return std::nullopt;
}

// --- Actions ----------------------------------------------------------------

void BillingReservationsViewModel::refresh()
{
    if (m_container == nullptr)
        return;
    if (!m_refreshing) {
        m_refreshing = true;
        emit refreshingChanged();
    }
    spawn(runRefresh(QPointer(this)));
}

QCoro::Task<void> BillingReservationsViewModel::runRefresh(QPointer<BillingReservationsViewModel> self)
{
    // self may be used unchecked up to the first co_await, as refresh() has just passed a live
    // object; after the waits it is tested again.
    ProviderContainer *container = self->m_container;
    container->invalidate(openNoteDraftSummariesProvider);
    container->invalidate(openNoteDraftsProvider);
    container->invalidate(openAmbientAttemptsProvider);
    std::optional<QCoro::Task<void>> transient;
    if (self->m_transientAvailable)
        transient.emplace(container->read(transientNoteListProvider)->refresh());
    // Both notifiers are fetched before the first wait, so the loads can overlap instead of
    // following one another. The shared pointers keep them alive while their futures are awaited.
    const std::shared_ptr<OpenNoteDraftsNotifier> drafts = container->read(openNoteDraftsProvider);
    const std::shared_ptr<OpenAmbientAttemptsNotifier> attempts =
        container->read(openAmbientAttemptsProvider);
    try {
        co_await drafts->future();
    } catch (...) {
        // Shown in its own section.
    }
    // Each of the two waits has its own handler, so failed drafts do not keep the attempts from
    // being awaited.
    try {
        co_await attempts->future();
    } catch (...) {
    }
    if (transient)
        co_await std::move(*transient);
    // The indicator goes off only once the waits are over; the view model may have been destroyed
    // by then.
    if (self && self->m_refreshing) {
        self->m_refreshing = false;
        emit self->refreshingChanged();
    }
}

void BillingReservationsViewModel::retryDrafts()
{
    invalidateDrafts();
}

void BillingReservationsViewModel::retryTransientNotes()
{
    if (m_container != nullptr && m_transientAvailable)
        spawn(m_container->read(transientNoteListProvider)->refresh());
}

void BillingReservationsViewModel::copyNoteId(const QString &noteId)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(noteId);
    showSnackBar(tr("Note ID copied"));
}

void BillingReservationsViewModel::resumeDraft(const QString &noteId)
{
    const std::optional<OpenNoteDraft> draft = draftById(noteId);
    if (m_container == nullptr || !draft)
        return;
    spawn(runResumeDraft(QPointer(this), draft->note));
}

// Takes the note by value, so it outlives a rebuilt list. Ambient and converted transient drafts
// go straight to the canonical workspace. For the rest it reads the patient and encounter, asks
// EncounterDraftResolver what the draft is, and opens the canonical workspace, the dictation
// editor or the patient's notes accordingly. The context is tested after each wait on this second
// path, so a result that arrives late opens nothing.
QCoro::Task<void> BillingReservationsViewModel::runResumeDraft(QPointer<BillingReservationsViewModel> self,
                                                               Note note)
{
    // The same condition that updateDrafts() calls resumable, tested again because the action
    // accepts the id of any listed draft.
    if (!note.encounterId || note.patientId.isEmpty()) {
        showSnackBar(tr("This draft is missing encounter details."), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    ProviderContainer *container = self->m_container;
    const std::optional<User> user = container->read(authStateProvider)->state().user();
    // Captured before the first wait, so that later tests compare with the clinician who started
    // the resume.
    DraftContext context{self, AuthService::captureIdentityBinding(), AuthService::clinicalWorkspaceBinding(),
                         QPointer<QObject>(self->ownRouteItem())};
    if (!user) {
        showSnackBar(tr("Session expired. Please log in again."), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    const QString encounterId = *note.encounterId;

    // Drafts the clinical note workspace edits open there directly.
    if (note.captureMode == kAmbient || note.captureMode == kTransientConversion) {
        const std::optional<CanonicalWorkspaceRouteArgs> args =
            CanonicalWorkspaceRouteArgs::capture(encounterId, note.id, note.patientId);
        if (!args)
            co_return;
        // A weaker test than context.holds(): the view model must still exist, but its route need
        // not be on top.
        const std::function<bool()> stillShown = [self] { return !self.isNull(); };
        QCoro::Task<CanonicalWorkspaceOpenResult> opening =
            openCanonicalWorkspace(CanonicalWorkspaceOpening(*container, *args, stillShown));
        const CanonicalWorkspaceOpenResult result = co_await std::move(opening);
        if (result.opened && self && args->isCurrent())
            self->invalidateDrafts();
        co_return;
    }

    // Copies the context, so the gateway, the resolver and the launcher can go on asking the same
    // question for as long as they hold the function.
    const std::function<bool()> current = [context] { return context.holds(); };
    std::exception_ptr failure;
    try {
        QCoro::Task<Patient> reading = readPatient(container, note.patientId);
        const Patient patient = co_await std::move(reading);
        if (!context.holds())
            co_return;
        QCoro::Task<std::optional<Encounter>> finding = getEncounterById(*container, encounterId);
        const std::optional<Encounter> encounter = co_await std::move(finding);
        if (!context.holds())
            co_return;
        // An empty result is an answer, not a failure: the encounter is gone, so the list is
        // reloaded to bring the row in line.
        if (!encounter) {
            showSnackBar(tr("Encounter not found. It may have been deleted."),
                         AppNavigator::SnackBarKind::Error);
            self->invalidateDrafts();
            co_return;
        }
        const PatientNotesWorkspaceRouteArgs::Ptr notesArgs =
            PatientNotesWorkspaceRouteArgs::capture(patient);
        // Thrown rather than returned so that both cases reach the handler at the end and show
        // "Unable to resume this note."; a plain co_return would leave the clinician without a
        // message.
        if (!notesArgs || patient.isAccessRestricted())
            throw std::runtime_error("no notes workspace for the patient");

        const std::shared_ptr<PatientNotesWorkspaceBaseUri> baseUri =
            container->read(patientNotesWorkspaceBaseUriProvider);
        QCoro::Task<QUrl> originRead = (*baseUri)();
        const QUrl origin = co_await std::move(originRead);
        if (!context.holds())
            co_return;
        const std::shared_ptr<PatientNotesWorkspaceGateway> gateway =
            (*container->read(patientNotesWorkspaceGatewayFactoryProvider))(
                *container, origin, notesArgs->workspaceBinding(), current);
        EncounterDraftResolver resolver;
        resolver.patientId = notesArgs->patientId();
        resolver.organizationId = notesArgs->organizationId();
        resolver.encounterId = encounterId;
        resolver.userId = notesArgs->workspaceBinding()->userId();
        resolver.gateway = gateway;
        resolver.isCurrent = current;
        std::optional<EncounterDraftDecision> decision;
        // The resolver's failure is held back until the gateway is closed, so that close() runs
        // whether the choice succeeded or not; only then is it thrown on to the outer handler.
        std::exception_ptr resolverFailure;
        try {
            QCoro::Task<EncounterDraftDecision> selecting = resolver.selected(note.id);
            decision = co_await std::move(selecting);
        } catch (...) {
            resolverFailure = std::current_exception();
        }
        gateway->close();
        if (resolverFailure)
            std::rethrow_exception(resolverFailure);
        if (!context.holds())
            co_return;
        // Not tested for null: holds() has just found a navigator, and nothing is awaited in
        // between.
        AppNavigator *navigator = appNavigatorKey();

        if (decision->canonicalDraft) {
            CanonicalWorkspaceRouteArgs args =
                canonicalWorkspaceArgsFor(*decision->canonicalDraft, *notesArgs);
            const std::shared_ptr<PatientCanonicalWorkspaceLauncher> launcher =
                container->read(patientCanonicalWorkspaceLauncherProvider);
            QCoro::Task<CanonicalWorkspaceOpenResult> launching = (*launcher)(*container, args, current);
            co_await std::move(launching);
            // The draft may have been edited or finished meanwhile, so the list is reloaded,
            // provided this screen is on top again.
            if (context.holds())
                self->invalidateDrafts();
        } else if (decision->dictationDraftBinding) {
            // The session's authorised client carries the token; what matters
            // here is that there still is one.
            if (!context.holds() || !AuthService::isAuthenticated())
                co_return;
            // The note id comes from the resolver's binding, not from the row, so both arguments
            // name the same draft.
            const QVariantMap arguments{
                {QString::fromLatin1("patient"), QVariant::fromValue(patient)},
                {QString::fromLatin1("user"), QVariant::fromValue(*user)},
                {QString::fromLatin1("encounterId"), encounterId},
                {QString::fromLatin1("existingEncounter"), QVariant::fromValue(*encounter)},
                {QString::fromLatin1("initialCaptureMode"), QString::fromLatin1("dictation")},
                {QString::fromLatin1("initialNoteId"), decision->dictationDraftBinding->noteId()},
                {QString::fromLatin1("dictationDraftBinding"),
                 QVariant::fromValue(*decision->dictationDraftBinding)},
            };
            QCoro::Task<QVariant> shown = navigator->pushNamed(QString(route::newNote), arguments);
            co_await std::move(shown);
            if (context.holds())
                self->invalidateDrafts();
        } else {
            // Any other older draft: the clinician picks it in the patient's notes.
            const QVariantMap properties{
                {QString::fromLatin1("args"), QVariant::fromValue(notesArgs)},
                {QString::fromLatin1("startOnCareTeam"), false},
            };
            spawn(navigator->push(patientNotesPageUrl(), properties));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A resume that went stale (its own currency checks included) ends
    // without a word: the clinician is elsewhere by now.
    if (failure && context.holds())
        showSnackBar(apiMessageOr(failure, tr("Unable to resume this note.")),
                     AppNavigator::SnackBarKind::Error);
}

void BillingReservationsViewModel::deleteDraft(const QString &noteId)
{
    const std::optional<OpenNoteDraft> draft = draftById(noteId);
    if (m_container == nullptr || !draft)
        return;
    spawn(runDeleteDraft(QPointer(this), *draft));
}

QCoro::Task<void> BillingReservationsViewModel::runDeleteDraft(QPointer<BillingReservationsViewModel> self,
                                                               OpenNoteDraft draft)
{
    const bool addendum = draft.note.revisionType == kAddendum;
    const QString what = addendum ? tr("addendum") : tr("note");
    const QString title = addendum ? tr("Delete draft addendum?") : tr("Delete partial note?");
    // arg() with two arguments fills both places in one pass, so a percent sign and digit inside a
    // patient's name stay as they are. Without a name the second form has just the one place.
    const QString message =
        draft.patientName
            ? tr("Delete the open %1 for %2? This cannot be undone.").arg(what, *draft.patientName)
            : tr("Delete this open %1? This cannot be undone.").arg(what);
    QCoro::Task<bool> asking = confirm(title, message);
    const bool confirmed = co_await std::move(asking);
    // The dialog may outlive the screen, hence the test of self before its container is used.
    if (!confirmed || !self)
        co_return;
    ProviderContainer *container = self->m_container;
    std::exception_ptr failure;
    try {
        // The np:: is needed: inside this class the bare name finds the member
        // deleteDraft(noteId), which hides the function that deletes.
        QCoro::Task<void> deleting = np::deleteDraft(*container, draft.note.id);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        showSnackBar(apiMessageOr(failure, tr("Unable to delete this note.")),
                     AppNavigator::SnackBarKind::Error);
        co_return;
    }
    self->invalidateDrafts();
    showSnackBar(tr("Draft deleted."), AppNavigator::SnackBarKind::Success);
}

void BillingReservationsViewModel::resumeAttempt(const QString &encounterId)
{
    // An attempt whose deletion is under way, from the confirmation dialog on, cannot be resumed.
    if (m_container == nullptr || !m_snapshot || m_deleting.contains(encounterId))
        return;
    for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
        if (attempt.encounter.id == encounterId) {
            spawn(runResumeAttempt(QPointer(this), attempt));
            return;
        }
    }
}

// The user is read before the context, because a resume also ties the binding to that user. Work
// stops without a message when the context no longer holds, and with one snack bar for a failure
// while it does.
QCoro::Task<void> BillingReservationsViewModel::runResumeAttempt(QPointer<BillingReservationsViewModel> self,
                                                                 OpenAmbientAttempt attempt)
{
    ProviderContainer *container = self->m_container;
    const std::optional<User> user = container->read(authStateProvider)->state().user();
    const EncounterContext context{
        self, AuthService::captureIdentityBinding(), AuthService::clinicalWorkspaceBinding(),
        user ? std::optional<QString>(user->id) : std::optional<QString>(QString())};
    if (!user || !context.holds())
        co_return;
    bool failed = false;
    try {
        QCoro::Task<Patient> reading = readPatient(container, attempt.encounter.patientId);
        const Patient patient = co_await std::move(reading);
        if (!context.holds() || !AuthService::isAuthenticated())
            co_return;
        // The encounter and the patient go to the editor together, so a mismatch ends as a failure
        // before either is shown.
        if (patient.id != attempt.encounter.patientId)
            throw FormatException(QString::fromLatin1("Ambient encounter patient mismatch"));
        AppNavigator *navigator = appNavigatorKey();
        if (navigator == nullptr)
            co_return;
        const QVariantMap arguments{
            {QString::fromLatin1("patient"), QVariant::fromValue(patient)},
            {QString::fromLatin1("user"), QVariant::fromValue(*user)},
            {QString::fromLatin1("encounterId"), attempt.encounter.id},
            {QString::fromLatin1("existingEncounter"), QVariant::fromValue(attempt.encounter)},
            {QString::fromLatin1("initialCaptureMode"), QString::fromLatin1("ambient")},
        };
        QCoro::Task<QVariant> shown = navigator->pushNamed(QString(route::newNote), arguments);
        co_await std::move(shown);
        if (context.holds()) {
            container->invalidate(openAmbientAttemptsProvider);
            self->invalidateDrafts();
        }
    } catch (...) {
        failed = true;
    }
    if (failed && context.holds())
        showSnackBar(tr("Unable to resume this Ambient attempt."), AppNavigator::SnackBarKind::Error);
}

void BillingReservationsViewModel::deleteAttempt(const QString &encounterId)
{
    if (m_container == nullptr || m_deleting.contains(encounterId))
        return;
    // Marked before the question is asked, so the row shows as being deleted and a second press is
    // ignored while the dialog is open. runDeleteAttempt() takes the mark off.
    m_deleting.insert(encounterId);
    updateAttempts();
    spawn(runDeleteAttempt(QPointer(this), encounterId));
}

QCoro::Task<void> BillingReservationsViewModel::runDeleteAttempt(QPointer<BillingReservationsViewModel> self,
                                                                 QString encounterId)
{
    ProviderContainer *container = self->m_container;
    const EncounterContext context{self, AuthService::captureIdentityBinding(),
                                   AuthService::clinicalWorkspaceBinding(), std::nullopt};
    // Nested conditions instead of early returns: a stale context, a declined question and a
    // failed request all have to reach the end, where the mark in m_deleting is removed. A
    // co_return in between would leave the row locked against both resume and delete.
    if (context.holds()) {
        QCoro::Task<bool> asking =
            confirm(tr("Delete unfinished encounter?"),
                    tr("Delete this unfinished encounter and its unfinished notes? This "
                       "cannot be undone."));
        const bool confirmed = co_await std::move(asking);
        if (confirmed && context.holds()) {
            std::exception_ptr failure;
            try {
                if (!context.holds())
                    throw SessionExpiredException();
                QCoro::Task<void> deleting = deleteEncounter(*container, encounterId);
                co_await std::move(deleting);
            } catch (...) {
                failure = std::current_exception();
            }
            // If the clinician changed during the request, neither success nor failure is shown to
            // the new one.
            if (context.holds()) {
                if (failure) {
                    showSnackBar(EncounterService::deleteFailureMessage(failure),
                                 AppNavigator::SnackBarKind::Error);
                } else {
                    container->invalidate(openAmbientAttemptsProvider);
                    self->invalidateDrafts();
                    showSnackBar(tr("Unfinished encounter deleted."), AppNavigator::SnackBarKind::Success);
                }
            }
        }
    }
    // Tests self rather than the context: the mark has to go even after a change of account, as
    // long as the view model exists.
    if (self) {
        self->m_deleting.remove(encounterId);
        self->updateAttempts();
    }
}

void BillingReservationsViewModel::resumeTransientNote(const QString &sessionId)
{
    if (m_container == nullptr || sessionId.isEmpty())
        return;
    spawn(runResumeTransient(QPointer(this), sessionId));
}

// Unlike the other two resumes it loads nothing first; the editor gets the session id alone, and
// the list is refreshed once the push has ended.
QCoro::Task<void>
BillingReservationsViewModel::runResumeTransient(QPointer<BillingReservationsViewModel> self,
                                                 QString sessionId)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QVariantMap arguments{{QString::fromLatin1("sessionId"), sessionId}};
    QCoro::Task<QVariant> shown = navigator->pushNamed(QString(route::transientNoteEditor), arguments);
    co_await std::move(shown);
    // The mode can be switched off while the editor is open, and the list is read only while it is
    // on.
    if (!self || !self->m_transientAvailable)
        co_return;
    QCoro::Task<void> refreshing = self->m_container->read(transientNoteListProvider)->refresh();
    co_await std::move(refreshing);
}

} // namespace np
