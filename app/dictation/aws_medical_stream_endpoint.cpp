/*
 * Builds the regional host name from the build's pattern and checks a stream URL against it part
 * by part, starting with the region because that goes into the expected host.
 */
#include "app/dictation/aws_medical_stream_endpoint.h"

#include <QRegularExpression>

namespace np {

namespace {

const QString kRegionPlaceholder = QStringLiteral("{region}");
constexpr int kStreamPort = 8443;

// "us-east-1" and "us-gov-west-1" both fit; "us-east" does not, for want of the number.
bool isWellFormedRegion(const QString &region)
{
    // ASCII digits only, and anchored at the very end: "$" would also let a
    // trailing line break through.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z]{2}(?:-gov)?-[a-z]+-[0-9]+\\z"));
    return pattern.match(region).hasMatch();
}

} // namespace

QString awsMedicalStreamHostPattern()
{
    return QStringLiteral(NP_DICTATION_STREAM_HOST_PATTERN);
}

QString awsMedicalStreamHost(const QString &region)
{
    QString host = awsMedicalStreamHostPattern();
    host.replace(kRegionPlaceholder, region);
    return host;
}

bool isTrustedAwsMedicalStreamEndpoint(const QUrl &url, const QString &region)
{
    if (!isWellFormedRegion(region))
        return false;
    if (!url.isValid() || url.scheme() != QLatin1String("wss"))
        return false;
    // QUrl keeps hosts in lower case, so a pattern with capitals would not match.
    if (url.host() != awsMedicalStreamHost(region))
        return false;
    // A URL that names no port gives -1 here and is refused.
    if (url.port() != kStreamPort)
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    if (url.hasFragment())
        return false;
    return url.path(QUrl::FullyEncoded) == QLatin1String("/medical-stream-transcription-websocket");
}

} // namespace np
