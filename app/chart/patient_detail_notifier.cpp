/*
 * Loads one patient's chart and keeps it as a single state value. A load or an edit describes what
 * differs in a PatientDetailStateChanges; copyWith applies it to a copy, and setState swaps that
 * in and emits stateChanged. The notes come first in a full load, because the encounter whose
 * diagnoses are requested is taken from them. The notifier may be destroyed while a request is
 * running, so the coroutines hold a QPointer to it and test that after waiting, before they touch
 * the state. Failures end up as a sentence in errorMessage rather than as exceptions from the
 * loads' requests.
 */
#include "app/chart/patient_detail_notifier.h"

#include "app/chart/clinical_service.h"
#include "app/chart/fact_service.h"
#include "app/encounters/note_service.h"
#include "app/net/api_exception.h"
#include "app/patients/patient_service.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <utility>

namespace np {

namespace {

QMap<PatientDetailSection, bool> allCollapsed()
{
    QMap<PatientDetailSection, bool> sections;
    for (int i = 0; i < kPatientDetailSectionCount; ++i)
        sections.insert(static_cast<PatientDetailSection>(i), false);
    return sections;
}

} // namespace

QString patientDetailSectionText(PatientDetailSection section)
{
    // Indexed by the enum's value: the order must follow PatientDetailSection and the count must
    // grow with it. patientDetailSectionFromKey searches these texts too, so a swapped pair would
    // make a key reach the wrong section.
    static const char *const names[kPatientDetailSectionCount] = {
        "notes",          "encounterDiagnoses",   "problemList",
        "problemReview",  "pastMedicalHistory",   "pastSurgicalHistory",
        "medications",    "inactiveMedications",  "allergies",
        "familyHistory",  "socialHistory",        "clinicalData",
        "vitalSigns",     "labResults",           "imagingReports",
        "geneticResults", "personalizedMedicine", "communications"};
    return QStringLiteral("PatientDetailSection.") + QLatin1String(names[static_cast<int>(section)]);
}

PatientDetailState PatientDetailState::initial(const Patient &patient)
{
    PatientDetailState state;
    state.patient = patient;
    state.medicalSections = MedicalSections::empty();
    state.expandedSections = allCollapsed();
    return state;
}

PatientDetailState PatientDetailState::copyWith(const PatientDetailStateChanges &changes) const
{
    PatientDetailState next = *this;
    if (changes.patient)
        next.patient = *changes.patient;
    if (changes.notes)
        next.notes = *changes.notes;
    if (changes.isLoadingNotes)
        next.isLoadingNotes = *changes.isLoadingNotes;
    if (changes.isLoadingMedical)
        next.isLoadingMedical = *changes.isLoadingMedical;
    if (changes.isLoadingClinical)
        next.isLoadingClinical = *changes.isLoadingClinical;
    // An empty optional means "keep", so removing the summary needs its own flag, which is tested
    // first.
    if (changes.clearClinicalSummary)
        next.clinicalSummary.reset();
    else if (changes.clinicalSummary)
        next.clinicalSummary = changes.clinicalSummary;
    if (changes.medicalSections)
        next.medicalSections = *changes.medicalSections;
    if (changes.expandedSections)
        next.expandedSections = *changes.expandedSections;
    if (changes.clearError)
        next.errorMessage.reset();
    else if (changes.errorMessage)
        next.errorMessage = changes.errorMessage;
    if (changes.hasLoaded)
        next.hasLoaded = *changes.hasLoaded;
    if (changes.medicalSectionsLoaded)
        next.medicalSectionsLoaded = *changes.medicalSectionsLoaded;
    if (changes.medicalSectionsFailed)
        next.medicalSectionsFailed = *changes.medicalSectionsFailed;
    return next;
}

// Rethrows the stored exception to select the wording by its type. With the prefix "Failed to load
// notes" and status 503 the result is "Failed to load notes (503). Please try again."; any other
// exception gives the same sentence without the number. The failure must not be null, as
// rethrowing a null pointer is undefined.
QString safeErrorMessage(const QString &prefix, const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return prefix + QStringLiteral(" (%1). Please try again.").arg(error.statusCode());
    } catch (...) {
    }
    return prefix + QStringLiteral(". Please try again.");
}

