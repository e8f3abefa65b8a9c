/*
 * Drives the notes page of one patient from its arguments to a usable screen, and carries out what
 * that screen asks for. openFor loads the patient and the API origin, builds the gateway and the
 * download adapter and raises the live flag; bindScreen then gives the screen operations that lead
 * back into the static coroutines here. Work that waits on the server is tied to the arguments and
 * the m_generation it began with, and currentFor tells whether both still hold. invalidate ends an
 * opening by moving the generation on, lowering the flag and closing the gateway, so late answers
 * are dropped.
 */
#include "app/patient_notes/patient_notes_workspace_route_model.h"

#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/patient_notes/patient_canonical_workspace_launcher.h"
#include "app/patient_notes/patient_legacy_draft_scope.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/patient_notes_workspace_screen_model.h"
#include "app/patient_notes/signed_note_correction.h"
#include "app/patient_notes/signed_note_download_adapter.h"
#include "app/patient_notes/signed_note_exchange_dialog_model.h"
#include "app/patient_notes/signed_note_preview_dialog_model.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/page_names.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_download_service.h"
#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/format_exception.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQmlEngine>
#include <QQuickItem>

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

// A draft route the list handed out opens only on the page of its own
// patient and organisation.
template<typename Route>
bool belongsTo(const Route &route, const PatientNotesWorkspaceRouteArgs &args)
{
    // Both ids must match: a route of the same patient under another organization is refused.
    return route.isComplete() && route.patientId == args.patientId()
           && route.organizationId == args.organizationId();
}

using Self = QPointer<PatientNotesWorkspaceRouteModel>;

const char *const kUnavailable = "Patient notes workspace is unavailable.";
const char *const kScopeUnavailable = "Patient notes scope is unavailable.";
const char *const kSignedUnavailable = "Signed canonical workspace is unavailable.";
const char *const kIdentityMismatch = "Signed canonical workspace identity does not match.";
const char *const kCorrectionMismatch = "Correction result identity does not match.";
// Unlike the texts above it, this one is not thrown but returned as the answer of the signed
// handler in openLegacyDraft.
const char *const kSignedSelectionChanged = "The signed Dictation selection changed.";
const QString kDictationEncounterMissing = QStringLiteral("The selected Dictation encounter is missing.");
const QString kRevisionRequired = QStringLiteral("CANONICAL_REVISION_REQUIRED");
const QString kDictationMode = QStringLiteral("dictation");
const QString kNoteKey = QStringLiteral("note");
const QString kIdKey = QStringLiteral("id");
const QString kScopeKey = QStringLiteral("scope");
const QString kFinal = QStringLiteral("final");
const QString kPatientKey = QStringLiteral("patient");
const QString kEncounterIdKey = QStringLiteral("encounterId");
const QString kBindingKey = QStringLiteral("dictationDraftBinding");

// Puts the deletion off until control is back in the event loop, so an object whose own code is
// still on the call stack is not destroyed under it.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
const QString kAmended = QStringLiteral("amended");

[[noreturn]] void unavailable()
{
    throw std::logic_error(kUnavailable);
}

// An exception_ptr can only be inspected by throwing it again. Status and code must both match: a
// 409 with another code, or any other exception type, answers false.
bool isRevisionRequired(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        return error.status() == 409 && error.code() == kRevisionRequired;
    } catch (...) {
        return false;
    }
}

// The clinical note workspace's first load must find exactly this state.
std::optional<CanonicalWorkspaceRouteArgs> workspaceArgs(const PatientNotesWorkspaceRouteArgs &page,
                                                         QString noteId, QString patientId,
                                                         QString encounterId, QString organizationId,
                                                         QString noteTypeKey, QString profileVersion,
                                                         qint64 noteVersion, QString revisionId)
{
    // The version is narrowed to int below, so only 1 up to the largest int passes. With a 32-bit
    // int, 2147483647 is accepted, while 0 and 2147483648 give no arguments instead of a wrapped
    // number.
    if (noteVersion <= 0 || noteVersion > std::numeric_limits<int>::max())
        return std::nullopt;
    CanonicalWorkspaceRouteArgs args;
    args.noteId = std::move(noteId);
    args.patientId = std::move(patientId);
    args.encounterId = std::move(encounterId);
    args.organizationId = std::move(organizationId);
    args.initialBinding =
        CanonicalWorkspaceInitialBinding{std::move(noteTypeKey), std::move(profileVersion),
                                         static_cast<int>(noteVersion), std::move(revisionId)};
    // The identity is the one the page was opened with, not whoever is signed in at this moment,
    // so a note cannot be opened under an identity the page never had.
    args.identityBinding = page.identityBinding();
    args.workspaceBinding = page.workspaceBinding();
    return args;
}

} // namespace

PatientNotesWorkspaceRouteModel::PatientNotesWorkspaceRouteModel(QObject *parent)
    : QObject(parent)
    , m_live(new PatientNotesLiveFlag(this))
{
}

// The watch stops first so that no identity change reaches a model being torn down. invalidate
// still closes the gateway but emits nothing, since listeners would be called back into a
// half-destroyed object.
PatientNotesWorkspaceRouteModel::~PatientNotesWorkspaceRouteModel()
{
    m_identityWatch.stop();
    invalidate(false);
}

QVariant PatientNotesWorkspaceRouteModel::args() const
{
    return m_args ? QVariant::fromValue(m_args) : QVariant();
}

void PatientNotesWorkspaceRouteModel::setArgs(const QVariant &args)
{
    // A variant of any other type becomes null arguments. On a started page that leads through
    // openFor to the "unavailable" state.
    setArguments(args.metaType() == QMetaType::fromType<ArgsPtr>() ? args.value<ArgsPtr>() : nullptr);
}

