#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The backend's patient resources, the clinician's roster and the
// organisation's patient directory, as a stateful fake:
//   GET    /api/v2/patients/search?q=…&limit=…
//   GET    /api/v2/patients/{patientId}
//   POST   /api/v2/patients                                    (201)
//   POST   /api/v2/patients/{patientId}/conditions             (201)
//   PATCH  /api/v2/patients/{patientId}/conditions/{conditionId}
//   GET    /api/v2/patient-assignments/my-patients
//   DELETE /api/v2/patient-assignments/{assignmentId}
//   GET    /api/v2/patient-directory/discover?query=…&limit=…
//   POST   /api/v2/patient-directory/open-chart
// Every route wants "Authorization: Bearer <token>" (401 otherwise); the
// token's holder is the demo clinician unless a test says otherwise. Patients
// answer under "data" in the server's snake_case form.
//
// It starts with "patient-1" to "patient-4" assigned to the demo clinician
// ("patient-4" for the past record only), then "patient-8" to "patient-12"
// ("patient-10" with access mode "none", "patient-12" restricted by the
// server's flag, "patient-11" without name parts, date of birth or MRN), and
// three directory entries that are on no roster yet. Opening a directory entry's chart puts its patient on
// the clinician's roster in the demo organisation.
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on each of them.
class PatientsContract : public std::enable_shared_from_this<PatientsContract> {
public:
    struct Assignment {
        QString assignmentId;
        QString clinicianId;
        QString patientId;
        QString accessMode; // "full", "historical-only" or "none"
    };

    struct DirectoryEntry {
        QString directoryId;
        std::optional<QString> givenName;
        std::optional<QString> familyName;
        std::optional<int> birthYear;
        // The patient its chart opens as.
        QString patientId;
    };

    static QString demoClinicianId();    // "demo-clinician"
    static QString demoOrganizationId(); // "org-demo"

    PatientsContract();

    // Registers every route on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: a clinician id, or none to refuse it (401).
    // By default every non-empty token is the demo clinician's.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);

    void putPatient(nlohmann::ordered_json patient); // its "id" is the key
    std::optional<nlohmann::ordered_json> patient(const QString &patientId) const;
    void assign(Assignment assignment);
    QList<Assignment> assignments() const { return m_assignments; }
    // What support changed about an assignment: its access mode, as the
    // roster shows it from then on. False when there is no such assignment.
    bool setAccessMode(const QString &assignmentId, const QString &accessMode);
    void putDirectoryEntry(DirectoryEntry entry);
    // Conditions by patient id, each {"id", …the fields sent}.
    QList<nlohmann::ordered_json> conditions(const QString &patientId) const;
    // The chart openings received, each the request body as sent.
    QList<nlohmann::ordered_json> chartOpenings() const { return m_chartOpenings; }

private:
    std::optional<QString> holder(const ContractRequest &request) const;
    const Assignment *assignmentOf(const QString &clinicianId, const QString &patientId) const;
    nlohmann::ordered_json rosterPatient(const Assignment &assignment) const;
    // Why a condition request of the caller is refused, if it is; else its body.
    std::optional<ContractReply> refuseCondition(const ContractRequest &request, const QString &patientId,
                                                 nlohmann::ordered_json &body) const;

    ContractReply search(const ContractRequest &request);
    ContractReply getPatient(const ContractRequest &request);
    ContractReply createPatient(const ContractRequest &request);
    ContractReply createCondition(const ContractRequest &request);
    ContractReply updateCondition(const ContractRequest &request);
    ContractReply myPatients(const ContractRequest &request);
    ContractReply deleteAssignment(const ContractRequest &request);
    ContractReply discover(const ContractRequest &request);
    ContractReply openChart(const ContractRequest &request);

    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QMap<QString, nlohmann::ordered_json> m_patients;
    QList<Assignment> m_assignments;
    QList<DirectoryEntry> m_directory;
    QMap<QString, QList<nlohmann::ordered_json>> m_conditions;
    QList<nlohmann::ordered_json> m_chartOpenings;
    int m_nextId = 100;
};

// Installs the patients contract and returns its state, for the test hooks.
std::shared_ptr<PatientsContract> installPatientsContract(ContractBackend &backend);

} // namespace np::test
