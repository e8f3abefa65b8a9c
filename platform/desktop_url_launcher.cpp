#include "platform/desktop_url_launcher.h"

#include "platform/loopback_host.h"

#include <QDesktopServices>

namespace np {

bool DesktopUrlLauncher::isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mail without a recipient (only a subject and a body) is one the user
    // addresses in the mail program.
    if (scheme == QLatin1String("mailto"))
        return (!url.path().isEmpty() || !url.query().isEmpty()) && url.host().isEmpty();
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool DesktopUrlLauncher::canOpen(const QUrl &url)
{
    // Every allowed scheme has a handler on a desktop: the browser for https
    // and http, the mail program for mailto (xdg-open falls back to the
    // browser when no mail program is set).
    return isAllowed(url);
}

bool DesktopUrlLauncher::open(const QUrl &url, LaunchMode mode)
{
    // On Linux both modes go the same way: QDesktopServices hands the address
    // to xdg-open, which always starts a separate program, so the external
    // application is already the platform default.
    Q_UNUSED(mode);
    if (!isAllowed(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace np
