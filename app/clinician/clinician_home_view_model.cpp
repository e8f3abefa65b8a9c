/*
 * Backs the clinician's home screen, turning sign-in state, open ambient attempts, note drafts,
 * transient notes, pending uploads and feature switches into display values, and opening the pages
 * behind them. componentComplete finds the container and subscribes; from then on a change runs an
 * update method that recomputes from the providers' current state and signals what the view must
 * read again. Server reads and page visits run as spawned coroutines holding a QPointer. Patient
 * names and the unread count also carry a generation number, so that a late answer from an older
 * run is dropped.
 */
#include "app/clinician/clinician_home_view_model.h"

#include "app/clinician/clinician_pages.h"

#include "app/account/feature_switch_notifier.h"
#include "app/account/user_role_notifier.h"
#include "app/ambient/pending_upload_queue.h"
#include "app/clinician/clinician_notification_service.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/connectivity_status_provider.h"
#include "app/transient/transient_note_list.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/updates/whats_new_service.h"
#include "app/workspace/workspace_opening.h"
#include "foundation/debug_print.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQuickWindow>
#include <QVariantMap>

#include <utility>

namespace np {

namespace {

// An attempt without an operation is still only a recording, hence the microphone. Every status
// other than needsAttention shares the hourglass, the finished ones included.
QString stateIconOf(const OpenAmbientAttempt &attempt)
{
    if (!attempt.operation)
        return QStringLiteral("mic");
    if (attempt.operation->status() == AmbientOperationStatus::needsAttention)
        return QStringLiteral("warning");
    return QStringLiteral("hourglass_empty");
}

// Makes a stored type presentable: " follow_up " becomes "Follow up". Only the first letter is
// raised, and a blank type stays empty so that encounterLineOf can leave it out.
QString readableType(const QString &type)
{
    QString text = type.trimmed();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The encounter screen's arguments for resuming ambient work: the capture
// mode is chosen already, so the chooser is not shown again.
QVariantMap ambientEncounterArguments(const Patient &patient, const User &user, const QString &encounterId)
{
    return {{QStringLiteral("patient"), QVariant::fromValue(patient)},
            {QStringLiteral("user"), QVariant::fromValue(user)},
            {QStringLiteral("encounterId"), encounterId},
            {QStringLiteral("initialCaptureMode"), QStringLiteral("ambient")}};
}

// The patient under the session guard; none when it cannot be read or the
// server answers with another.
QCoro::Task<std::optional<Patient>> readPatient(ProviderContainer *container, QString patientId)
{
    std::optional<Patient> patient;
    try {
        const std::shared_ptr<CanonicalWorkspacePatientLoader> loader =
            container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(patientId);
        Patient loaded = co_await std::move(loading);
        // A mismatch and an exception both end as an empty optional, so loadNames can record the
        // patient as unavailable and open can report a failure without a try block of their own.
        if (loaded.id == patientId)
            patient = std::move(loaded);
    } catch (...) {
        patient.reset();
    }
    co_return patient;
}

} // namespace

ClinicianHomeViewModel::ClinicianHomeViewModel(QObject *parent)
    : QObject(parent)
{
}

ClinicianHomeViewModel::~ClinicianHomeViewModel() = default;

QUrl ClinicianHomeViewModel::patientSearchScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientSearchScreen.qml"));
}

QUrl ClinicianHomeViewModel::patientIntakeWizardUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientIntakeWizard.qml"));
}

QUrl ClinicianHomeViewModel::myPatientsScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/MyPatientsScreen.qml"));
}

QUrl ClinicianHomeViewModel::pendingUploadsSheetUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/PendingUploadsSheet.qml"));
}

QString ClinicianHomeViewModel::stateTextOf(const OpenAmbientAttempt &attempt)
{
    if (!attempt.operation)
        return tr("Recording kept on this device");
    switch (attempt.operation->status()) {
    case AmbientOperationStatus::queued:
        return tr("Waiting to start");
    case AmbientOperationStatus::running:
        return tr("Preparing the note");
    case AmbientOperationStatus::retryWait:
        return tr("Waiting to try again");
    case AmbientOperationStatus::needsAttention:
        return tr("Needs attention");
    // The finished statuses are listed instead of using a default, which lets the compiler warn
    // when a status is added to the enum but not handled here.
    case AmbientOperationStatus::succeeded:
    case AmbientOperationStatus::cancelled:
        break;
    }
    return tr("Finished");
}