void PatientNotesWorkspaceRouteModel::setArguments(ArgsPtr args)
{
    // Compares pointers, so setting the same object twice does nothing. Before start the arguments
    // are only stored; start schedules the first opening itself.
    if (args == m_args)
        return;
    m_args = std::move(args);
    emit argsChanged();
    if (!m_started)
        return;
    // Another arguments object is another opening, even for the same patient.
    invalidate();
    // Lifts the mark invalidate has just set, or one left from earlier. The generation is not
    // wound back, so coroutines of the former opening stay stale even though the page is usable
    // again.
    m_invalidated = false;
    m_failed = false;
    emit changed();
    scheduleOpen();
}

void PatientNotesWorkspaceRouteModel::setStartOnCareTeam(bool value)
{
    if (m_startOnCareTeam == value)
        return;
    // Shares argsChanged with the arguments, so listeners of that signal must read both again.
    m_startOnCareTeam = value;
    emit argsChanged();
}

QString PatientNotesWorkspaceRouteModel::pageState() const
{
    // Order matters: an invalidated page outranks everything else. A held patient is not enough
    // for "screen" while m_opening is set, so the first changed signal of a successful openFor
    // still reads as "loading" and the second one switches the page.
    if (m_invalidated)
        return QStringLiteral("unavailable");
    if (!m_opening && m_patient)
        return QStringLiteral("screen");
    return m_failed ? QStringLiteral("failed") : QStringLiteral("loading");
}

QString PatientNotesWorkspaceRouteModel::patientId() const
{
    return m_args ? m_args->patientId() : QString();
}

QString PatientNotesWorkspaceRouteModel::organizationId() const
{
    return m_args ? m_args->organizationId() : QString();
}

QString PatientNotesWorkspaceRouteModel::displayName() const
{
    return m_patient ? m_patient->displayName() : QString();
}

QVariant PatientNotesWorkspaceRouteModel::workspaceBinding() const
{
    return m_args ? QVariant::fromValue(m_args->workspaceBinding()) : QVariant();
}

bool PatientNotesWorkspaceRouteModel::historicalOnly() const
{
    return heldPatientRestricted();
}

bool PatientNotesWorkspaceRouteModel::heldPatientRestricted() const
{
    // Answers false while no patient is held, so callers that need a patient must test for one
    // separately.
    return m_patient && m_patient->isAccessRestricted();
}

// QML calls this once the initial properties are assigned, so arguments set in the page's markup
// are in place before the first opening. Without a container nothing starts, and a later call to
// start remains possible.
void PatientNotesWorkspaceRouteModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

void PatientNotesWorkspaceRouteModel::start(ProviderContainer &container)
{
    if (m_started)
        return;
    // Set before anything else so that a second call returns at once. The container is kept by
    // address and has to outlive this model's use of it.
    m_started = true;
    m_container = &container;
    // Watching begins before the opening is scheduled, so a sign-out during the first load already
    // invalidates the page.
    m_identityWatch.start(container, this, [this] { authChanged(); });
    emit changed();
    scheduleOpen();
}

void PatientNotesWorkspaceRouteModel::scheduleOpen()
{
    // On a later turn, so the first frame shows the progress page.
    scheduleMicrotask([self = Self(this)] {
        // The model may be destroyed before the microtask runs; the weak pointer turns that into a
        // no-op.
        if (self)
            spawn(openFor(self));
    });
}

// The test to repeat after each wait, static so that it can be asked about a model that is already
// gone. The generation tells apart openings that share one arguments object: if an opening holds
// 4, invalidate moves the counter to 5 and the next openFor to 6, so a continuation still carrying
// 4 gets false. The pointer comparison catches replaced arguments, and isCurrent catches a changed
// session.
bool PatientNotesWorkspaceRouteModel::currentFor(const Self &self, const ArgsPtr &args, quint64 generation)
{
    return self && !self->m_invalidated && generation == self->m_generation && args && args == self->m_args
           && args->isCurrent();
}

std::function<bool()> PatientNotesWorkspaceRouteModel::liveTest(Self self, ArgsPtr args, quint64 generation)
{
    // Adds the live flag to currentFor, which makes this false until openFor has finished setting
    // up. currentFor has to come first, because it proves self non-null. The copies in the closure
    // let it outlive the coroutine that made it.
    return [self, args, generation] { return currentFor(self, args, generation) && self->m_live->value(); };
}

