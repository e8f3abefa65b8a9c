/*
 * Builds, sends and reads the calls that list and remove passkeys and enrol an authenticator app.
 * Each coroutine pairs a static request builder with a reader and passes both to the authorised
 * client's send. The readers test the status before they touch the body, so an error answer is
 * never read as data. After that a missing count or setup address becomes a default, while a
 * passkey field of the wrong type throws. The service's one field is the client, so neither the
 * setup address nor the typed code is stored here.
 */
#include "app/account/mfa_passkeys_service.h"

#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The list grows with the number of passkeys and may take 262,144 bytes; the other three answers
// are held to 65,536.
constexpr qint64 kListBodyCap = 256 * 1024;
constexpr qint64 kSmallBodyCap = 64 * 1024;

const QString kListFallback = u"Unable to load passkeys"_s;
const QString kDeleteFallback = u"Unable to remove passkey"_s;
const QString kStartFallback = u"Unable to start authenticator setup"_s;
const QString kConfirmFallback = u"Unable to confirm authenticator"_s;

// Text or absent; anything else is a malformed entry.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    // Null has to be caught before the text test below, which would throw on it.
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw FormatException(u"Passkey field %1 is not text"_s.arg(QLatin1String(key)));
    // Text made of spaces comes back present but empty, not as nullopt, so a blank friendlyName
    // still differs from a missing one.
    return QString::fromStdString(found->get<std::string>()).trimmed();
}

// Integers only: a count written as 1.0 or "1" says nothing.
std::optional<int> integerIn(const Json &document, const char *key)
{
    if (!document.is_object())
        return std::nullopt;
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<int>();
}

void requireOk(const HttpResponse &response, const QString &fallback)
{
    if (response.status != 200)
        throw ApiException::fromResponse(response, fallback);
}

// Works on the caller's request by reference, so each builder first puts its request in a named
// local; returning this reference by value then copies it out before the local dies.
ApiRequest &acceptingJson(ApiRequest &request)
{
    return request.withHeader("Accept", "application/json");
}

// The session's authorised client on the caller's connection.
AuthorizedClient onConnection(ProviderContainer &container, HttpClientPtr client)
{
    const std::shared_ptr<AuthorizedClient> session = container.read(authorizedClientProvider);
    // Passing the session's own origin back keeps the target the same, so the connection is what
    // changes.
    return session->withOrigin(session->origin(), std::move(client));
}

} // namespace

PasskeyCredentialSummary PasskeyCredentialSummary::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatException(u"Passkey entry is not an object"_s);
    PasskeyCredentialSummary summary;
    // Missing, null and blank ids all end up as the empty string, which readList takes as the sign
    // to drop the entry.
    summary.credentialId = optionalText(json, "credentialId").value_or(QString());
    summary.friendlyName = optionalText(json, "friendlyName");
    summary.createdAt = optionalText(json, "createdAt");
    summary.authenticatorAttachment = optionalText(json, "authenticatorAttachment");
    return summary;
}

MfaPasskeysService::MfaPasskeysService(ProviderContainer &container, HttpClientPtr client)
    : m_client(onConnection(container, std::move(client)))
{
}

QString MfaPasskeysService::passkeysPath()
{
    return u"/api/v2/mfa/passkeys"_s;
}

QString MfaPasskeysService::authenticatorStartPath()
{
    return u"/api/v2/cognito-auth/mfa/authenticator/start"_s;
}

QString MfaPasskeysService::authenticatorConfirmPath()
{
    return u"/api/v2/cognito-auth/mfa/authenticator/confirm"_s;
}

ApiRequest MfaPasskeysService::listRequest()
{
    // A GET has no body to describe, hence no content type.
    ApiRequest request =
        ApiRequest::get(ApiPath(passkeysPath())).withoutContentType().withBodyCap(kListBodyCap);
    return acceptingJson(request);
}

