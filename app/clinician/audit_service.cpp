#include "app/clinician/audit_service.h"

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
const QString kAuthenticationRequired = QStringLiteral("Authentication required");
const QString kUnauthorized = QStringLiteral("Unauthorized");

bool isSignedIn(ProviderContainer &container)
{
    const AuthState &auth = container.read(authStateProvider)->state();
    return auth.isAuthenticated() && auth.token() && !auth.token()->isEmpty();
}

void throwIfUnauthorized(const HttpResponse &response)
{
    if (response.status == 401)
        throw ApiException(401, kUnauthorized, response.text(), std::nullopt, Json::object());
}

// The text after the prefix: never an address or a server's body.
QString reasonOf(const std::exception_ptr &failure, const QString &statusPrefix)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return kAuthenticationRequired;
    } catch (const ApiException &error) {
        return error.message();
    } catch (const FormatException &error) {
        return QString::fromUtf8(error.what());
    } catch (const std::runtime_error &error) {
        const QString text = QString::fromUtf8(error.what());
        if (text.startsWith(statusPrefix))
            return text;
    } catch (...) {
    }
    return RestJsonClient::networkErrorMessage;
}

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
    return ApiRequest::post(path, Json{{"reason", nullptr}});
}

AuditDashboardData AuditService::readDashboard(const HttpResponse &response)
{
    throwIfUnauthorized(response);
    if (response.status != 200)
        throw std::runtime_error((kLoadFailed + QString::number(response.status)).toStdString());
    return AuditDashboardData::fromJson(response.json());
}

bool AuditService::readRestore(const HttpResponse &response)
{
    throwIfUnauthorized(response);
    if (response.status != 200)
        throw std::runtime_error((kRestoreFailed + QString::number(response.status)).toStdString());
    return true;
}

QCoro::Task<AuditDashboardData> AuditService::getDashboardData()
{
    if (!isSignedIn(m_client.container()))
        throw failure(kLoadPrefix, kAuthenticationRequired);
    std::exception_ptr error;
    try {
        QCoro::Task<AuditDashboardData> sending = m_client.send<AuditDashboardData>(
            dashboardRequest(), &AuditService::readDashboard, AuthorizedClient::Retry::none);
        AuditDashboardData data = co_await std::move(sending);
        co_return data;
    } catch (...) {
        error = std::current_exception();
    }
    const QString reason = reasonOf(error, kLoadFailed);
    throw failure(kLoadPrefix, reason);
}

QCoro::Task<bool> AuditService::restoreRecord(QString tableName, qint64 recordId)
{
    if (!isSignedIn(m_client.container()))
        throw failure(kRestorePrefix, kAuthenticationRequired);
    std::exception_ptr error;
    try {
        QCoro::Task<bool> sending = m_client.send<bool>(
            restoreRequest(tableName, recordId), &AuditService::readRestore, AuthorizedClient::Retry::none);
        const bool restored = co_await std::move(sending);
        co_return restored;
    } catch (...) {
        error = std::current_exception();
    }
    const QString reason = reasonOf(error, kRestoreFailed);
    throw failure(kRestorePrefix, reason);
}

const Provider<AuditService> auditServiceProvider([](Ref &ref) {
    return std::make_shared<AuditService>(*ref.read(authorizedClientProvider));
});

} // namespace np
