#include "app/notes/note_processing_status_card_model.h"

#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QLocale>
#include <QVariantMap>

#include <exception>
#include <utility>

namespace np {

namespace {

QVariantMap rowOf(const QString &label, const NoteTaskStatus &task)
{
    const NoteProcessingStatusCardModel::TaskRowLook look = NoteProcessingStatusCardModel::taskRowLook(task);
    return {{QStringLiteral("label"), label},
            {QStringLiteral("text"), look.text},
            {QStringLiteral("icon"), look.icon},
            {QStringLiteral("colorRole"), look.colorRole}};
}

} // namespace

NoteProcessingStatusCardModel::NoteProcessingStatusCardModel(QObject *parent)
    : QObject(parent)
{
}

// The timer goes with the model, so no tick reaches a card that is gone.
NoteProcessingStatusCardModel::~NoteProcessingStatusCardModel() = default;

void NoteProcessingStatusCardModel::setNoteId(const QString &noteId)
{
    if (m_args.noteId == noteId)
        return;
    m_args.noteId = noteId;
    emit argsChanged();
}

void NoteProcessingStatusCardModel::setEncounterId(const QString &encounterId)
{
    if (m_args.encounterId == encounterId)
        return;
    m_args.encounterId = encounterId;
    emit argsChanged();
}

void NoteProcessingStatusCardModel::setDictated(bool dictated)
{
    if (m_args.dictated == dictated)
        return;
    m_args.dictated = dictated;
    emit argsChanged();
}

void NoteProcessingStatusCardModel::classBegin() {}

void NoteProcessingStatusCardModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void NoteProcessingStatusCardModel::attach(ProviderContainer &container)
{
    m_container = &container;
    m_watch = container.watch(noteProcessingStatusProvider(m_args), [this] { update(); });
    update();
}

void NoteProcessingStatusCardModel::update()
{
    if (!m_container)
        return;
    const auto notifier = m_container->read(noteProcessingStatusProvider(m_args));
    const AsyncValue<NoteProcessingStatus> &state = notifier->state();
    if (state.hasData()) {
        m_status = *state.value();
        m_view = View::Status;
        m_errorText.clear();
        setPolling(m_status->hasActiveWork());
    } else if (state.hasError()) {
        m_view = View::Error;
        m_errorText = sanitizeErrorForDisplay(state.errorValue(), QStringLiteral("Unable to load status"));
        setPolling(false);
    } else if (m_view == View::FirstLoad) {
        // A refresh keeps what is shown until its answer is in.
        setPolling(false);
    }
    emit viewChanged();
}

void NoteProcessingStatusCardModel::setPolling(bool on)
{
    if (on == polling())
        return;
    if (on) {
        m_pollTimer = TimerFactory::current().startPeriodic(pollInterval, [this] {
            if (m_container)
                m_container->invalidate(noteProcessingStatusProvider(m_args));
        });
    } else {
        m_pollTimer.reset();
    }
    emit pollingChanged();
}

void NoteProcessingStatusCardModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void NoteProcessingStatusCardModel::refresh()
{
    if (m_container)
        m_container->invalidate(noteProcessingStatusProvider(m_args));
}

void NoteProcessingStatusCardModel::retryFailedDocuments()
{
    if (!m_status || m_busy)
        return;
    const QStringList kinds = m_status->failedProjectionKinds();
    if (kinds.isEmpty())
        return;
    const NoteProcessingArgs args = m_args;
    submit([args, kinds](ProviderContainer &container) {
        return rerunFailedNoteProjections(container, args, kinds);
    });
}

void NoteProcessingStatusCardModel::retryCoding()
{
    if (!retryCodingShown() || m_busy)
        return;
    const NoteProcessingArgs args = m_args;
    submit([args](ProviderContainer &container) { return retryNoteCoding(container, args); });
}

void NoteProcessingStatusCardModel::submit(std::function<QCoro::Task<void>(ProviderContainer &)> action)
{
    if (!m_container)
        return;
    setBusy(true);
    spawn(run(QPointer<NoteProcessingStatusCardModel>(this), m_container, std::move(action)));
}

QCoro::Task<void>
NoteProcessingStatusCardModel::run(QPointer<NoteProcessingStatusCardModel> self, ProviderContainer *container,
                                   std::function<QCoro::Task<void>(ProviderContainer &)> action)
{
    std::exception_ptr failure;
    try {
        co_await action(*container);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString message = sanitizeErrorForDisplay(failure, QString::fromLatin1("Retry request failed"));
        if (AppNavigator *navigator = appNavigatorKey())
            navigator->showSnackBar(message, AppNavigator::SnackBarKind::Error);
        emit self->retryFailed(message);
    }
    self->setBusy(false);
}

QString NoteProcessingStatusCardModel::title() const
{
    if (!m_status)
        return {};
    if (m_status->hasFailure())
        return tr("Signed — processing needs attention");
    if (m_status->hasActiveWork())
        return tr("Signed — coding and documents in progress");
    return tr("Signed — processing complete");
}

QString NoteProcessingStatusCardModel::titleIcon() const
{
    if (!m_status)
        return {};
    if (m_status->hasFailure())
        return QStringLiteral("error");
    if (m_status->hasActiveWork())
        return QStringLiteral("pending");
    return QStringLiteral("check_circle");
}

QString NoteProcessingStatusCardModel::titleColorRole() const
{
    if (!m_status)
        return {};
    if (m_status->hasFailure())
        return QStringLiteral("error");
    if (m_status->hasActiveWork())
        return QStringLiteral("primary");
    return QStringLiteral("positive");
}

QVariantList NoteProcessingStatusCardModel::rows() const
{
    QVariantList rows;
    if (!m_status)
        return rows;
    if (m_args.dictated && m_status->coding)
        rows.append(rowOf(tr("Coding"), *m_status->coding));
    rows.append(rowOf(tr("C-CDA"), m_status->ccda));
    rows.append(rowOf(tr("FHIR"), m_status->fhir));
    rows.append(rowOf(tr("Search index"), m_status->rag));
    return rows;
}

bool NoteProcessingStatusCardModel::retryCodingShown() const
{
    return m_status && m_status->coding && m_status->coding->retryAvailable;
}

bool NoteProcessingStatusCardModel::retryDocumentsShown() const
{
    return m_status && !m_status->failedProjectionKinds().isEmpty();
}

NoteProcessingStatusCardModel::TaskRowLook
NoteProcessingStatusCardModel::taskRowLook(const NoteTaskStatus &task)
{
    const QString pending = QStringLiteral("pending");
    const QString done = QStringLiteral("check_circle");
    const QString &status = task.status;
    if (status == QLatin1String("pending"))
        return {tr("Queued"), pending, QStringLiteral("primary")};
    if (status == QLatin1String("processing"))
        return {tr("In progress"), pending, QStringLiteral("primary")};
    if (status == QLatin1String("retry_wait")) {
        QString text = tr("Retry scheduled");
        if (task.nextRetryAt)
            text += QLatin1Char(' ')
                    + QLocale().toString(task.nextRetryAt->toLocalTime().time(), QLocale::ShortFormat);
        return {text, pending, QStringLiteral("primary")};
    }
    if (status == QLatin1String("completed") || status == QLatin1String("succeeded"))
        return {tr("Complete"), done, QStringLiteral("muted")};
    if (status == QLatin1String("coalesced"))
        return {tr("Already current"), done, QStringLiteral("muted")};
    if (status == QLatin1String("not_eligible"))
        return {tr("Not eligible"), done, QStringLiteral("muted")};
    if (status == QLatin1String("permanently_failed")) {
        QString text = tr("Failed");
        if (task.safeErrorCode)
            text += QStringLiteral(" (") + *task.safeErrorCode + QLatin1Char(')');
        return {text, QStringLiteral("error"), QStringLiteral("error")};
    }
    return {tr("Not queued"), done, QStringLiteral("muted")};
}

} // namespace np
