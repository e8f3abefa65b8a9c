#pragma once

#include "app/auth/auth_http_client.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace np::test {

// The error a task raised, when it is of type E; a failed expectation
// otherwise (no error, or another type).
template<typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "expected the call to fail";
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "failed with another error: " << other.what();
    }
    return std::nullopt;
}

// A sign-in client on the pinned HTTPS client, talking to the contract
// backend's sign-in API on loopback.
class AuthContractFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = installCognitoAuthContract(backend);
        client = std::make_unique<AuthHttpClient>(createPinnedHttpClient(), contract->apiBaseUrl());
    }

    void TearDown() override
    {
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    QString successUri() const
    {
        return QString::fromStdString(
            contract->runtimeConfigDocument()["auth"]["redirect"]["successUri"].get<std::string>());
    }

    static QString challengeOf(const QString &verifier)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    AuthSessionRegistration registerSession()
    {
        const QString redirect = successUri();
        return runTask(client->registerAuthSession(verifier, redirect));
    }

    // Registers, completes the sign-in as the account (as the hosted page
    // would) and collects the tokens with a status fetch.
    struct SignedIn {
        AuthSessionRegistration registration;
        TokenResponse tokens;
    };
    SignedIn signIn(CognitoAuthContract::DemoAccount account)
    {
        SignedIn result;
        result.registration = registerSession();
        contract->completeSignIn(result.registration.state, account);
        const auto status =
            runTask(client->fetchSessionStatus(result.registration.state, result.registration.pollSecret));
        if (!status || !status->tokens)
            throw std::runtime_error("the completed sign-in did not answer ready");
        result.tokens = *status->tokens;
        return result;
    }

    const ContractRequest &lastRequest() const { return backend.requests().last(); }

    ContractBackend backend;
    std::shared_ptr<CognitoAuthContract> contract;
    std::unique_ptr<AuthHttpClient> client;
    QString verifier = QStringLiteral("verifier-0123456789_abcdefghijklmnopqrstuvwxyz.ABCDEFGHIJKLMNOP~");
};

} // namespace np::test
