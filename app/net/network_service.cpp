/*
 * Picks the request URL by prefix tests in order, with the API origin as the fallback.
 */
#include "app/net/network_service.h"

#include "app/net/app_config.h"

#include <stdexcept>

namespace np {

QString NetworkService::getUrl(const QString &pathOrUrl)
{
    if (pathOrUrl.startsWith(QLatin1String("http://")))
        throw std::invalid_argument(
            ("Cleartext HTTP URLs are not allowed. Use HTTPS. Got: " + pathOrUrl).toStdString());
    if (pathOrUrl.startsWith(QLatin1String("https://")))
        return pathOrUrl;
    // "v1/me" and "/v1/me" both become "/v1/me"; an empty string becomes "/".
    const QString path = pathOrUrl.startsWith(QLatin1Char('/')) ? pathOrUrl : QLatin1Char('/') + pathOrUrl;
    return AppConfig::apiBaseUrl() + path;
}

} // namespace np