// Static and given a weak pointer by value, because the model can be destroyed at any co_await.
// After each wait currentFor has to be asked before self is touched; when it says no, the
// coroutine runs to its end without changing the model.
QCoro::Task<void> PatientNotesWorkspaceRouteModel::openFor(Self self)
{
    if (!self || self->m_container == nullptr)
        co_return;
    const ArgsPtr args = self->m_args;
    // Stale arguments invalidate the page instead of marking it failed, so retry cannot revive an
    // opening that belongs to a former session.
    if (!self->argumentsCurrent()) {
        self->invalidate();
        co_return;
    }
    ProviderContainer *const container = self->m_container;
    // Taking a new number makes any opening still waiting for the server stale, so only the latest
    // one can fill in the page.
    const quint64 generation = ++self->m_generation;
    self->m_opening = true;
    self->m_failed = false;
    emit self->changed();

    bool failed = false;
    try {
        const auto loader = container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(args->patientId());
        Patient patient = co_await std::move(loading);
        if (currentFor(self, args, generation)) {
            // An answer for another patient, or for one now scoped to another organization, ends
            // the page. It is not a failure to retry, because these arguments would no longer
            // describe the patient.
            if (patient.id != args->patientId()
                || PatientNotesWorkspaceRouteArgs::organizationOf(patient) != args->organizationId()) {
                self->invalidate();
                co_return;
            }
            const auto baseUri = container->read(patientNotesWorkspaceBaseUriProvider);
            QCoro::Task<QUrl> reading = (*baseUri)();
            const QUrl origin = co_await std::move(reading);
            if (currentFor(self, args, generation)) {
                const auto factory = container->read(patientNotesWorkspaceGatewayFactoryProvider);
                // The gateway receives liveTest as its owner's test. The live flag is still down
                // here, so that test answers false until the flag is raised further below.
                std::shared_ptr<PatientNotesWorkspaceGateway> gateway = (*factory)(
                    *container, origin, args->workspaceBinding(), liveTest(self, args, generation));
                // Reading the provider and running the factory are calls into other code that may
                // end this opening. The new gateway is not stored yet, so invalidate could not
                // reach it and it must be closed here.
                if (!currentFor(self, args, generation)) {
                    gateway->close();
                } else {
                    // The adapter holds the gateway weakly, so it does not keep it alive after
                    // invalidate has let it go. An export that finds it gone throws.
                    const std::weak_ptr<PatientNotesWorkspaceGateway> through = gateway;
                    PatientSignedNoteDownloadAdapter::ExportFunction exporting =
                        [through](PatientSignedNoteExportRequest request) {
                            const std::shared_ptr<PatientNotesWorkspaceGateway> held = through.lock();
                            if (!held)
                                unavailable();
                            return held->exportSigned(request.format(), request.includeIdentifiers(),
                                                      request.organizationId(), request.snapshot());
                        };
                    self->m_downloads = std::make_shared<PatientSignedNoteDownloadAdapter>(
                        std::move(exporting), container->read(canonicalWorkspaceDownloadServiceProvider));
                    self->m_gateway = std::move(gateway);
                    self->m_origin = origin;
                    self->m_patient = std::move(patient);
                    // Raised only after the gateway, origin, patient and downloads are stored, so
                    // whoever reacts to the flag or to the signal after it finds the opening
                    // complete.
                    self->m_live->set(true);
                    emit self->changed();
                }
            }
        }
    } catch (...) {
        // The cause is not shown: the page offers "Retry".
        failed = true;
    }
    // A failure of a superseded opening is dropped; showing it would put "Retry" over the newer
    // opening.
    if (failed && currentFor(self, args, generation)) {
        self->m_failed = true;
        emit self->changed();
    }
    // Asked again because listeners of the signal just emitted may have ended the opening. A stale
    // opening leaves m_opening alone, since by then the flag may belong to its successor.
    if (currentFor(self, args, generation)) {
        self->m_opening = false;
        emit self->changed();
    }
}

// Ends the current opening for good; only setArguments lifts the mark again. A repeated call does
// nothing and emits nothing. The arguments themselves are kept, so patientId and organizationId
// still answer on an invalidated page.
void PatientNotesWorkspaceRouteModel::invalidate(bool notify)
{
    if (m_invalidated)
        return;
    // The mark and the generation change before the flag drops and the gateway closes, so code set
    // off by either of those already gets false from currentFor.
    m_invalidated = true;
    ++m_generation;
    m_live->set(false);
    // Letting go of the pointer would not be enough: a running load or an open exchange dialog can
    // hold its own reference. close ends their requests too.
    if (m_gateway)
        m_gateway->close();
    m_gateway.reset();
    m_downloads.reset();
    m_patient.reset();
    m_origin.reset();
    if (notify)
        emit changed();
}

// Stricter than the arguments' own isCurrent, and asked only when opening and on identity changes.
// currentFor does not look at persona switching; it relies on authChanged having invalidated the
// page when the switch began.
bool PatientNotesWorkspaceRouteModel::argumentsCurrent() const
{
    // A persona switch clears the clinical state of the persona it leaves
    // before the session changes hands: the page stops as the switch begins,
    // also when it later fails.
    if (m_container != nullptr && m_container->read(authStateProvider)->state().isPersonaSwitching())
        return false;
    return m_args && m_args->isCurrent();
}

void PatientNotesWorkspaceRouteModel::authChanged()
{
    // Works in one direction only: a session that becomes valid again does not reopen an
    // invalidated page.
    if (!argumentsCurrent())
        invalidate();
}

void PatientNotesWorkspaceRouteModel::retry()
{
    // Accepts only a settled failure, so a second press while the new attempt is loading starts
    // nothing. openFor clears m_failed and takes a new generation for the same arguments.
    if (m_started && m_failed && !m_invalidated && !m_opening)
        spawn(openFor(Self(this)));
}

void PatientNotesWorkspaceRouteModel::returnToChart()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    // Goes back only while the arguments are current. A navigator that cannot pop, or whose pop
    // answers false, falls through to the home route as well.
    if (m_args && m_args->isCurrent() && !m_invalidated && navigator->canPop() && navigator->pop())
        return;
    // The arguments are stale: nothing below this page belongs to whoever is
    // signed in now.
    spawn(navigator->pushNamedAndRemoveUntil(QString(route::home), AppNavigator::removeAll()));
}

bool PatientNotesWorkspaceRouteModel::careTeamCurrent() const
{
    // The const_cast is needed because the weak pointer type is non-const; currentFor changes
    // nothing. The model's own arguments and generation are passed, so those comparisons hold by
    // themselves and the answer depends on invalidation, the session and the live flag.
    return currentFor(Self(const_cast<PatientNotesWorkspaceRouteModel *>(this)), m_args, m_generation)
           && m_live->value();
}

void PatientNotesWorkspaceRouteModel::careTeamMembershipChanged()
{
    // Does not ask whether the page is still current: a membership change made here concerns the
    // roster even if the page has ended since.
    if (m_container != nullptr)
        m_container->read(patientRosterRefreshProvider)->requestRefresh();
}

// Throws instead of returning null, so callers can use the result directly. They receive a shared
// reference, which keeps the gateway object alive through their wait even if invalidate resets
// m_gateway meanwhile.
std::shared_ptr<PatientNotesWorkspaceGateway> PatientNotesWorkspaceRouteModel::liveGateway() const
{
    if (!careTeamCurrent() || !m_gateway || !m_gateway->isCurrent())
        unavailable();
    return m_gateway;
}

