#pragma once

#include <QNetworkProxy>

#include <optional>

namespace np {

// The default build reaches the local contract backend's speech endpoint
// through an HTTP CONNECT tunnel on loopback: the socket still asks for the
// service's regional host and port, checks that host's certificate and sends
// it as the server name, and only the bytes travel to loopback. A release
// build has no tunnel and connects to the service directly.
//
// The proxy of the dictation stream's socket, none in a release build. Only
// that socket uses it; the application's proxy is never changed.
std::optional<QNetworkProxy> dictationStreamProxy();

// Tests point the tunnel at their own backend's port (chosen at run time);
// none restores the build's. Has no effect in a build without a tunnel.
void setDictationStreamTunnelPortForTesting(std::optional<quint16> port);

} // namespace np
