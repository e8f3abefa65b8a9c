#pragma once

#include "app/auth/auth_exceptions.h"
#include "app/auth/auth_runtime_config.h"
#include "app/identity/account_persona.h"
#include "app/identity/account_persona_state.h"
#include "app/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// A token-bearing answer, normalised from the spellings the backend uses.
struct TokenResponse {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    std::optional<qint64> expiresIn;
    QString tokenType;
    std::optional<nlohmann::ordered_json> user;
    std::optional<QString> npSessionId;
    std::optional<QString> sessionIssuedAt;
};

struct AuthSessionRegistration {
    QString state;
    QString pollSecret;
};

struct AuthSessionStatus {
    QString status;
    std::optional<QString> message;
    std::optional<TokenResponse> tokens;
    bool isReady() const;
    bool isError() const;
};

// The thin client of the backend's sign-in API. Typed answers, typed
// failures; whether a result may be used is the sign-in service's decision.
// Transport failures propagate unchanged from every call.
class AuthHttpClient {
public:
    AuthHttpClient(HttpClientPtr client, QString baseUrl);

    const QString &baseUrl() const { return m_baseUrl; }
    QUrl buildUri(const QString &path) const;

    // Throws AuthRuntimeConfigException (or the transport's failure).
    QCoro::Task<AuthRuntimeConfig> fetchRuntimeConfig();
    QCoro::Task<AuthSessionRegistration> registerAuthSession(QString codeVerifier, QString redirectUri);
    // None while the session is still pending (202).
    QCoro::Task<std::optional<AuthSessionStatus>> fetchSessionStatus(QString state, QString pollSecret);
    QCoro::Task<TokenResponse> exchangeCodeForTokens(QString code, QString codeVerifier, QString redirectUri,
                                                     QString state);
    QCoro::Task<TokenResponse> refreshTokens(QString refreshToken, std::optional<QString> sessionId);
    QCoro::Task<> revokeSession(QString refreshToken, QString sessionId);
    QCoro::Task<std::optional<nlohmann::ordered_json>> refreshUserInfo(QString accessToken);
    QCoro::Task<AccountPersonaState> getCurrentPersonaState(QString accessToken);
    QCoro::Task<AccountPersonaState> switchPersona(QString accessToken, QString sessionId,
                                                   AccountPersona persona);

    // A decoded body; a top-level value that is not an object comes back as
    // {"data": value}. Throws FormatException when the body is not JSON.
    static nlohmann::ordered_json decodeJson(const QByteArray &body);
    static TokenResponse parseTokenResponse(const nlohmann::ordered_json &document);
    static AuthSessionStatus parseSessionStatus(const nlohmann::ordered_json &document);
    static AccountPersonaState parsePersonaResponse(const QByteArray &body);
    static AccountPersonaApiException buildPersonaException(int status, const QByteArray &body);

private:
    HttpClientPtr m_client;
    QString m_baseUrl;
};

} // namespace np
