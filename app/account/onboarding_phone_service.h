#pragma once

#include "app/net/http_client.h"
#include "app/session/authorized_client.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// What the sign-in service knows of the account's text-message factor.
struct OnboardingPhoneStatus {
    bool phoneNumberPresent = false;
    bool phoneNumberVerified = false;
    bool smsOptedOut = false;

    // A flag holds only for the JSON value true: a text "true", a number or
    // a missing key all read as false, so a sloppy answer never claims a
    // verified factor.
    static OnboardingPhoneStatus fromJson(const nlohmann::ordered_json &json);
    bool operator==(const OnboardingPhoneStatus &) const = default;
};

// The account's phone factor on the sign-in service. Every call goes out
// through the session's authorised client on the caller's pinned connection; failures reach the caller
// unchanged. Neither the number nor the code is checked here: the screens
// refuse empty ones before calling.
class OnboardingPhoneService {
public:
    // The container must outlive the service.
    OnboardingPhoneService(ProviderContainer &container, HttpClientPtr client);

    QCoro::Task<OnboardingPhoneStatus> getAuthenticationPhoneStatus();
    QCoro::Task<void> saveAuthenticationPhone(QString phoneNumber);
    QCoro::Task<void> sendPhoneVerificationCode();
    QCoro::Task<void> confirmPhoneVerificationCode(QString code);

    static QString statusPath();      // "/api/v2/cognito-auth/mfa/phone/status"
    static QString phonePath();       // "/api/v2/cognito-auth/mfa/phone"
    static QString sendCodePath();    // ".../verification/send"
    static QString confirmCodePath(); // ".../verification/confirm"

private:
    // One POST whose answer is not read beyond its status.
    QCoro::Task<void> post(QString path, std::optional<nlohmann::ordered_json> body, QString fallback);

    AuthorizedClient m_client;
};

} // namespace np
