/*
 * Drives a clinician's roster from load to row actions. Attaching to a provider container
 * subscribes to sign-in changes and the roster refresh counter, then starts the first load. A load
 * captures the published clinical binding, fetches the patients, purges what is cached for
 * restricted ones, and only then builds the entries and keys that the filters and sort settings
 * turn into list rows. Waiting work runs in static coroutines that hold a weak pointer to the
 * screen, so each must test that pointer, and usually the load number or the owner, after it
 * resumes. Row actions also start from the roster's owner and recheck it before they touch the
 * server or open a page.
 */
#include "app/roster/my_patients_screen_view_model.h"

#include "app/account/local_caches.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/identity/app_state_holders.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_demographics_notifier.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/patients/patient_service.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQmlEngine>
#include <QSet>

#include <exception>
#include <utility>

namespace np {

namespace {

// Coroutine bodies cannot hold string literals of Qt's kind (g++ 12), so
// the screen's texts are made here.
QString sessionExpiredText()
{
    return sessionExpiredDisplayText();
}

QString loadFailureContext()
{
    return QStringLiteral("Failed to load your patients");
}

QString removeFailureContext()
{
    return QStringLiteral("Could not remove assignment");
}

QString assignmentRemovedText()
{
    return QStringLiteral("Assignment removed");
}

QString missingAssignmentText()
{
    return QStringLiteral("Cannot remove assignment: missing assignment id.");
}

QString fetchedLine(qsizetype count)
{
    return QStringLiteral("MyPatientsScreen fetched %1 patients").arg(count);
}

// The kind of failure only: its text may carry what the server said.
QString apiErrorLine(const ApiException &error)
{
    return QStringLiteral("MyPatientsScreen API error fetching patients: ApiException (status %1)")
        .arg(error.statusCode());
}

QString unexpectedErrorLine(const std::exception_ptr &failure)
{
    // As with the API line, only the exception's type name is logged, not its text.
    return QStringLiteral("MyPatientsScreen unexpected error fetching patients: ") + errorTypeName(failure);
}

QVariantMap patientArguments(const Patient &patient, const User &user)
{
    return {{QStringLiteral("patient"), QVariant::fromValue(patient)},
            {QStringLiteral("user"), QVariant::fromValue(user)}};
}

QVariantMap nameProperty(const QString &name)
{
    return {{QStringLiteral("patientName"), name}};
}

QVariantMap rosterProperty(QObject *roster)
{
    return {{QStringLiteral("roster"), QVariant::fromValue(roster)}};
}

// An already finished task for fetchMyPatients, which is a plain function returning a task and so
// cannot use co_return on its early exits.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// Reads the user at the moment of the call. Callers that have waited ask again rather than keep an
// earlier answer, because the session may have changed meanwhile.
std::optional<User> signedInUser(ProviderContainer *container)
{
    return container->read(authStateProvider)->state().user();
}

} // namespace

// The roster starts as an empty list rather than a null pointer, so allEntries() and entryOf() can
// dereference m_entries before anything is loaded.
MyPatientsScreenViewModel::MyPatientsScreenViewModel(QObject *parent)
    : QObject(parent)
    , m_entries(std::make_shared<const RosterEntries>())
    , m_list(new RosterListModel(this))
{
}

// Drops the subscriptions while the object is still whole, since their callbacks use `this`. After
// an earlier detach this does nothing.
MyPatientsScreenViewModel::~MyPatientsScreenViewModel()
{
    detach();
}

QUrl MyPatientsScreenViewModel::patientSearchScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientSearchScreen.qml"));
}

QUrl MyPatientsScreenViewModel::sortDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/SortPatientsDialog.qml"));
}

QUrl MyPatientsScreenViewModel::removeAssignmentDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/RemoveAssignmentDialog.qml"));
}

void MyPatientsScreenViewModel::classBegin() {}

