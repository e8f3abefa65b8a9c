#pragma once

#include "app/chart/clinical_summary.h"
#include "app/chart/medical_sections.h"
#include "app/chart/patient_detail_args.h"
#include "app/encounters/note.h"
#include "app/patients/patient.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace np {

class ProviderContainer;

// The chart's collapsible sections, in the order the chart lays them out.
enum class PatientDetailSection {
    notes,
    encounterDiagnoses,
    problemList,
    problemReview,
    pastMedicalHistory,
    pastSurgicalHistory,
    medications,
    inactiveMedications,
    allergies,
    familyHistory,
    socialHistory,
    clinicalData,
    vitalSigns,
    labResults,
    imagingReports,
    geneticResults,
    personalizedMedicine,
    communications,
};

inline constexpr int kPatientDetailSectionCount = 18;

// "PatientDetailSection.problemList" and so on.
QString patientDetailSectionText(PatientDetailSection section);

// What PatientDetailState::copyWith replaces; a field left empty keeps its
// value. The message is the exception: `clearError` empties it.
struct PatientDetailStateChanges {
    std::optional<Patient> patient = std::nullopt;
    std::optional<QList<Note>> notes = std::nullopt;
    std::optional<bool> isLoadingNotes = std::nullopt;
    std::optional<bool> isLoadingMedical = std::nullopt;
    std::optional<bool> isLoadingClinical = std::nullopt;
    std::optional<ClinicalSummary> clinicalSummary = std::nullopt;
    // Drops the summary whatever clinicalSummary says.
    bool clearClinicalSummary = false;
    std::optional<MedicalSections> medicalSections = std::nullopt;
    std::optional<QMap<PatientDetailSection, bool>> expandedSections = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    // Empties errorMessage whatever errorMessage says.
    bool clearError = false;
    std::optional<bool> hasLoaded = std::nullopt;
    std::optional<bool> medicalSectionsLoaded = std::nullopt;
    std::optional<bool> medicalSectionsFailed = std::nullopt;
};

// One patient's chart: the notes, the medical sections built from the
// clinical facts and the clinical summary, each loaded on its own, with
// the sentence of the last failure.
struct PatientDetailState {
    Patient patient;
    QList<Note> notes;
    bool isLoadingNotes = false;
    bool isLoadingMedical = false;
    bool isLoadingClinical = false;
    std::optional<ClinicalSummary> clinicalSummary;
    MedicalSections medicalSections;
    QMap<PatientDetailSection, bool> expandedSections;
    std::optional<QString> errorMessage;
    // Once any load has succeeded (or was skipped for a restricted patient);
    // never turns back.
    bool hasLoaded = false;
    // The medical sections have loaded once for this chart; until then they
    // hold nothing that may be shown as the patient's record. A restricted
    // patient's never load.
    bool medicalSectionsLoaded = false;
    // The last load of the medical sections failed.
    bool medicalSectionsFailed = false;

    static PatientDetailState initial(const Patient &patient);
    PatientDetailState copyWith(const PatientDetailStateChanges &changes) const;

    // What readers show as loading: a load runs and nothing has loaded yet.
    bool isLoading() const { return (isLoadingNotes || isLoadingMedical || isLoadingClinical) && !hasLoaded; }
};

// The chart's own sentence for a failure: the status of a server's refusal,
// never the server's text.
QString safeErrorMessage(const QString &prefix, const std::exception_ptr &failure);

// The encounter whose diagnoses the chart shows: that of the first note, in
// list order, with a non-blank encounter id (trimmed).
std::optional<QString> chartEncounterId(const QList<Note> &notes);

// Owns one open chart's state: loads it once right after it is made,
// reloads parts on request and carries out the chart's writes, each
// followed by a reload. Every request goes through the session's
// authorised client, which takes a fresh token from the session guard.
// Once released, loads and writes still running finish without a trace.
class PatientDetailNotifier : public QObject {
    Q_OBJECT

public:
    PatientDetailNotifier(ProviderContainer &container, PatientDetailArgs args, QObject *parent = nullptr);
    ~PatientDetailNotifier() override;

    const PatientDetailState &state() const { return m_state; }
    const PatientDetailArgs &args() const { return m_args; }
    bool loadScheduled() const { return m_loadScheduled; }

    // The state for the arguments; the first call schedules one loadAll
    // right after the current task.
    const PatientDetailState &build();

    QCoro::Task<> loadAll();
    QCoro::Task<> refreshAll() { return loadAll(); }
    QCoro::Task<> refreshNotes() { return loadNotes(); }
    QCoro::Task<> refreshMedicalSections() { return loadMedicalSections(); }
    QCoro::Task<> refreshClinicalSummary() { return loadClinicalSummary(); }

    QCoro::Task<> loadNotes();
    QCoro::Task<> loadMedicalSections();
    QCoro::Task<> loadClinicalSummary();

    // Another record of the same patient: later loads follow it; loads
    // nothing itself.
    void updatePatient(const Patient &patient);
    void clearError();
    void toggleSection(PatientDetailSection section, bool expanded);

    // Each answers whether the write succeeded; the reloads after it set
    // their own message without changing the answer.
    QCoro::Task<bool> updateFact(QString action, QString factId, QString factType);
    QCoro::Task<bool> editCondition(QString conditionId, nlohmann::ordered_json payload);
    QCoro::Task<bool> createCondition(nlohmann::ordered_json payload);

signals:
    void stateChanged();

private:
    bool isRestrictedAccess() const;
    void setState(PatientDetailState next);
    void change(const PatientDetailStateChanges &changes) { setState(m_state.copyWith(changes)); }
    static QCoro::Task<bool> write(QPointer<PatientDetailNotifier> self, QString prefix,
                                   std::function<QCoro::Task<>()> call);

    ProviderContainer *m_container;
    PatientDetailArgs m_args;
    PatientDetailState m_state;
    bool m_loadScheduled = false;
};

// One chart notifier per set of arguments, released once no open chart
// watches it; invalidating the family rebuilds every open chart.
extern const ProviderFamily<PatientDetailArgs, PatientDetailNotifier> patientDetailProvider;

} // namespace np
