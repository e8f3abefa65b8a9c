/*
 * Three guards can each end in no route; past them, only the connection target changes.
 */
#include "app/net/object_store_loopback.h"

#include "app/net/app_config.h"
#include "platform/loopback_host.h"

namespace np {

std::optional<ObjectStoreLoopbackRoute> objectStoreLoopbackRoute(const QUrl &url)
{
    if (!AppConfig::objectStoreLoopback())
        return std::nullopt;
    const QString host = url.host().toLower();
    // The leading dot demands a subdomain: for domain "s3.test", "b.s3.test" passes while
    // "s3.test" and "xs3.test" don't.
    if (host.isEmpty() || !host.endsWith(QLatin1Char('.') + AppConfig::s3ServiceDomain()))
        return std::nullopt;
    const QUrl origin(AppConfig::apiBaseUrl());
    if (!isLoopbackHost(origin.host()))
        return std::nullopt;

    ObjectStoreLoopbackRoute route;
    route.url = url;
    route.url.setHost(origin.host());
    route.url.setPort(origin.port(443));
    route.hostHeader = url.host().toUtf8();
    // Port 9000 appends ":9000"; an absent port reads as 443 and appends nothing.
    if (url.port(443) != 443)
        route.hostHeader += ':' + QByteArray::number(url.port());
    route.peerVerifyName = url.host();
    return route;
}

} // namespace np
