#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace np {

// Where a development build sends a request for the object store: the local
// contract backend plays it, at the loopback address and port of the API
// origin. The request keeps its host name for the "Host" header and for the
// certificate check, so the backend sees the request a real object store
// would, and the connection is verified against that name.
struct ObjectStoreLoopbackRoute {
    QUrl url;               // the same request on the loopback origin
    QByteArray hostHeader;  // the original host (and port, when not 443)
    QString peerVerifyName; // the original host
};

// The route of `url` when this build routes object-store requests, the
// host ends in the S3 service domain and the API origin is a loopback
// address; none otherwise (always none in a release build).
std::optional<ObjectStoreLoopbackRoute> objectStoreLoopbackRoute(const QUrl &url);

} // namespace np
