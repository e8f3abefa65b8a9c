#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/object_store_loopback.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using test::ContractBackend;
using test::ContractReply;
using test::ContractRequest;

class ObjectStoreLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!AppConfig::objectStoreLoopback())
            GTEST_SKIP() << "this build sends object-store requests to the object store";
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
    }
    void TearDown() override
    {
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    QString host(const char *prefix) const
    {
        return QString::fromLatin1(prefix) + AppConfig::s3ServiceDomain();
    }

    ContractBackend backend;
};

TEST_F(ObjectStoreLoopback, OnlyHostsOfTheServiceDomainGoToTheLoopbackOriginUnderTheirOwnName)
{
    const QString bucketHost = host("np-recs.s3.us-east-1.");
    const auto route = objectStoreLoopbackRoute(
        QUrl(QStringLiteral("https://%1/a/b.wav?X-Amz-Signature=1").arg(bucketHost)));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->url, backend.url(QStringLiteral("/a/b.wav?X-Amz-Signature=1")));
    EXPECT_EQ(route->hostHeader, bucketHost.toUtf8());
    EXPECT_EQ(route->peerVerifyName, bucketHost);

    const auto withPort = objectStoreLoopbackRoute(QUrl(QStringLiteral("https://%1:9443/k").arg(bucketHost)));
    ASSERT_TRUE(withPort);
    EXPECT_EQ(withPort->hostHeader, bucketHost.toUtf8() + ":9443");

    for (const QString &other :
         {AppConfig::s3ServiceDomain(), QStringLiteral("evil") + AppConfig::s3ServiceDomain(),
          QStringLiteral("api.example.com"), host("np-recs.s3.") + QStringLiteral(".evil")}) {
        EXPECT_FALSE(objectStoreLoopbackRoute(QUrl(QStringLiteral("https://%1/k").arg(other))))
            << other.toStdString();
    }

    // Only a backend on this machine plays the object store.
    AppConfig::setApiOriginForTesting(QStringLiteral("https://api.example.com"));
    EXPECT_FALSE(objectStoreLoopbackRoute(QUrl(QStringLiteral("https://%1/k").arg(bucketHost))));
}

TEST_F(ObjectStoreLoopback, TheDefaultClientReachesTheBackendVerifiedByTheObjectStoreName)
{
    backend.route("GET", QStringLiteral("/probe"), [](const ContractRequest &request) {
        return ContractReply::text(200, request.header("host").value_or("none"));
    });
    const HttpClientPtr client = createDefaultHttpClient();
    const QString bucketHost = host("np-recs.s3.");
    const HttpResponse response =
        test::runTask(client->get(QUrl(QStringLiteral("https://%1/probe").arg(bucketHost))));
    client->close();

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, bucketHost.toUtf8());
}

} // namespace
} // namespace np
