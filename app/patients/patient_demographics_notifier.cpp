#include "app/patients/patient_demographics_notifier.h"

#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_profile_mapper.h"
#include "app/patients/patient_profile_service.h"
#include "foundation/provider_container.h"

#include <exception>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kLoadFailed = QStringLiteral("Failed to load profile: ");
const QString kSaveFailed = QStringLiteral("Failed to save demographics: ");

// The user reads our prefix and a fixed sentence for the kind of failure,
// never what the server wrote.
QString failureText(const QString &prefix, const std::exception_ptr &failure)
{
    return prefix + sanitizeErrorForDisplay(failure);
}

} // namespace

PatientDemographicsNotifier::PatientDemographicsNotifier(ProviderContainer &container,
                                                         PatientDemographicsFormArgs args, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
    , m_state(PatientDemographicsFormState::initial(m_args.patient))
{
}

PatientDemographicsNotifier::~PatientDemographicsNotifier() = default;

void PatientDemographicsNotifier::markReleased()
{
    m_released = true;
}

bool PatientDemographicsNotifier::isLive(const QPointer<PatientDemographicsNotifier> &self)
{
    return self && !self->m_released;
}

void PatientDemographicsNotifier::setState(PatientDemographicsFormState next)
{
    if (m_released)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

void PatientDemographicsNotifier::updateField(PatientDemographicsField field, const QString &text)
{
    setState(m_state.copyWith({.data = updateDemographicsField(m_state.data, field, text)}));
}

void PatientDemographicsNotifier::updateDateOfBirth(std::optional<QDate> date)
{
    setState(
        m_state.copyWith({.data = m_state.data.copyWith({.dateOfBirth = date, .setDateOfBirth = true})}));
}

void PatientDemographicsNotifier::updateGuardians(const DemographicsRows &rows)
{
    setState(m_state.copyWith({.guardians = rows}));
}

void PatientDemographicsNotifier::updateAdvanceDirectives(const DemographicsRows &rows)
{
    setState(m_state.copyWith({.advanceDirectives = rows}));
}

QCoro::Task<void> PatientDemographicsNotifier::loadProfile()
{
    setState(m_state.copyWith({.isLoading = true}));
    return load(QPointer<PatientDemographicsNotifier>(this), m_container, m_args.patient.id);
}

QCoro::Task<void> PatientDemographicsNotifier::load(QPointer<PatientDemographicsNotifier> self,
                                                    ProviderContainer *container, QString patientId)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> fetching = PatientProfileService::getProfile(*container, patientId);
        const Json document = co_await std::move(fetching);
        if (!isLive(self))
            co_return;
        // Applied over the form as it stands now: edits made while the
        // request ran survive wherever the document has no value.
        PatientProfileLoadResult result = PatientProfileMapper::applyProfile(self->m_state.data, document);
        self->setState(self->m_state.copyWith({.data = std::move(result.formData),
                                               .isLoading = false,
                                               .guardians = std::move(result.guardianRows),
                                               .advanceDirectives = std::move(result.advanceDirectiveRows)}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !isLive(self))
        co_return;
    const QString message = failureText(kLoadFailed, failure);
    self->setState(self->m_state.copyWith({.isLoading = false, .errorMessage = message}));
}

QCoro::Task<std::optional<Patient>> PatientDemographicsNotifier::save()
{
    setState(m_state.copyWith({.isSaving = true}));
    return saveForm(QPointer<PatientDemographicsNotifier>(this), m_container, m_args);
}

QCoro::Task<std::optional<Patient>>
PatientDemographicsNotifier::saveForm(QPointer<PatientDemographicsNotifier> self,
                                      ProviderContainer *container, PatientDemographicsFormArgs args)
{
    // The body is the form at the start; edits made during the PATCH stay in
    // the form for the next save.
    const PatientDemographicsFormData sent = self->m_state.data;
    std::exception_ptr failure;
    try {
        const Json body = PatientProfileMapper::buildPatchPayload(args.patient, sent, self->m_state.guardians,
                                                                  self->m_state.advanceDirectives);
        QCoro::Task<void> patching = PatientProfileService::patchProfile(*container, args.patient.id, body);
        co_await std::move(patching);
        // Released meanwhile: the server holds what was sent, and that is
        // what the caller gets back.
        if (!isLive(self)) {
            std::optional<Patient> saved = PatientProfileMapper::toPatient(args.patient, sent);
            co_return saved;
        }
        // A failed reload sets its own message, which the end of the save
        // clears: the save itself went through.
        QCoro::Task<void> reloading = self->loadProfile();
        co_await std::move(reloading);
        if (!isLive(self)) {
            std::optional<Patient> saved = PatientProfileMapper::toPatient(args.patient, sent);
            co_return saved;
        }
        self->setState(self->m_state.copyWith({.isSaving = false}));
        std::optional<Patient> saved = PatientProfileMapper::toPatient(args.patient, self->m_state.data);
        co_return saved;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isLive(self)) {
        const QString message = failureText(kSaveFailed, failure);
        self->setState(self->m_state.copyWith({.isSaving = false, .errorMessage = message}));
    }
    co_return std::nullopt;
}

const ProviderFamily<PatientDemographicsFormArgs, PatientDemographicsNotifier>
    patientDemographicsProvider([](Ref &ref, const PatientDemographicsFormArgs &args) {
        auto notifier = std::make_shared<PatientDemographicsNotifier>(ref.container(), args);
        // A caller may still hold the instance after the family dropped it;
        // from then on it must write nothing.
        ref.onDispose([released = QPointer<PatientDemographicsNotifier>(notifier.get())] {
            if (released)
                released->markReleased();
        });
        return notifier;
    });

} // namespace np