// Joins only the parts that have content, so no separator is left dangling: type "follow_up", an
// invalid date and reason "Cough" give "Follow up · Cough". With nothing to show the result is
// empty.
QString ClinicianHomeViewModel::encounterLineOf(const Encounter &encounter)
{
    QStringList parts;
    if (const QString type = readableType(encounter.type); !type.isEmpty())
        parts << type;
    // The day is taken in UTC, so it is the same on devices in different time zones. An encounter
    // at 23:30 five hours behind UTC therefore shows the following day.
    if (encounter.date.isValid())
        parts << encounter.date.toUTC().date().toString(QStringLiteral("d MMM yyyy"));
    if (const QString reason = encounter.reason.trimmed(); !reason.isEmpty())
        parts << reason;
    return parts.join(QStringLiteral(" · "));
}

// Part of the QML parser interface. Nothing is set up this early; the container is looked up in
// componentComplete.
void ClinicianHomeViewModel::classBegin() {}

void ClinicianHomeViewModel::componentComplete()
{
    m_container = qmlProviderContainer(this);
    // Without a container no subscription is made and m_container stays null, which the other
    // methods test before using it.
    if (m_container == nullptr)
        return;
    m_subscription =
        m_container->listen(authStateProvider, [this](const AuthState &, const AuthState &) { update(); });
    // Watched, not read once: the ambient route replaces the list when it
    // finishes or leaves work, and the new one must reach this screen.
    m_attemptsSubscription = m_container->watch(openAmbientAttemptsProvider, [this] {
        updateAttempts();
        updateSummary();
    });
    // The remaining subscriptions are made before the first round of updates, so a change cannot
    // slip in between a first read and its watch. The calls after it draw the initial state
    // without waiting for a change.
    watchSummary();
    update();
    updateAttempts();
    updateSwitches();
    updatePendingUploads();
}

// Binds each source to the update it affects. updateSwitches ends by calling updateSummary, so a
// change of the transient switch reaches the open-items card as well.
void ClinicianHomeViewModel::watchSummary()
{
    const auto summary = [this] {
        updateSummary();
        requestUnreadCount();
    };
    m_summarySubscriptions.push_back(m_container->watch(openNoteDraftSummariesProvider, summary));
    m_summarySubscriptions.push_back(m_container->watch(transientNoteModeAvailableProvider, [this] {
        updateSwitches();
        requestUnreadCount();
    }));
    m_summarySubscriptions.push_back(
        m_container->watch(problemReviewQueueFrontendPilotEnabledProvider, [this] { updateSwitches(); }));
    m_summarySubscriptions.push_back(m_container->watch(userRoleProvider, [this] { updateSwitches(); }));
    m_summarySubscriptions.push_back(
        m_container->watch(pendingUploadsProvider, [this] { updatePendingUploads(); }));
}

void ClinicianHomeViewModel::updateSwitches()
{
    if (m_container == nullptr)
        return;
    const bool available = m_container->read(transientNoteModeAvailableProvider)->state();
    const std::optional<UserRole> role = m_container->read(userRoleProvider)->state();
    // The switch alone is not enough: the role must be known and be hcp or physician. While the
    // role is still empty the entry stays hidden.
    const bool pilot = m_container->read(problemReviewQueueFrontendPilotEnabledProvider)->state() && role
                       && (*role == UserRole::hcp || *role == UserRole::physician);
    // The transient list is watched only while transient notes are offered.
    if (available && !m_transientSubscription.isActive())
        m_transientSubscription = m_container->watch(transientNoteListProvider, [this] { updateSummary(); });
    else if (!available)
        m_transientSubscription = ProviderSubscription();
    if (available != m_transientAvailable || pilot != m_pilotShown) {
        m_transientAvailable = available;
        m_pilotShown = pilot;
        emit switchesChanged();
    }
    // Must come last, because updateSummary reads both m_transientAvailable and the transient
    // subscription settled above.
    updateSummary();
}