// The closures hold the model weakly, so a screen that outlives it gets a refusal or an exception,
// not a dangling call. They carry no generation: each operation reads the current one when it is
// called, so the same set keeps working after the page has been opened again.
PatientNotesWorkspaceOperations PatientNotesWorkspaceRouteModel::operations()
{
    const Self self(this);
    PatientNotesWorkspaceOperations operations;
    operations.loadPage = [self](QString patientId, std::optional<QString> cursor) {
        return loadPage(self, std::move(patientId), std::move(cursor));
    };
    operations.loadEntry = [self](QString patientId, QString noteId) {
        return loadEntry(self, std::move(patientId), std::move(noteId));
    };
    operations.loadSigned = [self](QString patientId, QString noteId) {
        return loadSigned(self, std::move(patientId), std::move(noteId));
    };
    operations.openCanonicalDraft = [self](PatientCanonicalDraftRoute route) {
        return openCanonicalDraft(self, std::move(route));
    };
    operations.openLegacyDraft = [self](PatientLegacyDraftRoute route) {
        return openLegacyDraft(self, std::move(route));
    };
    operations.showSignedPreview = [self](PatientSignedNoteSnapshot snapshot) {
        return showSignedPreview(self, std::move(snapshot));
    };
    operations.openSignedCanonicalWorkspace = [self](PatientSignedNoteSnapshot snapshot) {
        return openSignedCanonicalWorkspace(self, std::move(snapshot));
    };
    operations.markSignedNoteEnteredInError = [self](PatientSignedNoteSnapshot snapshot) {
        return markSignedNoteEnteredInError(self, std::move(snapshot));
    };
    return operations;
}

// A screen object that yields no screen model is left without operations.
void PatientNotesWorkspaceRouteModel::bindScreen(QObject *screen)
{
    if (PatientNotesWorkspaceScreenModel *model =
            PatientNotesWorkspaceScreenModel::of(qobject_cast<QQuickItem *>(screen)))
        model->setOperations(operations());
}

// Loaders: the page's own patient only, through this opening's gateway,
// and only an answer for what was asked while the opening is still current.

template<typename T>
QCoro::Task<T> PatientNotesWorkspaceRouteModel::loadThrough(Self self, QString patientId, GatewayRead<T> read,
                                                            std::function<bool(const T &)> answersRequest)
{
    // Throwing inside a coroutine does not reach the caller at the call itself; the exception is
    // stored in the task and comes out when the task is awaited.
    if (!self || !self->m_args)
        unavailable();
    if (patientId != self->m_args->patientId())
        throw std::logic_error(kScopeUnavailable);
    // The arguments and the generation are noted before the request leaves. Read afterwards they
    // would describe whatever opening is current by then, and a late answer would pass as its own.
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->m_generation;
    const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = self->liveGateway();
    QCoro::Task<T> reading = read(*gateway, *args);
    T answer = co_await std::move(reading);
    // Two separate questions: whether the opening that asked still exists, and whether the answer
    // is about what was asked. Errors of the read itself are not caught here and reach the caller
    // unchanged.
    if (!currentFor(self, args, generation) || !answersRequest(answer))
        unavailable();
    co_return answer;
}

QCoro::Task<PatientNotesWorkspacePage>
PatientNotesWorkspaceRouteModel::loadPage(Self self, QString patientId, std::optional<QString> cursor)
{
    GatewayRead<PatientNotesWorkspacePage> read = [cursor](PatientNotesWorkspaceGateway &gateway,
                                                           const PatientNotesWorkspaceRouteArgs &args) {
        return gateway.readPage(cursor, args.organizationId(), args.patientId());
    };
    // patientId is copied, not moved, because the check in the last argument captures it as well
    // and C++ leaves the order in which arguments are evaluated open. A move could leave that
    // check comparing with an emptied string.
    return loadThrough<PatientNotesWorkspacePage>(
        std::move(self), patientId, std::move(read),
        [patientId](const PatientNotesWorkspacePage &page) { return page.patientId == patientId; });
}

QCoro::Task<PatientNotesWorkspaceEntry>
PatientNotesWorkspaceRouteModel::loadEntry(Self self, QString patientId, QString noteId)
{
    GatewayRead<PatientNotesWorkspaceEntry> read = [noteId](PatientNotesWorkspaceGateway &gateway,
                                                            const PatientNotesWorkspaceRouteArgs &args) {
        return gateway.readEntry(noteId, args.organizationId(), args.patientId());
    };
    // Here the patient id can be moved, since the check looks at the note id alone. The patient is
    // held to the page's by loadThrough, which compares it before anything is sent.
    return loadThrough<PatientNotesWorkspaceEntry>(
        std::move(self), std::move(patientId), std::move(read),
        [noteId](const PatientNotesWorkspaceEntry &entry) { return entry.listItem.noteId == noteId; });
}

QCoro::Task<PatientSignedNoteSnapshot>
PatientNotesWorkspaceRouteModel::loadSigned(Self self, QString patientId, QString noteId)
{
    GatewayRead<PatientSignedNoteSnapshot> read = [noteId](PatientNotesWorkspaceGateway &gateway,
                                                           const PatientNotesWorkspaceRouteArgs &args) {
        return gateway.readSigned(noteId, args.organizationId(), args.patientId());
    };
    return loadThrough<PatientSignedNoteSnapshot>(
        std::move(self), patientId, std::move(read),
        [patientId, noteId](const PatientSignedNoteSnapshot &snapshot) {
            // Both ids are compared, so the signed text of another note or another patient is not
            // handed to the screen.
            return snapshot.patientId == patientId && snapshot.noteId == noteId;
        });
}

