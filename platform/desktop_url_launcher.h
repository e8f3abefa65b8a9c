#pragma once

#include "platform/url_launcher.h"

namespace np {

// Hands addresses to the desktop (QDesktopServices). Only https leaves the
// application, plus http to this machine itself and mail addresses: anything
// else could start a local program or send a sign-in in the clear.
class NP_PLATFORM_EXPORT DesktopUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &url) override;
    bool open(const QUrl &url, LaunchMode mode) override;

    static bool isAllowed(const QUrl &url);
};

} // namespace np