void ClinicianHomeViewModel::updateSummary()
{
    if (m_container == nullptr)
        return;
    using home_summary::Load;
    home_summary::OpenItemsInputs inputs;
    const auto &drafts = m_container->read(openNoteDraftSummariesProvider)->state();
    // Loading is tested before the error, so a state that reports both counts as loading. The list
    // is passed on only when the source has loaded.
    inputs.drafts = drafts.isLoading() ? Load::loading : drafts.hasError() ? Load::failed : Load::loaded;
    if (inputs.drafts == Load::loaded)
        inputs.draftList = drafts.value().value_or(QList<OpenNoteDraft>());
    const auto &attempts = m_container->read(openAmbientAttemptsProvider)->state();
    inputs.attempts = attempts.isLoading()  ? Load::loading
                      : attempts.hasError() ? Load::failed
                                            : Load::loaded;
    // A loaded state without a value becomes an unavailable snapshot, not an empty one, so that
    // "not known" is not passed on as "nothing open".
    if (inputs.attempts == Load::loaded)
        inputs.snapshot = attempts.value().value_or(OpenAmbientAttemptsSnapshot::unavailable());
    inputs.transientAvailable = m_transientAvailable;
    // The list is read only while it is being watched. Otherwise the input keeps its default, and
    // transientAvailable tells the card whether it matters.
    if (m_transientAvailable && m_transientSubscription.isActive()) {
        const auto &transient = m_container->read(transientNoteListProvider)->state();
        inputs.transient = transient.isLoading()  ? Load::loading
                           : transient.hasError() ? Load::failed
                                                  : Load::loaded;
        if (inputs.transient == Load::loaded)
            inputs.transientList = transient.value().value_or(QList<TransientNoteSummary>());
    }
    const home_summary::OpenItemsCard next = home_summary::openItemsCard(inputs);
    // The new card is stored before any signal goes out, because a QML binding reads the property
    // again while the signal is being emitted. Each part has its own signal, so a change of the
    // subtitle alone leaves the title and trailing text untouched.
    const home_summary::OpenItemsCard previous = std::exchange(m_openItems, next);
    if (next.title != previous.title)
        emit openItemsTitleChanged();
    if (next.subtitle != previous.subtitle)
        emit openItemsSubtitleChanged();
    if (next.trailing != previous.trailing)
        emit openItemsTrailingChanged();
}

void ClinicianHomeViewModel::updatePendingUploads()
{
    if (m_container == nullptr)
        return;
    const auto &state = m_container->read(pendingUploadsProvider)->state();
    // Loading and failure both count as zero, so openPendingUploads opens nothing until the list
    // can be read again.
    const int count = state.isLoading() || state.hasError()
                          ? 0
                          : int(state.value().value_or(QList<PendingUploadEntry>()).size());
    if (count == m_pendingUploadCount)
        return;
    m_pendingUploadCount = count;
    emit pendingUploadsChanged();
}

QString ClinicianHomeViewModel::pendingUploadsText() const
{
    return tr("%1 recording(s) saved locally awaiting upload.").arg(m_pendingUploadCount);
}

QString ClinicianHomeViewModel::notificationsSubtitle() const
{
    return home_summary::notificationsSubtitle(m_unreadCount, m_unreadFailed);
}

void ClinicianHomeViewModel::requestUnreadCount()
{
    // Nothing is asked for a signed-out home, and calls that arrive while a request is already
    // queued are dropped.
    if (m_container == nullptr || !m_authenticated || m_unreadScheduled)
        return;
    m_unreadScheduled = true;
    // Asked on the next turn: however many changes redraw the home in this
    // one, the server is asked once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the load starts, so a change during the load can queue another one.
            // The generation in loadUnreadCount then decides which answer counts.
            m_unreadScheduled = false;
            spawn(loadUnreadCount(QPointer(this)));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> ClinicianHomeViewModel::loadUnreadCount(QPointer<ClinicianHomeViewModel> self)
{
    if (!self || self->m_container == nullptr)
        co_return;
    // If load 7 is still waiting when load 8 starts, the counter reads 8 and the answer to 7 is
    // dropped, whichever arrives first.
    const quint64 generation = ++self->m_unreadGeneration;
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    // Both values are taken before the reset below; comparing them afterwards tells whether
    // clearing the old count changes anything visible.
    const bool before = self->hasUnread();
    const QString shown = self->notificationsSubtitle();
    self->m_unreadCount = 0;
    self->m_unreadFailed = false;
    if (shown != self->notificationsSubtitle() || before != self->hasUnread())
        emit self->notificationsChanged();
    std::optional<int> count;
    try {
        const auto service = self->m_container->read(clinicianNotificationServiceProvider);
        count = co_await service->fetchUnreadCount();
    } catch (...) {
        count.reset();
    }
    // The wait may have outlived the view model, a newer load or the identity that asked. The
    // pointer has to be tested first, since the next test goes through it.
    if (!self || self->m_unreadGeneration != generation || !AuthService::isCurrentIdentity(identity))
        co_return;
    // A failed request shows as zero together with the failed flag, which lets the subtitle tell
    // it from a real count of zero.
    self->m_unreadCount = count.value_or(0);
    self->m_unreadFailed = !count;
    emit self->notificationsChanged();
}

void ClinicianHomeViewModel::openNotifications()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    QCoro::Task<QVariant> pushing = navigator->pushNamed(QString(route::clinicianNotifications));
    // The values are passed as parameters, not captured: captures live in the closure, which is
    // gone after this statement, while parameters are kept in the coroutine frame across the wait.
    spawn([](QPointer<ClinicianHomeViewModel> self, QCoro::Task<QVariant> pushing) -> QCoro::Task<void> {
        co_await std::move(pushing);
        // Back on the home: what was read there shows in the count.
        if (self)
            self->requestUnreadCount();
    }(QPointer(this), std::move(pushing)));
}

