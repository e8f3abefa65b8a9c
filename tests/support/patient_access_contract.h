#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class PatientsContract;
struct ContractReply;
struct ContractRequest;

// The administrative patient-access routes support staff correct
// clinicians' access with, as a stateful fake over the demo patients:
//   GET  /api/v2/admin/patient-access/patients/{patientId}/assignments
//        the patient found by id or MRN (any letter case): {"assignments"}
//   POST /api/v2/admin/patient-access/assignments/{assignmentId}/restrict
//        {"allowAdminBackdate": bool, "cutoffAt"?, "reasonCode"?}: the
//        assignment historical-only, cut off at "cutoffAt" when backdating is
//        allowed (else now, "cutoffAt" ignored): {"assignment"}
//   POST .../assignments/{assignmentId}/unrestrict   {}: full access again:
//        {"assignment"}
//   POST .../assignments/{assignmentId}/reassign   {"practitionerRoleId",
//        "relationshipCode"}: the access moves to that role: the old
//        assignment leaves the list, a new one takes its place:
//        {"assignment": the new one, "previousAssignmentId"}
// Every route wants a bearer token (401 otherwise) of an administrator with
// the support scope (403 "FORBIDDEN" otherwise) and both audit headers:
// "X-Audit-Reason" of at least 20 characters (400 "AUDIT_REASON_REQUIRED")
// and "X-Audit-Ticket" (400 "AUDIT_TICKET_REQUIRED"). An unknown patient
// answers 404 "PATIENT_NOT_FOUND", an unknown assignment 404
// "ASSIGNMENT_NOT_FOUND", an unknown role 404 "PRACTITIONER_ROLE_NOT_FOUND";
// restricting a restricted assignment or restoring a full one 409
// "INVALID_STATE_TRANSITION". Errors are {"error": {"code", "message"}}.
//
// Every assignment of the patients contract at installation is listed, the
// demo clinician (Casey Morgan, role "role-demo-clinician") in its access
// mode; "patient-1" also has Robin Hale (role "role-robin-hale") restricted
// since "2025-11-30T12:00:00.000Z" for "CARE_TEAM_CHANGE". A restriction or
// restoration of the demo clinician's assignment changes the roster's access
// mode in the patients contract too. The audit headers of every request are
// recorded as received (bytes as sent, read as UTF-8).
//
// Control routes under "/contract-control/patient-access/":
//   GET  audit          {"received": [{"method", "path", "reason", "ticket"}]}
//   POST audit/clear    forgets them: {"cleared": count}
//   POST faults, faults/clear, faults/release   as installFaultControl, for
//        the routes under "/api/v2/admin/patient-access/"
class PatientAccessContract : public std::enable_shared_from_this<PatientAccessContract> {
public:
    using Json = nlohmann::ordered_json;

    struct AuditHeaders {
        QByteArray method;
        QString path;                     // as sent, percent-encoding kept
        std::optional<QByteArray> reason; // the header's bytes
        std::optional<QByteArray> ticket;
    };

    explicit PatientAccessContract(std::shared_ptr<PatientsContract> patients = {});

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    static QString basePath(); // "/api/v2/admin/patient-access"

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: an account id, or none to refuse it (401).
    // By default every non-empty token is the demo administrator's.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // The accounts allowed in; {"demo-administrator"} at first.
    void setAdministrators(QSet<QString> accountIds);

    // The patient's assignments in list order.
    QList<Json> assignments(const QString &patientId) const;
    std::optional<Json> assignment(const QString &assignmentId) const;
    void putAssignment(Json assignment); // its "id" is the key, its "patientId" the patient
    // The audit headers received, in order, and the action bodies.
    QList<AuditHeaders> auditReceived() const { return m_audit; }
    QList<Json> actionBodies() const { return m_bodies; }
    void clearAudit() { m_audit.clear(); }

private:
    struct Role {
        QString clinicianId;
        QString givenName;
        QString familyName;
        QString nuccDisplay;
    };

    std::optional<ContractReply> refuse(const ContractRequest &request);
    std::optional<QString> patientIdOf(const QString &idOrMrn) const;
    Json *find(const QString &assignmentId);
    void reflectOnRoster(const Json &assignment);
    Json assignmentFor(const QString &id, const QString &patientId, const QString &roleId,
                       const QString &mode) const;

    ContractReply list(const ContractRequest &request);
    ContractReply restrict(const ContractRequest &request);
    ContractReply unrestrict(const ContractRequest &request);
    ContractReply reassign(const ContractRequest &request);

    std::weak_ptr<PatientsContract> m_patients;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QSet<QString> m_administrators;
    QMap<QString, Role> m_roles;
    QList<Json> m_assignments; // every patient's, in list order
    QList<AuditHeaders> m_audit;
    QList<Json> m_bodies;
    int m_nextId = 1;
};

// Installs the contract and returns its state, for the test hooks.
std::shared_ptr<PatientAccessContract>
installPatientAccessContract(ContractBackend &backend, std::shared_ptr<PatientsContract> patients);

} // namespace np::test
