#pragma once

#include <QDateTime>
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

// Chart connection, both sides over one state: a patient account asks for a
// short-lived code, a clinician starts a case on a chart with that code, the
// case passes a first and an independent second review and is activated,
// and from then on the patient's connection status says "connected".
//
// Clinician side (any caller that is not a patient account):
//   POST /api/v2/patient-link/cases                     (201)
//        header "Idempotency-Key" (400 "IDEMPOTENCY_KEY_REQUIRED" without);
//        body {"patientId", "pairingCode", "patientRequestOrConsent": true,
//        "evidence": [the consent row, the eligibility row, one chosen row],
//        "requiresSecondReview": true} (400 "INVALID_CASE_REQUEST" otherwise);
//        a chart the patients contract does not know: 404 "PATIENT_NOT_FOUND";
//        a code no live challenge shows: 422 "PAIRING_CODE_INVALID"; the
//        same key again replays the first answer, with another body 409
//        "IDEMPOTENCY_KEY_REUSED". The challenge is used up.
//   GET  /api/v2/patient-link/cases/{caseId}?patientId=   (a "+" is a blank)
//        404 "CASE_NOT_FOUND" unless the case belongs to that chart
//   POST /api/v2/patient-link/cases/{caseId}/first-review
//   POST /api/v2/patient-link/cases/{caseId}/second-review
//        {"patientId", "expectedVersion", "outcome", "reasonCode"}: 409
//        "CASE_VERSION_CONFLICT" for another version, 409
//        "INVALID_STATE_TRANSITION" when the case is not at that review,
//        400 "INVALID_DECISION" for an outcome and reason that are no pair,
//        403 "INDEPENDENT_REVIEWER_REQUIRED" for a second decision by the
//        first reviewer
//   POST /api/v2/patient-link/cases/{caseId}/activate {"patientId", "expectedVersion"}
// Cases go review_ready → second_review_pending (first approval) →
// approved (second approval) → activated; a hold or a rejection at either
// review ends in "hold" or "rejected". Each step advances the version.
//
// Patient side (a caller that is a patient account; 403
// "PATIENT_ACCOUNT_REQUIRED" otherwise):
//   GET  /api/v2/patient-link/connection-status
//        {"connectionState", "patientSafeStatus", "canStartConnection", "caseId", "version"}
//   POST /api/v2/patient-link/challenge   {}: a new code, valid 10 minutes,
//        {"code", "qrPayload", "expiresAt", "expiresInSeconds"}
//   POST /api/v2/patient-link/challenge/current/actions/cancel   {}: 204
//
// Answers are {"data": ...}; errors {"error": {"code", "message"}}; every
// route wants a bearer token its holder knows (401 otherwise). The demo
// patient account holds a challenge with demoCode() that does not expire.
//
// Control routes under "/contract-control/patient-link/":
//   POST faults, faults/clear, faults/release   as installFaultControl, for
//        the routes under "/api/v2/patient-link/"
//   POST cases/{caseId}/review   {"outcome": "approved" | "hold" | "rejected",
//        "reviewer": an id ("demo-second-reviewer" when absent)}: another
//        reviewer's decision at the case's review, refused (403) for the
//        first reviewer: the case
//   GET  cases/{caseId}   the case with its reviewers
//   POST challenge   {"code": optional}: the demo patient's live code
//        (a new one when none is given): {"code"}
class PatientLinkContract : public std::enable_shared_from_this<PatientLinkContract> {
public:
    using Json = nlohmann::ordered_json;

    struct Review {
        QString reviewer;
        QString outcome;
    };

    struct Case {
        QString caseId;
        QString patientId;        // the chart
        QString patientAccountId; // whose code it was
        QString state;
        QString patientSafeStatus;
        qint64 version = 1;
        QDateTime expiresAt;
        QStringList missingEvidence;
        QString createdBy;
        std::optional<Review> firstReview;
        std::optional<Review> secondReview;
    };

    static QString demoCode();             // "NP-4821-7730-KQ2M"
    static QString demoPatientAccountId(); // the demo patient account's id
    static QString secondReviewerId();     // "demo-second-reviewer"

    explicit PatientLinkContract(std::shared_ptr<PatientsContract> patients = {});

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token (none refuses it with 401). By default every
    // non-empty token is the demo clinician's.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // The accounts that speak for themselves as patients.
    void setPatientAccounts(QSet<QString> accountIds) { m_patientAccounts = std::move(accountIds); }
    // A live code for the patient account; none as the expiry never lapses.
    void issueChallenge(const QString &patientAccountId, const QString &code,
                        std::optional<QDateTime> expiresAt = std::nullopt);
    std::optional<Case> findCase(const QString &caseId) const;
    // Puts (or replaces) a case as it is given.
    void putCase(Case value);
    // Another reviewer's decision at the case's review, as the control
    // route records it; the refusal's code when there is one.
    std::optional<QString> recordReview(const QString &caseId, const QString &reviewer,
                                        const QString &outcome);
    // The case documents as they are answered.
    static Json caseDocument(const Case &value);
    // The create request bodies received, in order.
    QList<Json> createBodies() const { return m_createBodies; }

private:
    struct Challenge {
        QString code;
        std::optional<QDateTime> expiresAt;
    };
    struct Connection {
        QString connectionState = QStringLiteral("not_connected");
        QString patientSafeStatus = QStringLiteral("awaiting_practice_review");
        QString caseId;
    };

    std::optional<QString> holder(const ContractRequest &request) const;
    std::optional<ContractReply> refuseClinician(const ContractRequest &request, QString &caller) const;
    std::optional<ContractReply> refusePatient(const ContractRequest &request, QString &caller) const;
    Case *caseFor(const QString &caseId);
    // Moves the case on by a decision at its review; the refusal when it cannot.
    std::optional<ContractReply> decide(Case &found, bool second, const QString &reviewer,
                                        const QString &outcome);
    void connectionFollows(const Case &value);

    ContractReply create(const ContractRequest &request);
    ContractReply read(const ContractRequest &request);
    ContractReply review(const ContractRequest &request, bool second);
    ContractReply activate(const ContractRequest &request);
    ContractReply connectionStatus(const ContractRequest &request);
    ContractReply challenge(const ContractRequest &request);
    ContractReply cancelChallenge(const ContractRequest &request);

    std::weak_ptr<PatientsContract> m_patients;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QSet<QString> m_patientAccounts;
    QMap<QString, Challenge> m_challenges; // by patient account
    QMap<QString, Connection> m_connections;
    QMap<QString, Case> m_cases;
    QMap<QString, std::pair<QByteArray, Json>> m_replays; // key → body sent, answer
    QList<Json> m_createBodies;
    int m_nextCase = 1;
    int m_nextCode = 1;
};

// Installs the contract and returns its state, for the test hooks.
std::shared_ptr<PatientLinkContract>
installPatientLinkContract(ContractBackend &backend, std::shared_ptr<PatientsContract> patients = {});

} // namespace np::test