void ClinicianHomeViewModel::openOpenItems()
{
    // The navigator is tested here because openItemsThenRefresh uses it straight away.
    if (m_container == nullptr || appNavigatorKey() == nullptr)
        return;
    spawn(openItemsThenRefresh(QPointer(this)));
}

QCoro::Task<void> ClinicianHomeViewModel::openItemsThenRefresh(QPointer<ClinicianHomeViewModel> self)
{
    AppNavigator *navigator = appNavigatorKey();
    QCoro::Task<QVariant> pushing = navigator->pushNamed(QString(route::billingReservations));
    co_await std::move(pushing);
    // The page may stay open for a long time, so the home can be gone by the time it closes.
    if (!self || self->m_container == nullptr)
        co_return;
    ProviderContainer *container = self->m_container;
    // Work on the page just closed may have changed any of these sources. Invalidating them brings
    // fresh states to this screen through the watches made in componentComplete.
    container->invalidate(openNoteDraftSummariesProvider);
    container->invalidate(openNoteDraftsProvider);
    container->invalidate(openAmbientAttemptsProvider);
    if (self->m_transientAvailable) {
        // The local variable holds the list for the length of the wait, while the transient
        // subscription carries the refreshed state to the card.
        const auto list = container->read(transientNoteListProvider);
        co_await list->refresh();
    }
}

void ClinicianHomeViewModel::openTransientNotes()
{
    if (m_container == nullptr || appNavigatorKey() == nullptr)
        return;
    spawn(checkConnectionThenOpen(QPointer(this)));
}

QCoro::Task<void> ClinicianHomeViewModel::checkConnectionThenOpen(QPointer<ClinicianHomeViewModel> self)
{
    bool offline = false;
    try {
        offline = ConnectivityStatus::isOffline(self->m_container->read(connectivityStatusProvider)->check());
    } catch (...) {
        offline = false; // a system that cannot tell does not keep the user out
    }
    AppNavigator *navigator = appNavigatorKey();
    if (!self || navigator == nullptr)
        co_return;
    if (offline) {
        navigator->showSnackBar(tr("You are offline. Transient Note Mode requires an active connection."),
                                AppNavigator::SnackBarKind::Error);
        co_return;
    }
    QCoro::Task<QVariant> pushing = navigator->pushNamed(QString(route::transientNotes));
    co_await std::move(pushing);
}

void ClinicianHomeViewModel::openProblemReview()
{
    AppNavigator *navigator = appNavigatorKey();
    // The switch is tested here as well as in the view, so a press on an entry that has just been
    // withdrawn opens nothing.
    if (navigator == nullptr || !m_pilotShown)
        return;
    spawn(navigator->pushNamed(QString(route::problemReviewQueue)));
}

void ClinicianHomeViewModel::viewReports()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->push(np::reportsScreenUrl()));
}

void ClinicianHomeViewModel::openPendingUploads()
{
    AppNavigator *navigator = appNavigatorKey();
    if (m_container == nullptr || navigator == nullptr || m_pendingUploadCount == 0)
        return;
    // Read afresh at the press: the count may still be above zero when the token has already gone.
    const auto token = m_container->read(authStateProvider)->state().token();
    if (!token || token->isEmpty())
        return;
    spawn(navigator->showDialog(pendingUploadsSheetUrl()));
}

