#pragma once

#include "app/net/http_client.h"

#include <QSslConfiguration>
#include <QUrl>

#include <optional>

namespace np {

// The process-wide policy for every client that is not the pinned one: the
// platform's default client (system trust) that refuses plain "http" before
// connecting. QML's own requests follow the same rule through
// CleartextBlockingQmlNetworkFactory.
class CleartextBlockingHttpOverrides {
public:
    // The platform's default client for the given TLS settings (none: Qt's
    // defaults with the system's roots).
    HttpClientPtr createHttpClient(std::optional<QSslConfiguration> context = std::nullopt) const;

    // True when the scheme, in any letter case, is "http".
    static bool isCleartextUri(const QUrl &uri);

    // The installed overrides, or null before start-up installs them.
    static const CleartextBlockingHttpOverrides *current();
};

// Start-up calls this once; the overrides stay for the life of the process.
void installCleartextBlockingHttpOverrides();

// The platform's default HTTPS client, made through the installed overrides.
// Clients made before installation refuse cleartext all the same.
HttpClientPtr createDefaultHttpClient();

} // namespace np
