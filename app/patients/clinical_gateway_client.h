#pragma once

#include "app/session/authorized_client.h"

#include <QString>

namespace np {

// The connection of a clinical gateway made for one call: the session's
// authorised client on a supported origin with a pinned client of its own
// (unless it brings one), closed when the call ends (or at the latest with
// this object).
class ClinicalGatewayClient {
public:
    // Throws std::invalid_argument "A supported clinical API origin is
    // required" unless the origin is HTTPS with a host, or plain HTTP to this
    // machine's loopback names, and has no user info, query or fragment.
    explicit ClinicalGatewayClient(const AuthorizedClient &client);
    ~ClinicalGatewayClient();
    ClinicalGatewayClient(const ClinicalGatewayClient &) = delete;
    ClinicalGatewayClient &operator=(const ClinicalGatewayClient &) = delete;

    static void requireSupportedOrigin(const QString &origin);

    const AuthorizedClient &client() const { return m_client; }
    void close();

private:
    AuthorizedClient m_client;
};

} // namespace np
