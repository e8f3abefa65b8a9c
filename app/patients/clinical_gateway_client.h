#pragma once

#include "app/net/api_client.h"
#include "app/net/http_client.h"

#include <QString>

namespace np {

// The connection of a clinical gateway made for one call: a supported origin
// and a pinned client of its own, closed when the call ends (or at the
// latest with this object).
class ClinicalGatewayClient {
public:
    // Throws std::invalid_argument "A supported clinical API origin is
    // required" unless the origin is HTTPS with a host, or plain HTTP to this
    // machine's loopback names, and has no user info, query or fragment.
    explicit ClinicalGatewayClient(QString apiOrigin, HttpClientPtr client = {});
    ~ClinicalGatewayClient();
    ClinicalGatewayClient(const ClinicalGatewayClient &) = delete;
    ClinicalGatewayClient &operator=(const ClinicalGatewayClient &) = delete;

    static void requireSupportedOrigin(const QString &origin);

    ApiClient api() const { return ApiClient(m_origin, m_client); }
    void close();

private:
    QString m_origin;
    HttpClientPtr m_client;
};

} // namespace np
