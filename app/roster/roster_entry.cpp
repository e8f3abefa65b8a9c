/*
 * Turns a patient into the texts its roster entry shows. The one-argument overload makes its own
 * formatter and hands over to the other, which builds the badge and lines from the patient and
 * stores the patient itself beside them.
 */
#include "app/roster/roster_entry.h"

#include "app/patients/patient_search_results_model.h"
#include "app/ui/format_dob.h"

#include <utility>

namespace np {

namespace {

const QString dobLinePrefix = QStringLiteral("DOB: ");

// The date the clinician's access to the past record ends: the effective
// end when the server gave one, else the cutoff.
QString restrictionBadgeOf(const Patient &patient, DobFormatter &dates)
{
    if (!patient.isAccessRestricted())
        return {};
    // Presence alone decides: an effective end that holds empty text still wins over the cutoff.
    const Patient::Text &end = patient.assignmentEffectiveAccessEnd ? patient.assignmentEffectiveAccessEnd
                                                                    : patient.assignmentAccessCutoffAt;
    return QStringLiteral("Past records to ") + dates(end, QStringLiteral("cutoff date"));
}

} // namespace

RosterEntry RosterEntry::from(Patient patient)
{
    DobFormatter dates;
    return from(std::move(patient), dates);
}

RosterEntry RosterEntry::from(Patient patient, DobFormatter &dates)
{
    RosterEntry entry;
    entry.avatar = PatientSearchResultsModel::avatarOf(patient.name.trimmed());
    entry.restrictionBadge = restrictionBadgeOf(patient, dates);
    if (patient.dob && !QStringView(*patient.dob).trimmed().isEmpty())
        entry.dobLine = dobLinePrefix + dates(patient.dob);
    if (patient.mrn && !patient.mrn->isEmpty())
        entry.mrnLine = QStringLiteral("MRN: ") + *patient.mrn;
    if (patient.gender && !patient.gender->isEmpty())
        entry.genderLine = QStringLiteral("Gender: ") + *patient.gender;
    // Moved last, because every text above is read from the patient first.
    entry.patient = std::move(patient);
    return entry;
}

// The view points into this entry's dobLine, so it must not outlive the entry; "DOB: 1980" gives
// "1980".
QStringView RosterEntry::shownDob() const
{
    return QStringView(dobLine).mid(dobLine.isEmpty() ? 0 : dobLinePrefix.size());
}

} // namespace np