// Fetches the patient afresh before an action that may change something. An empty result means the
// action must not go on; a failed load is thrown to the caller instead. Since the model may be
// gone or stale afterwards, callers check currentFor again even when they receive a patient.
QCoro::Task<std::optional<Patient>>
PatientNotesWorkspaceRouteModel::reloadEditablePatient(Self self, ArgsPtr args, quint64 generation)
{
    // A restricted chart stays read-only: the server is not even asked.
    if (!self || self->heldPatientRestricted() || !currentFor(self, args, generation))
        co_return std::nullopt;
    const auto loader = self->m_container->read(canonicalWorkspacePatientLoaderProvider);
    QCoro::Task<Patient> loading = (*loader)(args->patientId());
    Patient patient = co_await std::move(loading);
    if (!currentFor(self, args, generation))
        co_return std::nullopt;
    // The same test as in openFor with the same outcome: a patient who no longer fits the
    // arguments ends the whole page, not just this action.
    if (patient.id != args->patientId()
        || PatientNotesWorkspaceRouteArgs::organizationOf(patient) != args->organizationId()) {
        self->invalidate();
        co_return std::nullopt;
    }
    // The restriction may have been set since the page was opened, so the fresh copy is tested as
    // well as the held one.
    if (patient.isAccessRestricted())
        co_return std::nullopt;
    // The fresh copy replaces the held one, so the name and restriction shown by the page follow
    // the server.
    self->m_patient = patient;
    emit self->changed();
    co_return patient;
}

// Answers true only if the launcher reports a change and the opening still holds when it returns.
// Refusals such as a restricted chart, a foreign route or a stale page answer false, while
// failures of the loader or the launcher are thrown.
QCoro::Task<bool> PatientNotesWorkspaceRouteModel::openCanonicalDraft(Self self,
                                                                      PatientCanonicalDraftRoute route)
{
    if (!self || !self->m_args || self->heldPatientRestricted())
        co_return false;
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->m_generation;
    if (!belongsTo(route, *args))
        co_return false;
    QCoro::Task<std::optional<Patient>> reloading = reloadEditablePatient(self, args, generation);
    const std::optional<Patient> patient = co_await std::move(reloading);
    if (!patient || !currentFor(self, args, generation))
        co_return false;
    // Built from the route the list handed out, with its profileId as the note type key, so the
    // note and version asked for are those the clinician picked. A version outside the int range
    // gives no arguments and the action ends.
    const std::optional<CanonicalWorkspaceRouteArgs> workspace =
        workspaceArgs(*args, route.noteId, route.patientId, route.encounterId, route.organizationId,
                      route.profileId, route.profileVersion, route.noteVersion, route.revisionId);
    if (!workspace || !workspace->isCurrent())
        co_return false;
    ProviderContainer &container = *self->m_container;
    // Handed to the launcher so it can ask again at any later time. It tests m_patient explicitly
    // because heldPatientRestricted also answers false when no patient is held.
    const std::function<bool()> sourceStillCurrent = [self, args, generation] {
        return currentFor(self, args, generation) && self->m_patient && !self->heldPatientRestricted();
    };
    const auto launcher = container.read(patientCanonicalWorkspaceLauncherProvider);
    QCoro::Task<CanonicalWorkspaceOpenResult> opening =
        (*launcher)(container, *workspace, sourceStillCurrent);
    const CanonicalWorkspaceOpenResult result = co_await std::move(opening);
    co_return currentFor(self, args, generation) && result.changed;
}

bool PatientNotesWorkspaceRouteModel::sameLegacyEntry(const PatientNotesWorkspaceEntry &entry,
                                                      const PatientLegacyDraftRoute &route)
{
    // The order protects the dereference: legacyDraft is tested before it is read. An entry that
    // has left the draft status or changed its kind counts as different without its route being
    // compared.
    return entry.kind == PatientNoteWorkspaceEntryKind::legacyDraft
           && entry.listItem.status == PatientNoteListStatus::draft && entry.legacyDraft
           && *entry.legacyDraft == route;
}

QUrl PatientNotesWorkspaceRouteModel::legacyDraftScopeUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/PatientLegacyDraftScopeGuard.qml"));
}