ApiRequest MfaPasskeysService::deleteRequest(const QString &credentialId)
{
    // Credential ids are base64url in practice, but nothing promises it: the
    // id goes out as one encoded segment whatever it holds.
    ApiRequest request = ApiRequest::deleteResource(ApiPath(passkeysPath()).segment(credentialId))
                             .withoutContentType()
                             .withBodyCap(kSmallBodyCap);
    return acceptingJson(request);
}

ApiRequest MfaPasskeysService::startRequest()
{
    // Sends an empty JSON object instead of no body, so unlike the list and delete requests this
    // one keeps its content type.
    ApiRequest request =
        ApiRequest::post(ApiPath(authenticatorStartPath()), Json::object()).withBodyCap(kSmallBodyCap);
    return acceptingJson(request);
}

ApiRequest MfaPasskeysService::confirmRequest(const QString &userCode)
{
    const Json body{{"userCode", userCode.trimmed().toStdString()},
                    {"friendlyDeviceName", "Authenticator app"}};
    ApiRequest request =
        ApiRequest::post(ApiPath(authenticatorConfirmPath()), body).withBodyCap(kSmallBodyCap);
    return acceptingJson(request);
}

PasskeyListResult MfaPasskeysService::readList(const HttpResponse &response)
{
    requireOk(response, kListFallback);
    const Json document = response.json();
    PasskeyListResult result;
    if (document.is_object()) {
        const auto credentials = document.find("credentials");
        if (credentials != document.end() && credentials->is_array()) {
            for (const Json &element : *credentials) {
                // Elements that are not objects are skipped, but an object with a mistyped field
                // throws from fromJson and loses the entries already gathered.
                if (!element.is_object())
                    continue;
                PasskeyCredentialSummary summary = PasskeyCredentialSummary::fromJson(element);
                if (!summary.credentialId.isEmpty())
                    result.credentials.append(std::move(summary));
            }
        }
    }
    // The fallback counts the entries kept, not the elements received: four elements, one of them
    // a number and one without an id, give 2 when "count" is missing. With "count": 5 the result
    // says 5 beside the same two entries.
    result.count = integerIn(document, "count").value_or(int(result.credentials.size()));
    return result;
}

int MfaPasskeysService::readRemainingCount(const HttpResponse &response)
{
    requireOk(response, kDeleteFallback);
    // An answer that is not an object, or whose count is not an integer, also gives 0, so 0 does
    // not prove that the list is empty.
    return integerIn(response.json(), "remainingCount").value_or(0);
}

QString MfaPasskeysService::readSetupUri(const HttpResponse &response)
{
    requireOk(response, kStartFallback);
    const Json document = response.json();
    if (!document.is_object())
        return {};
    const auto found = document.find("otpauthUri");
    if (found == document.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>()).trimmed();
}

QCoro::Task<PasskeyListResult> MfaPasskeysService::listPasskeys()
{
    ApiRequest request = listRequest();
    ResponseReader<PasskeyListResult> read = readList;
    co_return co_await m_client.send<PasskeyListResult>(std::move(request), std::move(read));
}

QCoro::Task<int> MfaPasskeysService::deletePasskey(QString credentialId)
{
    ApiRequest request = deleteRequest(credentialId);
    ResponseReader<int> read = readRemainingCount;
    co_return co_await m_client.send<int>(std::move(request), std::move(read));
}

QCoro::Task<QString> MfaPasskeysService::startAuthenticatorSetup()
{
    ApiRequest request = startRequest();
    ResponseReader<QString> read = readSetupUri;
    co_return co_await m_client.send<QString>(std::move(request), std::move(read));
}

QCoro::Task<void> MfaPasskeysService::confirmAuthenticator(QString userCode)
{
    ApiRequest request = confirmRequest(userCode);
    // The bool is a filler for send's result type. What matters is the throw on any status but
    // 200; the body of a success is not read.
    ResponseReader<bool> read = [](const HttpResponse &response) {
        requireOk(response, kConfirmFallback);
        return true;
    };
    co_await m_client.send<bool>(std::move(request), std::move(read));
}

} // namespace np
