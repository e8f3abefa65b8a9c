#pragma once

#include <QString>
#include <QUrl>

namespace np {

// The host of the speech service's regional medical streaming endpoint: the
// build's host pattern with the region in place of "{region}". A release
// builds with "transcribestreaming.{region}.amazonaws.com"; the default build
// names hosts the local contract backend's certificate also carries.
QString awsMedicalStreamHostPattern();
QString awsMedicalStreamHost(const QString &region);

// Whether a presigned stream URL really points at the service's endpoint for
// `region`: a well-formed region, "wss", exactly the regional host, an
// explicit port 8443, no user info, no fragment and exactly the streaming
// path. The query (the presigned signature) is not examined. The stream
// carries patient speech and the URL carries a credential, so anything else
// is refused before a connection is opened.
bool isTrustedAwsMedicalStreamEndpoint(const QUrl &url, const QString &region);

} // namespace np