// Waits for QML to finish setting properties before attaching. Without a container the screen
// stays unmounted, and fetchMyPatients returns without loading.
void MyPatientsScreenViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void MyPatientsScreenViewModel::attach(ProviderContainer &container)
{
    // A second attach would subscribe twice and start another load, so it is ignored until detach
    // has run.
    if (m_mounted)
        return;
    // The container, the registry and the mounted flag must be set before the calls below:
    // updateSignedIn reads the container, and fetchMyPatients gives up on an unmounted screen.
    m_container = &container;
    m_registry = container.read(identityRegistryProvider);
    m_mounted = true;
    debugPrint(QStringLiteral("MyPatientsScreen initState"));
    m_authSubscription = container.listen(authStateProvider,
                                          [this](const AuthState &, const AuthState &) { updateSignedIn(); });
    // Every raise of the counter after the value the screen opened with.
    m_refreshSubscription = container.listen(patientRosterRefreshProvider,
                                             [this](const int &, const int &) { spawn(fetchMyPatients()); });
    // The listener reports later changes only, so the state at opening is read once here.
    updateSignedIn();
    spawn(fetchMyPatients());
}

void MyPatientsScreenViewModel::detach()
{
    if (!m_mounted)
        return;
    m_mounted = false;
    // Whatever still runs finds itself outdated and draws nothing.
    ++m_loadGeneration;
    // Both callbacks capture a bare `this`, so neither subscription may outlive the screen.
    m_authSubscription = {};
    m_refreshSubscription = {};
}

// Folds the auth state into one flag and signals only when that flag flips, so a token replaced by
// another non-empty one causes no redraw. An authenticated state with a missing or empty token
// counts as signed out.
void MyPatientsScreenViewModel::updateSignedIn()
{
    const AuthState &state = m_container->read(authStateProvider)->state();
    const bool signedIn = state.isAuthenticated() && state.token() && !state.token()->reveal().isEmpty();
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
}

// Null before attach, when there is no registry yet, and also whenever the registry has no binding
// published, so callers must handle null.
ClinicalWorkspaceBindingPtr MyPatientsScreenViewModel::publishedBinding() const
{
    return m_registry ? m_registry->clinicalWorkspaceBinding() : nullptr;
}

QString MyPatientsScreenViewModel::emptyTitle() const
{
    return m_errorShown ? tr("No patients assigned to you yet") : tr("No patients found");
}

QString MyPatientsScreenViewModel::emptyText() const
{
    return m_errorShown ? tr("Contact your administrator to get patient assignments")
                        : tr("Try adjusting your filters");
}

// One setter for the three filter texts: the member pointer picks which field of the query is
// compared and written. Unchanged text returns early, so a field bound both ways does not trigger
// another redraw. The query is updated before the signal, so whoever reads the property in
// response sees the new text.
void MyPatientsScreenViewModel::setFilter(QString RosterQuery::*filter, const QString &text)
{
    if (text == m_query.*filter)
        return;
    m_query.*filter = text;
    emit filtersChanged();
    applyFilters();
}

void MyPatientsScreenViewModel::setNameFilter(const QString &text)
{
    setFilter(&RosterQuery::name, text);
}

void MyPatientsScreenViewModel::setDobFilter(const QString &text)
{
    setFilter(&RosterQuery::dob, text);
}

void MyPatientsScreenViewModel::setMrnFilter(const QString &text)
{
    setFilter(&RosterQuery::mrn, text);
}

void MyPatientsScreenViewModel::setSortField(const QString &field)
{
    // An unknown name gives no value and leaves the sort as it was. The list is deliberately not
    // redrawn here; applyFilters does that when the dialog is applied or at the next redraw.
    const std::optional<RosterSortField> chosen = rosterSortFieldFrom(field);
    if (!chosen || *chosen == m_query.sortField)
        return;
    m_query.sortField = *chosen;
    emit sortChanged();
}

void MyPatientsScreenViewModel::setAscending(bool ascending)
{
    if (ascending == m_query.ascending)
        return;
    m_query.ascending = ascending;
    emit sortChanged();
}

// Works out the shown rows afresh from the keys and the query. The rows are indexes into
// m_entries, so the list must get both in the same call. The signal covers shownCount and
// emptyShown, which depend on the rows.
void MyPatientsScreenViewModel::applyFilters()
{
    m_list->setRows(m_entries, shownRosterEntries(m_keys, m_query));
    emit changed();
}

