#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// Clinician setup, one enrollment per account:
//   GET  /api/v2/clinician-enrollments/me
//   POST /api/v2/clinician-enrollments          the registration document
//   POST /api/v2/clinician-enrollments/resume   {"schemaVersion": "clinician-enrollment-v1",
//   POST /api/v2/clinician-enrollments/retry     "purpose": "clinician_registration"}
// Each answers 200 {"success": true, "enrollment": state document}, 401
// without a token its holder accepts. A pending account moves
// details_required → (registration) preparing with the next action
// `afterRegistration` ("resume" unless set) → (resume) preparing with
// select_hcp, its private workspace ready for the switch to clinical mode
// (with "refresh_session" after registration, the session's next persona read
// moves it on to select_hcp); the switch to clinical mode makes it ready;
// a retry of retry_required or action_required goes back to preparing with
// "resume". Every change advances the version. The demo clinician starts
// ready in its existing workspace. A malformed registration gets 400
// {"error"}; a required step or a fault set for the account answers the next
// request instead (once).
//
// With the control routes:
//   GET  /contract-control/clinician-enrollments/{account}   the state document
//   POST /contract-control/clinician-enrollments/{account}   any of
//        {"status", "nextAction" (null for none), "retryAt", "version",
//        "afterRegistration", "requiredStep" (with "faultStatus", 409 unless
//        given: the next request answers {"requiredStep"}), "faultStatus"
//        alone (the next request answers that status with an error body)}:
//        the values are served as given; the state document
class EnrollmentContract : public std::enable_shared_from_this<EnrollmentContract> {
public:
    struct Enrollment {
        QString status = QStringLiteral("details_required");
        std::optional<QString> nextAction = QStringLiteral("submit_details");
        qint64 version = 0; // none while details are required
        std::optional<QString> retryAt;
        std::optional<nlohmann::ordered_json> details;
        QString workspaceKind = QStringLiteral("private");
        QString afterRegistration = QStringLiteral("resume");
        // The next request's answer instead of the route's.
        std::optional<int> faultStatus;
        std::optional<QString> requiredStep;
    };

    static QString pendingAccountId();   // "demo-pending"
    static QString clinicianAccountId(); // "demo-clinician"

    // Who holds a bearer token: an account id, or none to refuse it (401).
    // Without a holder every token is the pending account's.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // Told once an account's private workspace is prepared (its next action
    // is refresh_session or select_hcp): the account may now use clinical mode.
    void setWorkspacePrepared(std::function<void(const QString &account)> prepared);
    // What the rest of the backend tells setup: the account's session read its
    // refreshed persona state (refresh_session moves on to select_hcp), or
    // switched to clinical mode (select_hcp ends setup: ready).
    void sessionRefreshed(const QString &account);
    void clinicalModeChosen(const QString &account);

    Enrollment &enrollment(const QString &account);
    nlohmann::ordered_json document(const QString &account);

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

private:
    using Step = std::function<std::optional<ContractReply>(Enrollment &, const ContractRequest &)>;
    ContractReply handle(const ContractRequest &request, const Step &step);

    std::function<std::optional<QString>(const QString &)> m_holder;
    std::function<void(const QString &)> m_prepared;
    QMap<QString, Enrollment> m_enrollments;
};

std::shared_ptr<EnrollmentContract> installEnrollmentContract(ContractBackend &backend);

} // namespace np::test
