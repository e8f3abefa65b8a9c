#pragma once

#include "app/patients/patient.h"

#include <QHash>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <functional>

namespace np {

// The key of one demographics editor: the patient the screen was opened with
// and the access token it was opened with. Keys are equal when the patients'
// ids and the tokens are, so reopening the same patient with the same token
// reaches the live editor and a fresh token makes a fresh one. The token only
// tells sessions apart: requests carry the session's current token.
class PatientDemographicsFormArgs {
    Q_GADGET
    Q_PROPERTY(np::Patient patient MEMBER patient)
    Q_PROPERTY(QString token MEMBER token)

public:
    Patient patient;
    QString token;

    bool operator==(const PatientDemographicsFormArgs &other) const;
    // Ordered by patient id, then token: agrees with ==.
    bool operator<(const PatientDemographicsFormArgs &other) const;
};

size_t qHash(const PatientDemographicsFormArgs &args, size_t seed = 0) noexcept;

} // namespace np

template<>
struct std::hash<np::PatientDemographicsFormArgs> {
    size_t operator()(const np::PatientDemographicsFormArgs &args) const noexcept { return np::qHash(args); }
};
