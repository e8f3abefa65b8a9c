#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The sign-in service's second factors as a stateful fake:
//   POST   /api/v2/cognito-auth/mfa/authenticator/start    {}   -> {"otpauthUri"}
//   POST   /api/v2/cognito-auth/mfa/authenticator/confirm  {"userCode","friendlyDeviceName"}
//   GET    /api/v2/mfa/passkeys                                 -> {"credentials","count"}
//   DELETE /api/v2/mfa/passkeys/{credentialId}                  -> {"remainingCount"}
// Accounts are told apart by their bearer token's subject. Each start issues
// a fresh secret that replaces the one pending; a confirm checks the code as
// an authenticator app computes it (RFC 6238: HMAC-SHA1, 30-second steps,
// six digits, one step of drift either way) on the process clock, and only
// then makes the pending secret the account's authenticator. The demo
// accounts start with their own passkeys (the clinician with exactly one).
// Every route goes through the backend, so ContractBackend::injectFault works
// on each.
class MfaContract : public std::enable_shared_from_this<MfaContract> {
public:
    struct Passkey {
        QString credentialId;
        QString friendlyName;
        QString createdAt;
    };

    struct AccountState {
        QList<Passkey> passkeys;
        QByteArray pendingSecret;  // raw key bytes; empty when none is pending
        QByteArray enrolledSecret; // the confirmed authenticator
        QString enrolledDeviceName;
        int setupsStarted = 0;
    };

    struct Received {
        QByteArray method;
        QString path; // as it arrived, still percent-encoded
        QString account;
        QByteArray body;
        std::optional<QByteArray> contentType;
        std::optional<QByteArray> accept;
    };

    // The passkeys each demo account starts with.
    static QList<Passkey> demoPasskeys(const QString &account);

    // The six-digit code for `secret` at `at`, as an authenticator app shows it.
    static QString totpCode(const QByteArray &secret, const QDateTime &at);
    static QString base32(const QByteArray &bytes);
    static QByteArray fromBase32(const QString &text);

    void install(ContractBackend &backend);
    // POST /contract-control/mfa/demo-passkeys {"account"} gives the account
    // its demo passkeys back.
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    AccountState state(const QString &account) const;
    void setPasskeys(const QString &account, QList<Passkey> passkeys);
    // Replaces the listing for every account (a malformed or lying server).
    void setListOverride(std::optional<nlohmann::ordered_json> document)
    {
        m_listOverride = std::move(document);
    }
    // Replaces the start answer for every account.
    void setStartOverride(std::optional<nlohmann::ordered_json> document)
    {
        m_startOverride = std::move(document);
    }
    QList<Received> received() const { return m_received; }

private:
    ContractReply start(const ContractRequest &request);
    ContractReply confirm(const ContractRequest &request);
    ContractReply list(const ContractRequest &request);
    ContractReply remove(const ContractRequest &request);
    std::optional<QString> record(const ContractRequest &request);
    AccountState &account(const QString &name);

    QMap<QString, AccountState> m_accounts;
    QList<Received> m_received;
    std::optional<nlohmann::ordered_json> m_listOverride;
    std::optional<nlohmann::ordered_json> m_startOverride;
};

std::shared_ptr<MfaContract> installMfaContract(ContractBackend &backend);

} // namespace np::test
