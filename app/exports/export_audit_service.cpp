/*
 * Fetches the first page of the export audit log and turns its JSON into typed records, all or
 * nothing. getExportAuditLogs() checks for a token, sends request() and has the answer read by
 * readResponse(), which looks at the status before the fromJson() functions read the body. The
 * small helpers check presence, type and range and throw a FormatException naming the key. What
 * fails while sending or reading is caught in one place and leaves as a std::runtime_error with a
 * common prefix.
 */
#include "app/exports/export_audit_service.h"

#include "app/exports/audit_request_rules.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/provider_container.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kPath = QStringLiteral("/api/audit/exports");
const QString kErrorPrefix = QStringLiteral("Error loading export audit logs: ");
const QString kFailedPrefix = QStringLiteral("Failed to load export audit logs: ");

// For example, refuse("note_id", "is missing") gives: Export audit record: "note_id" is missing.
// As it never returns, callers can use the value right after their check.
[[noreturn]] void refuse(const char *key, const char *problem)
{
    throw FormatException(QStringLiteral("Export audit record: \"%1\" %2")
                              .arg(QString::fromLatin1(key), QString::fromLatin1(problem)));
}

// Treats an absent key and a null alike. The pointer leads into `json`, which must outlive it.
const Json *presentValue(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json &requiredValue(const Json &json, const char *key)
{
    const Json *value = presentValue(json, key);
    if (value == nullptr)
        refuse(key, "is missing");
    return *value;
}

int integerOf(const Json &value, const char *key)
{
    // A number written as 1.0 is parsed as floating point and is refused here, whole or not.
    if (!value.is_number_integer())
        refuse(key, "is not an integer");
    // Unsigned values are compared as such, because a huge one would turn negative as int64_t:
    // 18446744073709551615 would read as -1 and pass. 2147483647 is accepted and 2147483648
    // refused.
    if (value.is_number_unsigned()
            ? value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())
            : (value.get<std::int64_t>() > std::numeric_limits<int>::max()
               || value.get<std::int64_t>() < std::numeric_limits<int>::min()))
        refuse(key, "is out of range");
    return static_cast<int>(value.get<std::int64_t>());
}

QString textOf(const Json &value, const char *key)
{
    if (!value.is_string())
        refuse(key, "is not text");
    return QString::fromStdString(value.get<std::string>());
}

QDateTime dateTimeOf(const Json &value, const char *key)
{
    // textOf() comes first, so a number in this place is reported as not being text rather than as
    // a bad date-time.
    const auto parsed = tryParseLenientDateTime(textOf(value, key));
    if (!parsed)
        refuse(key, "is not a date-time");
    return *parsed;
}

// Only absence and null give nullopt; a present value such as "7" in quotes still throws, as it is
// not an integer.
std::optional<int> optionalInteger(const Json &json, const char *key)
{
    const Json *value = presentValue(json, key);
    return value ? std::optional<int>(integerOf(*value, key)) : std::nullopt;
}

std::optional<QString> optionalText(const Json &json, const char *key)
{
    const Json *value = presentValue(json, key);
    return value ? std::optional<QString>(textOf(*value, key)) : std::nullopt;
}

std::runtime_error loadError(const QString &reason)
{
    return std::runtime_error((kErrorPrefix + reason).toStdString());
}

} // namespace

ExportAuditLog ExportAuditLog::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("Export audit record is not an object"));
    ExportAuditLog log;
    // Checked but not kept: a record without a usable id is refused, although the struct has no
    // field for it.
    integerOf(requiredValue(json, "id"), "id");
    log.event = textOf(requiredValue(json, "event"), "event");
    log.noteId = integerOf(requiredValue(json, "note_id"), "note_id");
    log.userId = optionalInteger(json, "user_id");
    log.signerUserId = optionalInteger(json, "signer_user_id");
    log.format = textOf(requiredValue(json, "format"), "format");
    log.filename = optionalText(json, "filename");
    // Unlike the other fields this one never refuses the record: 1 and 1.0 give true, while 2,
    // "1", true and null give false.
    const Json *clinical = presentValue(json, "include_clinical");
    log.includeClinical = clinical != nullptr && clinical->is_number() && !clinical->is_boolean()
                          && clinical->get<double>() == 1.0;
    log.ipAddress = optionalText(json, "ip_address");
    log.userAgent = optionalText(json, "user_agent");
    log.referrer = optionalText(json, "referrer");
    log.linkUid = optionalText(json, "link_uid");
    if (const Json *expiry = presentValue(json, "exp_ts"))
        log.expiresAt = dateTimeOf(*expiry, "exp_ts");
    log.exportedAt = dateTimeOf(requiredValue(json, "exported_at"), "exported_at");
    // Like the id, only checked: a patient id of the wrong type refuses the record, and a good one
    // is dropped.
    optionalInteger(json, "patient_id");
    return log;
}

ExportAuditResponse ExportAuditResponse::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("Export audit response is not an object"));
    const Json &data = requiredValue(json, "data");
    if (!data.is_array())
        refuse("data", "is not a list");
    // Must be there and be an object, but nothing inside it is read.
    const Json &pagination = requiredValue(json, "pagination");
    if (!pagination.is_object())
        refuse("pagination", "is not an object");
    ExportAuditResponse response;
    // Records keep the order of the array, and an empty array gives an empty list, not an error.
    for (const Json &record : data)
        response.data.append(ExportAuditLog::fromJson(record));
    return response;
}

ExportAuditService::ExportAuditService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

QString ExportAuditService::path()
{
    return kPath;
}

ApiRequest ExportAuditService::request()
{
    ApiRequest request = ApiRequest::get(ApiPath(kPath));
    request.withQuery(QStringLiteral("page"), QStringLiteral("1"))
        .withQuery(QStringLiteral("limit"), QStringLiteral("50"));
    return request;
}

ExportAuditResponse ExportAuditService::readResponse(const HttpResponse &response)
{
    // Comes first so that the body of a refused call is never read as a log.
    requireAuditSuccess(response, kFailedPrefix);
    return ExportAuditResponse::fromJson(response.json());
}

QCoro::Task<ExportAuditResponse> ExportAuditService::getExportAuditLogs()
{
    // Thrown outside the try block: caught below, this error would lack kFailedPrefix and be
    // reported as the network sentence instead.
    if (!hasAuditToken(m_client.container()))
        throw loadError(auditAuthenticationRequired());
    // Whether the server refused a token: after its second refusal the guard
    // signs out, and the reader's own error no longer reaches us.
    auto refusedToken = std::make_shared<bool>(false);
    ResponseReader<ExportAuditResponse> read = [refusedToken](const HttpResponse &response) {
        *refusedToken = response.status == 401;
        return readResponse(response);
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<ExportAuditResponse> sending =
            m_client.send(request(), std::move(read), AuthorizedClient::Retry::refreshOnce);
        ExportAuditResponse response = co_await std::move(sending);
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    // A 503 ends as "Error loading export audit logs: Failed to load export audit logs: 503";
    // requireAuditSuccess() adds the inner prefix and loadError() the outer one.
    const QString reason = auditFailureReason(failure, kFailedPrefix, *refusedToken);
    throw loadError(reason);
}

} // namespace np
