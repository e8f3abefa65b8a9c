/*
 * Decides from the text alone, without a name lookup.
 */
#include "platform/loopback_host.h"

#include <QHostAddress>

namespace np {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Any other host name parses to a null address, giving false.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace np
