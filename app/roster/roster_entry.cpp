#include "app/roster/roster_entry.h"

#include "app/patients/patient_search_results_model.h"
#include "app/ui/format_dob.h"

#include <utility>

namespace np {

namespace {

// The date the clinician's access to the past record ends: the effective
// end when the server gave one, else the cutoff.
QString restrictionBadgeOf(const Patient &patient)
{
    if (!patient.isAccessRestricted())
        return {};
    const Patient::Text &end = patient.assignmentEffectiveAccessEnd ? patient.assignmentEffectiveAccessEnd
                                                                    : patient.assignmentAccessCutoffAt;
    return QStringLiteral("Past records to ") + formatDob(end, QStringLiteral("cutoff date"));
}

} // namespace

RosterEntry RosterEntry::from(Patient patient)
{
    RosterEntry entry;
    entry.avatar = PatientSearchResultsModel::avatarOf(patient.name.trimmed());
    entry.restrictionBadge = restrictionBadgeOf(patient);
    if (patient.dob && !patient.dob->trimmed().isEmpty())
        entry.dobLine = QStringLiteral("DOB: ") + formatDob(patient.dob);
    if (patient.mrn && !patient.mrn->isEmpty())
        entry.mrnLine = QStringLiteral("MRN: ") + *patient.mrn;
    if (patient.gender && !patient.gender->isEmpty())
        entry.genderLine = QStringLiteral("Gender: ") + *patient.gender;
    entry.patient = std::move(patient);
    return entry;
}

} // namespace np
