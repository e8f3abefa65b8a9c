/*
 * Checks an origin and returns it unchanged or throws; the text form only parses before going
 * through the same checks.
 */
#include "app/net/clinical_api_origin.h"

#include <stdexcept>

namespace np {

QUrl clinicalApiOrigin(const QUrl &origin)
{
    const QString scheme = origin.scheme().toLower();
    const QString host = origin.host();
    // QUrl::host() returns an IPv6 literal without its brackets, so the bare form is compared
    // here.
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
                          || host == QLatin1String("::1");
    const bool supported =
        origin.isValid() && !host.isEmpty() && origin.userInfo().isEmpty() && !origin.hasQuery()
        && !origin.hasFragment()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback));
    if (!supported)
        throw std::invalid_argument("A supported clinical API origin is required");
    return origin;
}

QUrl clinicalApiOrigin(const QString &origin)
{
    // Strict parsing makes malformed text an invalid URL, which isValid() then rejects; the
    // default tolerant mode would try to repair it.
    return clinicalApiOrigin(QUrl(origin, QUrl::StrictMode));
}

} // namespace np
