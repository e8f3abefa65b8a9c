#pragma once

#include "app/legal/bundled_asset_loader.h"
#include "app/legal/eula_service.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "app/session/authorized_client.h"
#include "foundation/manual_clock.h"
#include "tests/legal/legal_test_support.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/legal_contract.h"

#include <gtest/gtest.h>

#include <memory>

namespace np::test {

// The legal acceptance service of a signed-in clinician, its requests signed
// by the session through the authorised client, talking to the contract
// backend's legal API on loopback, with the build's carried documents, a
// manual clock and a preference store that records every write.
class LegalContractFixture : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
        AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
        BundledAssetLoader::clearCache();
        legal = installLegalContract(backend);
        signIn();
        account = LegalContract::accountOf(AuthService::accessToken().value_or(SecretText()).reveal());
        client = createPinnedHttpClient();
        service = std::make_unique<EulaService>(authorizedClient(client), preferences);
        requestsBefore = backend.requests().size();
    }

    void TearDown() override
    {
        service.reset();
        if (client)
            client->close();
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
        SessionManagerTest::TearDown();
    }

    // The session's client for the API origin on `httpClient`.
    AuthorizedClient authorizedClient(HttpClientPtr httpClient)
    {
        return AuthorizedClient(*container, backend.origin().toString(), std::move(httpClient));
    }

    // The header the session's token makes now.
    static QByteArray bearer()
    {
        return "Bearer " + AuthService::accessToken().value_or(SecretText()).reveal().toUtf8();
    }

    // The requests sent since the clinician signed in.
    QList<ContractRequest> legalRequests() const { return backend.requests().mid(requestsBefore); }

    QList<LegalDocumentAsset> carried() { return runTask(service->loadBundledLegalDocuments()); }

    LegalAcceptanceResult submit()
    {
        return runTask(service->submitRegistrationAcceptance(
            QStringLiteral("Ada Lovelace"), QStringLiteral("Owner"), LegalAuthorityBasis::selfCoveredEntity,
            carried(), true, QString()));
    }

    ManualClock &clock = m_clock;
    std::shared_ptr<LegalContract> legal;
    // The signed-in clinician as the legal contract tells accounts apart.
    QString account;
    HttpClientPtr client;
    RecordingPreferenceStore preferences;
    std::unique_ptr<EulaService> service;
    qsizetype requestsBefore = 0;
};

} // namespace np::test
