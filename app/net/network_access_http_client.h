#pragma once

#include "app/net/http_client.h"
#include "foundation/timer.h"

#include <QSet>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace np {

// An HttpClient on QNetworkAccessManager. It refuses anything but "https"
// before a connection is made, reads bodies against the caller's cap and
// gives every failure a typed error.
class NetworkAccessHttpClient final : public HttpClient,
                                      public std::enable_shared_from_this<NetworkAccessHttpClient> {
public:
    struct Settings {
        // None keeps Qt's default trust (the system's roots).
        std::optional<QSslConfiguration> sslConfiguration{};
        // Time allowed from sending until the connection (TLS included) is up.
        std::optional<std::chrono::milliseconds> connectTimeout{};
        // An unused kept-alive connection is closed after this long.
        std::optional<std::chrono::milliseconds> idleTimeout{};
        // Object-store requests take the build's loopback route
        // (objectStoreLoopbackRoute), trusting the pinned local backend
        // for them besides the configured roots.
        bool objectStoreLoopback = false;
    };

    static std::shared_ptr<NetworkAccessHttpClient> create(Settings settings);
    ~NetworkAccessHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;
    bool isClosed() const override { return m_closed; }

    const Settings &settings() const { return m_settings; }
    // The manager goes on the turn after the client; whoever lets a client
    // go when no later turn is coming (the application ending) delivers that
    // deletion itself.
    QNetworkAccessManager *networkAccessManager() const { return m_manager.get(); }

private:
    explicit NetworkAccessHttpClient(Settings settings);
    // One exchange with the server, a redirect answer returned as it is.
    QCoro::Task<HttpResponse> sendOnce(HttpRequest request, bool followingRedirects);
    void requestStarted();
    void requestFinished(QNetworkReply *reply);

    Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QSet<QNetworkReply *> m_inFlight;
    std::unique_ptr<Timer> m_idle;
    bool m_closed = false;
};

} // namespace np
