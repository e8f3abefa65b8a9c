/*
 * Gives a section its three text forms from one table. The enum value serves as the row index for
 * the key and the title, and the spoken name is derived from the key.
 */
#include "app/dictation/dictation_section_type.h"

#include <array>

namespace np {

namespace {

struct SectionNames {
    const char *key;
    const char *title;
};

// Rows must stand in enum order, since nothing but the position ties them to it. A new section
// needs its row at the same place; a row left out would shift the later names and end in null
// pointers.
constexpr std::array<SectionNames, kDictationSectionTypeCount> kSections{{
    {"chief_complaint", "Chief Complaint"},
    {"history_present_illness", "History Present Illness"},
    {"past_medical_history", "Past Medical History"},
    {"medications", "Medications"},
    {"allergies", "Allergies"},
    {"social_history", "Social History"},
    {"family_history", "Family History"},
    {"review_of_systems", "Review Of Systems"},
    {"physical_exam", "Physical Exam"},
    {"assessment_plan", "Assessment Plan"},
    {"interval_history", "Interval History"},
    {"follow_up_plan", "Follow Up Plan"},
    {"discharge_diagnosis", "Discharge Diagnosis"},
    {"discharge_instructions", "Discharge Instructions"},
    {"discharge_medications", "Discharge Medications"},
    {"procedure_description", "Procedure Description"},
    {"procedure_findings", "Procedure Findings"},
    {"post_procedure_plan", "Post Procedure Plan"},
    {"consult_request", "Consult Request"},
    {"consult_recommendations", "Consult Recommendations"},
}};

} // namespace

// at() throws std::out_of_range for a number outside the enum instead of reading past the table.
QString key(DictationSectionType section)
{
    return QString::fromLatin1(kSections.at(std::size_t(section)).key);
}

QString title(DictationSectionType section)
{
    return QString::fromLatin1(kSections.at(std::size_t(section)).title);
}

// Each underscore becomes a space: "history_present_illness" gives "history present illness".
QString spokenName(DictationSectionType section)
{
    return key(section).replace(u'_', u' ');
}

} // namespace np
