#include "platform/desktop_url_launcher.h"

#include <QDesktopServices>
#include <QHostAddress>

namespace np {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool DesktopUrlLauncher::isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty() && url.host().isEmpty();
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool DesktopUrlLauncher::openExternal(const QUrl &url)
{
    if (!isAllowed(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace np
