/*
 * Connects the demographics screen in QML with the editor that m_form attaches to.
 * componentComplete() freezes the patient, binds the editor and queues the first load; later state
 * changes of the editor arrive in formStateChanged(), which compares them with the last state seen
 * to tell a finished load and a new error. Row edits flow from the two row models into the editor,
 * and rows flow back when a load ends or the editor is bound or replaced. Saving and date picking
 * are coroutines that hold the screen through a QPointer and check it again after their wait.
 */
#include "app/patients/patient_demographics_screen_view_model.h"

#include "app/ui/app_navigator.h"
#include "app/ui/date_picker_model.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"

namespace np {

namespace {

const QString kSaved = QStringLiteral("Profile updated successfully");
const QString kRetry = QStringLiteral("Retry");
const QString kDateTitle = QStringLiteral("Date of Birth");

} // namespace

// A missing or empty number gives the fixed text. " np 12 34 " is trimmed and upper-cased, is
// found to start with NP and becomes "NP1234"; "ab 12" has no prefix, so it becomes "NPab 12" and
// keeps its case and inner space.
QString _formatDisplayMrn(const std::optional<QString> &mrn)
{
    if (!mrn || mrn->isEmpty())
        return QStringLiteral("Not assigned");
    const QString trimmed = mrn->trimmed();
    QString upper = trimmed.toUpper();
    if (upper.startsWith(QLatin1String("NP")))
        return upper.remove(QLatin1Char(' '));
    return QStringLiteral("NP") + trimmed;
}

PatientDemographicsScreenViewModel::PatientDemographicsScreenViewModel(QObject *parent)
    : QObject(parent)
{
    m_guardians.setKind(DemographicsRowsModel::Kind::Guardians);
    m_advanceDirectives.setKind(DemographicsRowsModel::Kind::AdvanceDirectives);
    connect(&m_form, &PatientDemographicsFormModel::stateChanged, this,
            &PatientDemographicsScreenViewModel::formStateChanged);
    connect(&m_form, &PatientDemographicsFormModel::instanceReplaced, this, [this] {
        // A fresh editor knows nothing of the profile: load it before a
        // save may send the seeded form over it.
        m_loaded = false;
        // Forgotten so that the new editor's first error is shown even if its text equals the last
        // one.
        m_lastError.reset();
        resetRows();
        // Before start() has run, the first load is still to come, so a replacement then starts
        // none of its own.
        if (m_started)
            load();
    });
    connect(&m_guardians, &DemographicsRowsModel::rowsEdited, this, [this] {
        if (PatientDemographicsNotifier *editor = notifier())
            editor->updateGuardians(m_guardians.rows());
    });
    connect(&m_advanceDirectives, &DemographicsRowsModel::rowsEdited, this, [this] {
        if (PatientDemographicsNotifier *editor = notifier())
            editor->updateAdvanceDirectives(m_advanceDirectives.rows());
    });
}

PatientDemographicsScreenViewModel::~PatientDemographicsScreenViewModel() = default;

void PatientDemographicsScreenViewModel::setPatient(const QVariant &patient)
{
    if (m_complete || patient.metaType() != QMetaType::fromType<Patient>())
        return; // fixed for the screen's life
    m_patient = patient.value<Patient>();
    emit argumentsChanged();
}

void PatientDemographicsScreenViewModel::setPage(QQuickItem *page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit argumentsChanged();
}

QVariant PatientDemographicsScreenViewModel::args() const
{
    return QVariant::fromValue(PatientDemographicsFormArgs{m_patient});
}

void PatientDemographicsScreenViewModel::componentComplete()
{
    // Set before bind(), since the editor is keyed by the patient and a later change would leave
    // screen and editor on different patients.
    m_complete = true;
    bind();
    // Once the page is up, not while it is being made.
    QMetaObject::invokeMethod(this, &PatientDemographicsScreenViewModel::start, Qt::QueuedConnection);
}

void PatientDemographicsScreenViewModel::bind()
{
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr || m_patient.id.isEmpty())
        return;
    m_form.attach(*container, PatientDemographicsFormArgs{m_patient});
    resetRows();
}

bool PatientDemographicsScreenViewModel::isLoading() const
{
    return m_form.isLoading();
}

bool PatientDemographicsScreenViewModel::isSaving() const
{
    return m_form.isSaving();
}

bool PatientDemographicsScreenViewModel::canSave() const
{
    // m_loaded goes back to false only when the editor is replaced, so a failed later reload does
    // not withdraw saving.
    return m_loaded && !isLoading() && !isSaving();
}

void PatientDemographicsScreenViewModel::start()
{
    if (m_started)
        return;
    m_started = true;
    load();
}

void PatientDemographicsScreenViewModel::retryLoad()
{
    if (!isLoading() && !isSaving())
        load();
}

void PatientDemographicsScreenViewModel::load()
{
    if (PatientDemographicsNotifier *editor = notifier())
        spawn(editor->loadProfile());
}

void PatientDemographicsScreenViewModel::resetRows()
{
    PatientDemographicsNotifier *editor = notifier();
    m_guardians.setRows(editor ? editor->state().guardians : DemographicsRows{});
    m_advanceDirectives.setRows(editor ? editor->state().advanceDirectives : DemographicsRows{});
}

