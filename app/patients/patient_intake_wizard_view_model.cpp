/*
 * Runs two requests for the intake screen, one that creates a patient and one that reads it back
 * and pushes its detail route, and turns their outcomes into state that QML reads. attach() must
 * supply a container first; until then createChart() and openPatient() do nothing. Both set a busy
 * flag and spawn a static coroutine that gets its data by value, with a QPointer to the view model
 * and the current generation. After each wait the coroutine checks these two before it touches a
 * member.
 */
#include "app/patients/patient_intake_wizard_view_model.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_service.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QVariantMap>

#include <exception>
#include <memory>
#include <utility>

namespace np {
namespace {

// Coroutine bodies cannot hold string literals of Qt's kind (g++ 12), so
// the screen's texts are made here.
QString createFailureContext()
{
    return QStringLiteral("Unable to create this patient chart");
}

QString openFailureContext()
{
    return QStringLiteral("Unable to open the new patient chart");
}

// The chart's route arguments.
QVariantMap chartArguments(const Patient &patient, const User &user)
{
    return {{QStringLiteral("patient"), QVariant::fromValue(patient)},
            {QStringLiteral("user"), QVariant::fromValue(user)}};
}

} // namespace

PatientIntakeWizardViewModel::PatientIntakeWizardViewModel(QObject *parent)
    : QObject(parent)
{
}

PatientIntakeWizardViewModel::~PatientIntakeWizardViewModel() = default;

void PatientIntakeWizardViewModel::attach(ProviderContainer &container)
{
    // Not owned: the container has to outlive the requests started with it.
    m_container = &container;
}

void PatientIntakeWizardViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

QVariant PatientIntakeWizardViewModel::demographics() const
{
    return m_demographics ? QVariant::fromValue(*m_demographics) : QVariant();
}

bool PatientIntakeWizardViewModel::canSubmit() const
{
    // A created chart keeps this false until reset() clears it, so one filled form does not create
    // two charts.
    return !m_submitting && !m_created && m_demographics && m_demographics->isValid();
}

QString PatientIntakeWizardViewModel::createdName() const
{
    return m_created ? m_created->name : QString();
}

QString PatientIntakeWizardViewModel::createdId() const
{
    return m_created ? m_created->id : QString();
}

void PatientIntakeWizardViewModel::updateDemographics(const QVariant &demographics)
{
    // A value of another type, or an empty QVariant, is ignored: the last report stays and nothing
    // is emitted.
    if (demographics.metaType() != QMetaType::fromType<PatientDemographics>())
        return;
    m_demographics = demographics.value<PatientDemographics>();
    m_error.reset();
    emit changed();
}

void PatientIntakeWizardViewModel::createChart()
{
    if (!m_demographics || m_submitting || m_created || m_container == nullptr)
        return;
    // canSubmit() is already false for invalid entries, but a direct call still gets here and
    // shows the reason instead of sending anything.
    if (std::optional<QString> invalid = m_demographics->validationError()) {
        m_error = std::move(invalid);
        emit changed();
        return;
    }
    m_submitting = true;
    m_error.reset();
    emit changed();
    // The payload is built now, so edits made while the request runs do not change what is sent.
    spawn(create(QPointer(this), m_container, m_demographics->toCreatePatientPayload(), m_generation));
}

QCoro::Task<void> PatientIntakeWizardViewModel::create(QPointer<PatientIntakeWizardViewModel> self,
                                                       ProviderContainer *container,
                                                       nlohmann::ordered_json payload, quint64 generation)
{
    std::optional<Patient> patient;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        patient = co_await service->createPatient(std::move(payload));
    } catch (...) {
        // Kept rather than handled here, so that the check for a vanished view model below covers
        // success and failure alike.
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return;
    if (patient)
        self->m_created = std::move(patient);
    else
        self->m_error = sanitizeErrorForDisplay(failure, createFailureContext());
    self->m_submitting = false;
    emit self->changed();
}

void PatientIntakeWizardViewModel::openPatient()
{
    if (m_container == nullptr || !m_created || m_opening)
        return;
    const std::optional<User> user = m_container->read(authStateProvider)->state().user();
    if (!user)
        return;
    // Set before spawn(), so a second click while the coroutine runs returns early.
    m_opening = true;
    if (m_error) {
        // A failure of an earlier attempt no longer describes this one.
        m_error.reset();
        emit changed();
    }
    spawn(open(QPointer(this), m_container, m_created->id, *user, m_generation));
}

QCoro::Task<void> PatientIntakeWizardViewModel::open(QPointer<PatientIntakeWizardViewModel> self,
                                                     ProviderContainer *container, QString patientId,
                                                     User user, quint64 generation)
{
    std::optional<Patient> patient;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        patient = co_await service->getPatientById(std::move(patientId));
    } catch (...) {
        failure = std::current_exception();
    }
    // After reset() the busy flag may already belong to a newer attempt, so a stale answer leaves
    // it alone.
    if (!self || self->m_generation != generation)
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (failure || navigator == nullptr) {
        self->m_opening = false;
        if (failure) {
            self->m_error = sanitizeErrorForDisplay(failure, openFailureContext());
            emit self->changed();
        }
        co_return;
    }
    QCoro::Task<QVariant> chart = navigator->pushNamed(route::patientDetail, chartArguments(*patient, user));
    co_await std::move(chart);
    // The view model can be destroyed or reset while the pushed route's task is awaited, hence the
    // second check.
    if (self && self->m_generation == generation)
        self->m_opening = false;
}

void PatientIntakeWizardViewModel::reset()
{
    // A running creation cannot be taken back; clearing the form now would lose its result and let
    // a second one start.
    if (m_submitting)
        return;
    ++m_generation;
    m_demographics.reset();
    m_created.reset();
    m_error.reset();
    m_opening = false;
    ++m_formKey;
    emit changed();
}

void PatientIntakeWizardViewModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

} // namespace np