void ClinicianHomeViewModel::showWhatsNewAfterFirstFrame(QQuickItem *page)
{
    // The flag is set before the wait begins, so one view model starts the wait only once,
    // whichever page a later call passes.
    if (page == nullptr || m_whatsNewStarted)
        return;
    m_whatsNewStarted = true;
    waitForFirstFrame(QPointer<QQuickItem>(page));
}

void ClinicianHomeViewModel::waitForFirstFrame(QPointer<QQuickItem> page)
{
    // windowChanged can bring control back here, so the previous connection is dropped first and
    // at most one wait exists at a time.
    QObject::disconnect(m_whatsNewWait);
    if (!page)
        return;
    if (QQuickWindow *window = page->window()) {
        // Queued: a threaded render loop reports the frame from its own thread.
        m_whatsNewWait = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this, page] {
                // frameSwapped is emitted for each frame; dropping the connection makes this a
                // one-time wait.
                QObject::disconnect(m_whatsNewWait);
                showWhatsNewIfDue(page);
            },
            Qt::QueuedConnection);
        // Asks for another frame, since an idle window may not draw one and the wait would go on.
        page->update();
        window->update();
        return;
    }
    // Not in a window yet: its frames start once it is placed in one.
    m_whatsNewWait = connect(page, &QQuickItem::windowChanged, this, [this, page](QQuickWindow *window) {
        // The signal also reports leaving a window, with a null pointer; the wait then simply
        // continues.
        if (window != nullptr)
            waitForFirstFrame(page);
    });
}

void ClinicianHomeViewModel::showWhatsNewIfDue(QPointer<QQuickItem> page)
{
    ProviderContainer *container = qmlProviderContainer(this);
    AppNavigator *navigator = appNavigatorKey();
    // The page may have been hidden, removed or destroyed during the wait. The notes are then left
    // unmarked, and this view model does not try again because m_whatsNewStarted stays set.
    if (!page || !page->isVisible() || page->window() == nullptr || container == nullptr
        || navigator == nullptr)
        return;
    std::shared_ptr<WhatsNewService> service;
    try {
        service = container->read(whatsNewServiceProvider);
    } catch (...) {
        return; // no platform to ask: nothing to compare
    }
    if (!service->shouldShow())
        return;
    try {
        // Recorded before the dialog opens, so the record does not depend on how or when the
        // dialog is closed.
        service->markSeen();
    } catch (...) {
        // Shown all the same; the notes come round once more next time.
    }
    const QVariantMap properties{{QStringLiteral("version"), service->runningVersion()}};
    spawn(navigator->showDialog(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Updates/WhatsNewDialog.qml")),
                                properties));
}

void ClinicianHomeViewModel::update()
{
    if (m_container != nullptr) {
        const AuthState &state = m_container->read(authStateProvider)->state();
        // Stricter than isAuthenticated(): a state that claims to be authenticated but has no
        // token, or an empty one, counts as signed out and asks for no unread count.
        const bool authenticated = state.isAuthenticated() && state.token() && !state.token()->isEmpty();
        debugPrint(QStringLiteral("HCPDashboardScreen build auth state: isAuthenticated=")
                   + (state.isAuthenticated() ? QStringLiteral("true") : QStringLiteral("false")));
        debugPrint(authenticated
                       ? QStringLiteral("HCPDashboardScreen authenticated session confirmed")
                       : QStringLiteral("HCPDashboardScreen Not authenticated, showing login prompt"));
        if (authenticated != m_authenticated) {
            m_authenticated = authenticated;
            emit changed();
        }
        // Asked on every change of the auth state, not only when the flag flips, because the
        // session can be replaced while both the old and the new state are authenticated.
        requestUnreadCount();
    }
    const bool signedIn = m_container != nullptr && m_container->read(authStateProvider)->state().user();
    if (signedIn == m_canSearchPatients)
        return;
    m_canSearchPatients = signedIn;
    // Patients read for one sign-in are not shown to the next.
    m_patients.clear();
    emit changed();
    // With the names cleared, the rows fall back to the neutral "Patient" until a later
    // updateAttempts has them read again.
    refreshRows();
}

