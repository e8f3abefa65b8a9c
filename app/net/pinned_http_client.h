#pragma once

#include "app/net/http_client.h"

#include <QSslConfiguration>

#include <chrono>
#include <optional>

namespace np {

// The client of every backend call: it trusts only the pinned certificates
// (never the system's roots), gives up on a connection after 15 seconds and
// refuses plain "http".
class PinnedHttpClient {
public:
    PinnedHttpClient() = delete;

    static constexpr std::chrono::milliseconds connectionTimeout = std::chrono::seconds(15);
    static constexpr std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
    // The connection time-out ends once a request is out, and nothing else
    // bounds the wait for its answer. A call that must never wait for good
    // (and names no time-out of its own) sets this one as its request's
    // time-out: as long to connect, and as long again for the answer to
    // arrive. It runs on the timer factory like every other deadline.
    static constexpr std::chrono::milliseconds requestTimeout = connectionTimeout + idleTimeout;

    // A new client owned by the caller, or what the innermost
    // ScopedHttpClientFactory makes. Also the default client factory of
    // services that accept one.
    static HttpClientPtr create(std::optional<bool> forceDesktopPinning = std::nullopt);

    // One request on the kept pinned client of its origin
    // (PinnedConnectionPool), or, inside a ScopedHttpClientFactory, on a
    // client the scope makes for it and closed afterwards whether or not
    // sending failed. The answer comes back whatever its status; only
    // transport failures raise.
    static QCoro::Task<HttpResponse> get(QUrl uri, HttpRequestOptions options = {});
    static QCoro::Task<HttpResponse> post(QUrl uri, QByteArray body, HttpRequestOptions options = {});
    static QCoro::Task<HttpResponse> put(QUrl uri, QByteArray body, HttpRequestOptions options = {});
    // The same for any method: what a session-bound gateway does per call.
    static QCoro::Task<HttpResponse> sendOnce(HttpRequest request);
};

// The TLS settings of every pinned connection: the pinned certificates as
// the only trust anchors, the peer verified, TLS 1.2 or later. Sockets that
// are not HTTP requests (the dictation stream) take them from here.
QSslConfiguration pinnedSslConfiguration();

// The pinned client itself. An explicit false gives the platform's default
// client instead; nothing in the application passes it.
HttpClientPtr createPinnedHttpClient(std::optional<bool> forceDesktopPinning = std::nullopt);

} // namespace np
