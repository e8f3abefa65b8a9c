#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace np {

// The server's rules for running clients: which versions are too old or
// blocked outright, and where updates come from.
struct ClientConfigPolicy {
    QString minSupportedVersion;                    // empty: no minimum
    QSet<QString> blockedVersions;                  // exact running versions
    std::optional<QString> autoUpdateBaseUrl;       // HTTPS, without a trailing "/"
    QString updateChannel = QStringLiteral("beta"); // lower case, never empty

    bool operator==(const ClientConfigPolicy &other) const = default;
};

} // namespace np
