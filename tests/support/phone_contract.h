#pragma once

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

// The sign-in service's text-message factor as a stateful fake:
//   GET  /api/v2/cognito-auth/mfa/phone/status
//   POST /api/v2/cognito-auth/mfa/phone                      {"phoneNumber"}
//   POST /api/v2/cognito-auth/mfa/phone/verification/send    (no body)
//   POST /api/v2/cognito-auth/mfa/phone/verification/confirm {"code"}
// Each account (told apart by its bearer token, as the legal contract does)
// has its own number and verification. Sending a code "texts" the account
// the fixed code below; confirming it verifies the number. Every route goes
// through the backend, so ContractBackend::injectFault works on each.
class PhoneContract : public std::enable_shared_from_this<PhoneContract> {
public:
    static constexpr const char *sentCode = "246810";

    struct Received {
        QByteArray method;
        QString path;
        QString account;
        QByteArray body;
        std::optional<QByteArray> contentType;
    };

    struct AccountState {
        QString phoneNumber;
        bool verified = false;
        bool optedOut = false;
        int codesSent = 0;
    };

    void install(ContractBackend &backend);
    // GET /contract-control/phone/verification-code: the code a text would
    // carry and how many were sent to each account, so a walk can type it:
    // {"code": "246810", "codesSent": {account: count}}.
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    AccountState state(const QString &account) const { return m_accounts.value(account); }
    void setState(const QString &account, AccountState state) { m_accounts[account] = std::move(state); }
    // Replaces the status answer for every account (a malformed server).
    void setStatusOverride(std::optional<nlohmann::ordered_json> document)
    {
        m_statusOverride = std::move(document);
    }
    QList<Received> received() const { return m_received; }

private:
    ContractReply status(const ContractRequest &request);
    ContractReply save(const ContractRequest &request);
    ContractReply send(const ContractRequest &request);
    ContractReply confirm(const ContractRequest &request);
    std::optional<QString> record(const ContractRequest &request);

    QMap<QString, AccountState> m_accounts;
    QList<Received> m_received;
    std::optional<nlohmann::ordered_json> m_statusOverride;
};

std::shared_ptr<PhoneContract> installPhoneContract(ContractBackend &backend);

} // namespace np::test
