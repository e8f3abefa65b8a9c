#include "app/dictation/dictation_stream_tunnel.h"

#include <QHostAddress>

namespace np {

namespace {

// The port of the build's tunnel on 127.0.0.1; 0 when the build has none.
constexpr quint16 kBuildTunnelPort = NP_DICTATION_STREAM_TUNNEL_PORT;

std::optional<quint16> g_portOverride;

} // namespace

std::optional<QNetworkProxy> dictationStreamProxy()
{
    if constexpr (kBuildTunnelPort == 0) {
        return std::nullopt;
    } else {
        const quint16 port = g_portOverride.value_or(kBuildTunnelPort);
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QHostAddress(QHostAddress::LocalHost).toString(), port);
        // A CONNECT tunnel carries the TLS session end to end; nothing is cached
        // or read on the way.
        proxy.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
        return proxy;
    }
}

void setDictationStreamTunnelPortForTesting(std::optional<quint16> port)
{
    g_portOverride = port;
}

} // namespace np
