#pragma once

#include "app/patients/patient.h"
#include "app/session/authorized_client.h"
#include "app/session/rest_json_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// The REST client of the patient resources: one patient, the signed-in
// clinician's roster, the full-text search, removal of the clinician's own
// assignment, new charts and a patient's conditions. Every call goes out
// through the session's authorised client, with its one refresh and retry
// when the server refuses the token.
//
// Every id that goes into a path (a patient id once a leading "Patient/" is
// removed, an assignment id, a condition id) must be an identifier: anything
// else raises FormatException before a request is sent.
class PatientServiceRefactored {
public:
    explicit PatientServiceRefactored(AuthorizedClient client);

    const RestJsonClient &rest() const { return m_rest; }

    static constexpr int searchLimit = 25;

    // GET /api/v2/patients/{id}
    QCoro::Task<Patient> getPatientById(QString patientId);
    // GET /api/v2/patient-assignments/my-patients, in the server's order.
    QCoro::Task<QList<Patient>> fetchMyPatients();
    // GET /api/v2/patients/search?q=…&limit=25; nothing is sent for a blank
    // query. Its own errors (PATIENT_SEARCH_FAILED for any status but 200,
    // PATIENT_SEARCH_FORMAT_INVALID for an answer of another shape);
    // transport failures and malformed JSON pass unchanged.
    QCoro::Task<QList<Patient>> searchPatientsFts(QString query);
    // DELETE /api/v2/patient-assignments/{assignmentId}
    QCoro::Task<void> deleteClinicianAssignment(QString assignmentId);
    // POST /api/v2/patients
    QCoro::Task<Patient> createPatient(nlohmann::ordered_json payload);
    // POST /api/v2/patients/{patientId}/conditions; "data", or {} when it is null.
    QCoro::Task<nlohmann::ordered_json> createCondition(QString patientId, nlohmann::ordered_json payload);
    // PATCH /api/v2/patients/{patientId}/conditions/{conditionId}; the
    // condition id comes first.
    QCoro::Task<nlohmann::ordered_json> updateCondition(QString conditionId, QString patientId,
                                                        nlohmann::ordered_json payload);

    // The search answer's list: a bare list, "data" as a list, or none for
    // {"success": true} without data; anything else is the format error.
    static QList<Patient> searchResultsFrom(const nlohmann::ordered_json &answer);
    // The roster answer's "data" as patients (absent or null: none).
    static QList<Patient> patientsFrom(const nlohmann::ordered_json &answer);

private:
    RestJsonClient m_rest;
};

// The service on the session's authorised client.
extern const Provider<PatientServiceRefactored> patientServiceProvider;

} // namespace np