void ClinicianHomeViewModel::updateAttempts()
{
    if (m_container == nullptr)
        return;
    const auto &state = m_container->read(openAmbientAttemptsProvider)->state();
    m_loading = state.isLoading();
    // While a reload runs the last snapshot stays in place, so the list does not empty and fill
    // again on each refresh.
    if (!m_loading)
        m_snapshot = state.value();
    // Retires a loadNames that is still running: it stops at its next check, and the names it had
    // not stored are collected again below.
    ++m_generation;
    QStringList missing;
    if (m_snapshot) {
        for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
            const QString &patientId = attempt.encounter.patientId;
            // Each patient is asked for once. Attempts for patients A, B and A, with B already in
            // the map, leave only A to read.
            if (!m_patients.contains(patientId) && !missing.contains(patientId))
                missing << patientId;
        }
    }
    // Sent on every call, because the loading state, completeness and notice are not compared with
    // their old values. The rows are compared, in refreshRows.
    emit attemptsStateChanged();
    refreshRows();
    if (!missing.isEmpty())
        spawn(loadNames(QPointer(this), m_generation, missing));
}

QCoro::Task<void> ClinicianHomeViewModel::loadNames(QPointer<ClinicianHomeViewModel> self, quint64 generation,
                                                    QStringList patientIds)
{
    // One after another: the list is short, and a burst of reads would only
    // compete with the probes of the next refresh.
    for (const QString &patientId : patientIds) {
        if (!self || self->m_generation != generation || self->m_container == nullptr)
            co_return;
        QCoro::Task<std::optional<Patient>> reading = readPatient(self->m_container, patientId);
        std::optional<Patient> patient = co_await std::move(reading);
        // Even a good answer is dropped when the generation has moved on; the newer run found the
        // name missing and reads it itself.
        if (!self || self->m_generation != generation)
            co_return;
        // A failed read is stored as an empty optional. rowsOf shows it as unavailable, and
        // updateAttempts takes it as known, so a refresh does not ask again.
        self->m_patients.insert(patientId, std::move(patient));
        // Refreshed after each patient, so names appear as they arrive and not only once the
        // slowest read is done.
        self->refreshRows();
    }
}

QVariantList ClinicianHomeViewModel::rowsOf() const
{
    QVariantList rows;
    if (!m_snapshot)
        return rows;
    // Rows must keep the order and number of the snapshot's attempts, because openAttempt uses a
    // row's index to look up its attempt there.
    for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
        // No entry means the name has not been read yet; an entry without a value means the read
        // failed. The two get different texts.
        const auto known = m_patients.constFind(attempt.encounter.patientId);
        QString patientLine;
        if (known == m_patients.constEnd())
            patientLine = tr("Patient");
        else if (known->has_value())
            patientLine = (*known)->displayName();
        else
            patientLine = tr("Patient details unavailable");
        const QString encounterLine = encounterLineOf(attempt.encounter);
        const QString stateText = stateTextOf(attempt);
        QStringList spoken{patientLine, encounterLine, stateText};
        // Empty parts would be read out as stray commas. With no encounter line the result is, for
        // example, "Patient, Waiting to start".
        spoken.removeAll(QString());
        rows.append(QVariantMap{
            {QStringLiteral("encounterId"), attempt.encounter.id},
            {QStringLiteral("patientLine"), patientLine},
            {QStringLiteral("encounterLine"), encounterLine},
            {QStringLiteral("stateText"), stateText},
            {QStringLiteral("stateIcon"), stateIconOf(attempt)},
            {QStringLiteral("needsAttention"),
             attempt.operation && attempt.operation->status() == AmbientOperationStatus::needsAttention},
            {QStringLiteral("accessibleName"), spoken.join(QStringLiteral(", "))},
        });
    }
    return rows;
}

void ClinicianHomeViewModel::refreshRows()
{
    // Unchanged rows are not announced: the view would build them again and
    // the row the keyboard is on would lose its focus.
    QVariantList rows = rowsOf();
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    emit attemptsChanged();
}

bool ClinicianHomeViewModel::attemptsLoading() const
{
    // Without a container this is false, so a screen that is not connected to any data shows no
    // progress.
    return m_container != nullptr && (m_loading || !m_snapshot);
}

QString ClinicianHomeViewModel::attemptsCompleteness() const
{
    return m_snapshot ? toString(m_snapshot->completeness) : QStringLiteral("loading");
}

