/*
 * Follows one chart model and turns its state changes into the changed signal, an error snack bar
 * for a new failure message, and a queued request to clear that message. Title, banner text and
 * loading flag are worked out from the chart on every read, so the only state kept here is the
 * last message and whether a load has been seen, both reset when the chart is swapped. Page
 * actions look up the navigator when they run and do nothing without one. Editing demographics is
 * a coroutine that may outlive this object, so it checks its weak pointer again after a wait
 * before using it.
 */
#include "app/chart/patient_detail_view_model.h"

#include "app/chart/patient_detail_notifier.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/auth_session_manager.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/ref.h"
#include "foundation/spawn.h"

#include <QDateTime>
#include <QLocale>

namespace np {

PatientDetailViewModel::PatientDetailViewModel(QObject *parent)
    : QObject(parent)
{
}

PatientDetailViewModel::~PatientDetailViewModel() = default;

void PatientDetailViewModel::setChart(PatientChartModel *chart)
{
    // Setting the same chart again must not reach the resets below: a failure already shown would
    // then count as new.
    if (m_chart == chart)
        return;
    // Removes every connection from the former chart to this object. A chart already destroyed
    // reads as null here, and Qt has dropped its connections itself.
    if (m_chart)
        disconnect(m_chart, nullptr, this, nullptr);
    m_chart = chart;
    // Both belong to the former chart. With the old message kept, a new chart failing with the
    // same text would show no snack bar.
    m_lastError.clear();
    m_sawLoading = false;
    if (m_chart) {
        connect(m_chart, &PatientChartModel::argumentsChanged, this, &PatientDetailViewModel::changed);
        connect(m_chart, &PatientChartModel::stateChanged, this, &PatientDetailViewModel::chartStateChanged);
    }
    emit changed();
    // The new chart may already be loading or have failed before it was connected, and no signal
    // would come for that.
    chartStateChanged();
}

QString PatientDetailViewModel::title() const
{
    if (!m_chart)
        return {};
    // Only the blank test trims: a name with outer spaces is returned as stored, while one made of
    // spaces alone gives displayName().
    const Patient &patient = m_chart->args().patient;
    return patient.name.trimmed().isEmpty() ? patient.displayName() : patient.name;
}

QString PatientDetailViewModel::restrictedText() const
{
    return m_chart ? restrictedBannerText(m_chart->state().patient) : restrictedBannerText(Patient{});
}

QString PatientDetailViewModel::restrictedBannerText(const Patient &patient)
{
    QString cutoff = tr("the confirmed cutoff date");
    const QString written = patient.assignmentAccessCutoffAt.value_or(QString()).trimmed();
    // A missing cutoff arrives as an empty string, which neither format parses, so the general
    // phrase above stays in the sentence.
    QDateTime at = QDateTime::fromString(written, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(written, Qt::ISODate);
    // The day is the local one: "2024-03-01T02:00:00Z" read five hours behind UTC gives Feb 29,
    // 2024.
    if (at.isValid())
        cutoff = QLocale().toString(at.toLocalTime(), QStringLiteral("MMM d, yyyy"));
    return tr("Access limited - records on or before ") + cutoff + tr(" only.");
}

bool PatientDetailViewModel::firstLoading() const
{
    // Once m_sawLoading is set, the second half of the test below is false and the chart's own
    // flag decides alone, so a failed first load can end the loading view.
    if (!m_chart)
        return true;
    // The chart schedules its first load just after it is made: until that
    // starts, nothing has loaded and nothing failed either.
    return m_chart->firstLoading() || (!m_chart->hasLoaded() && !m_sawLoading);
}

void PatientDetailViewModel::chartStateChanged()
{
    // Set before changed() goes out, because its listeners read firstLoading(), which depends on
    // this flag.
    if (m_chart && (m_chart->loadingNotes() || m_chart->loadingMedical() || m_chart->loadingClinical()))
        m_sawLoading = true;
    emit changed();
    if (!m_chart)
        return;
    const QString message = m_chart->errorMessage();
    // Say the chart reports "A", "A", "" and "A" again: the first and the last are shown. The
    // empty state in between resets m_lastError, so a repeated failure is announced again.
    const bool fresh = !message.isEmpty() && message != m_lastError;
    m_lastError = message;
    if (!fresh)
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(message, AppNavigator::SnackBarKind::Error);
    // Cleared after the notifier has told everyone of this state: clearing
    // from inside its notification would start a second one mid-way.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            // By the time the queued call runs, the chart may be gone or carry a newer message,
            // which must stay. With this object as context, Qt drops the call if the view model is
            // destroyed first.
            if (m_chart && m_chart->errorMessage() == message)
                m_chart->clearError();
        },
        Qt::QueuedConnection);
}

