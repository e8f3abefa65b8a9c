#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/patients/patient.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace np {

// Everything the patient search field knows after one change, handed whole
// to its owner, which draws the results.
struct PatientSearchSnapshot {
    // The trimmed query the snapshot belongs to.
    QString query{};
    // At most one per patient id.
    QList<Patient> results{};
    bool isSearching = false;
    // A search for the current text has been started.
    bool hasSearched = false;
    // A text safe to show, or none.
    std::optional<QString> error{};
    // The identity the results were obtained under, or none.
    ClinicalWorkspaceBindingPtr binding{};

    // No query, no results, nothing running, no error, no binding.
    static PatientSearchSnapshot empty() { return {}; }

    // The binding compares as the published object it is.
    bool operator==(const PatientSearchSnapshot &other) const = default;
};

// One record per patient id: each keeps the place where its id first
// appeared and the record that came last, the server's later copy being the
// fresher one.
QList<Patient> uniquePatientsById(const QList<Patient> &patients);

} // namespace np

Q_DECLARE_METATYPE(np::PatientSearchSnapshot)
