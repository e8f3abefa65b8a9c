#pragma once

#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// One passkey of the account as the sign-in service lists it.
struct PasskeyCredentialSummary {
    QString credentialId; // empty when the server left it out
    std::optional<QString> friendlyName;
    std::optional<QString> createdAt; // shown as the server wrote it
    std::optional<QString> authenticatorAttachment;

    // Every field must be text or absent (null counts as absent); any other
    // type throws FormatException, which fails the whole listing. Texts are
    // trimmed.
    static PasskeyCredentialSummary fromJson(const nlohmann::ordered_json &json);
    bool operator==(const PasskeyCredentialSummary &) const = default;
};

// The server's count and the entries it listed, in its order. The two may
// disagree: wording and the second-passkey decision follow `count`, the
// entries shown follow the list.
struct PasskeyListResult {
    int count = 0;
    QList<PasskeyCredentialSummary> credentials;
};

// The account's second sign-in factors on the sign-in service: the
// authenticator-app enrolment and the passkey list. Every call goes out
// through the session's authorised client on the caller's connection (which
// the caller owns and closes); only 200 is success, anything else raises ApiException with the
// server's message or the call's fallback.
class MfaPasskeysService {
public:
    // The container must outlive the service.
    MfaPasskeysService(ProviderContainer &container, HttpClientPtr client);

    QCoro::Task<PasskeyListResult> listPasskeys();
    // The count the server says is left; 0 when it says nothing usable.
    QCoro::Task<int> deletePasskey(QString credentialId);
    // The setup address for the authenticator app, trimmed; empty when the
    // answer had none. It carries the new secret: callers show it as a QR
    // code and keep it nowhere else.
    QCoro::Task<QString> startAuthenticatorSetup();
    // `userCode` is sent trimmed; the caller checks it is six digits first.
    QCoro::Task<void> confirmAuthenticator(QString userCode);

    static QString passkeysPath();             // "/api/v2/mfa/passkeys"
    static QString authenticatorStartPath();   // "/api/v2/cognito-auth/mfa/authenticator/start"
    static QString authenticatorConfirmPath(); // "/api/v2/cognito-auth/mfa/authenticator/confirm"

    // The requests and answer readings, apart from the sending.
    static ApiRequest listRequest();
    static ApiRequest deleteRequest(const QString &credentialId);
    static ApiRequest startRequest();
    static ApiRequest confirmRequest(const QString &userCode);
    static PasskeyListResult readList(const HttpResponse &response);
    static int readRemainingCount(const HttpResponse &response);
    static QString readSetupUri(const HttpResponse &response);

private:
    AuthorizedClient m_client;
};

} // namespace np
