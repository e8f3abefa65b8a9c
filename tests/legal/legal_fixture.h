#pragma once

#include "app/legal/bundled_asset_loader.h"
#include "app/legal/eula_service.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/manual_clock.h"
#include "tests/legal/legal_test_support.h"
#include "tests/support/contract_backend.h"
#include "tests/support/legal_contract.h"

#include <gtest/gtest.h>

#include <memory>

namespace np::test {

// The legal acceptance service on the pinned client, talking to the contract
// backend's legal API on loopback, with the build's carried documents, a
// manual clock and a preference store that records every write.
class LegalContractFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.makeCurrent();
        AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
        BundledAssetLoader::clearCache();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = installLegalContract(backend);
        client = createPinnedHttpClient();
        service = std::make_unique<EulaService>(client, preferences);
    }

    void TearDown() override
    {
        service.reset();
        client->close();
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
    }

    QList<LegalDocumentAsset> carried() { return runTask(service->loadBundledLegalDocuments()); }

    LegalAcceptanceResult submit(const QString &accessToken)
    {
        return runTask(service->submitRegistrationAcceptance(
            QStringLiteral("Ada Lovelace"), QStringLiteral("Owner"), LegalAuthorityBasis::selfCoveredEntity,
            carried(), true, QString(), accessToken));
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC)};
    ContractBackend backend;
    std::shared_ptr<LegalContract> contract;
    HttpClientPtr client;
    RecordingPreferenceStore preferences;
    std::unique_ptr<EulaService> service;
};

} // namespace np::test