void PatientDemographicsScreenViewModel::formStateChanged()
{
    PatientDemographicsNotifier *editor = notifier();
    if (editor == nullptr)
        return;
    const PatientDemographicsFormState &state = editor->state();
    // Must be computed before m_wasLoading is updated, because only the change from true to false
    // ends a load: for isLoading true, true, false it holds at the third state alone.
    const bool loadEnded = m_wasLoading && !state.isLoading;
    m_wasLoading = state.isLoading;
    if (loadEnded) {
        // The editors are shown again with the lists as loaded.
        resetRows();
        if (!state.errorMessage || state.errorMessage->isEmpty())
            m_loaded = true;
    }

    const std::optional<QString> error = state.errorMessage;
    // A state change that still carries the message already seen shows nothing again. A state
    // without a message resets the comparison, so the same text can be shown once more after it.
    const bool newError = error && !error->isEmpty() && error != m_lastError;
    m_lastError = error;
    if (newError) {
        if (AppNavigator *navigator = appNavigatorKey()) {
            // A failed load outside a save can be tried again from the message.
            if (loadEnded && !state.isSaving) {
                // The message may outlast the screen, so its action checks a guarded pointer
                // before calling back.
                QPointer<PatientDemographicsScreenViewModel> self(this);
                navigator->showSnackBar(*error, AppNavigator::SnackBarKind::Error, {kRetry, this, [self] {
                                                                                        if (self)
                                                                                            self->retryLoad();
                                                                                    }});
            } else {
                navigator->showSnackBar(*error, AppNavigator::SnackBarKind::Error);
            }
        }
    }
    emit stateChanged();
}

void PatientDemographicsScreenViewModel::save(bool stay)
{
    // Also stops a second press: the editor sets isSaving before its first wait, so canSave() is
    // false by then.
    if (!canSave())
        return;
    spawn(saveDemographics(QPointer<PatientDemographicsScreenViewModel>(this), stay));
}

QCoro::Task<void>
PatientDemographicsScreenViewModel::saveDemographics(QPointer<PatientDemographicsScreenViewModel> self,
                                                     bool stay)
{
    const QPointer<PatientDemographicsNotifier> editor = self ? self->notifier() : nullptr;
    if (editor.isNull())
        co_return;
    QCoro::Task<std::optional<Patient>> saving = editor->save();
    // None means that the save failed; a live editor has then put the message in its state, and
    // formStateChanged() shows it.
    const std::optional<Patient> saved = co_await std::move(saving);
    // Closed meanwhile, or the editor was replaced: nothing to show.
    if (!saved || !self || editor.isNull() || self->notifier() != editor.data())
        co_return;
    // Kept even when the screen stays open, so that a later cancel() can hand this patient back.
    self->m_lastSaved = saved;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(kSaved, AppNavigator::SnackBarKind::Success);
    if (!stay)
        self->close(QVariant::fromValue(*saved));
}

void PatientDemographicsScreenViewModel::cancel()
{
    close(m_lastSaved ? QVariant::fromValue(*m_lastSaved) : QVariant());
}

void PatientDemographicsScreenViewModel::close(const QVariant &result)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || m_page == nullptr)
        return;
    const Route *top = navigator->currentRoute();
    if (top == nullptr || top->isDialog() || navigator->pageItems().isEmpty())
        return;
    // Only this screen, and only while it is the page on top.
    QQuickItem *topPage = navigator->pageItems().last();
    // m_page may sit inside the item the navigator keeps, so its parents are searched too. If the
    // top page is not among them, another page covers this screen and nothing is popped.
    for (QQuickItem *item = m_page; item != nullptr; item = item->parentItem()) {
        if (item == topPage) {
            navigator->pop(result);
            return;
        }
    }
}

void PatientDemographicsScreenViewModel::selectDate()
{
    spawn(pickDateOfBirth(QPointer<PatientDemographicsScreenViewModel>(this)));
}

QCoro::Task<void>
PatientDemographicsScreenViewModel::pickDateOfBirth(QPointer<PatientDemographicsScreenViewModel> self)
{
    AppNavigator *navigator = appNavigatorKey();
    PatientDemographicsNotifier *editor = self ? self->notifier() : nullptr;
    if (navigator == nullptr || editor == nullptr)
        co_return;
    const QDate today = Clock::current().now().toLocalTime().date();
    // Without a date of birth the picker opens on today, which is also the latest date it is
    // given.
    const QDate initial = editor->state().data.dateOfBirth.value_or(today);
    const QDate earliest(1900, 1, 1);
    QCoro::Task<std::optional<QDate>> picking = pickDate(*navigator, initial, earliest, today, kDateTitle);
    // No date picked leaves the form as it is; handing none to updateDateOfBirth() would clear the
    // date.
    const std::optional<QDate> picked = co_await std::move(picking);
    // The editor may have been replaced while the picker was open.
    if (picked && self && self->notifier() == editor)
        editor->updateDateOfBirth(picked);
}

} // namespace np
