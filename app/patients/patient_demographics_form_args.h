#pragma once

#include "app/patients/patient.h"

#include <QHash>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <functional>

namespace np {

// The key of one demographics editor: the patient the screen was opened with.
// Keys are equal when the patients' ids are, so a second screen of the same
// patient reaches the live editor; once no screen watches it the editor is
// released and the next one reads the stored profile afresh.
class PatientDemographicsFormArgs {
    Q_GADGET
    Q_PROPERTY(np::Patient patient MEMBER patient)

public:
    Patient patient;

    bool operator==(const PatientDemographicsFormArgs &other) const;
    // Ordered by patient id: agrees with ==.
    bool operator<(const PatientDemographicsFormArgs &other) const;
};

size_t qHash(const PatientDemographicsFormArgs &args, size_t seed = 0) noexcept;

} // namespace np

template<>
struct std::hash<np::PatientDemographicsFormArgs> {
    size_t operator()(const np::PatientDemographicsFormArgs &args) const noexcept { return np::qHash(args); }
};
