/*
 * Removes repeated patients from a list by id, in one pass.
 */
#include "app/patients/patient_search_snapshot.h"

#include <QHash>

namespace np {

QList<Patient> uniquePatientsById(const QList<Patient> &patients)
{
    QList<Patient> unique;
    unique.reserve(patients.size());
    QHash<QString, qsizetype> placeOf;
    for (const Patient &patient : patients) {
        const auto known = placeOf.constFind(patient.id);
        if (known != placeOf.constEnd()) {
            // The later record wins but keeps the first one's place: A1, B, A2 gives A2, B.
            unique[*known] = patient;
            continue;
        }
        placeOf.insert(patient.id, unique.size());
        unique.append(patient);
    }
    return unique;
}

} // namespace np
