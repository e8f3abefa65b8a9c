/*
 * Answers where the application connects and which certificates it pins. Build-time macros give
 * the origin and the object-store settings, while g_config holds what can change at run time. A
 * test override wins over the build's origin or the certificate files. The files are read on first
 * demand and kept until setDataDir is called again.
 */
#include "app/net/app_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace np {

namespace {

struct PinnedState {
    QString dataDir;
    std::optional<QList<QSslCertificate>> loaded;
    std::optional<QList<QSslCertificate>> testOverride;
    std::optional<QString> originOverride;
};

// The process's configuration: the data folder start-up names, the
// certificates read from it once, and what tests point the client at.
PinnedState g_config;

QList<QSslCertificate> loadCertificates(const QString &dataDir)
{
    QList<QSslCertificate> certificates;
    const QDir certs(QDir(dataDir).filePath(QStringLiteral("certs")));
    const auto files = certs.entryInfoList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    // One file may hold several certificates, and all of them are added. A missing folder or an
    // unreadable file adds nothing, so the list can be empty.
    for (const QFileInfo &file : files)
        certificates += QSslCertificate::fromPath(file.absoluteFilePath(), QSsl::Pem);
    return certificates;
}

} // namespace

QString AppConfig::apiBaseUrl()
{
    if (g_config.originOverride)
        return *g_config.originOverride;
    return QStringLiteral(NP_API_ORIGIN);
}

QString AppConfig::cognitoAuthBaseUrl()
{
    // Built on apiBaseUrl, so a test origin moves this address too.
    return apiBaseUrl() + QStringLiteral("/api/v2/cognito-auth");
}

QString AppConfig::s3ServiceDomain()
{
    return QStringLiteral(NP_S3_SERVICE_DOMAIN);
}

bool AppConfig::objectStoreLoopback()
{
    return NP_OBJECT_STORE_LOOPBACK != 0;
}

std::optional<QString> AppConfig::composeUpdateFeedUrl(const QString &base, const QString &channel)
{
    QString feed = base.trimmed();
    if (feed.isEmpty())
        return std::nullopt;
    // Bases "u" and "u/" with a blank channel both give "u/beta/appcast.xml".
    if (!feed.endsWith(QLatin1Char('/')))
        feed += QLatin1Char('/');
    const QString trimmedChannel = channel.trimmed();
    feed += trimmedChannel.isEmpty() ? QStringLiteral("beta") : trimmedChannel;
    feed += QStringLiteral("/appcast.xml");
    return feed;
}

void AppConfig::setDataDir(const QString &dataDir)
{
    g_config.dataDir = dataDir;
    // Drops the cached list so that the next read comes from the new folder; a test override stays
    // in force.
    g_config.loaded.reset();
}

QString AppConfig::dataDir()
{
    if (!g_config.dataDir.isEmpty())
        return g_config.dataDir;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

QList<QSslCertificate> AppConfig::pinnedCertificates()
{
    // An override that holds an empty list still counts as set.
    if (g_config.testOverride)
        return *g_config.testOverride;
    // An empty result is cached as well, so files added later go unseen until setDataDir runs.
    if (!g_config.loaded)
        g_config.loaded = loadCertificates(dataDir());
    return *g_config.loaded;
}

void AppConfig::setPinnedCertificatesForTesting(std::optional<QList<QSslCertificate>> certificates)
{
    g_config.testOverride = std::move(certificates);
}

} // namespace np

namespace np {

void AppConfig::setApiOriginForTesting(std::optional<QString> origin)
{
    g_config.originOverride = std::move(origin);
}

} // namespace np