// Notes without an id and notes whose id is only blanks are passed over: for the ids none, "  "
// and " e1 " the answer is "e1". With no usable id the encounter's diagnoses are not requested.
std::optional<QString> chartEncounterId(const QList<Note> &notes)
{
    for (const Note &note : notes) {
        if (!note.encounterId)
            continue;
        const QString trimmed = note.encounterId->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

// The initial state is taken from m_args because args has already been moved from. This relies on
// m_args being declared before m_state.
PatientDetailNotifier::PatientDetailNotifier(ProviderContainer &container, PatientDetailArgs args,
                                             QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
    , m_state(PatientDetailState::initial(m_args.patient))
{
    build();
}

PatientDetailNotifier::~PatientDetailNotifier() = default;

// Puts the state back to the initial one without emitting stateChanged. The flag stays set, so a
// further call resets the state but schedules no second load.
const PatientDetailState &PatientDetailNotifier::build()
{
    m_state = PatientDetailState::initial(m_args.patient);
    if (!m_loadScheduled) {
        m_loadScheduled = true;
        // Started once the container has finished making this notifier: the
        // requests read other providers of the same container.
        scheduleMicrotask([self = QPointer<PatientDetailNotifier>(this)] {
            if (self)
                spawn(self->loadAll());
        });
    }
    return m_state;
}

// loadNotes keeps a failed request to itself, so the other two parts are still loaded after one;
// the encounter then comes from whatever notes the state already held.
QCoro::Task<> PatientDetailNotifier::loadAll()
{
    QPointer<PatientDetailNotifier> self(this);
    co_await loadNotes();
    if (!self)
        co_return;
    // Both start before either is awaited; the sections are asked for first.
    QCoro::Task<> sections = loadMedicalSections();
    QCoro::Task<> summary = loadClinicalSummary();
    co_await sections;
    // No check of self is needed between the two waits, since only the local tasks are used here.
    co_await summary;
}

// Unlike the other two loads, this one also runs for a restricted patient. Success leaves an
// earlier errorMessage standing; only clearError removes it.
QCoro::Task<> PatientDetailNotifier::loadNotes()
{
    QPointer<PatientDetailNotifier> self(this);
    ProviderContainer *container = m_container;
    // Copied into the coroutine, so the id stays valid if the notifier goes away during the
    // request.
    const QString patientId = m_args.patient.id;
    change({.isLoadingNotes = true});
    std::exception_ptr failure;
    QList<Note> notes;
    try {
        notes = co_await fetchNotesForPatient(*container, patientId);
    } catch (...) {
        // Kept for after the try block, so that one check of self covers both success and failure.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The notes already held stay in the state, and hasLoaded is not touched.
        self->change({.isLoadingNotes = false,
                      .errorMessage = safeErrorMessage(QStringLiteral("Failed to load notes"), failure)});
        co_return;
    }
    self->change({.notes = std::move(notes), .isLoadingNotes = false, .hasLoaded = true});
}

// For a restricted patient no facts are requested: the sections are emptied and hasLoaded is set,
// so the page does not stay in its first loading state. medicalSectionsLoaded is left alone there,
// which tells this case from a real load.
QCoro::Task<> PatientDetailNotifier::loadMedicalSections()
{
    if (isRestrictedAccess()) {
        change({.isLoadingMedical = false, .medicalSections = MedicalSections::empty(), .hasLoaded = true});
        co_return;
    }
    QPointer<PatientDetailNotifier> self(this);
    const QString patientId = m_args.patient.id;
    change({.isLoadingMedical = true, .medicalSectionsFailed = false});
    const std::optional<QString> encounterId = chartEncounterId(m_state.notes);
    // The shared pointer lives in the coroutine, because the load below works on a plain reference
    // to the service across its requests.
    const std::shared_ptr<FactService> service = m_container->read(factServiceProvider);
    std::exception_ptr failure;
    MedicalSections sections;
    try {
        // The np:: is required: the member function of the same name would otherwise hide the free
        // one.
        sections = co_await np::loadMedicalSections(*service, patientId, encounterId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Sections from an earlier load remain in the state; medicalSectionsFailed marks that the
        // latest attempt did not replace them.
        self->change(
            {.isLoadingMedical = false,
             .errorMessage = safeErrorMessage(QStringLiteral("Failed to load medical data"), failure),
             .medicalSectionsFailed = true});
        co_return;
    }
    self->change({.isLoadingMedical = false,
                  .medicalSections = std::move(sections),
                  .hasLoaded = true,
                  .medicalSectionsLoaded = true});
}

QCoro::Task<> PatientDetailNotifier::loadClinicalSummary()
{
    if (isRestrictedAccess()) {
        // A summary fetched before the restriction applied is dropped too, not just left
        // unrefreshed.
        change({.isLoadingClinical = false, .clearClinicalSummary = true, .hasLoaded = true});
        co_return;
    }
    QPointer<PatientDetailNotifier> self(this);
    const QString patientId = m_args.patient.id;
    change({.isLoadingClinical = true});
    const std::shared_ptr<ClinicalService> service = m_container->read(clinicalServiceProvider);
    std::exception_ptr failure;
    std::optional<ClinicalSummary> summary;
    try {
        summary = co_await service->fetchPatientSummary(patientId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->change(
            {.isLoadingClinical = false,
             .errorMessage = safeErrorMessage(QStringLiteral("Failed to load clinical summary"), failure)});
        co_return;
    }
    self->change({.isLoadingClinical = false, .clinicalSummary = std::move(summary), .hasLoaded = true});
}

// Both copies must change: the loads take the id from m_args, readers see m_state, and
// isRestrictedAccess looks at both. A stale copy in either could keep a lifted restriction in
// force.
void PatientDetailNotifier::updatePatient(const Patient &patient)
{
    m_args.patient = patient;
    change({.patient = patient});
}

void PatientDetailNotifier::clearError()
{
    // Without a message nothing changes, so no stateChanged is sent.
    if (m_state.errorMessage)
        change({.clearError = true});
}

void PatientDetailNotifier::toggleSection(PatientDetailSection section, bool expanded)
{
    QMap<PatientDetailSection, bool> sections = m_state.expandedSections;
    sections.insert(section, expanded);
    change({.expandedSections = std::move(sections)});
}

QCoro::Task<bool> PatientDetailNotifier::updateFact(QString action, QString factId, QString factType)
{
    const std::shared_ptr<FactService> service = m_container->read(factServiceProvider);
    // The strings are moved into the callable, which write holds by value, so they live as long as
    // the request does.
    return write(QPointer(this), QStringLiteral("Failed to update fact"),
                 [service, action = std::move(action), factId = std::move(factId),
                  factType = std::move(factType)]() -> QCoro::Task<> {
                     co_await service->updateFact(action, factId, factType);
                 });
}

QCoro::Task<bool> PatientDetailNotifier::editCondition(QString conditionId, nlohmann::ordered_json payload)
{
    ProviderContainer *container = m_container;
    const QString patientId = m_args.patient.id;
    return write(QPointer(this), QStringLiteral("Failed to update condition"),
                 [container, conditionId = std::move(conditionId), patientId,
                  payload = std::move(payload)]() -> QCoro::Task<> {
                     // Read inside the callable, so that an exception from the read is also turned
                     // into the error message by write.
                     const auto patients = container->read(patientServiceProvider);
                     co_await patients->updateCondition(conditionId, patientId, payload);
                 });
}

QCoro::Task<bool> PatientDetailNotifier::createCondition(nlohmann::ordered_json payload)
{
    ProviderContainer *container = m_container;
    const QString patientId = m_args.patient.id;
    return write(QPointer(this), QStringLiteral("Failed to create condition"),
                 [container, patientId, payload = std::move(payload)]() -> QCoro::Task<> {
                     const auto patients = container->read(patientServiceProvider);
                     co_await patients->createCondition(patientId, payload);
                 });
}

// Static and given a QPointer, so the write can finish after the notifier is gone; the answer is
// still returned, but the message or the reloads are skipped. A failed call returns false without
// reloading, so the sections and summary stay as they were.
QCoro::Task<bool> PatientDetailNotifier::write(QPointer<PatientDetailNotifier> self, QString prefix,
                                               std::function<QCoro::Task<>()> call)
{
    std::exception_ptr failure;
    try {
        co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            self->change({.errorMessage = safeErrorMessage(prefix, failure)});
        co_return false;
    }
    // One after the other: the summary counts what the sections hold.
    if (self)
        co_await self->loadMedicalSections();
    // Tested again because the notifier may have been destroyed during the reload of the sections.
    if (self)
        co_await self->loadClinicalSummary();
    co_return true;
}

bool PatientDetailNotifier::isRestrictedAccess() const
{
    // The arguments or the current state are each enough to withhold the medical sections and the
    // summary.
    return m_args.patient.isAccessRestricted() || m_state.patient.isAccessRestricted();
}

void PatientDetailNotifier::setState(PatientDetailState next)
{
    m_state = std::move(next);
    emit stateChanged();
}

const ProviderFamily<PatientDetailArgs, PatientDetailNotifier>
    patientDetailProvider([](Ref &ref, const PatientDetailArgs &args) {
        // The notifier keeps a pointer to this container, so the container must outlive it.
        return std::make_shared<PatientDetailNotifier>(ref.container(), args);
    });

} // namespace np
