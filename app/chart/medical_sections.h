#pragma once

#include "app/chart/clinical_facts.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace np {

class FactService;

// One row of a medical section: a small text-keyed map of what the section
// shows, the fact's identity for fact actions and its provenance. Every row
// has "factId" (possibly empty: such a row gets no fact actions),
// "factType" (the fact's list), "meta" (its FactMeta), "approvalStatus"
// (lower case, "suggested" when the fact has none) and "metaText" (the
// approval status as tagged, the source type and the source confidence
// that are not empty, joined by " • "; null when none is). Dates are
// written as formatFactDate writes them, null when the fact has none. By
// kind:
//   condition            "diagnosis_name", "status", "category", "recorded"
//   medication           "name", "dosage" (the dose as received, in its
//                        shortest decimal form, a blank and the unit:
//                        "0.25 mg", "10"; null without a dose), "route"
//                        (null when empty), "status"
//   surgical procedure   "description", "date", "status"
//   imaging procedure    "title", "date", "status"
//   allergy              "substance", "status" (clinical status code),
//                        "severity" (the criticality)
//   social history       "title", "value"
//   vital sign           "blood_pressure" (the code's display, for every
//                        vital sign), "value", "date_time"
//   personalised med.    "title", "value", "date"
//   immunization         "title", "value" (the immunization's status)
using MedicalRow = QVariantMap;
using MedicalRows = QList<MedicalRow>;

// How many problems the chart counts: the problem list's length, those
// awaiting review and the historical ones.
struct ProblemCounts {
    int active = 0;
    int pending = 0;
    int historical = 0;

    // {"active", "pending", "historical"}
    QVariantMap toMap() const;
    bool operator==(const ProblemCounts &) const = default;
};

// The lists fromFacts sorts, by name.
struct MedicalFacts {
    QList<ConditionFact> conditions; // all of the patient's
    QList<AllergyFact> allergies;
    QList<ConditionFact> encounterDiagnoses;   // accepted, of the chosen encounter
    QList<ConditionFact> historicalConditions; // accepted and not active
    QList<ImmunizationFact> immunizations;
    QList<MedicationFact> medications;
    QList<ConditionFact> suggestedConditions; // awaiting review
    QList<ObservationFact> personalizedMedicine;
    QList<ProcedureFact> procedures;
    QList<ObservationFact> socialHistory;
    QList<ObservationFact> vitalSigns;
};

// The chart's medical sections, built from a patient's clinical facts.
struct MedicalSections {
    MedicalRows encounterDiagnoses;
    // The encounter diagnoses, then the current conditions that are not one
    // of them, encounter diagnoses first, then newest recorded first (undated
    // last), then the most confident source first.
    MedicalRows problemList;
    MedicalRows problemReview;
    MedicalRows pastMedicalHistory;
    ProblemCounts problemCounts;
    MedicalRows pastSurgicalHistory;
    MedicalRows medications;
    MedicalRows inactiveMedications;
    MedicalRows allergies;
    MedicalRows familyHistory; // always empty
    MedicalRows socialHistory;
    MedicalRows vitalSigns;
    MedicalRows labResults; // always empty
    MedicalRows imagingReports;
    MedicalRows geneticResults; // always empty
    MedicalRows personalizedMedicine;
    MedicalRows immunizations;

    // Every list empty and every count 0: the chart before its first load,
    // and the chart of a restricted patient.
    static const MedicalSections &empty();

    // A pure function of the facts. Within one list a fact id is shown
    // once (rows without one are all kept); a condition is historical when
    // its category is "medical-history" or "past-surgical-history", or its
    // status is anything but "active", "recurrence" or "relapse" (in any
    // letter case; an empty status is historical). A procedure is surgical
    // when its category (lower-cased) is empty, "past-surgical-history" or
    // "procedure" or holds "surg" or "operat", and imaging when it holds
    // "imag", "diag", "scan" or "x-ray": either, both or neither. A
    // medication is inactive when its status (lower-cased) is "inactive",
    // "stopped", "completed", "entered-in-error" or "resolved".
    static MedicalSections fromFacts(const MedicalFacts &facts);

    bool operator==(const MedicalSections &) const = default;
};

// The chart's twelve fact requests for one patient, one after another
// (without an encounter id the two of the encounter's diagnoses are not
// sent), sorted by fromFacts. The first failure ends it and is raised.
QCoro::Task<MedicalSections> loadMedicalSections(const FactService &service, QString patientId,
                                                 std::optional<QString> encounterId);

// The condition filters of that plan, in its order.
namespace medical_filters {
inline constexpr char kEncounterDiagnosis[] = "encounter-diagnosis";
inline constexpr char kHistoricalCategories[] = "problem-list-item,medical-history";
inline constexpr char kProblemListItem[] = "problem-list-item";
inline constexpr char kAccepted[] = "accepted";
inline constexpr char kSuggested[] = "suggested";
inline constexpr char kSocialHistory[] = "social-history";
inline constexpr char kVitalSigns[] = "vital-signs";
inline constexpr char kPersonalizedMedicine[] = "personalized-medicine";
} // namespace medical_filters

} // namespace np
