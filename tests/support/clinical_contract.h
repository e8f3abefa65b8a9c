#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class PatientsContract;
struct ContractReply;
struct ContractRequest;

// A patient's clinical record as a stateful fake over the demo patients
// ("patient-1".. of "org-demo"):
//   GET /api/v2/patients/{patientId}/summary
//   GET /api/v2/patients/{patientId}/conditions?category=&isActive=&approvalStatus=&encounterId=
//   GET /api/v2/patients/{patientId}/procedures | medications | allergies | immunizations
//   GET /api/v2/patients/{patientId}/observations?category=
//   PUT /api/v2/facts/{factType}/{factId}   {"action": "activate" | "inactivate" | "resolve"}
// Every route wants "Authorization: Bearer <token>" (401 otherwise); a
// patient the patients contract does not know answers 404
// "PATIENT_NOT_FOUND". Lists answer {"success": true, "data": [FHIR
// resources]} in the order they were put; errors have the form
// {"error": {"code", "message"}}.
//
// Filters: "category" is a comma-separated list matched against a
// resource's first category code; "isActive" "true" keeps conditions whose
// clinical status is active, recurrence or relapse, "false" the others;
// "approvalStatus" matches the approval-status tag's code; "encounterId"
// matches "encounter"."reference" "Encounter/<id>".
//
// Facts carry their provenance in "meta"."tag" under the build's fact tag
// namespace (approval status, source type, source confidence). "patient-1"
// is a long-standing patient with hundreds of facts: accepted, resolved
// and historical problems, suggested conditions awaiting review, accepted
// and suggested diagnoses of today's encounter "enc-1", surgical, imaging
// and other procedures, current and stopped medications with fractional
// doses (0.25 mg), allergies, social history, 240 vital signs, personalised
// medicine, immunizations, and one condition without an id. "patient-2"
// has a few facts; the others none. Conditions added or edited through the
// patients contract are listed as accepted problem-list items. Every known
// patient has a summary ("patient-1" with metrics, alerts and every list).
//
// The PUT changes the fact's status: conditions and allergies their
// clinical status ("active", "inactive", "resolved"), the others their
// "status"; 200 {"success": true, "data": resource}; 404 "FACT_NOT_FOUND"
// for an unknown fact, 400 "INVALID_ACTION" for another action.
//
// Control routes under "/contract-control/clinical/":
//   POST faults   {"method", "path": a route above, concrete or with
//        "{patientId}", "{factType}", "{factId}" (a list route as
//        "/api/v2/patients/{patientId}/{list}"), "kind": "reply" (the
//        default, with "status" 400..599 and "code") | "drop" | "hold" |
//        "malformed" | "delay" (with "delayMs"), "times": 1..100}:
//        {"injected": body}
//   POST faults/clear     removes these faults: {"cleared": true}
//   POST faults/release   answers the held requests: {"released": count}
//   GET  facts/{factType}/{factId}   the fact as it stands
class ClinicalContract : public std::enable_shared_from_this<ClinicalContract> {
public:
    using Json = nlohmann::ordered_json;

    // The encounter whose diagnoses "patient-1" carries today.
    static QString todayEncounterId(); // "enc-1"

    explicit ClinicalContract(std::shared_ptr<PatientsContract> patients = {});

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    static QString listPath(const QString &patientId, const QString &factType);
    static QString summaryPath(const QString &patientId);
    // The fact id percent-encoded as one segment, as clients send it.
    static QString factPath(const QString &factType, const QString &factId);

    // The system URI of a fact tag: "approval-status", "source-type" or
    // "source-confidence" under the build's namespace.
    static QString tagSystem(const char *path);
    // A tag list with those that are given, in that order.
    static Json tags(const std::optional<QString> &approval, const std::optional<QString> &sourceType = {},
                     const std::optional<QString> &confidence = {});

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: none refuses it (401). Every non-empty
    // token is the demo clinician's unless a test says otherwise.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // A fact list of a patient, replaced as a whole.
    void setFacts(const QString &patientId, const QString &factType, QList<Json> resources);
    void addFact(const QString &patientId, const QString &factType, Json resource);
    QList<Json> facts(const QString &patientId, const QString &factType) const;
    std::optional<Json> fact(const QString &factType, const QString &factId) const;
    // The summary answered under "data" (null: the body {"data": null}).
    void setSummary(const QString &patientId, Json summary);
    // Every PUT body received, with the path it was sent to.
    QList<std::pair<QString, Json>> updates() const { return m_updates; }

private:
    bool knows(const QString &patientId) const;
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    QList<Json> listed(const QString &patientId, const QString &factType) const;
    ContractReply list(const ContractRequest &request, const QString &factType) const;
    ContractReply summary(const ContractRequest &request) const;
    ContractReply update(const ContractRequest &request);

    std::weak_ptr<PatientsContract> m_patients;
    bool m_anyPatient = false;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    // patient id -> fact type -> resources
    QMap<QString, QMap<QString, QList<Json>>> m_facts;
    QMap<QString, Json> m_summaries;
    QList<std::pair<QString, Json>> m_updates;
};

// Installs the clinical record over the demo patients and returns its
// state for the test hooks.
std::shared_ptr<ClinicalContract> installClinicalContract(ContractBackend &backend,
                                                          std::shared_ptr<PatientsContract> patients = {});

} // namespace np::test
