/*
 * Runs the patient search screen. Snapshots from the search field fill the chart list, and in
 * clinical mode a searching snapshot with long enough text also starts a directory search. A tap
 * on either list starts a coroutine that checks the identity again after its waits and ends in
 * openPatientWithWorkspace, which pushes the chart page. Two counters, m_directoryGeneration and
 * m_openGeneration, outdate running work when they advance. Results reach the card models through
 * syncModels before changed is emitted. Snapshots and taps have no effect before attach or after
 * detach.
 */
#include "app/patients/patient_search_screen_view_model.h"

#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_directory_providers.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/patients/patient_service.h"
#include "app/session/auth_session_manager.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQuickItem>
#include <QUrl>

#include <exception>
#include <utility>

namespace np {
namespace {

const QUrl kTreatmentConfirmation(
    QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/TreatmentConfirmationDialog.qml"));

// Coroutine bodies cannot hold string literals of Qt's kind (g++ 12), so
// the screen's texts are made here.
QString chartUnavailableText()
{
    return QStringLiteral("Chart access is unavailable. Please try again later.");
}

QString chartRestrictedText()
{
    return QStringLiteral("Chart access is restricted.");
}

QString sessionExpiredText()
{
    return sessionExpiredDisplayText();
}

QString directoryUnavailableText()
{
    return QStringLiteral("Directory search is unavailable. Authorized chart results remain available.");
}

// Thrown and caught within openAuthorised, so the user sees chartUnavailableText instead of this
// text.
FormatException chartScopeUnavailable()
{
    return FormatException(QStringLiteral("Patient chart scope is unavailable"));
}

QVariantMap chartArguments(const Patient &patient, const User &user)
{
    return {{QStringLiteral("patient"), QVariant::fromValue(patient)},
            {QStringLiteral("user"), QVariant::fromValue(user)}};
}

// An id made of spaces counts as no scope, just like a missing one.
bool hasScope(const std::optional<QString> &organizationId)
{
    return organizationId && !organizationId->trimmed().isEmpty();
}

// Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be null,
// which openFromDirectory tests before it calls.
bool isRestrictedChart(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.code() == QLatin1String("PATIENT_CHART_RESTRICTED");
    } catch (...) {
        return false;
    }
}

} // namespace

PatientSearchScreenViewModel::PatientSearchScreenViewModel(QObject *parent)
    : QObject(parent)
    , m_field(new PatientSearchFieldController(this))
    , m_results(new PatientSearchResultsModel(this))
    , m_directoryResults(new PatientDirectoryResultsModel(this))
{
    // Connected before attach, so no snapshot the field publishes while attaching is missed;
    // onSnapshot itself drops those that come while the screen is not mounted.
    connect(m_field, &PatientSearchFieldController::snapshotPublished, this,
            &PatientSearchScreenViewModel::onSnapshot);
}

PatientSearchScreenViewModel::~PatientSearchScreenViewModel()
{
    // The field is a child object and is deleted after this body has run, so detach can still use
    // it. After an earlier detach this does nothing.
    detach();
}

void PatientSearchScreenViewModel::attach(ProviderContainer &container)
{
    if (m_mounted)
        return;
    m_container = &container;
    // Before the field's own listener: a changed identity resets the
    // directory first, and the field's empty snapshot then finds it reset.
    m_binding.start(container, this, [this] { onBindingChanged(); });
    // Set before the field attaches, because onSnapshot ignores whatever arrives while this is
    // false.
    m_mounted = true;
    m_field->attach(container);
}

void PatientSearchScreenViewModel::detach()
{
    if (!m_mounted)
        return;
    // Advancing both counters makes a running directory search or authorised opening fail its
    // check, even if the screen is attached again before the answer comes. An opening from the
    // directory looks at m_mounted instead.
    ++m_directoryGeneration;
    ++m_openGeneration;
    m_binding.stop();
    m_field->detach();
    m_mounted = false;
}

void PatientSearchScreenViewModel::classBegin() {}

void PatientSearchScreenViewModel::componentComplete()
{
    // Without a container the screen stays unmounted, and taps and snapshots are ignored.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

QVariant PatientSearchScreenViewModel::user() const
{
    return m_user ? QVariant::fromValue(*m_user) : QVariant();
}

void PatientSearchScreenViewModel::setUser(const QVariant &user)
{
    std::optional<User> next;
    // A value of another type, including an empty one, leaves next empty and so clears the user.
    if (user.metaType() == QMetaType::fromType<User>())
        next = user.value<User>();
    if (next == m_user)
        return;
    m_user = std::move(next);
    emit userChanged();
}

void PatientSearchScreenViewModel::setUser(const User &user)
{
    setUser(QVariant::fromValue(user));
}

bool PatientSearchScreenViewModel::showsCount() const
{
    // The count waits for a settled answer: with the box blank, a search running or an error
    // showing, a number would describe nothing the user asked for.
    return !m_snapshot.isSearching && !m_snapshot.error && !m_field->text().trimmed().isEmpty()
           && m_snapshot.hasSearched;
}

void PatientSearchScreenViewModel::goBack()
{
    // With a dialog or another page on top this does nothing, so a late tap cannot close what lies
    // above the screen.
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && isTopRoute())
        navigator->pop();
}

void PatientSearchScreenViewModel::refresh()
{
    m_field->clear();
}

void PatientSearchScreenViewModel::dismissError()
{
    // This changes the screen's own copy of the snapshot; the next one the field publishes
    // replaces it whole, error included.
    m_snapshot.error.reset();
    m_snapshot.isSearching = false;
    emit changed();
}

QString PatientSearchScreenViewModel::userId() const
{
    return m_user ? m_user->id : QString();
}

bool PatientSearchScreenViewModel::userIsSignedIn() const
{
    const QString id = userId();
    // An empty id is ruled out first, so a screen without a user does not match a registry without
    // one.
    return m_binding.registry() && !id.isEmpty() && m_binding.registry()->userId() == id;
}

void PatientSearchScreenViewModel::onSnapshot(const PatientSearchSnapshot &snapshot)
{
    if (!m_mounted)
        return;
    const QString query = snapshot.query.trimmed();
    // Trimmed texts are compared, so going from "ann" to "ann " keeps the directory section and a
    // running opening. Really new text outdates both before the new query is stored.
    if (query != m_directory.query) {
        ++m_openGeneration;
        setOpeningPatient(std::nullopt);
        ++m_directoryGeneration;
        resetDirectory();
        m_directory.query = query;
    }
    m_snapshot = snapshot;

    const ClinicalWorkspaceBindingPtr binding = publishedBinding();
    // One directory search runs per text: requested stays set until the text or the binding
    // changes, so later snapshots of the same text skip this branch. The binding must be clinical
    // and belong to the screen's user.
    if (query.size() >= PatientSearchFieldController::minimumQueryLength && snapshot.isSearching
        && !m_directory.requested && binding && binding->isClinical() && binding->userId() == userId()) {
        m_directory.requested = true;
        const qint64 generation = ++m_directoryGeneration;
        // The flags are set and announced before the task is spawned, so the screen shows the
        // directory as loading, and an answer that clears the flag comes after that.
        m_directory.loading = true;
        m_directory.searched = true;
        syncModels();
        emit changed();
        spawn(searchDirectory(QPointer<PatientSearchScreenViewModel>(this), m_container, query, binding,
                              generation));
        return;
    }
    syncModels();
    emit changed();
}

void PatientSearchScreenViewModel::onBindingChanged()
{
    const ClinicalWorkspaceBindingPtr next = publishedBinding();
    const ClinicalWorkspaceBindingPtr last = m_binding.remember(next);
    const bool sameIdentity = last && last->sameIdentityContext(next.get());
    // Even when the identity stays the same, a new binding drops the running directory search and
    // lets the same text be searched again; the matches already found stay.
    ++m_directoryGeneration;
    m_directory.loading = false;
    m_directory.requested = false;
    // With no earlier binding to compare, this branch runs too. Clearing the query makes the next
    // text count as new and lets syncModels empty the directory cards.
    if (!sameIdentity) {
        ++m_openGeneration;
        setOpeningPatient(std::nullopt);
        setOpeningDirectoryEntry(std::nullopt);
        resetDirectory();
        m_directory.query.clear();
    }
    syncModels();
    emit changed();
}

void PatientSearchScreenViewModel::resetDirectory()
{
    // The query outlives the reset so that the caller decides about it: onSnapshot stores the new
    // text afterwards, onBindingChanged clears it.
    const QString query = m_directory.query;
    m_directory = DirectorySection{};
    m_directory.query = query;
}

// A card model keeps its rows while its section shows none (the user is
// typing; the next answer usually repeats most of them), so that answer
// updates rows in place instead of building every card again. Rows go for
// good once the box is empty, which is also where a change of identity
// leaves it.
void PatientSearchScreenViewModel::syncModels()
{
    // While old rows are held, resultCount already reads 0 from the snapshot, so the model's row
    // count and that property can differ.
    if (!m_snapshot.results.isEmpty() || m_snapshot.query.isEmpty())
        m_results->setPatients(m_snapshot.results);
    if (!m_directory.matches.isEmpty() || m_directory.query.isEmpty())
        m_directoryResults->setEntries(m_directory.matches);
}

// Tells the card model but does not emit changed; callers do that afterwards, since openInProgress
// depends on this value.
void PatientSearchScreenViewModel::setOpeningPatient(std::optional<QString> patientId)
{
    m_openingPatientId = std::move(patientId);
    m_results->setOpeningKey(m_openingPatientId.value_or(QString()));
}

void PatientSearchScreenViewModel::setOpeningDirectoryEntry(std::optional<QString> directoryId)
{
    m_openingDirectoryId = std::move(directoryId);
    m_directoryResults->setOpeningKey(m_openingDirectoryId.value_or(QString()));
}

bool PatientSearchScreenViewModel::isDirectoryRequestCurrent(const QString &query,
                                                             const ClinicalWorkspaceBindingPtr &binding,
                                                             qint64 generation) const
{
    // The text is read from the field itself, so an answer is outdated as soon as the box differs,
    // not just once the next snapshot has arrived.
    return m_mounted && generation == m_directoryGeneration && query == m_field->text().trimmed()
           && binding->matches(publishedBinding().get()) && binding->userId() == userId();
}

// Static and with arguments taken by value, so they live in the coroutine's own frame; self turns
// null if the screen is destroyed during the wait.
QCoro::Task<void> PatientSearchScreenViewModel::searchDirectory(QPointer<PatientSearchScreenViewModel> self,
                                                                ProviderContainer *container, QString query,
                                                                ClinicalWorkspaceBindingPtr binding,
                                                                qint64 generation)
{
    std::optional<PatientDirectoryPage> page;
    try {
        // The shared_ptr keeps the callable alive while its request is awaited.
        const std::shared_ptr<PatientDirectoryDiscovery> discover =
            container->read(patientDirectoryDiscoveryProvider);
        QCoro::Task<PatientDirectoryPage> discovery = (*discover)(query, directoryLimit);
        page = co_await std::move(discovery);
    } catch (...) {
        // Every failure reads the same on this screen.
    }
    // An outdated answer leaves the loading flag alone too, because that flag may by now belong to
    // a newer search.
    if (!self || !self->isDirectoryRequestCurrent(query, binding, generation))
        co_return;
    DirectorySection &directory = self->m_directory;
    directory.loading = false;
    // A page without matches is still a success and clears the error; page is empty just when the
    // request threw.
    if (page) {
        directory.matches = page->results;
        directory.hasMore = page->hasMore;
        directory.error.reset();
    } else {
        directory.matches.clear();
        directory.hasMore = false;
        directory.error = directoryUnavailableText();
    }
    self->syncModels();
    emit self->changed();
}

bool PatientSearchScreenViewModel::isTopRoute() const
{
    const AppNavigator *navigator = appNavigatorKey();
    const Route *top = navigator ? navigator->currentRoute() : nullptr;
    // A dialog on top makes the answer false even over this page, so an authorised opening that
    // resumes under one does not push a chart.
    if (top == nullptr || top->isDialog() || top->item() == nullptr)
        return false;
    // Up the visual tree where there is one, else the object tree: the page's
    // item holds this one somewhere above it.
    for (const QObject *at = parent(); at != nullptr;) {
        if (at == top->item())
            return true;
        const auto *item = qobject_cast<const QQuickItem *>(at);
        at = item && item->parentItem() ? item->parentItem() : at->parent();
    }
    return false;
}

void PatientSearchScreenViewModel::showError(const QString &text) const
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text, AppNavigator::SnackBarKind::Error);
}

