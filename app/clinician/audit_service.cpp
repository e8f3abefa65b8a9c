/*
 * Loads the audit dashboard and restores deleted records over the session's authorised client.
 * Each of the two coroutines first checks for a token, then sends a request built by a static
 * method and has a static reader turn the answer into a value. The readers throw on a refused
 * answer, and the coroutine catches that along with everything thrown while sending and throws a
 * single runtime_error with its own prefix, so callers have one type to handle.
 */
#include "app/clinician/audit_service.h"

#include "app/exports/audit_request_rules.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/ref.h"

#include <stdexcept>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kDashboardPath = QStringLiteral("/api/audit/dashboard");
const QString kRestorePath = QStringLiteral("/api/audit/restore");
const QString kLoadPrefix = QStringLiteral("Error loading audit dashboard: ");
const QString kRestorePrefix = QStringLiteral("Error restoring record: ");
const QString kLoadFailed = QStringLiteral("Failed to load audit dashboard: ");
const QString kRestoreFailed = QStringLiteral("Failed to restore record: ");

std::runtime_error failure(const QString &prefix, const QString &reason)
{
    return std::runtime_error((prefix + reason).toStdString());
}

} // namespace

AuditService::AuditService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ApiRequest AuditService::dashboardRequest()
{
    return ApiRequest::get(ApiPath(kDashboardPath));
}

ApiRequest AuditService::restoreRequest(const QString &tableName, qint64 recordId)
{
    ApiPath path(kRestorePath);
    path.segment(tableName).number(recordId);
    // The body carries "reason" as an explicit null, since a restore takes no reason from its
    // caller.
    return ApiRequest::post(path, Json{{"reason", nullptr}});
}

AuditDashboardData AuditService::readDashboard(const HttpResponse &response)
{
    // The status is judged first, so the body of a refused answer is never read as a dashboard.
    requireAuditSuccess(response, kLoadFailed);
    return AuditDashboardData::fromJson(response.json());
}

// Answers true or throws; false is never returned.
bool AuditService::readRestore(const HttpResponse &response)
{
    requireAuditSuccess(response, kRestoreFailed);
    return true;
}

QCoro::Task<AuditDashboardData> AuditService::getDashboardData()
{
    if (!hasAuditToken(m_client.container()))
        throw failure(kLoadPrefix, auditAuthenticationRequired());
    std::exception_ptr error;
    try {
        QCoro::Task<AuditDashboardData> sending = m_client.send<AuditDashboardData>(
            dashboardRequest(), &AuditService::readDashboard, AuthorizedClient::Retry::none);
        AuditDashboardData data = co_await std::move(sending);
        co_return data;
    } catch (...) {
        // Keeps the exception past the handler, so that its reason is worked out and the one
        // prefixed failure thrown below.
        error = std::current_exception();
    }
    const QString reason = auditFailureReason(error, kLoadFailed, false);
    throw failure(kLoadPrefix, reason);
}

// The table name is taken by value, so the coroutine's frame owns it whatever the caller's string
// does.
QCoro::Task<bool> AuditService::restoreRecord(QString tableName, qint64 recordId)
{
    if (!hasAuditToken(m_client.container()))
        throw failure(kRestorePrefix, auditAuthenticationRequired());
    std::exception_ptr error;
    try {
        QCoro::Task<bool> sending = m_client.send<bool>(
            restoreRequest(tableName, recordId), &AuditService::readRestore, AuthorizedClient::Retry::none);
        const bool restored = co_await std::move(sending);
        co_return restored;
    } catch (...) {
        error = std::current_exception();
    }
    const QString reason = auditFailureReason(error, kRestoreFailed, false);
    throw failure(kRestorePrefix, reason);
}

const Provider<AuditService> auditServiceProvider([](Ref &ref) {
    return std::make_shared<AuditService>(*ref.read(authorizedClientProvider));
});

} // namespace np
