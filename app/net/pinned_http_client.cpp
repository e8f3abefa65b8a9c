#include "app/net/pinned_http_client.h"

#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/http_transport_exception.h"
#include "app/net/network_access_http_client.h"
#include "app/net/pinned_connection_pool.h"
#include "app/net/scoped_http_client_factory.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/objects.h>
#include <openssl/x509.h>

namespace np {

namespace {

// Qt gives OpenSSL no partial-chain flag, so a pinned certificate that is not
// self-signed (an intermediate) would only count if its own issuer were
// trusted as well, and the system's roots are deliberately absent. Marking
// each pin as explicitly trusted for server authentication makes OpenSSL
// accept a chain that reaches it, and nothing else: no verification error is
// ever ignored.
QList<QSslCertificate> asTrustAnchors(QList<QSslCertificate> certificates)
{
    for (const QSslCertificate &certificate : certificates) {
        auto *x509 = static_cast<X509 *>(certificate.handle());
        if (x509 && X509_check_trust(x509, X509_TRUST_SSL_SERVER, 0) != X509_TRUST_TRUSTED)
            X509_add1_trust_object(x509, OBJ_nid2obj(NID_server_auth));
    }
    return certificates;
}

} // namespace

QSslConfiguration pinnedSslConfiguration()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replacing the CA list also turns off Qt's on-demand loading of the
    // system roots: the pinned certificates are the only trust anchors.
    ssl.setCaCertificates(asTrustAnchors(AppConfig::pinnedCertificates()));
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    return ssl;
}

HttpClientPtr createPinnedHttpClient(std::optional<bool> forceDesktopPinning)
{
    if (forceDesktopPinning == false)
        return createDefaultHttpClient();

    return NetworkAccessHttpClient::create({
        .sslConfiguration = pinnedSslConfiguration(),
        .connectTimeout = PinnedHttpClient::connectionTimeout,
        .idleTimeout = PinnedHttpClient::idleTimeout,
    });
}

HttpClientPtr PinnedHttpClient::create(std::optional<bool> forceDesktopPinning)
{
    if (const auto factory = ScopedHttpClientFactory::current())
        return factory();
    return createPinnedHttpClient(forceDesktopPinning);
}

QCoro::Task<HttpResponse> PinnedHttpClient::sendOnce(HttpRequest request)
{
    const ScopedHttpClientFactory::Factory factory = ScopedHttpClientFactory::current();
    if (!factory) {
        const QUrl url = request.url;
        const HttpClientPtr kept = PinnedConnectionPool::clientFor(url);
        try {
            co_return co_await kept->send(std::move(request));
        } catch (const HttpTransportException &) {
            PinnedConnectionPool::discard(url, kept);
            throw;
        }
    }
    // A substituted client is the scope's own: made for this request and
    // closed after it, never kept.
    const HttpClientPtr client = factory();
    try {
        HttpResponse response = co_await client->send(std::move(request));
        client->close();
        co_return response;
    } catch (...) {
        client->close();
        throw;
    }
}

QCoro::Task<HttpResponse> PinnedHttpClient::get(QUrl uri, HttpRequestOptions options)
{
    return sendOnce({"GET", std::move(uri), {}, std::move(options)});
}

QCoro::Task<HttpResponse> PinnedHttpClient::post(QUrl uri, QByteArray body, HttpRequestOptions options)
{
    return sendOnce({"POST", std::move(uri), std::move(body), std::move(options)});
}

QCoro::Task<HttpResponse> PinnedHttpClient::put(QUrl uri, QByteArray body, HttpRequestOptions options)
{
    return sendOnce({"PUT", std::move(uri), std::move(body), std::move(options)});
}

} // namespace np