// Reloads the patient, reads the draft, reloads the patient again, shows the editor and then reads
// the list entry once more. The last step decides the answer, so a change counts however the
// editor was closed.
QCoro::Task<bool> PatientNotesWorkspaceRouteModel::openLegacyDraft(Self self, PatientLegacyDraftRoute route)
{
    if (!self || !self->m_args || self->heldPatientRestricted())
        co_return false;
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->m_generation;
    if (!belongsTo(route, *args))
        co_return false;
    QCoro::Task<std::optional<Patient>> reloading = reloadEditablePatient(self, args, generation);
    // Serves only as a gate before the draft is requested; the editor gets the patient from the
    // second reload.
    const std::optional<Patient> first = co_await std::move(reloading);
    if (!first || !currentFor(self, args, generation))
        co_return false;

    // From here a dead gateway throws, whereas the checks above answer false.
    const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = self->liveGateway();
    QCoro::Task<PatientLegacyDraftView> reading = gateway->readLegacyDraft(route);
    const PatientLegacyDraftView view = co_await std::move(reading);
    // Reading the draft took time in which the chart may have become restricted or the page may
    // have ended. self is passed on unchecked because reloadEditablePatient tests it first.
    QCoro::Task<std::optional<Patient>> reloadingAgain = reloadEditablePatient(self, args, generation);
    const std::optional<Patient> patient = co_await std::move(reloadingAgain);
    // Only while someone is signed in: the editor's calls need the session.
    const std::optional<SecretText> token = AuthService::accessToken();
    AppNavigator *navigator = appNavigatorKey();
    // The route of the draft just read must equal the requested one; a draft that no longer
    // matches is not opened for editing.
    if (!currentFor(self, args, generation) || !patient || !token || token->isEmpty()
        || !(view.route == route) || navigator == nullptr)
        co_return false;

    const bool dictated = view.note.captureMode == kDictationMode;
    // A missing encounter id and one made of blanks both end up empty here, so for a dictated note
    // either raises the exception below. Drafts of other capture modes are not held to this.
    const QString encounterId = view.note.encounterId.value_or(QString()).trimmed();
    if (dictated && encounterId.isEmpty())
        throw FormatException(kDictationEncounterMissing);

    const std::function<bool()> scopeCurrent = liveTest(self, args, generation);
    // Lives as long as this opening waits for its page.
    const std::unique_ptr<PatientLegacyDraftScope, DeleteLater> scope(
        new PatientLegacyDraftScope(self->m_live, scopeCurrent));
    // Without this the QML engine could take ownership of the parentless object and collect it,
    // while the unique_ptr would still delete it at the end of the coroutine.
    QQmlEngine::setObjectOwnership(scope.get(), QQmlEngine::CppOwnership);
    if (dictated) {
        // The handler is stored in the scope itself, so it refers to it weakly. Holding it by raw
        // pointer would leave nothing to test if the handler ran after the scope had gone.
        const QPointer<PatientLegacyDraftScope> shown(scope.get());
        ProviderContainer *container = self->m_container;
        const QString noteId = route.noteId;
        scope->setSignedHandler(
            [self, args, generation, shown, container, noteId](const QVariantMap &result) {
                // Expects the signed note as a map under "note" whose "id" is the draft opened
                // here. Anything else, including a missing note, fails the comparison and is
                // refused.
                const QVariant note = result.value(kNoteKey);
                const bool sameNote = note.metaType() == QMetaType::fromType<QVariantMap>()
                                      && note.toMap().value(kIdKey).toString() == noteId;
                const auto mounted = [shown] { return shown && shown->page() != nullptr; };
                if (!currentFor(self, args, generation) || !mounted() || !sameNote)
                    return QString::fromLatin1(kSignedSelectionChanged);
                // Makes both open-draft providers compute again, since the note just signed no
                // longer belongs among the open drafts.
                container->invalidate(openNoteDraftSummariesProvider);
                container->invalidate(openNoteDraftsProvider);
                AppNavigator *navigator = appNavigatorKey();
                // Everything is tested a second time because invalidating providers can run
                // listeners that close or cover the page. Only when the scope's page is the
                // topmost one is it popped; otherwise the pop would take away some other page.
                if (!currentFor(self, args, generation) || !mounted() || navigator == nullptr
                    || navigator->pageItems().isEmpty() || navigator->pageItems().last() != shown->page())
                    return QString::fromLatin1(kSignedSelectionChanged);
                navigator->pop(true);
                return QString();
            });
        // The draft binding carries the note id together with its version, so the dictation page
        // is told exactly which state of the draft it was opened for.
        scope->showNamedPage(QString(page::dictationEncounterWorkspace),
                             QVariantMap{{kPatientKey, QVariant::fromValue(*patient)},
                                         {kEncounterIdKey, encounterId},
                                         {kBindingKey, QVariant::fromValue(DictationDraftOpenBinding(
                                                           route.noteId, route.noteVersion))}});
    } else {
        // Drafts that were not dictated get their page and its properties from the builder, and no
        // signed handler is installed for them.
        const auto builder = self->m_container->read(patientLegacyDraftEditorBuilderProvider);
        PatientLegacyDraftEditorPage editor = (*builder)(view.note, *patient);
        scope->showPage(std::move(editor.page), std::move(editor.properties));
    }
    // The cast makes the variant hold a plain QObject pointer, a type QML can take as a property
    // value without knowing the scope's class.
    const QVariantMap properties{{kScopeKey, QVariant::fromValue(static_cast<QObject *>(scope.get()))}};
    QCoro::Task<QVariant> shown = navigator->push(legacyDraftScopeUrl(), properties);
    // Waits until the pushed page is done. The result is ignored on purpose of the reread below:
    // what the page returns does not decide whether the draft changed.
    co_await std::move(shown);

    if (!currentFor(self, args, generation))
        co_return false;
    // The failure is kept rather than thrown at once so that staleness is judged first. If the
    // opening ended during the reread, the caller gets false and not an error about a page that no
    // longer exists.
    std::optional<PatientNotesWorkspaceEntry> entry;
    std::exception_ptr failure;
    try {
        QCoro::Task<PatientNotesWorkspaceEntry> rereading = loadEntry(self, args->patientId(), route.noteId);
        entry.emplace(co_await std::move(rereading));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!currentFor(self, args, generation))
        co_return false;
    if (failure)
        std::rethrow_exception(failure);
    // Example: a route for version 3 whose entry is still a legacy draft with an equal route
    // answers false; once the entry has been signed or its route differs, the answer is true.
    co_return !sameLegacyEntry(*entry, route);
}

// Signed-note actions.

