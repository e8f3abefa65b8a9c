#pragma once

#include "app/patients/patient.h"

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
};

using RosterEntries = std::vector<RosterEntry>;

} // namespace np
