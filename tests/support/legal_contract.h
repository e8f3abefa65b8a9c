#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The backend's legal acceptance API as a stateful fake:
//   GET  /api/v2/legal/acceptances/status[?purpose=clinician_enrollment]
//   POST /api/v2/legal/acceptances
// An account's acceptance covers exactly the document versions it accepted;
// publishing new versions (setCurrentDocuments) leaves it uncovered until it
// accepts again. Accounts are told apart by the bearer token: the "sub" of a
// JWT-shaped token (as the sign-in contract issues them), else the token
// itself.
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on each of them.
class LegalContract : public std::enable_shared_from_this<LegalContract> {
public:
    struct Document {
        QString slug;
        QString version;
        QString sha256;

        nlohmann::ordered_json toJson() const; // {"slug","version","sha256"}
        bool operator==(const Document &other) const = default;
    };

    // One acceptance the backend recorded.
    struct Acceptance {
        QString account;
        QStringList acceptanceIds;
        QString auditEventId;
        QDateTime acceptedAt;
        QList<Document> documents;
        nlohmann::ordered_json request; // the body as received
    };

    static QString statusPath();      // "/api/v2/legal/acceptances/status"
    static QString acceptancesPath(); // "/api/v2/legal/acceptances"

    // The four documents the build carries, in the application's order, from
    // the manifest of the build's data files (or of `dataDir`). Throws
    // std::runtime_error when it cannot be read or lacks one of them.
    static QList<Document> carriedDocuments();
    static QList<Document> carriedDocuments(const QString &dataDir);

    // The account a bearer token belongs to.
    static QString accountOf(const QString &accessToken);

    explicit LegalContract(QList<Document> currentDocuments);

    // Registers both routes on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    QList<Document> currentDocuments() const { return m_current; }
    // Publishes other versions: every earlier acceptance stops covering them.
    void setCurrentDocuments(QList<Document> documents);

    // The account's acceptance now covers exactly these documents; an empty
    // list means it accepted nothing.
    void setCoverage(const QString &account, QList<Document> accepted,
                     std::optional<QString> latestAcceptanceId = std::nullopt);
    // The account accepted the current documents.
    void setCovered(const QString &account);
    QList<Document> coverage(const QString &account) const;
    bool isCovered(const QString &account) const;

    QList<Acceptance> acceptances() const { return m_acceptances; }

private:
    struct AccountState {
        QList<Document> accepted;
        std::optional<QString> latestAcceptanceId;
    };

    ContractReply status(const ContractRequest &request) const;
    ContractReply accept(const ContractRequest &request);
    QList<Document> missingOrStale(const QString &account) const;

    QList<Document> m_current;
    QMap<QString, AccountState> m_accounts;
    QList<Acceptance> m_acceptances;
    int m_nextId = 1;
};

// Installs the legal contract with the build's carried documents and returns
// its state, for the test hooks.
std::shared_ptr<LegalContract> installLegalContract(ContractBackend &backend);

} // namespace np::test
