#pragma once

#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// One export or share link as the audit log recorded it.
struct ExportAuditLog {
    QString event;
    int noteId = 0;
    std::optional<int> userId;
    std::optional<int> signerUserId;
    QString format;
    std::optional<QString> filename;
    // Only the number 1 means the clinical summary went with the export: the
    // log stores a flag column, and anything else (true included) is not it.
    bool includeClinical = false;
    std::optional<QString> ipAddress;
    std::optional<QString> userAgent;
    std::optional<QString> referrer;
    std::optional<QString> linkUid;
    std::optional<QDateTime> expiresAt; // of a share link; none for null
    QDateTime exportedAt;

    // Throws FormatException naming the key: a required key missing or null,
    // a value of the wrong type, or a date-time that does not parse. Optional
    // keys may be absent or null.
    static ExportAuditLog fromJson(const nlohmann::ordered_json &json);
};

struct ExportAuditResponse {
    QList<ExportAuditLog> data;

    // {"data": [objects], "pagination": {...}}; one bad record fails it all.
    static ExportAuditResponse fromJson(const nlohmann::ordered_json &json);
};

// The first page of the export audit log, for the administrators' dashboard.
// The request goes through the session's authorised client, so it always
// carries a current token (refreshed once when the server says it is no
// good) and never hands back an answer made for somebody who has signed out
// meanwhile.
class ExportAuditService {
public:
    explicit ExportAuditService(AuthorizedClient client);

    // Every failure is one std::runtime_error "Error loading export audit
    // logs: " followed by what went wrong: "Authentication required" without
    // a session, "Unauthorized" when the server refused the token, "Failed to
    // load export audit logs: " and the status for another answer, the
    // network sentence for a transport failure, or the reading's complaint.
    QCoro::Task<ExportAuditResponse> getExportAuditLogs();

    static QString path(); // "/api/audit/exports"
    static ApiRequest request();
    // 200: the response; 401: ApiException 401 "Unauthorized"; another
    // status: std::runtime_error "Failed to load export audit logs: " status.
    static ExportAuditResponse readResponse(const HttpResponse &response);

private:
    AuthorizedClient m_client;
};

} // namespace np
