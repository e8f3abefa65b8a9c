#pragma once

#include <QString>

namespace np {

// The sections a spoken "next section" cue can open. A cue names the first
// one, in this order, whose spoken name it says.
enum class DictationSectionType {
    chiefComplaint,
    historyPresentIllness,
    pastMedicalHistory,
    medications,
    allergies,
    socialHistory,
    familyHistory,
    reviewOfSystems,
    physicalExam,
    assessmentPlan,
    intervalHistory,
    followUpPlan,
    dischargeDiagnosis,
    dischargeInstructions,
    dischargeMedications,
    procedureDescription,
    procedureFindings,
    postProcedurePlan,
    consultRequest,
    consultRecommendations,
};

inline constexpr int kDictationSectionTypeCount = int(DictationSectionType::consultRecommendations) + 1;

QString key(DictationSectionType section);        // "chief_complaint"
QString title(DictationSectionType section);      // "Chief Complaint"
QString spokenName(DictationSectionType section); // "chief complaint"

} // namespace np
