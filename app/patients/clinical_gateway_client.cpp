/*
 * Gives one gateway call an authorised client whose connection is closed with it. The origin is
 * checked while the member is initialised, so a refused origin throws before a connection is
 * created.
 */
#include "app/patients/clinical_gateway_client.h"

#include "app/net/pinned_http_client.h"

#include <QUrl>

#include <stdexcept>

namespace np {

namespace {

AuthorizedClient ownConnection(const AuthorizedClient &client)
{
    ClinicalGatewayClient::requireSupportedOrigin(client.origin());
    // A connection the caller brought is used as it is, and close() then closes that one too.
    if (client.client())
        return client;
    return client.withOrigin(client.origin(), PinnedHttpClient::create());
}

} // namespace

ClinicalGatewayClient::ClinicalGatewayClient(const AuthorizedClient &client)
    : m_client(ownConnection(client))
{
}

ClinicalGatewayClient::~ClinicalGatewayClient()
{
    close();
}

void ClinicalGatewayClient::close()
{
    if (m_client.client())
        m_client.client()->close();
}

void ClinicalGatewayClient::requireSupportedOrigin(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    // QUrl gives an IPv6 host without its brackets, hence the bare form. Port and path play no
    // part, so localhost passes over plain HTTP on any port.
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
                          || host == QLatin1String("::1");
    const bool supported =
        url.isValid() && !host.isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback));
    if (!supported)
        throw std::invalid_argument("A supported clinical API origin is required");
}

} // namespace np
