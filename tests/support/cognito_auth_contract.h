#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The backend's sign-in API under "/api/v2/cognito-auth" and the hosted
// sign-in pages, as a stateful fake: good enough for the application to sign
// in against it on loopback. A test stands in for the browser with
// completeSignIn; a person can press the buttons of the hosted page.
//
// Every route goes through the backend, so ContractBackend::injectFault
// works on each of them.
class CognitoAuthContract : public std::enable_shared_from_this<CognitoAuthContract> {
public:
    enum class DemoAccount { clinician, patient, administrator, pending };

    // A sign-in session registered by POST /init. Once completed, its status
    // answers "ready" with the session's tokens until the registration lapses;
    // its authorization code works once.
    struct SignInSession {
        enum class Status { pending, ready, error };

        QString state;
        QString pollSecret;
        QString codeVerifier;
        QString redirectUri;
        QDateTime expiresAt;
        Status status = Status::pending;
        QString errorMessage;
        bool expired = false;
        // Set once the sign-in completed.
        std::optional<QString> npSessionId;
        QString authorizationCode;
        bool codeUsed = false;
    };

    // An application session, created when a sign-in completes.
    struct AppSession {
        QString npSessionId; // the current id; a persona switch rotates it
        QStringList previousSessionIds;
        DemoAccount account = DemoAccount::clinician;
        QString refreshToken;
        QString idToken;
        QStringList accessTokens; // every one issued, newest last
        QString activePersona;
        QStringList availablePersonas;
        int personaVersion = 1;
        QDateTime issuedAt;
        QDateTime expiresAt;
        bool revoked = false;
        bool expired = false;
        bool refreshTokenExpired = false;
    };

    static constexpr qint64 accessTokenLifetimeSeconds = 3600;
    static constexpr qint64 sessionLifetimeSeconds = 12 * 3600;
    static constexpr qint64 maxSignInTtlMs = 900000;

    static QString basePath();                               // "/api/v2/cognito-auth"
    static QString clientId();                               // "np-local-client"
    static QString label(DemoAccount account);               // "clinician", …, the hosted page's words
    static nlohmann::ordered_json user(DemoAccount account); // {"id","email","role","firstName","lastName"}
    static QString persona(DemoAccount account);
    static QStringList availablePersonas(DemoAccount account);

    explicit CognitoAuthContract(QUrl origin);

    // Registers every route on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);

    QUrl origin() const { return m_origin; }
    QString apiBaseUrl() const; // origin + basePath()
    nlohmann::ordered_json runtimeConfigDocument() const;

    // --- Test hooks ---------------------------------------------------------

    std::optional<QString> lastRegisteredState() const;
    std::optional<SignInSession> signInSession(const QString &state) const;
    QList<SignInSession> signInSessions() const;

    // What pressing "Sign in as …" does, without a browser or the PKCE
    // challenge. Throws std::logic_error when the state is not a pending,
    // live sign-in session.
    AppSession completeSignIn(const QString &state, DemoAccount account);
    // What "Cancel" does: the session status turns to an error.
    void cancelSignIn(const QString &state);
    // The registration lapses: its status answers 404 from now on.
    void expireSignIn(const QString &state);
    // Every status poll answers `status` with an error body until resumed,
    // as when the sign-in service is down; none resumes.
    void refuseSessionPolling(std::optional<int> status);
    std::optional<int> sessionPollingRefusal() const { return m_pollingRefusal; }

    // Found by current or earlier session id.
    std::optional<AppSession> session(const QString &npSessionId) const;
    QList<AppSession> sessions() const;
    // Server-side ends: revoked or expired sessions refuse refresh, bearer
    // calls and revocation.
    void revokeSession(const QString &npSessionId);
    void expireSession(const QString &npSessionId);
    // Access tokens issued from now on live this long (the default is
    // accessTokenLifetimeSeconds); zero issues tokens that are already due.
    void setAccessTokenLifetimeSeconds(qint64 seconds) { m_accessTokenLifetime = seconds; }
    // Only the refresh token stops working; bearer calls still pass.
    void expireRefreshToken(const QString &refreshToken);
    // Every access token issued so far stops working; a refresh issues a new one.
    void expireAccessTokens(const QString &npSessionId);
    void setAvailablePersonas(const QString &npSessionId, const QStringList &personas);
    // The personas sessions of `account` created from now on may use (the
    // first stays the active one).
    void setAccountPersonas(DemoAccount account, const QStringList &personas);
    // `persona` joins the ones every session of `account`, live or to come,
    // may use: what the account service does once clinician setup is done.
    void grantPersona(DemoAccount account, const QString &persona);