// Empties the roster, its keys and the list together, so no row points into entries that are gone.
// Forgetting the owner also keeps emptyShown false until a roster is loaded. It emits nothing: the
// caller must emit changed() afterwards.
void MyPatientsScreenViewModel::clearRoster()
{
    m_entries = std::make_shared<const RosterEntries>();
    m_keys = {};
    m_list->setRows(m_entries, {});
    m_rosterOwner.reset();
}

void MyPatientsScreenViewModel::refresh()
{
    spawn(fetchMyPatients());
}

void MyPatientsScreenViewModel::clearFilters()
{
    // Noted before the texts are cleared, so that filtersChanged is emitted only if one of them
    // was set. The list is redrawn either way, which also puts pending sort settings into effect.
    const bool changedAny = !m_query.name.isEmpty() || !m_query.dob.isEmpty() || !m_query.mrn.isEmpty();
    m_query.name.clear();
    m_query.dob.clear();
    m_query.mrn.clear();
    if (changedAny)
        emit filtersChanged();
    applyFilters();
}

// Hides the banner only; the roster and any running load carry on.
void MyPatientsScreenViewModel::dismissError()
{
    m_errorShown = false;
    m_errorText.reset();
    emit changed();
}

void MyPatientsScreenViewModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

void MyPatientsScreenViewModel::showSnackBar(const QString &text, bool error) const
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text,
                                error ? AppNavigator::SnackBarKind::Error : AppNavigator::SnackBarKind::Info);
}

// ---- Loading -----------------------------------------------------------------

QCoro::Task<void> MyPatientsScreenViewModel::fetchMyPatients()
{
    debugPrint(QStringLiteral("MyPatientsScreen fetchMyPatients invoked"));
    if (!m_mounted)
        return nothingToDo();
    // Raised for every load, the ones that stop here included: a load
    // still running from before must not draw over this one's outcome.
    const quint64 generation = ++m_loadGeneration;
    // The identity this load belongs to. It is compared with the published one after each wait, so
    // an answer fetched under one clinician is not shown under another.
    const ClinicalWorkspaceBindingPtr captured = publishedBinding();
    if (!captured || !captured->isClinical()) {
        // Without a clinical identity the old roster is removed too, unlike after a failed
        // request, where it stays under the banner.
        clearRoster();
        m_loading = false;
        m_errorShown = true;
        m_errorText = sessionExpiredText();
        emit changed();
        return nothingToDo();
    }
    m_loading = true;
    m_errorShown = false;
    m_errorText.reset();
    // A roster loaded for someone else is never shown while this one loads.
    if (!captured->sameOwner(m_rosterOwner.get()))
        clearRoster();
    emit changed();
    debugPrint(QStringLiteral("MyPatientsScreen ensuring valid session before fetch"));
    // Everything the coroutine needs is passed by value, because `this` may be destroyed while it
    // waits. The generation lets it recognise itself: if load 4 is waiting when a refresh starts
    // load 5, load 4 resumes, finds 4 is not 5, and stops without touching the screen.
    return loadRoster(Self(this), m_container, m_registry, captured, generation);
}

