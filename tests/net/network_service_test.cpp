#include "app/net/app_config.h"
#include "app/net/network_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_certificates.h"

namespace np {
namespace {

TEST(GetUrl, PathsJoinTheOriginAndOnlyLowerCaseHttpIsRefused)
{
    const QString origin = AppConfig::apiBaseUrl();
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/api/v2/notes/n1"), origin + QStringLiteral("/api/v2/notes/n1")},
        {QStringLiteral("api/v2/notes/n1"), origin + QStringLiteral("/api/v2/notes/n1")},
        {QStringLiteral("https://files.example/a?b=c"), QStringLiteral("https://files.example/a?b=c")},
        {QStringLiteral("HTTP://files.example/a"), origin + QStringLiteral("/HTTP://files.example/a")},
        {QStringLiteral(""), origin + QStringLiteral("/")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(NetworkService::getUrl(input), expected) << input.toStdString();

    try {
        NetworkService::getUrl(QStringLiteral("http://files.example/a"));
        ADD_FAILURE() << "cleartext URL accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(),
                     "Cleartext HTTP URLs are not allowed. Use HTTPS. Got: http://files.example/a");
    }
}

TEST(AppConfigOrigin, IsAnHttpsOriginWithoutTrailingSlash)
{
    const QString origin = AppConfig::apiBaseUrl();
    EXPECT_TRUE(origin.startsWith(QLatin1String("https://")));
    EXPECT_FALSE(origin.endsWith(QLatin1Char('/')));
    EXPECT_EQ(AppConfig::cognitoAuthBaseUrl(), origin + QStringLiteral("/api/v2/cognito-auth"));
}

TEST(AppConfigFeed, JoinsBaseChannelAndAppcastWithSingleSlashes)
{
    const std::vector<std::tuple<QString, QString, std::optional<QString>>> cases = {
        {QStringLiteral("https://u.example/feed"), QStringLiteral("stable"),
         QStringLiteral("https://u.example/feed/stable/appcast.xml")},
        {QStringLiteral(" https://u.example/feed/ "), QStringLiteral("  "),
         QStringLiteral("https://u.example/feed/beta/appcast.xml")},
        {QStringLiteral("   "), QStringLiteral("stable"), std::nullopt},
    };
    for (const auto &[base, channel, expected] : cases)
        EXPECT_EQ(AppConfig::composeUpdateFeedUrl(base, channel), expected) << base.toStdString();
}

TEST(AppConfigPins, EveryPemFileOfTheDataDirIsPinnedAndNothingElse)
{
    QTemporaryDir dataDir;
    ASSERT_TRUE(dataDir.isValid());
    ASSERT_TRUE(QDir(dataDir.path()).mkpath(QStringLiteral("certs")));
    const auto first = test::TestCertificates::selfSigned().certificate;
    const auto second = test::TestCertificates::selfSigned().certificate;
    const auto ignored = test::TestCertificates::selfSigned().certificate;
    const auto write = [&](const QString &name, const QByteArray &data) {
        QFile file(QDir(dataDir.path()).filePath(QStringLiteral("certs/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write(QStringLiteral("a-api.pem"), first.toPem());
    write(QStringLiteral("b-sign-in.pem"), second.toPem());
    write(QStringLiteral("c-not-pinned.crt"), ignored.toPem());

    AppConfig::setDataDir(dataDir.path());
    EXPECT_EQ(AppConfig::pinnedCertificates(), (QList<QSslCertificate>{first, second}));

    AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{ignored});
    EXPECT_EQ(AppConfig::pinnedCertificates(), QList<QSslCertificate>{ignored});
    AppConfig::setPinnedCertificatesForTesting(std::nullopt);

    QTemporaryDir empty;
    AppConfig::setDataDir(empty.path());
    EXPECT_TRUE(AppConfig::pinnedCertificates().isEmpty()) << "a missing certs folder trusts nobody";
    AppConfig::setDataDir(QString());
}

TEST(AppConfigPins, TheBuildPinsTheLocalBackendCertificate)
{
    AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
    const auto pins = AppConfig::pinnedCertificates();
    AppConfig::setDataDir(QString());
    ASSERT_FALSE(pins.isEmpty());
    EXPECT_TRUE(pins.first()
                    .subjectAlternativeNames()
                    .values(QSsl::IpAddressEntry)
                    .contains(QStringLiteral("127.0.0.1")));
}

} // namespace
} // namespace np