void PatientSearchScreenViewModel::openPatient(const QString &patientId)
{
    // One opening at a time, whichever list it came from.
    if (!m_mounted || openInProgress())
        return;
    const Patient *tapped = nullptr;
    // The id must be in the current snapshot. A card that syncModels kept from an earlier text may
    // still be visible, and a tap on it finds nothing here.
    for (const Patient &patient : m_snapshot.results) {
        if (patient.id == patientId) {
            tapped = &patient;
            break;
        }
    }
    if (tapped == nullptr)
        return;
    // This is the binding the results were found under, not the current one; the check below
    // requires both to have the same owner.
    const ClinicalWorkspaceBindingPtr binding = m_snapshot.binding;
    const AuthIdentityBinding identity = m_binding.registry()->captureIdentityBinding();
    if (!binding || !binding->sameOwner(publishedBinding().get())
        || m_binding.registry()->isIdentityTransitionActive() || binding->userId() != userId())
        return;
    const qint64 generation = ++m_openGeneration;
    setOpeningPatient(tapped->id);
    emit changed();
    // The patient is passed by value because tapped points into the snapshot's list, which the
    // next snapshot replaces.
    spawn(openAuthorised(QPointer<PatientSearchScreenViewModel>(this), m_container, *tapped, binding,
                         identity, generation));
}