QCoro::Task<void> MyPatientsScreenViewModel::loadRoster(Self self, ProviderContainer *container,
                                                        std::shared_ptr<IdentityRegistry> registry,
                                                        ClinicalWorkspaceBindingPtr captured,
                                                        quint64 generation)
{
    // Captures by reference are sound across the waits, since the parameters live in the
    // coroutine's frame. The registry cannot be null here, because the captured binding came from
    // it.
    const auto ownerChanged = [&registry, &captured] {
        return !captured->sameOwner(registry->clinicalWorkspaceBinding().get());
    };
    std::optional<QList<Patient>> loaded;
    bool expired = false;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        QList<Patient> patients = co_await service->fetchMyPatients();
        // An outdated load leaves m_loading alone, as the flag now belongs to the newer load. It
        // also stops before writing the restricted ids, so it does not overwrite the newer
        // roster's set.
        if (!self || !self->isCurrentLoad(generation))
            co_return;
        // The owner is checked before the caches are touched: a list fetched for a previous
        // identity must not decide what is purged for the current one.
        if (ownerChanged()) {
            expired = true;
        } else {
            // Purging comes before the roster is shown. If it throws, the load ends as a failure
            // and this roster is not drawn.
            co_await invalidateRestrictedPatientCaches(container, patients);
            if (!self || !self->isCurrentLoad(generation))
                co_return;
            // The purge waits as well, so the identity may have changed since the check above.
            expired = ownerChanged();
            if (!expired)
                loaded = std::move(patients);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A session that expired during the request ends the same way as a changed owner: the same
    // text, and no log line from the branches below.
    if (failure && isSessionExpired(failure)) {
        expired = true;
        failure = nullptr;
    }
    std::optional<QString> errorText;
    if (expired) {
        errorText = sessionExpiredText();
    } else if (failure) {
        try {
            // Rethrown to choose by type: an API error supplies its own display text, anything
            // else goes through the general sanitizer. Both log lines leave out the error's
            // message.
            std::rethrow_exception(failure);
        } catch (const ApiException &error) {
            debugPrint(apiErrorLine(error));
            errorText = error.safeDisplayMessage(loadFailureContext());
        } catch (...) {
            debugPrint(unexpectedErrorLine(failure));
            errorText = sanitizeErrorForDisplay(failure, loadFailureContext());
        }
    }
    // An exception jumps past the checks inside the try block, so a failed load must still be
    // tested here. Otherwise an old load's error could cover a newer result.
    if (!self || !self->isCurrentLoad(generation))
        co_return;
    self->m_loading = false;
    if (errorText) {
        // The roster keeps what it showed: the banner goes above it.
        self->m_errorShown = true;
        self->m_errorText = std::move(errorText);
        emit self->changed();
        co_return;
    }
    // The list is certain to be set at this point: with no error text there was neither expiry nor
    // exception, and that path fills it.
    debugPrint(fetchedLine(loaded->size()));
    self->showLoadedRoster(std::move(*loaded), captured);
}

void MyPatientsScreenViewModel::showLoadedRoster(QList<Patient> patients, ClinicalWorkspaceBindingPtr owner)
{
    // Built aside and swapped in whole, so the current roster stays intact until the new entries
    // and keys are ready.
    auto entries = std::make_shared<RosterEntries>();
    entries->reserve(size_t(patients.size()));
    DobFormatter dates;
    for (Patient &patient : patients)
        entries->push_back(RosterEntry::from(std::move(patient), dates));
    // The keys read these entries: both are replaced together.
    m_keys = RosterKeys::of(*entries);
    // Moving the pointer does not move the entries, so the keys made from them stay valid.
    m_entries = std::move(entries);
    m_rosterOwner = std::move(owner);
    m_loading = false;
    m_errorShown = false;
    m_errorText.reset();
    // Comes last, because it hands the new entries and keys to the list and its signal also
    // announces the loading and error flags set above.
    applyFilters();
}

QCoro::Task<void> MyPatientsScreenViewModel::invalidateRestrictedPatientCaches(ProviderContainer *container,
                                                                               QList<Patient> patients)
{
    // In roster order, each id once: the set answers "seen" in constant
    // time, so a roster of many restricted patients is not searched again
    // for each of them.
    QStringList restricted;
    QSet<QString> ids;
    for (const Patient &patient : patients) {
        // Either mark is enough: the patient's own restriction flag or an assignment access mode
        // of "none".
        const bool noAccess = patient.assignmentAccessMode == QLatin1String("none");
        if (!patient.isAccessRestricted() && !noAccess)
            continue;
        // A set that did not grow means the id was already there. For p1, p2, p1 the size goes 1,
        // 2, 2, so the third patient adds nothing and the list stays p1, p2.
        const qsizetype before = ids.size();
        ids.insert(patient.id);
        if (ids.size() != before)
            restricted << patient.id;
    }
    // Written on every load, an empty set too: the stored set is the
    // latest roster's, never a union over time.
    co_await OfflineCacheService::setRestrictedPatientIds(std::move(ids));
    if (restricted.isEmpty())
        co_return;
    // Cleared one after another. If one throws, the remaining clears and the invalidations below
    // are skipped, and loadRoster reports a failed load; the restricted set has already been
    // written by then.
    for (const QString &patientId : restricted)
        co_await OfflineCacheService::clearPatientCache(patientId);
    // Open charts and editors rebuild from their arguments and meet the
    // restriction there.
    container->invalidate(patientDetailProvider);
    container->invalidate(patientDemographicsProvider);
    container->invalidate(patientStateProvider);
}

// ---- Opening a patient ---------------------------------------------------------

const RosterEntry *MyPatientsScreenViewModel::entryOf(const QString &patientId) const
{
    // Searches the shown rows only, so a patient hidden by a filter is not found. The pointer
    // leads into m_entries and is good only until the roster is replaced; callers hand the patient
    // by value to whatever waits.
    for (const int index : m_list->shown()) {
        const RosterEntry &entry = (*m_entries)[size_t(index)];
        if (entry.patient.id == patientId)
            return &entry;
    }
    return nullptr;
}

// Tests both the published binding and the signed-in user, since each is read from a different
// holder and the two need not change at the same moment.
std::optional<ClinicalWorkspaceBindingPtr> MyPatientsScreenViewModel::currentOwner() const
{
    if (!m_mounted || !m_rosterOwner || !m_rosterOwner->sameOwner(publishedBinding().get()))
        return std::nullopt;
    const std::optional<User> user = signedInUser(m_container);
    if (!user || user->id != m_rosterOwner->userId())
        return std::nullopt;
    return m_rosterOwner;
}

void MyPatientsScreenViewModel::openPatient(const QString &patientId)
{
    const RosterEntry *entry = entryOf(patientId);
    // The list may have been replaced since the tap, so an unknown id is ignored. The signed-in
    // user is compared later, in openOnUsableSession, after the session check.
    if (entry == nullptr || !m_mounted || !m_rosterOwner
        || !m_rosterOwner->sameOwner(publishedBinding().get()))
        return;
    spawn(openChart(Self(this), entry->patient, m_rosterOwner));
}

QCoro::Task<bool> MyPatientsScreenViewModel::openOnUsableSession(Self self, QString routeName,
                                                                 Patient patient,
                                                                 ClinicalWorkspaceBindingPtr owner)
{
    // Used without a test because nothing has waited yet; after the first wait `self` may be null.
    ProviderContainer *container = self->m_container;
    // The page opens only on a session that can still be used, its token
    // refreshed first when it is due; the page's requests take the token
    // from the session themselves.
    const std::shared_ptr<AuthSessionManager> session = container->read(authSessionManagerProvider);
    // No token and an empty token both count as unusable.
    const bool usable = !(co_await session->ensureValidToken(false)).value_or(QString()).isEmpty();
    if (!self || !self->m_mounted)
        co_return false;
    if (!usable) {
        self->showSnackBar(sessionExpiredText(), true);
        co_return false;
    }
    // Read after the wait, so the page receives the user signed in now and not the one from the
    // time of the tap.
    const std::optional<User> user = signedInUser(container);
    AppNavigator *navigator = appNavigatorKey();
    // A changed identity ends the attempt silently: the roster this patient came from no longer
    // belongs to whoever is signed in.
    if (!owner->sameOwner(self->publishedBinding().get()) || !user || user->id != owner->userId()
        || navigator == nullptr)
        co_return false;
    QCoro::Task<QVariant> page = navigator->pushNamed(routeName, patientArguments(patient, *user));
    co_await std::move(page);
    co_return true;
}

QCoro::Task<void> MyPatientsScreenViewModel::openChart(Self self, Patient patient,
                                                       ClinicalWorkspaceBindingPtr owner)
{
    const QString chart = QString(route::patientDetail);
    const bool opened = co_await openOnUsableSession(self, chart, std::move(patient), std::move(owner));
    // Reloads only if the page really opened, and tests the screen again because it may have
    // closed while the chart was up.
    if (opened && self && self->m_mounted)
        co_await self->fetchMyPatients();
}

void MyPatientsScreenViewModel::chooseEntryAction(const QString &patientId, const QString &action)
{
    const RosterEntry *entry = entryOf(patientId);
    const std::optional<ClinicalWorkspaceBindingPtr> owner = currentOwner();
    // The owner is settled before an action starts, so neither runs on a roster left from another
    // identity. Actions other than the two below are ignored.
    if (entry == nullptr || !owner)
        return;
    if (action == QLatin1String("edit"))
        spawn(openEditDemographics(Self(this), entry->patient, *owner));
    else if (action == QLatin1String("remove"))
        spawn(confirmRemoveAssignment(Self(this), entry->patient, *owner));
}

QCoro::Task<void> MyPatientsScreenViewModel::openEditDemographics(Self self, Patient patient,
                                                                  ClinicalWorkspaceBindingPtr owner)
{
    // The editor hands back the patient it saved; this list is not where
    // that lands, and it is not loaded again for it.
    const QString editor = QString(route::patientDemographics);
    co_await openOnUsableSession(self, editor, std::move(patient), std::move(owner));
}

QCoro::Task<void> MyPatientsScreenViewModel::confirmRemoveAssignment(Self self, Patient patient,
                                                                     ClinicalWorkspaceBindingPtr owner)
{
    // A missing id and an empty one are treated alike, and the user is told before any dialog
    // opens.
    const QString assignmentId = patient.assignmentId.value_or(QString());
    if (assignmentId.isEmpty()) {
        self->showSnackBar(missingAssignmentText(), false);
        co_return;
    }
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QUrl dialog = removeAssignmentDialogUrl();
    const QVariantMap properties = nameProperty(patient.name);
    QCoro::Task<QVariant> asking = navigator->showDialog(dialog, properties);
    const QVariant answer = co_await std::move(asking);
    // Only a real boolean true confirms. A dialog closed without an answer gives no boolean, and a
    // string "true" would convert with toBool() but is refused by the type test.
    const bool confirmed = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    if (!confirmed || !self)
        co_return;
    // The dialog can stay open for any length of time. The identity is checked again so that the
    // deletion is not sent under a different clinician than the one who asked; currentOwner also
    // covers a screen that was detached.
    const std::optional<ClinicalWorkspaceBindingPtr> current = self->currentOwner();
    if (!current || !owner->sameOwner(current->get()))
        co_return;
    ProviderContainer *container = self->m_container;
    std::exception_ptr failure;
    // Only the deletion is inside the try block, so trouble in the later reload is not reported as
    // a failed removal. The outcome is kept because a catch block may not contain co_await.
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        co_await service->deleteClinicianAssignment(assignmentId);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the screen closed meanwhile, the outcome is not shown, although the deletion may have
    // gone through.
    if (!self || !self->m_mounted)
        co_return;
    if (!failure) {
        self->showSnackBar(assignmentRemovedText(), false);
        // The entry is not taken out locally; it disappears when the reload brings the server's
        // list.
        co_await self->fetchMyPatients();
    } else if (isSessionExpired(failure)) {
        self->showSnackBar(sessionExpiredText(), true);
    } else {
        self->showSnackBar(sanitizeErrorForDisplay(failure, removeFailureContext()), true);
    }
}

// ---- Search and sort -------------------------------------------------------------

void MyPatientsScreenViewModel::openSearch()
{
    if (!m_mounted)
        return;
    const std::optional<User> user = signedInUser(m_container);
    if (!user)
        return;
    spawn(searchThenReload(Self(this), {{QStringLiteral("user"), QVariant::fromValue(*user)}}));
}

QCoro::Task<void> MyPatientsScreenViewModel::searchThenReload(Self self, QVariantMap arguments)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QUrl page = patientSearchScreenUrl();
    QCoro::Task<QVariant> search = navigator->push(page, arguments);
    co_await std::move(search);
    // Reloads whatever the search returned, since its result is not looked at.
    if (self && self->m_mounted)
        co_await self->fetchMyPatients();
}

void MyPatientsScreenViewModel::showSortDialog()
{
    if (m_mounted)
        spawn(sortDialog(Self(this)));
}

QCoro::Task<void> MyPatientsScreenViewModel::sortDialog(Self self)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // The dialog changes the sort settings as they are chosen; only
    // "Apply" redraws the list with them.
    const QUrl dialog = sortDialogUrl();
    const QVariantMap properties = rosterProperty(self.data());
    QCoro::Task<QVariant> asking = navigator->showDialog(dialog, properties);
    const QVariant answer = co_await std::move(asking);
    // Any other answer leaves the rows as they are. The chosen settings remain in the query, so
    // the next redraw, such as one from typing in a filter, uses them.
    const bool apply = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    if (apply && self && self->m_mounted)
        self->applyFilters();
}

} // namespace np
