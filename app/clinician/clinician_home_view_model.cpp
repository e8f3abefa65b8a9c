#include "app/clinician/clinician_home_view_model.h"

#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/updates/whats_new_service.h"
#include "app/workspace/workspace_opening.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQuickWindow>
#include <QVariantMap>

#include <utility>

namespace np {

namespace {

QString stateIconOf(const OpenAmbientAttempt &attempt)
{
    if (!attempt.operation)
        return QStringLiteral("mic");
    if (attempt.operation->status() == AmbientOperationStatus::needsAttention)
        return QStringLiteral("warning");
    return QStringLiteral("hourglass_empty");
}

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
    case AmbientOperationStatus::succeeded:
    case AmbientOperationStatus::cancelled:
        break;
    }
    return tr("Finished");
}

QString ClinicianHomeViewModel::encounterLineOf(const Encounter &encounter)
{
    QStringList parts;
    if (const QString type = readableType(encounter.type); !type.isEmpty())
        parts << type;
    if (encounter.date.isValid())
        parts << encounter.date.toUTC().date().toString(QStringLiteral("d MMM yyyy"));
    if (const QString reason = encounter.reason.trimmed(); !reason.isEmpty())
        parts << reason;
    return parts.join(QStringLiteral(" · "));
}

void ClinicianHomeViewModel::classBegin() {}

void ClinicianHomeViewModel::componentComplete()
{
    m_container = qmlProviderContainer(this);
    if (m_container == nullptr)
        return;
    m_subscription =
        m_container->listen(authStateProvider, [this](const AuthState &, const AuthState &) { update(); });
    // Watched, not read once: the ambient route replaces the list when it
    // finishes or leaves work, and the new one must reach this screen.
    m_attemptsSubscription = m_container->watch(openAmbientAttemptsProvider, [this] { updateAttempts(); });
    update();
    updateAttempts();
}

void ClinicianHomeViewModel::showWhatsNewAfterFirstFrame(QQuickItem *page)
{
    if (page == nullptr || m_whatsNewStarted)
        return;
    m_whatsNewStarted = true;
    waitForFirstFrame(QPointer<QQuickItem>(page));
}

void ClinicianHomeViewModel::waitForFirstFrame(QPointer<QQuickItem> page)
{
    QObject::disconnect(m_whatsNewWait);
    if (!page)
        return;
    if (QQuickWindow *window = page->window()) {
        // Queued: a threaded render loop reports the frame from its own thread.
        m_whatsNewWait = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this, page] {
                QObject::disconnect(m_whatsNewWait);
                showWhatsNewIfDue(page);
            },
            Qt::QueuedConnection);
        page->update();
        window->update();
        return;
    }
    // Not in a window yet: its frames start once it is placed in one.
    m_whatsNewWait = connect(page, &QQuickItem::windowChanged, this, [this, page](QQuickWindow *window) {
        if (window != nullptr)
            waitForFirstFrame(page);
    });
}

void ClinicianHomeViewModel::showWhatsNewIfDue(QPointer<QQuickItem> page)
{
    ProviderContainer *container = qmlProviderContainer(this);
    AppNavigator *navigator = appNavigatorKey();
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
    const bool signedIn = m_container != nullptr && m_container->read(authStateProvider)->state().user();
    if (signedIn == m_canSearchPatients)
        return;
    m_canSearchPatients = signedIn;
    // Patients read for one sign-in are not shown to the next.
    m_patients.clear();
    emit changed();
    refreshRows();
}

void ClinicianHomeViewModel::updateAttempts()
{
    if (m_container == nullptr)
        return;
    const auto &state = m_container->read(openAmbientAttemptsProvider)->state();
    m_loading = state.isLoading();
    if (!m_loading)
        m_snapshot = state.value();
    ++m_generation;
    QStringList missing;
    if (m_snapshot) {
        for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
            const QString &patientId = attempt.encounter.patientId;
            if (!m_patients.contains(patientId) && !missing.contains(patientId))
                missing << patientId;
        }
    }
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
        if (!self || self->m_generation != generation)
            co_return;
        self->m_patients.insert(patientId, std::move(patient));
        self->refreshRows();
    }
}

QVariantList ClinicianHomeViewModel::rowsOf() const
{
    QVariantList rows;
    if (!m_snapshot)
        return rows;
    for (const OpenAmbientAttempt &attempt : m_snapshot->attempts) {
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
    case OpenAmbientAttemptsCompleteness::complete:
        break;
    }
    return m_snapshot->attempts.isEmpty() ? tr("No ambient encounters are waiting for you.") : QString();
}

void ClinicianHomeViewModel::searchPatients()
{
    if (m_container == nullptr)
        return;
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
    if (m_container != nullptr)
        m_container->invalidate(openAmbientAttemptsProvider);
}

void ClinicianHomeViewModel::openAttempt(int index)
{
    if (m_container == nullptr || m_opening || !m_snapshot || index < 0
        || index >= m_snapshot->attempts.size())
        return;
    setOpening(true);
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
    std::optional<Patient> patient = self->m_patients.value(patientId);
    bool failed = !user;
    if (user && !patient) {
        QCoro::Task<std::optional<Patient>> reading = readPatient(container, patientId);
        patient = co_await std::move(reading);
        failed = !patient;
    }
    if (!self)
        co_return;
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
    const QVariantMap arguments = ambientEncounterArguments(*patient, *user, attempt.encounter.id);
    spawn(navigator->pushNamed(QString(route::newNote), arguments));
}

} // namespace np
