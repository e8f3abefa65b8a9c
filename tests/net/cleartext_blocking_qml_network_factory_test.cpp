#include "app/net/cleartext_blocking_qml_network_factory.h"
#include "tests/support/contract_backend.h"
#include "tests/support/health_contract.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace np {
namespace {

TEST(QmlNetworkFactory, ManagersRefuseCleartextWithoutConnecting)
{
    test::ContractBackend backend;
    test::installHealthContract(backend);
    CleartextBlockingQmlNetworkFactory factory;
    QObject parent;
    QNetworkAccessManager *manager = factory.create(&parent);
    ASSERT_EQ(manager->parent(), &parent);

    for (const char *scheme : {"http", "HTTP", "Http"}) {
        SCOPED_TRACE(scheme);
        const QUrl url(QString::fromLatin1(scheme)
                       + QStringLiteral("://127.0.0.1:%1/api/v2/health").arg(backend.port()));
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(reply->error(), QNetworkReply::ProtocolUnknownError);
        EXPECT_EQ(reply->errorString(),
                  QStringLiteral("CleartextHttpBlockedException: Refusing cleartext HTTP connection to ")
                      + url.toString() + QStringLiteral(". Use HTTPS."));
        EXPECT_TRUE(reply->readAll().isEmpty());
    }

    // The same manager still reaches an https server (and then fails on trust,
    // since QML's requests use the system roots): the refusal is about the
    // scheme only, and the server saw a connection only for https.
    std::unique_ptr<QNetworkReply> secure(
        manager->get(QNetworkRequest(backend.url(QStringLiteral("/api/v2/health")))));
    QSignalSpy finished(secure.get(), &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(secure->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(backend.connectionCount(), 1);
    EXPECT_TRUE(backend.requests().isEmpty());
}

} // namespace
} // namespace np