QCoro::Task<void> PatientNotesWorkspaceRouteModel::showSignedPreview(Self self,
                                                                     PatientSignedNoteSnapshot snapshot)
{
    // Returns silently when the preview may not be shown. m_previewOpen makes a second request
    // while the dialog is open do nothing, so two dialogs cannot stack.
    if (!self || !self->careTeamCurrent() || snapshot.patientId != self->patientId()
        || !snapshot.hasValidImmutableIdentity() || self->m_previewOpen)
        co_return;
    self->m_previewOpen = true;
    // The dialog calls back into download with its own test of being current, which is combined
    // there with the page's.
    const PatientSignedNotePreviewDialogModel::DownloadAction downloading =
        [self](PatientSignedNoteSnapshot shown, PatientSignedNoteDownloadFormat format,
               bool includeIdentifiers, std::function<bool()> isCurrent) {
            return download(self, std::move(shown), format, includeIdentifiers, std::move(isCurrent));
        };
    // Keeping the exception gives success and failure one common path on which m_previewOpen is
    // cleared; otherwise a failed dialog would block later previews. The model may have gone while
    // the dialog was open, hence the test of self.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> showing =
            PatientSignedNotePreviewDialogModel::show(std::move(snapshot), self->m_live, downloading);
        co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->m_previewOpen = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<PreparedExportSaveResult>
PatientNotesWorkspaceRouteModel::download(Self self, PatientSignedNoteSnapshot snapshot,
                                          PatientSignedNoteDownloadFormat format, bool includeIdentifiers,
                                          std::function<bool()> dialogIsCurrent)
{
    // dialogIsCurrent is tested for being set before it is called, as calling an empty
    // std::function throws. The snapshot has to belong to the page's patient.
    if (!self || !self->m_downloads || !currentFor(self, self->m_args, self->m_generation) || !dialogIsCurrent
        || !dialogIsCurrent() || snapshot.patientId != self->patientId())
        unavailable();
    const ArgsPtr args = self->m_args;
    // A reference of its own keeps the adapter alive while the save runs, even if invalidate
    // resets m_downloads.
    const std::shared_ptr<PatientSignedNoteDownloadAdapter> downloads = self->m_downloads;
    const PatientSignedNoteExportRequest request = PatientSignedNoteExportRequest::fromSnapshot(
        exportFormatOf(format), args->organizationId(), snapshot, includeIdentifiers);
    const std::function<bool()> live = liveTest(self, args, self->m_generation);
    // Closing the dialog or ending the opening each makes this false, so the adapter can notice
    // either while it works.
    const std::function<bool()> stillCurrent = [live, dialogIsCurrent] {
        return live() && dialogIsCurrent();
    };
    QCoro::Task<PreparedExportSaveResult> saving = downloads->download(request, stillCurrent);
    const PreparedExportSaveResult result = co_await std::move(saving);
    co_return result;
}

// Gathers the conditions for acting on a signed note and throws if one fails. It judges held state
// only and asks no server, so both callers follow it with a fresh reload of the patient. With
// patientRequired false a missing patient is tolerated at this point.
void PatientNotesWorkspaceRouteModel::requireSignedNoteActionable(const PatientSignedNoteSnapshot &snapshot,
                                                                  bool patientRequired) const
{
    if (!m_origin || !m_args || (patientRequired && !m_patient) || heldPatientRestricted()
        || snapshot.lifecycle.enteredInError || snapshot.lifecycle.superseded
        || snapshot.source.patientId != m_args->patientId()
        || snapshot.source.organizationId != m_args->organizationId()
        || !snapshot.hasValidImmutableIdentity())
        throw std::logic_error(kSignedUnavailable);
}

// Holds only for a final or amended note with the same revision and content fingerprint. If the
// clinician looked at one revision and the server has since moved to another, the note id still
// matches but the answer is false, so no action is taken on a text that was not the one shown.
bool PatientNotesWorkspaceRouteModel::matchesSnapshot(const CanonicalDraftWorkspace &workspace,
                                                      const PatientSignedNoteSnapshot &snapshot) const
{
    return m_args && workspace.noteId() == snapshot.noteId && workspace.patientId() == m_args->patientId()
           && workspace.organizationId() == m_args->organizationId()
           && (workspace.status() == kFinal || workspace.status() == kAmended)
           && workspace.revisionId() == snapshot.revisionId
           && workspace.contentFingerprint() == snapshot.contentFingerprint;
}

// Dereferences self, the container and m_origin without testing them. Callers must have checked
// currentFor and m_origin beforehand with no co_await in between. The lookup carries liveTest, so
// the resolver can notice that the page has ended.
QCoro::Task<CanonicalDraftWorkspace>
PatientNotesWorkspaceRouteModel::resolveSigned(Self self, ArgsPtr args, quint64 generation,
                                               PatientSignedNoteSnapshot snapshot)
{
    ProviderContainer &container = *self->m_container;
    const auto resolver = container.read(patientSignedCanonicalWorkspaceResolverProvider);
    PatientSignedCanonicalWorkspaceLookup lookup{args, *self->m_origin, std::move(snapshot),
                                                 liveTest(self, args, generation)};
    QCoro::Task<CanonicalDraftWorkspace> resolving = (*resolver)(container, std::move(lookup));
    CanonicalDraftWorkspace workspace = co_await std::move(resolving);
    co_return workspace;
}

QCoro::Task<void>
PatientNotesWorkspaceRouteModel::openSignedCanonicalWorkspace(Self self, PatientSignedNoteSnapshot snapshot)
{
    // Refusals are thrown in this operation, because its task has no value in which to report
    // them.
    if (!self)
        throw std::logic_error(kSignedUnavailable);
    self->requireSignedNoteActionable(snapshot, true);
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->m_generation;
    QCoro::Task<std::optional<Patient>> reloading = reloadEditablePatient(self, args, generation);
    const std::optional<Patient> patient = co_await std::move(reloading);
    if (!patient || !currentFor(self, args, generation) || !self->m_origin)
        unavailable();

    // The outcome is carried out of the try block because C++ does not allow co_await inside a
    // catch handler, and the exchange fallback has to be awaited.
    std::optional<CanonicalDraftWorkspace> workspace;
    std::exception_ptr failure;
    try {
        QCoro::Task<CanonicalDraftWorkspace> resolving = resolveSigned(self, args, generation, snapshot);
        workspace.emplace(co_await std::move(resolving));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A signed note without a canonical revision has its exchange here.
        const bool sessionGateway =
            self
            && std::dynamic_pointer_cast<SessionPatientNotesWorkspaceGateway>(self->m_gateway) != nullptr;
        // Only a 409 with the revision-required code leads to the exchange, and only on a live,
        // unrestricted page whose gateway is the session one. In any other case the original
        // failure goes to the caller unchanged.
        if (!isRevisionRequired(failure) || !sessionGateway || !currentFor(self, args, generation)
            || !self->m_live->value() || self->heldPatientRestricted())
            std::rethrow_exception(failure);
        QCoro::Task<void> exchanging = showExchange(self, snapshot);
        co_await std::move(exchanging);
        co_return;
    }
    // currentFor is tested first because it proves self non-null for matchesSnapshot.
    if (!currentFor(self, args, generation) || !self->matchesSnapshot(*workspace, snapshot))
        throw std::logic_error(kIdentityMismatch);
    // The arguments come from the resolved workspace, not from the snapshot, because the version
    // and profile to open must be those the server reports now.
    const std::optional<CanonicalWorkspaceRouteArgs> opening = workspaceArgs(
        *args, workspace->noteId(), workspace->patientId(), workspace->encounterId(),
        workspace->organizationId(), workspace->profile().noteTypeKey(),
        workspace->profile().profileVersion(), workspace->noteVersion(), workspace->revisionId());
    if (!opening || !opening->isCurrent())
        unavailable();
    ProviderContainer &container = *self->m_container;
    // Also asks the live flag and the restriction, so the launcher can stop if the chart becomes
    // restricted after this point.
    const std::function<bool()> sourceStillCurrent = [self, args, generation] {
        return currentFor(self, args, generation) && self->m_live->value() && !self->heldPatientRestricted();
    };
    const auto launcher = container.read(patientCanonicalWorkspaceLauncherProvider);
    QCoro::Task<CanonicalWorkspaceOpenResult> shown = (*launcher)(container, *opening, sourceStillCurrent);
    co_await std::move(shown);
}

// Expects a live model: self, its arguments, container and gateway are used untested. The dialog
// receives the shared gateway and the live flag, so closing the gateway also ends requests made
// from the dialog.
QCoro::Task<void> PatientNotesWorkspaceRouteModel::showExchange(Self self, PatientSignedNoteSnapshot snapshot)
{
    // The controller lives exactly as long as its dialog.
    SignedNoteExchangeSnapshot exchange(self->m_args->organizationId(), snapshot);
    QCoro::Task<void> showing = PatientSignedNoteExchangeDialogModel::show(
        self->m_container->read(canonicalWorkspaceDownloadServiceProvider), self->m_gateway,
        std::move(exchange), self->m_live);
    co_await std::move(showing);
}

QUrl PatientNotesWorkspaceRouteModel::enteredInErrorDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/PatientEnteredInErrorDialog.qml"));
}

