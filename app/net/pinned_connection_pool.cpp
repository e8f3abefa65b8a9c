#include "app/net/pinned_connection_pool.h"

#include "app/net/app_config.h"
#include "app/net/network_access_http_client.h"
#include "app/net/pinned_http_client.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>

#include <utility>
#include <vector>

namespace np {

namespace {

struct KeptClients {
    // The pins every kept client was made with.
    QList<QSslCertificate> pins;
    QHash<QString, HttpClientPtr> byOrigin;
    bool releasedWithApplication = false;
};

KeptClients g_kept;

QString originOf(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + u':'
           + QString::number(url.port(443));
}

// Closes the kept clients and lets them go; their managers go on a later
// turn, so that work a closed request left queued still finds them.
std::vector<QPointer<QNetworkAccessManager>> dropAll()
{
    std::vector<QPointer<QNetworkAccessManager>> managers;
    for (const HttpClientPtr &client : std::as_const(g_kept.byOrigin)) {
        client->close();
        if (const auto *own = dynamic_cast<const NetworkAccessHttpClient *>(client.get()))
            managers.emplace_back(own->networkAccessManager());
    }
    g_kept.byOrigin.clear();
    return managers;
}

// As the application object ends no later turn comes: the managers are
// deleted here, while Qt is still whole.
void releaseAtExit()
{
    for (const QPointer<QNetworkAccessManager> &manager : dropAll()) {
        if (manager)
            QCoreApplication::sendPostedEvents(manager, QEvent::DeferredDelete);
    }
    g_kept.releasedWithApplication = false;
}

} // namespace

HttpClientPtr PinnedConnectionPool::clientFor(const QUrl &url)
{
    const QList<QSslCertificate> pins = AppConfig::pinnedCertificates();
    if (pins != g_kept.pins) {
        dropAll();
        g_kept.pins = pins;
    }
    HttpClientPtr &client = g_kept.byOrigin[originOf(url)];
    if (!client || client->isClosed()) {
        client = createPinnedHttpClient();
        if (!g_kept.releasedWithApplication && QCoreApplication::instance()) {
            qAddPostRoutine(releaseAtExit);
            g_kept.releasedWithApplication = true;
        }
    }
    return client;
}

void PinnedConnectionPool::discard(const QUrl &url, const HttpClientPtr &client)
{
    const auto kept = g_kept.byOrigin.constFind(originOf(url));
    if (kept != g_kept.byOrigin.constEnd() && *kept == client)
        g_kept.byOrigin.erase(kept);
}

void PinnedConnectionPool::release()
{
    dropAll();
}

} // namespace np