void PatientDetailViewModel::connectPatientPortal()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || !m_chart || m_chart->container() == nullptr)
        return;
    const QUrl page = *m_chart->container()->read(patientLinkReviewPageProvider);
    if (page.isEmpty())
        return;
    spawn(navigator->push(page, {{QStringLiteral("patient"), QVariant::fromValue(m_chart->args().patient)}}));
}

const Provider<QUrl> patientLinkReviewPageProvider([](Ref &) { return std::make_shared<QUrl>(); });

void PatientDetailViewModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

void PatientDetailViewModel::editDemographics()
{
    spawn(runEditDemographics(QPointer(this)));
}

// Static, so that the coroutine frame holds a weak pointer and no raw this: the page may close
// while the session check or the editor is awaited.
QCoro::Task<void> PatientDetailViewModel::runEditDemographics(QPointer<PatientDetailViewModel> self)
{
    // QCoro runs a task at once up to its first suspension, so self is still alive here and needs
    // no check yet.
    if (!self->m_chart || self->m_chart->container() == nullptr)
        co_return;
    ProviderContainer &container = *self->m_chart->container();
    // The editor opens only on a session that can still be used; its
    // requests take their token from the session themselves.
    const std::shared_ptr<AuthSessionManager> session = container.read(authSessionManagerProvider);
    // No token and an empty token both count as unusable.
    const bool usable = !(co_await session->ensureValidToken(false)).value_or(QString()).isEmpty();
    if (!self || !self->m_chart)
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    if (!usable) {
        navigator->showSnackBar(sessionExpiredDisplayText(), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    // A copy, so the saved record is later compared with the patient the editor was opened for,
    // whatever the chart holds by then.
    const PatientDetailArgs body = self->m_chart->bodyArgs();
    const QVariantMap arguments{{QStringLiteral("patient"), QVariant::fromValue(body.patient)},
                                {QStringLiteral("user"), QVariant::fromValue(body.user)}};
    const QVariant result = co_await navigator->pushNamed(QString(route::patientDemographics), arguments);
    // A chart closed meanwhile has nothing left to reload.
    if (!self || !self->m_chart)
        co_return;
    // Holding the shared pointer keeps the notifier alive through the reloads below, even if the
    // page closes during them.
    const std::shared_ptr<PatientDetailNotifier> notifier = self->m_chart->notifier();
    if (!notifier)
        co_return;
    // The exact type is tested because value<Patient>() would turn an unrelated result into a
    // default patient. A result that is neither a Patient nor true reloads nothing.
    if (result.metaType() == QMetaType::fromType<Patient>()) {
        const Patient saved = result.value<Patient>();
        // Only this chart's patient: another record would make later loads
        // fetch someone else into it.
        if (saved.id != body.patient.id)
            co_return;
        // The saved record goes in first, so the reload that follows starts from it.
        notifier->updatePatient(saved);
        co_await notifier->refreshAll();
    } else if (result.metaType() == QMetaType::fromType<bool>() && result.toBool()) {
        // A bare true brings no record to store, so just these sections are reloaded, each one
        // after the last has finished.
        co_await notifier->refreshMedicalSections();
        co_await notifier->refreshNotes();
        co_await notifier->refreshClinicalSummary();
    }
}

} // namespace np
