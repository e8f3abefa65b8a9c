#pragma once

#include "app/net/http_client.h"

#include <QUrl>

namespace np {

// The pinned clients that one-shot requests share, one per origin. A client
// costs a network manager, a connection and a TLS handshake, several times
// the request itself; sharing one per origin lets short calls ride a kept
// connection instead.
//
// Every kept client was made for the pin set in force when it was made. The
// first request after the pin set changed closes them all and starts afresh,
// so a connection (or TLS session) made under an earlier trust is never
// reused. What a request sets for itself (time-out, body cap, headers, abort)
// stays its own.
//
// The application runs on one thread; the pool lives as long as the
// application object and lets its clients go as that object ends, before Qt
// is taken down. Callers never close what it hands out.
class PinnedConnectionPool {
public:
    PinnedConnectionPool() = delete;

    // The kept client for the origin of `url`, made now when there is none
    // for the current pin set.
    static HttpClientPtr clientFor(const QUrl &url);

    // After a transport failure on `client`, the next request of its origin
    // starts on a new one: the connection may be gone under it. Requests
    // still running on it finish there.
    static void discard(const QUrl &url, const HttpClientPtr &client);

    // Closes the kept clients and lets them go; the next request makes new
    // ones.
    static void release();
};

} // namespace np
