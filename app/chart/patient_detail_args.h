#pragma once

#include "app/identity/user.h"
#include "app/patients/patient.h"

#include <QMetaType>
#include <QString>

namespace np {

// What the patient chart pages are opened with.
class PatientDetailArgs {
    Q_GADGET
    Q_PROPERTY(np::Patient patient MEMBER patient)
    Q_PROPERTY(np::User user MEMBER user)

public:
    Patient patient;
    User user;

    // Equal when the patient's id and organisation scopes and the user's id
    // are: the chart's body passes the record the chart holds now, which
    // may have been refreshed or edited, and must reach the same chart.
    // No access token is part of it: every request takes a fresh one from
    // the session guard.
    bool operator==(const PatientDetailArgs &other) const;
    // A total order that agrees with ==, so the chart's instances can be
    // kept by their arguments.
    bool operator<(const PatientDetailArgs &other) const;
};

} // namespace np