QString ClinicianHomeViewModel::attemptsNotice() const
{
    if (!m_snapshot)
        return {};
    switch (m_snapshot->completeness) {
    case OpenAmbientAttemptsCompleteness::unavailable:
        return tr("Unfinished ambient encounters could not be checked. Try again later.");
    case OpenAmbientAttemptsCompleteness::limited:
        return tr("Some open encounters could not be checked, so this list may be incomplete.");
    // A full check needs a notice only when it found nothing. The limited notice, in contrast, is
    // shown beside any rows that were found.
    case OpenAmbientAttemptsCompleteness::complete:
        break;
    }
    return m_snapshot->attempts.isEmpty() ? tr("No ambient encounters are waiting for you.") : QString();
}

void ClinicianHomeViewModel::searchPatients()
{
    if (m_container == nullptr)
        return;
    // Read at the press and not taken from m_canSearchPatients, because the search screen is
    // handed the user itself and not just the fact that there is one.
    const auto user = m_container->read(authStateProvider)->state().user();
    AppNavigator *navigator = appNavigatorKey();
    if (!user || navigator == nullptr)
        return;
    spawn(navigator->push(patientSearchScreenUrl(), {{QStringLiteral("user"), QVariant::fromValue(*user)}}));
}

void ClinicianHomeViewModel::addPatient()
{
    AppNavigator *navigator = appNavigatorKey();
    if (m_container == nullptr || !m_container->read(authStateProvider)->state().user()
        || navigator == nullptr)
        return;
    spawn(navigator->push(patientIntakeWizardUrl()));
}

void ClinicianHomeViewModel::openMyPatients()
{
    AppNavigator *navigator = appNavigatorKey();
    if (m_container == nullptr || !m_canSearchPatients || navigator == nullptr)
        return;
    spawn(navigator->push(myPatientsScreenUrl()));
}

void ClinicianHomeViewModel::refreshAttempts()
{
    // Nothing more is needed here: the watch made in componentComplete runs updateAttempts when
    // the provider's state changes.
    if (m_container != nullptr)
        m_container->invalidate(openAmbientAttemptsProvider);
}

void ClinicianHomeViewModel::openAttempt(int index)
{
    // The index comes from the view and may be out of step with the snapshot: with three attempts,
    // 0 to 2 are accepted. m_opening turns away a second press while the first is still reading
    // its patient.
    if (m_container == nullptr || m_opening || !m_snapshot || index < 0
        || index >= m_snapshot->attempts.size())
        return;
    // Set before the coroutine is started, since open clears it and can get that far without
    // waiting when the patient is already known.
    setOpening(true);
    // The attempt is handed over by value, so a refresh that replaces the snapshot during the wait
    // does not change which encounter opens.
    spawn(open(QPointer(this), m_snapshot->attempts.at(index)));
}

void ClinicianHomeViewModel::setOpening(bool opening)
{
    if (opening == m_opening)
        return;
    m_opening = opening;
    emit openingChanged();
}

QCoro::Task<void> ClinicianHomeViewModel::open(QPointer<ClinicianHomeViewModel> self,
                                               OpenAmbientAttempt attempt)
{
    ProviderContainer *container = self->m_container;
    const auto user = container->read(authStateProvider)->state().user();
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    const QString patientId = attempt.encounter.patientId;
    // The result is empty both for a patient not read yet and for one whose read failed, so
    // opening an attempt tries a failed read once more.
    std::optional<Patient> patient = self->m_patients.value(patientId);
    bool failed = !user;
    if (user && !patient) {
        QCoro::Task<std::optional<Patient>> reading = readPatient(container, patientId);
        patient = co_await std::move(reading);
        failed = !patient;
    }
    if (!self)
        co_return;
    // Cleared ahead of the exits below, so the list accepts presses again whether the encounter
    // opens, fails or is abandoned.
    self->setOpening(false);
    AppNavigator *navigator = appNavigatorKey();
    // Someone else signed in meanwhile: their home decides what opens.
    if (navigator == nullptr || !AuthService::isCurrentIdentity(identity))
        co_return;
    if (failed) {
        navigator->showSnackBar(tr("This encounter could not be opened. Try again."),
                                AppNavigator::SnackBarKind::Error);
        co_return;
    }
    // Both optionals hold a value here: failed starts as true without a user, and becomes true
    // when the patient could not be read.
    const QVariantMap arguments = ambientEncounterArguments(*patient, *user, attempt.encounter.id);
    spawn(navigator->pushNamed(QString(route::newNote), arguments));
}

} // namespace np
