/*
 * Decides whether an audit request may be sent, which answers may be read and how a failure is
 * worded. requireAuditSuccess() throws for a bad status, and auditFailureReason() later turns that
 * or another caught exception into one sentence. Both must be given the same prefix, because the
 * second recognises the first one's error by it.
 */
#include "app/exports/audit_request_rules.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace np {

namespace {

const QString kUnauthorized = QStringLiteral("Unauthorized");

} // namespace

QString auditAuthenticationRequired()
{
    return QStringLiteral("Authentication required");
}

bool hasAuditToken(ProviderContainer &container)
{
    const AuthState &auth = container.read(authStateProvider)->state();
    return auth.isAuthenticated() && auth.token() && !auth.token()->isEmpty();
}

void requireAuditSuccess(const HttpResponse &response, const QString &failedPrefix)
{
    if (response.status == 401)
        throw ApiException(401, kUnauthorized, response.text(), std::nullopt,
                           nlohmann::ordered_json::object());
    if (response.status != 200)
        throw std::runtime_error((failedPrefix + QString::number(response.status)).toStdString());
}

QString auditFailureReason(const std::exception_ptr &failure, const QString &failedPrefix, bool refusedToken)
{
    // The named exception types stand before std::runtime_error, so that one derived from it keeps
    // its own wording.
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        // The guard signs out after the server refused a fresh token too.
        return refusedToken ? kUnauthorized : auditAuthenticationRequired();
    } catch (const ApiException &error) {
        return error.message();
    } catch (const FormatException &error) {
        return QString::fromUtf8(error.what());
    } catch (const std::runtime_error &error) {
        const QString text = QString::fromUtf8(error.what());
        // Only the status error of requireAuditSuccess() is repeated as it stands; other runtime
        // errors may hold details not meant for the reader and fall through to the network
        // sentence.
        if (text.startsWith(failedPrefix))
            return text;
    } catch (...) {
    }
    return RestJsonClient::networkErrorMessage;
}

} // namespace np