QCoro::Task<void> PatientSearchScreenViewModel::openAuthorised(QPointer<PatientSearchScreenViewModel> self,
                                                               ProviderContainer *container, Patient patient,
                                                               ClinicalWorkspaceBindingPtr binding,
                                                               AuthIdentityBinding identity,
                                                               qint64 generation)
{
    const std::shared_ptr<IdentityRegistry> registry = self->m_binding.sharedRegistry();
    // Asked again after the waits. self comes first because the tests after it read through it,
    // and the captured registry pointer keeps the registry alive.
    const CurrencyCheck isCurrent = [self, registry, binding, identity, generation] {
        return self && self->m_mounted && self->isTopRoute() && self->m_openGeneration == generation
               && !registry->isIdentityTransitionActive()
               && binding->sameOwner(self->publishedBinding().get()) && registry->isCurrentIdentity(identity)
               && self->userIsSignedIn();
    };
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        // The list's copy supplies just the id; the chart opens with the record read now.
        const Patient reread = co_await service->getPatientById(patient.id);
        if (isCurrent()) {
            const bool scoped =
                hasScope(reread.workspaceOrganizationId) || hasScope(reread.managingOrganizationId);
            // A record needs a workspace or a managing organisation unless its access is
            // restricted. With both blank and no restriction the throw ends in the catch below and
            // shows the unavailable text.
            if (reread.id != patient.id || (!scoped && !reread.isAccessRestricted()))
                throw chartScopeUnavailable();
            co_await openPatientWithWorkspace(self, container, reread, binding, std::nullopt, isCurrent);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCurrent())
        self->showError(chartUnavailableText());
    // This asks less than isCurrent: the mark must go even when another page is on top, or
    // openInProgress would block later taps. The generation test leaves a newer opening's mark in
    // place.
    if (self && self->m_mounted && self->m_openGeneration == generation) {
        self->setOpeningPatient(std::nullopt);
        emit self->changed();
    }
}

