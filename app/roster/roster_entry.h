#pragma once

#include "app/patients/patient.h"

#include <QString>

#include <vector>

namespace np {

// One patient of the roster with everything the filters, the sort and the
// entry read, worked out once when the roster loads: a keystroke in a filter
// then only compares texts.
struct RosterEntry {
    Patient patient;

    // Filter keys, in lower case: "first last", the date of birth as stored
    // and as shown, the MRN.
    QString nameKey;
    QString dobKey;
    QString shownDobKey;
    QString mrnKey;

    // Sort keys, as stored (the name sort is by character code).
    QString sortName;
    QString sortDob;
    QString sortMrn;

    // What the entry shows; an empty line is not shown.
    QString avatar;
    QString restrictionBadge;
    QString dobLine;
    QString mrnLine;
    QString genderLine;

    static RosterEntry from(Patient patient);
};

using RosterEntries = std::vector<RosterEntry>;

} // namespace np