// An ordinary member coroutine, yet it uses no member after the wait. That must stay so, because
// the model can be destroyed while the question is open.
QCoro::Task<std::optional<QString>> PatientNotesWorkspaceRouteModel::confirmEnteredInError()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return std::nullopt;
    QCoro::Task<QVariant> asking = navigator->showDialog(enteredInErrorDialogUrl());
    const QVariant answer = co_await std::move(asking);
    // A dismissed dialog does not answer with a string, and a reason of blanks alone is treated
    // the same way. An answer of " wrong chart " is passed on as "wrong chart".
    if (answer.metaType() != QMetaType::fromType<QString>())
        co_return std::nullopt;
    const QString reason = answer.toString().trimmed();
    if (reason.isEmpty())
        co_return std::nullopt;
    co_return reason;
}

// Cancelling answers false; once a reason has been given, refusals and mismatches are thrown, so
// the screen can tell the two apart. Unlike openSignedCanonicalWorkspace, a missing canonical
// revision has no fallback here and reaches the caller as an error.
QCoro::Task<bool>
PatientNotesWorkspaceRouteModel::markSignedNoteEnteredInError(Self self, PatientSignedNoteSnapshot snapshot)
{
    if (!self)
        co_return false;
    // Fixed before the question: a sign-out while it is open ends the action.
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->m_generation;
    QCoro::Task<std::optional<QString>> asking = confirmEnteredInError();
    const std::optional<QString> reason = co_await std::move(asking);
    if (!reason || !self)
        co_return false;
    // Checked after the question, not before, because the page's state can change while the dialog
    // waits. The reload that follows uses the generation noted before it, so a page opened anew in
    // the meantime is refused.
    self->requireSignedNoteActionable(snapshot, false);
    QCoro::Task<std::optional<Patient>> reloading = reloadEditablePatient(self, args, generation);
    const std::optional<Patient> patient = co_await std::move(reloading);
    if (!patient || !currentFor(self, args, generation) || !self->m_origin)
        unavailable();
    QCoro::Task<CanonicalDraftWorkspace> resolving = resolveSigned(self, args, generation, snapshot);
    const CanonicalDraftWorkspace workspace = co_await std::move(resolving);
    if (!currentFor(self, args, generation) || !self->matchesSnapshot(workspace, snapshot))
        throw std::logic_error(kIdentityMismatch);
    ProviderContainer &container = *self->m_container;
    const auto executor = container.read(patientSignedNoteCorrectionExecutorProvider);
    // The call takes the workspace that has just been matched with the snapshot, so the correction
    // is aimed at the revision the clinician saw.
    PatientSignedNoteCorrectionCall call{args, *self->m_origin, *reason, liveTest(self, args, generation),
                                         workspace};
    QCoro::Task<PatientSignedNoteCorrectionResult> correcting = (*executor)(container, std::move(call));
    const PatientSignedNoteCorrectionResult result = co_await std::move(correcting);
    // The executor has already finished here, so this exception does not undo its work; it only
    // refuses to report success for another note or encounter, or to a page that has ended.
    if (!currentFor(self, args, generation) || result.noteId != workspace.noteId()
        || result.encounterId != workspace.encounterId())
        throw std::logic_error(kCorrectionMismatch);
    co_return true;
}

} // namespace np
