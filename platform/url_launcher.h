#pragma once

#include "platform/platform_export.h"

#include <QUrl>

namespace np {

// Opens addresses outside the application, in the system's browser or mail
// program.
class NP_PLATFORM_EXPORT UrlLauncher {
public:
    // How an address leaves the application. ExternalApplication asks for a
    // separate program (the browser itself, never a view inside this window);
    // PlatformDefault lets the system choose.
    enum class LaunchMode { ExternalApplication, PlatformDefault };

    virtual ~UrlLauncher();

    // Whether the address is allowed to leave the application and something
    // on this machine can open it. Nothing is opened.
    virtual bool canOpen(const QUrl &url) = 0;
    // False when the address is refused or nothing opened it.
    virtual bool open(const QUrl &url, LaunchMode mode) = 0;
    // The system's choice of program: open(url, LaunchMode::PlatformDefault).
    virtual bool openExternal(const QUrl &url);
};

} // namespace np
