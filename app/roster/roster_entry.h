#pragma once

#include "app/patients/patient.h"
#include "app/ui/format_dob.h"

#include <QString>

#include <vector>

namespace np {

// One patient of the roster with the texts its entry shows, worked out once
// when the roster loads.
struct RosterEntry {
    Patient patient;

    // What the entry shows; an empty line is not shown.
    QString avatar;
    QString restrictionBadge;
    QString dobLine;
    QString mrnLine;
    QString genderLine;

    static RosterEntry from(Patient patient);
    // The same, with the dates of a whole roster formatted by one formatter.
    static RosterEntry from(Patient patient, DobFormatter &dates);

    // The date of birth as the entry shows it: the DOB line's date, empty
    // when there is no line.
    QStringView shownDob() const;
};

using RosterEntries = std::vector<RosterEntry>;

} // namespace np
