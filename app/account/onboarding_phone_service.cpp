/*
 * Reads the state of the account's phone factor, saves a number, and requests and confirms a
 * verification code. The status call has its own reader, which parses the body into three flags.
 * The other three calls go through post, which takes a path, an optional body and a fallback
 * message and looks no further than the status. All four build their request with requestOf and
 * send it through the client made in the constructor.
 */
#include "app/account/onboarding_phone_service.h"

#include "app/net/api_exception.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The parser applies this limit, and just for the status answer; post never parses a successful
// body.
constexpr qsizetype kMaxStatusBytes = 64 * 1024;

// The order of the tests matters: the iterator must not be read at the end, and get<bool>() would
// throw on text or a number.
bool flag(const Json &json, const char *key)
{
    const auto found = json.find(key);
    return found != json.end() && found->is_boolean() && found->get<bool>();
}

// A request that accepts JSON and says "Content-Type" only when it sends a body.
ApiRequest requestOf(QByteArray method, const QString &path, const std::optional<Json> &body)
{
    ApiRequest request;
    request.method = std::move(method);
    request.path = path;
    // An absent body differs from an empty object: nullopt sends nothing and drops the content
    // type, while an empty object would go out as "{}".
    if (body)
        request.body = QByteArray::fromStdString(body->dump());
    else
        request.withoutContentType();
    request.withHeader("Accept", "application/json");
    return request;
}

// The session's authorised client on the caller's connection.
AuthorizedClient onConnection(ProviderContainer &container, HttpClientPtr client)
{
    const std::shared_ptr<AuthorizedClient> session = container.read(authorizedClientProvider);
    return session->withOrigin(session->origin(), std::move(client));
}

} // namespace

OnboardingPhoneStatus OnboardingPhoneStatus::fromJson(const nlohmann::ordered_json &json)
{
    // Three false flags instead of an exception, so the caller sees an account with no phone.
    if (!json.is_object())
        return {};
    return {.phoneNumberPresent = flag(json, "phoneNumberPresent"),
            .phoneNumberVerified = flag(json, "phoneNumberVerified"),
            .smsOptedOut = flag(json, "smsOptedOut")};
}

QString OnboardingPhoneService::statusPath()
{
    return u"/api/v2/cognito-auth/mfa/phone/status"_s;
}

QString OnboardingPhoneService::phonePath()
{
    return u"/api/v2/cognito-auth/mfa/phone"_s;
}

QString OnboardingPhoneService::sendCodePath()
{
    return u"/api/v2/cognito-auth/mfa/phone/verification/send"_s;
}

QString OnboardingPhoneService::confirmCodePath()
{
    return u"/api/v2/cognito-auth/mfa/phone/verification/confirm"_s;
}

OnboardingPhoneService::OnboardingPhoneService(ProviderContainer &container, HttpClientPtr client)
    : m_client(onConnection(container, std::move(client)))
{
}

QCoro::Task<OnboardingPhoneStatus> OnboardingPhoneService::getAuthenticationPhoneStatus()
{
    const QString fallback = u"Unable to check phone status"_s;
    ResponseReader<OnboardingPhoneStatus> read = [fallback](const HttpResponse &response) {
        // Checked before parsing, so an error answer whose body is not JSON still raises
        // ApiException with the status failure and not a parse error.
        if (response.status != 200)
            throw ApiException::fromResponse(response, fallback);
        const JsonDocumentLimits limits{.maxBytes = kMaxStatusBytes, .root = JsonRoot::Object};
        return OnboardingPhoneStatus::fromJson(parseJsonDocument(response.body, limits));
    };
    ApiRequest request = requestOf("GET", statusPath(), std::nullopt);
    co_return co_await m_client.send<OnboardingPhoneStatus>(std::move(request), std::move(read));
}

QCoro::Task<void> OnboardingPhoneService::saveAuthenticationPhone(QString phoneNumber)
{
    // The nested braces make an object with one pair, not an array.
    Json body{{"phoneNumber", phoneNumber.trimmed().toStdString()}};
    QString path = phonePath();
    QString fallback = u"Unable to save phone number"_s;
    co_await post(std::move(path), std::move(body), std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::sendPhoneVerificationCode()
{
    QString path = sendCodePath();
    QString fallback = u"Unable to send verification code"_s;
    // Sends no number, since the request carries none: the server has to know it already, for
    // instance from an earlier saveAuthenticationPhone.
    co_await post(std::move(path), std::nullopt, std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::confirmPhoneVerificationCode(QString code)
{
    // Outer spaces are removed, so " 123456 " goes out as "123456"; spaces inside the code stay.
    Json body{{"code", code.trimmed().toStdString()}};
    QString path = confirmCodePath();
    QString fallback = u"Unable to verify phone number"_s;
    co_await post(std::move(path), std::move(body), std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::post(QString path, std::optional<nlohmann::ordered_json> body,
                                               QString fallback)
{
    // The fallback is captured by value, so the reader owns its text after it is moved into send.
    ResponseReader<bool> read = [fallback](const HttpResponse &response) {
        if (response.status != 200)
            throw ApiException::fromResponse(response, fallback);
        return true;
    };
    ApiRequest request = requestOf("POST", path, body);
    co_await m_client.send<bool>(std::move(request), std::move(read));
}

} // namespace np