bool PatientSearchScreenViewModel::isEntryContextCurrent(const ClinicalWorkspaceBindingPtr &binding,
                                                         const AuthIdentityBinding &identity) const
{
    // Neither m_openGeneration nor the top route is looked at, so typing new text does not end an
    // opening from the directory.
    return binding->matches(publishedBinding().get()) && m_binding.registry()->isCurrentIdentity(identity)
           && userIsSignedIn();
}

void PatientSearchScreenViewModel::openDirectoryEntry(const QString &directoryId)
{
    if (!m_mounted || openInProgress())
        return;
    bool listed = false;
    for (const PatientDirectoryEntry &entry : m_directory.matches)
        listed = listed || entry.directoryId == directoryId;
    if (!listed)
        return;
    const ClinicalWorkspaceBindingPtr binding = publishedBinding();
    const AuthIdentityBinding identity = m_binding.registry()->captureIdentityBinding();
    // Unlike openPatient, this also demands a clinical binding, and takes the published one
    // instead of the snapshot's.
    if (!binding || !binding->isClinical() || binding->userId() != userId()
        || !m_binding.registry()->isCurrentIdentity(identity))
        return;
    spawn(openFromDirectory(QPointer<PatientSearchScreenViewModel>(this), m_container, directoryId, binding,
                            identity));
}

