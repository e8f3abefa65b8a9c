#pragma once

#include "app/identity/account_persona_state.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np {

class PreferenceStore;
class SecureKeyValueStore;
class TokenSessionCache;

// What one token answer leaves in the credential store.
struct StoredTokens {
    QString accessToken;
    // Seconds from now; none takes the expiry from the token's own claim.
    std::optional<qint64> expiresIn{};
    // None or empty deletes the stored one.
    std::optional<QString> idToken{};
    std::optional<QString> refreshToken{};
    // None leaves the stored session reference and persona state alone.
    std::optional<QString> sessionId{};
    std::optional<QDateTime> sessionIssuedAt{};
    std::optional<nlohmann::ordered_json> user{};
};

// What a sign-out needs to end the stored session on the server.
struct SessionRevocation {
    std::optional<QString> sessionId;
    std::optional<QString> refreshToken;
};

// Everything a signed-in session needs between runs, kept only in the
// operating system's credential store. Plain copies that an older layout left
// in the preference store are moved in once and removed; when the credential
// store fails, every operation of the instance is refused from then on
// rather than falling back to a weaker store.
//
// Always held by shared_ptr: its operations keep the instance alive across
// their waits, so an owner may go away while one is running.
class SecureTokenStorage : public std::enable_shared_from_this<SecureTokenStorage> {
public:
    // Both stores outlive the storage. With a session cache, the session's
    // values are read through it.
    static std::shared_ptr<SecureTokenStorage>
    create(SecureKeyValueStore &store, PreferenceStore &preferences,
           std::shared_ptr<TokenSessionCache> sessionCache = nullptr);
    ~SecureTokenStorage();

    // Runs what the instance's first operation would run first (the one
    // check for plain copies an older layout left), so that operation finds
    // it done. Fails as any operation does.
    QCoro::Task<> prepare();

    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<std::optional<QString>> getIdToken();
    QCoro::Task<std::optional<QDateTime>> getAccessTokenExpiry();
    // Throws FormatException when the stored text is not JSON.
    QCoro::Task<std::optional<nlohmann::ordered_json>> getUserInfo();
    QCoro::Task<std::optional<QString>> getSessionId();
    // getSessionId and getRefreshToken, asked of the store together.
    QCoro::Task<SessionRevocation> getSessionRevocation();
    QCoro::Task<std::optional<QDateTime>> getSessionIssuedAt();
    QCoro::Task<std::optional<AccountPersonaState>> getAccountPersonaState();
    QCoro::Task<std::optional<QString>> getCodeVerifier();

    QCoro::Task<> storeTokens(StoredTokens tokens);
    QCoro::Task<> storeUserInfo(std::optional<nlohmann::ordered_json> user);
    QCoro::Task<> storeAccountPersonaState(AccountPersonaState state);
    QCoro::Task<> storeCodeVerifier(QString verifier);
    QCoro::Task<> clearCodeVerifier();
    QCoro::Task<> clearAll();

    // The runtime settings' two fallback flags. Tokens are never stored
    // outside the credential store, so neither flag changes anything.
    void applyRuntimeFallbackPolicy(bool allowDisable, bool requestedDefaultEnabled);

private:
    SecureTokenStorage(SecureKeyValueStore &store, PreferenceStore &preferences,
                       std::shared_ptr<TokenSessionCache> sessionCache);
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace np
