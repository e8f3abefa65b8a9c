#pragma once

#include "app/clinician/audit_records.h"
#include "app/net/api_request.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

// The backend's audit trail: the dashboard and putting a deleted record
// back. Requests go through the session's authorised client to the API
// origin, without the guard's refresh: a refused token is this service's
// own "Unauthorized" failure, not a reason to refresh and try again.
class AuditService {
public:
    explicit AuditService(AuthorizedClient client);

    // Every failure is one std::runtime_error "Error loading audit
    // dashboard: " and what went wrong: "Authentication required" with
    // nobody signed in (nothing is sent), "Unauthorized" for a 401, "Failed
    // to load audit dashboard: " and the status for another answer, the
    // network sentence for a transport failure, or the reading's complaint.
    QCoro::Task<AuditDashboardData> getDashboardData();
    // The same with "Error restoring record: " and "Failed to restore
    // record: "; true once the server put the record back.
    QCoro::Task<bool> restoreRecord(QString tableName, qint64 recordId);

    static ApiRequest dashboardRequest();
    static ApiRequest restoreRequest(const QString &tableName, qint64 recordId);
    // 200: the dashboard; 401: ApiException 401 "Unauthorized" with the body;
    // another status: std::runtime_error "Failed to load audit dashboard: " status.
    static AuditDashboardData readDashboard(const HttpResponse &response);
    static bool readRestore(const HttpResponse &response);

private:
    AuthorizedClient m_client;
};

extern const Provider<AuditService> auditServiceProvider;

} // namespace np