QCoro::Task<void> PatientSearchScreenViewModel::openFromDirectory(QPointer<PatientSearchScreenViewModel> self,
                                                                  ProviderContainer *container,
                                                                  QString directoryId,
                                                                  ClinicalWorkspaceBindingPtr binding,
                                                                  AuthIdentityBinding identity)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QVariant answer = co_await navigator->showDialog(kTreatmentConfirmation);
    // Just a bool that is true confirms; an answer of another type, or none, counts as a refusal.
    const bool confirmed = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    // The dialog may stand open for long, so the screen, the binding and the identity are checked
    // afresh before the chart is requested.
    if (!self || !self->m_mounted || !confirmed || !self->isEntryContextCurrent(binding, identity))
        co_return;
    self->setOpeningDirectoryEntry(directoryId);
    emit self->changed();

    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientDirectoryChartOpen> open =
            container->read(patientDirectoryChartOpenProvider);
        QCoro::Task<PatientDirectoryChartEntry> opening = (*open)(directoryId);
        const PatientDirectoryChartEntry entry = co_await std::move(opening);
        if (self && self->m_mounted && self->isEntryContextCurrent(binding, identity)) {
            // The patient is on the roster now; it reloads before the chart shows.
            container->read(patientRosterRefreshProvider)->requestRefresh();
            // Copied before the next wait, so a later change of the user property does not alter
            // whom the chart opens for. The empty check skips the isCurrent tests, including the
            // one for the top route.
            const std::optional<User> user = self->m_user;
            co_await openPatientWithWorkspace(self, container, entry.patient, binding, user, CurrencyCheck());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && self->m_mounted && self->isEntryContextCurrent(binding, identity))
        self->showError(isRestrictedChart(failure) ? chartRestrictedText() : chartUnavailableText());
    // Comparing the id clears this opening's own mark and leaves one set for another entry.
    if (self && self->m_mounted && self->m_openingDirectoryId == directoryId) {
        self->setOpeningDirectoryEntry(std::nullopt);
        emit self->changed();
    }
}

QCoro::Task<void> PatientSearchScreenViewModel::openPatientWithWorkspace(
    QPointer<PatientSearchScreenViewModel> self, ProviderContainer *container, Patient patient,
    ClinicalWorkspaceBindingPtr binding, std::optional<User> boundUser, CurrencyCheck isCurrent)
{
    if (!self || !binding->sameOwner(self->publishedBinding().get()))
        co_return;
    // An empty isCurrent, as openFromDirectory passes, counts as no objection.
    if (isCurrent && !isCurrent())
        co_return;
    // The chart opens only on a session that can still be used, its token
    // refreshed first when it is due; the chart's requests take the token
    // from the session themselves.
    const std::shared_ptr<AuthSessionManager> session = container->read(authSessionManagerProvider);
    // A missing token and an empty one both come out as not usable.
    const bool usable = !(co_await session->ensureValidToken(false)).value_or(QString()).isEmpty();
    // Checked before the error below as well, so a screen that has been left shows no message
    // about the session.
    if (!self || !self->m_mounted || (isCurrent && !isCurrent()))
        co_return;
    if (!usable) {
        self->showError(sessionExpiredText());
        co_return;
    }
    std::optional<User> user = boundUser;
    if (!user)
        user = container->read(authStateProvider)->state().user();
    // The owner may have changed during the token wait, and the user from either source must be
    // the one the binding was made for.
    if (!binding->sameOwner(self->publishedBinding().get()) || !user || user->id != binding->userId())
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    QCoro::Task<QVariant> chart = navigator->pushNamed(route::patientDetail, chartArguments(patient, *user));
    // Waits until the chart is closed, so the caller's opening mark normally lasts as long as the
    // chart.
    co_await std::move(chart);
}

} // namespace np
