#pragma once

#include "app/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One of the legal documents the application carries.
struct LegalDocumentAsset {
    QString slug;
    QString title;
    QString version;
    QString sha256;
    QString markdown;
    nlohmann::ordered_json toAcceptanceDocument() const;
};

struct LegalAcceptanceStatus {
    bool covered = false;
    QList<nlohmann::ordered_json> currentDocuments;
    std::optional<QString> latestAcceptanceId;
};

struct LegalAcceptanceResult {
    QList<QString> acceptanceIds;
    QList<nlohmann::ordered_json> documents;
};

// The application's one door to its legal agreements: the carried
// documents, the server's view of the account's acceptance, and the
// registration acceptance.
class EulaService {
public:
    // The client is borrowed, never closed.
    explicit EulaService(HttpClientPtr client);

    QCoro::Task<QList<LegalDocumentAsset>> loadBundledLegalDocuments();
    QCoro::Task<QString> loadBundledEulaMarkdown();
    QCoro::Task<LegalAcceptanceStatus> fetchAcceptanceStatus(QString accessToken,
                                                             std::optional<QString> purpose = std::nullopt);
    QCoro::Task<bool> statusCoversBundledDocuments(LegalAcceptanceStatus status);
    QCoro::Task<> cacheLegalAcceptanceResult(LegalAcceptanceResult result);
    QCoro::Task<> markLegalAcceptanceCovered(std::optional<QString> latestAcceptanceId);
    QCoro::Task<> markLegalAcceptanceRequired();

private:
    HttpClientPtr m_client;
};

} // namespace np
