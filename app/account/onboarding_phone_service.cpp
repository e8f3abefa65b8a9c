#include "app/account/onboarding_phone_service.h"

#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/session/session_guard_impl.h"
#include "foundation/json_document.h"

#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kMaxStatusBytes = 64 * 1024;

bool flag(const Json &json, const char *key)
{
    const auto found = json.find(key);
    return found != json.end() && found->is_boolean() && found->get<bool>();
}

QUrl urlOf(const QString &path)
{
    return QUrl(AppConfig::apiBaseUrl() + path);
}

HttpRequestOptions optionsFor(const QString &token, bool withJsonBody)
{
    HttpRequestOptions options;
    options.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Accept", "application/json"}};
    if (withJsonBody)
        options.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return options;
}

} // namespace

OnboardingPhoneStatus OnboardingPhoneStatus::fromJson(const nlohmann::ordered_json &json)
{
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
    : m_container(&container)
    , m_client(std::move(client))
{
}

QCoro::Task<OnboardingPhoneStatus> OnboardingPhoneService::getAuthenticationPhoneStatus()
{
    const HttpClientPtr client = m_client;
    const QUrl url = urlOf(statusPath());
    const QString fallback = u"Unable to check phone status"_s;
    SessionGuard::Call<OnboardingPhoneStatus> call =
        [client, url, fallback](QString token) -> QCoro::Task<OnboardingPhoneStatus> {
        HttpRequestOptions options = optionsFor(token, false);
        const HttpResponse response = co_await client->get(url, std::move(options));
        if (response.status != 200)
            throw ApiException::fromResponse(response, fallback);
        const JsonDocumentLimits limits{.maxBytes = kMaxStatusBytes, .root = JsonRoot::Object};
        co_return OnboardingPhoneStatus::fromJson(parseJsonDocument(response.body, limits));
    };
    co_return co_await SessionGuard::runWithToken(*m_container, std::move(call));
}

QCoro::Task<void> OnboardingPhoneService::saveAuthenticationPhone(QString phoneNumber)
{
    Json body{{"phoneNumber", phoneNumber.trimmed().toStdString()}};
    QString path = phonePath();
    QString fallback = u"Unable to save phone number"_s;
    co_await post(std::move(path), std::move(body), std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::sendPhoneVerificationCode()
{
    QString path = sendCodePath();
    QString fallback = u"Unable to send verification code"_s;
    co_await post(std::move(path), std::nullopt, std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::confirmPhoneVerificationCode(QString code)
{
    Json body{{"code", code.trimmed().toStdString()}};
    QString path = confirmCodePath();
    QString fallback = u"Unable to verify phone number"_s;
    co_await post(std::move(path), std::move(body), std::move(fallback));
}

QCoro::Task<void> OnboardingPhoneService::post(QString path, std::optional<nlohmann::ordered_json> body,
                                               QString fallback)
{
    const HttpClientPtr client = m_client;
    const QUrl url = urlOf(path);
    const QByteArray bytes = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    const bool withJsonBody = body.has_value();
    SessionGuard::Call<bool> call = [client, url, bytes, withJsonBody,
                                     fallback](QString token) -> QCoro::Task<bool> {
        HttpRequestOptions options = optionsFor(token, withJsonBody);
        const HttpResponse response = co_await client->post(url, bytes, std::move(options));
        if (response.status != 200)
            throw ApiException::fromResponse(response, fallback);
        co_return true;
    };
    co_await SessionGuard::runWithToken(*m_container, std::move(call));
}

} // namespace np
