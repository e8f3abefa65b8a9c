#pragma once

#include "app/session/authorized_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np {

class PreferenceStore;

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

    // The status document. Throws FormatException when it is not an object or
    // "currentDocuments" or "missingOrStaleDocuments" is there but not a list.
    static LegalAcceptanceStatus fromJson(const nlohmann::ordered_json &json);
};

struct LegalAcceptanceResult {
    QList<QString> acceptanceIds;
    QList<nlohmann::ordered_json> documents;

    // The answer to an acceptance. Throws FormatException when it, or its
    // "acceptance", is not an object.
    static LegalAcceptanceResult fromJson(const nlohmann::ordered_json &json);
};

// On what authority the accepting party binds the covered entity.
enum class LegalAuthorityBasis {
    selfCoveredEntity,         // "self_covered_entity"
    authorizedByCoveredEntity, // "authorized_by_covered_entity"
};

QString legalAuthorityBasisValue(LegalAuthorityBasis basis);
// None for any other text.
std::optional<LegalAuthorityBasis> legalAuthorityBasisFromValue(QStringView value);

// The application's one door to its legal agreements: the carried
// documents, the server's view of the account's acceptance, and the
// registration acceptance.
class EulaService {
public:
    // Requests carry the session's token through `api`; the acceptance
    // record goes to `preferences`, which must outlive every operation of
    // the service.
    EulaService(AuthorizedClient api, PreferenceStore &preferences);
    // Only the carried documents and the acceptance record: asking the
    // server anything throws std::logic_error.
    explicit EulaService(PreferenceStore &preferences);
    // A service for a screen that only shows the carried documents, shared
    // with the work the screen starts.
    static std::shared_ptr<EulaService> forScreen(PreferenceStore &preferences);

    QCoro::Task<QList<LegalDocumentAsset>> loadBundledLegalDocuments();
    QCoro::Task<QString> loadBundledEulaMarkdown();
    // The server's view of the signed-in account's acceptance. With
    // `Retry::none` a refused token reaches the caller as the server's
    // answer instead of earning a refresh.
    QCoro::Task<LegalAcceptanceStatus>
    fetchAcceptanceStatus(std::optional<QString> purpose = std::nullopt,
                          AuthorizedClient::Retry retry = AuthorizedClient::Retry::refreshOnce);
    QCoro::Task<bool> statusCoversBundledDocuments(LegalAcceptanceStatus status);
    // The clickwrap acceptance made at registration. The documents are sent in
    // the carried order; a blank organization name is sent as null. The
    // record is written before the result is returned.
    QCoro::Task<LegalAcceptanceResult>
    submitRegistrationAcceptance(QString acceptingPartyName, QString acceptingPartyTitle,
                                 LegalAuthorityBasis authorityBasis, QList<LegalDocumentAsset> documents,
                                 bool isCoveredEntity, QString organizationName);
    QCoro::Task<> cacheLegalAcceptanceResult(LegalAcceptanceResult result);
    QCoro::Task<> markLegalAcceptanceCovered(std::optional<QString> latestAcceptanceId);
    QCoro::Task<> markLegalAcceptanceRequired();

private:
    const AuthorizedClient &api() const;

    std::optional<AuthorizedClient> m_api;
    PreferenceStore *m_preferences;
};

} // namespace np