    // Told when a session of an account reads its persona state or switches
    // to another persona, as other services of the backend would learn it.
    struct AccountWatch {
        std::function<void(DemoAccount)> personaRead;
        std::function<void(DemoAccount, const QString &persona)> personaSwitched;
    };
    void watchAccounts(AccountWatch watch) { m_accountWatch = std::move(watch); }

    // How the next persona switches are answered, until changed again. The
    // default answers as the server does.
    struct PersonaSwitchRefusal {
        int status = 503;
        std::string code = "account_persona_unavailable";
        std::string message = "Account modes are unavailable right now.";
        bool reauthRequired = false;
    };
    struct PersonaSwitchBend {
        // Runs when a switch request arrives, before anything is answered:
        // the test sees what the device had done by the time it asked.
        std::function<void(const ContractRequest &)> onRequest;
        // How far a switch moves personaVersion (the server's count too).
        int versionStep = 1;
        // The session keeps its reference and the answer repeats it.
        bool keepSessionId = false;
        // "changed" and "cacheResetRequired" are sent as the text "true".
        bool flagsAsText = false;
        // Answered instead of switching; nothing changes on the server.
        std::optional<PersonaSwitchRefusal> refusal;
    };
    void bendPersonaSwitch(PersonaSwitchBend bend) { m_switchBend = std::move(bend); }
    // An access token this contract issued that no longer works (expired, or
    // its session ended); false for tokens it never issued.
    bool accessTokenEnded(const QString &token) const;
    // The account an access token this contract issued speaks for, while it
    // works; none for any other token.
    std::optional<DemoAccount> accountOfAccessToken(const QString &token) const;

private:
    struct AccessToken {
        int sessionKey = 0;
        QDateTime expiresAt;
        bool expired = false;
    };

    ContractReply runtimeConfig(const ContractRequest &request) const;
    ContractReply init(const ContractRequest &request);
    ContractReply sessionStatus(const ContractRequest &request);
    ContractReply exchange(const ContractRequest &request);
    ContractReply refresh(const ContractRequest &request);
    ContractReply revoke(const ContractRequest &request);
    ContractReply validate(const ContractRequest &request);
    ContractReply personaCurrent(const ContractRequest &request);
    ContractReply personaSwitch(const ContractRequest &request);
    ContractReply authorizePage(const ContractRequest &request);
    ContractReply completePage(const ContractRequest &request);
    ContractReply hostedLogout(const ContractRequest &request);

    SignInSession *liveSignIn(const QString &state);
    AppSession *findSession(const QString &npSessionId, int *key = nullptr);
    AppSession *sessionByRefreshToken(const QString &refreshToken, int *key);
    AppSession *sessionByBearer(const ContractRequest &request);
    bool isUsable(const AppSession &session) const;
    QString issueAccessToken(int sessionKey);
    AppSession &createSession(DemoAccount account);
    nlohmann::ordered_json tokenAnswer(const AppSession &session, bool withRefreshToken) const;
    nlohmann::ordered_json personaData(const AppSession &session, bool changed) const;
    QString successUri() const;
    QString logoutRedirectUri() const;

    QUrl m_origin;
    QMap<QString, SignInSession> m_signIns;
    std::optional<QString> m_lastState;
    std::map<int, AppSession> m_sessions;
    std::optional<int> m_pollingRefusal;
    int m_nextSessionKey = 1;
    QMap<QString, AccessToken> m_accessTokens;
    qint64 m_accessTokenLifetime = accessTokenLifetimeSeconds;
    QMap<DemoAccount, QStringList> m_accountPersonas;
    PersonaSwitchBend m_switchBend;
    AccountWatch m_accountWatch;
};

// Installs the sign-in contract on the backend and returns its state, for
// the test hooks.
std::shared_ptr<CognitoAuthContract> installCognitoAuthContract(ContractBackend &backend);

} // namespace np::test
