#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace np::test {

class ContractBackend;

// The backend's audit trail, as a stateful fake:
//   GET  /api/audit/dashboard   {"summary": {"totalSystemActivities",
//        "totalDeletedRecords", "totalUserActivities"}, "systemActivity":
//        [activity], "deletedRecords": [record], "userActivity": [activity]}
//   POST /api/audit/restore/{table}/{id}   moves the deleted record back
//        (it leaves the list and the total): {"success": true}; 404 for a
//        record it does not hold
// Both want "Authorization: Bearer <token>" (401 otherwise). It starts with
// a few rows by two users and two deleted records.
class AuditContract : public std::enable_shared_from_this<AuditContract> {
public:
    using Json = nlohmann::ordered_json;

    static QString dashboardPath(); // "/api/audit/dashboard"
    static QString restorePath();   // "/api/audit/restore"

    AuditContract();

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    // The dashboard served from now on, as given (a malformed one included).
    void setDashboard(Json dashboard) { m_dashboard = std::move(dashboard); }
    const Json &dashboard() const { return m_dashboard; }
    static Json demoDashboard();
    // 10,000 system activity rows (a tenth of them the user's own) and 2,000
    // deleted records, each with a realistic deleted row: about 8 MB of JSON.
    static Json largeDashboard(int activities = 10000, int deletedRecords = 2000);

private:
    Json m_dashboard;
};

std::shared_ptr<AuditContract> installAuditContract(ContractBackend &backend);

// For the end-to-end tests:
//   POST /contract-control/audit/large   the dashboard becomes the large one
//        (AuditContract::largeDashboard): {"systemActivity": count,
//        "deletedRecords": count}
//   POST /contract-control/audit/reset   the demo dashboard again
void installAuditControl(ContractBackend &backend, const std::shared_ptr<AuditContract> &audit);

} // namespace np::test
