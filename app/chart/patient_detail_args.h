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

    bool operator==(const PatientDetailArgs &other) const;
    // A total order that agrees with ==, so the chart's instances can be
    // kept by their arguments: two chart pages opened with the same
    // arguments share one, and a changed patient record gets its own.
    bool operator<(const PatientDetailArgs &other) const;
};

} // namespace np
