#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

namespace np {

// Where the application talks to and whom it trusts. The origin is fixed at
// build time; the pinned certificates are data files delivered beside the
// executable, so a certificate renewal is a data change, not a code change.
class AppConfig {
public:
    AppConfig() = delete;

    // The API origin: "https://" and a host, no trailing slash.
    static QString apiBaseUrl();
    static QString cognitoAuthBaseUrl();

    // The S3 service domain that ends every approved object-store host
    // ("amazonaws.com" in a release).
    static QString s3ServiceDomain();
    // Whether this build sends object-store requests to the local contract
    // backend (see objectStoreLoopbackRoute). Never in a release.
    static bool objectStoreLoopback();

    // The appcast address for an update base and channel; none for a blank base.
    static std::optional<QString> composeUpdateFeedUrl(const QString &base, const QString &channel);

    // The folder of the application's data files. Start-up sets it; until then
    // it is "data" beside the executable.
    static void setDataDir(const QString &dataDir);
    static QString dataDir();

    // Every certificate in "<dataDir>/certs/*.pem". Each one is a trust anchor
    // of its own. An empty list trusts nobody.
    static QList<QSslCertificate> pinnedCertificates();

    // Tests pin their own loopback server; none restores the data files.
    static void setPinnedCertificatesForTesting(std::optional<QList<QSslCertificate>> certificates);
    // Tests point the application at their loopback server's origin (a port
    // chosen at run time); none restores the build's origin.
    static void setApiOriginForTesting(std::optional<QString> origin);
};

} // namespace np
