#include "app/net/cleartext_blocking_http_overrides.h"

#include "app/net/network_access_http_client.h"

#include <chrono>
#include <memory>

namespace np {

namespace {

// Installed once by start-up for the rest of the process, like the print
// hook: every client made without a context of its own follows it.
std::unique_ptr<CleartextBlockingHttpOverrides> g_installedOverrides;

} // namespace

HttpClientPtr CleartextBlockingHttpOverrides::createHttpClient(std::optional<QSslConfiguration> context) const
{
    return NetworkAccessHttpClient::create({
        .sslConfiguration = std::move(context),
        .connectTimeout = std::nullopt,
        .idleTimeout = std::chrono::seconds(15),
        .objectStoreLoopback = true,
    });
}

bool CleartextBlockingHttpOverrides::isCleartextUri(const QUrl &uri)
{
    return uri.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

const CleartextBlockingHttpOverrides *CleartextBlockingHttpOverrides::current()
{
    return g_installedOverrides.get();
}

void installCleartextBlockingHttpOverrides()
{
    g_installedOverrides = std::make_unique<CleartextBlockingHttpOverrides>();
}

HttpClientPtr createDefaultHttpClient()
{
    if (const auto *overrides = CleartextBlockingHttpOverrides::current())
        return overrides->createHttpClient();
    return CleartextBlockingHttpOverrides().createHttpClient();
}

} // namespace np
