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

PinnedState &state()
{
    static PinnedState instance;
    return instance;
}

QList<QSslCertificate> loadCertificates(const QString &dataDir)
{
    QList<QSslCertificate> certificates;
    const QDir certs(QDir(dataDir).filePath(QStringLiteral("certs")));
    const auto files = certs.entryInfoList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files)
        certificates += QSslCertificate::fromPath(file.absoluteFilePath(), QSsl::Pem);
    return certificates;
}

} // namespace

QString AppConfig::apiBaseUrl()
{
    if (state().originOverride)
        return *state().originOverride;
    return QStringLiteral(NP_API_ORIGIN);
}

QString AppConfig::cognitoAuthBaseUrl()
{
    return apiBaseUrl() + QStringLiteral("/api/v2/cognito-auth");
}

std::optional<QString> AppConfig::composeUpdateFeedUrl(const QString &base, const QString &channel)
{
    QString feed = base.trimmed();
    if (feed.isEmpty())
        return std::nullopt;
    if (!feed.endsWith(QLatin1Char('/')))
        feed += QLatin1Char('/');
    const QString trimmedChannel = channel.trimmed();
    feed += trimmedChannel.isEmpty() ? QStringLiteral("beta") : trimmedChannel;
    feed += QStringLiteral("/appcast.xml");
    return feed;
}

void AppConfig::setDataDir(const QString &dataDir)
{
    state().dataDir = dataDir;
    state().loaded.reset();
}

QString AppConfig::dataDir()
{
    if (!state().dataDir.isEmpty())
        return state().dataDir;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

QList<QSslCertificate> AppConfig::pinnedCertificates()
{
    if (state().testOverride)
        return *state().testOverride;
    if (!state().loaded)
        state().loaded = loadCertificates(dataDir());
    return *state().loaded;
}

void AppConfig::setPinnedCertificatesForTesting(std::optional<QList<QSslCertificate>> certificates)
{
    state().testOverride = std::move(certificates);
}

} // namespace np

namespace np {

void AppConfig::setApiOriginForTesting(std::optional<QString> origin)
{
    state().originOverride = std::move(origin);
}

} // namespace np
