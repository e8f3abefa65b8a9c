#pragma once

#include "platform/platform_export.h"

#include <QUrl>

namespace np {

// Opens addresses outside the application, in the system's browser or mail
// program.
class NP_PLATFORM_EXPORT UrlLauncher {
public:
    virtual ~UrlLauncher();
    // False when the address is refused or nothing opened it.
    virtual bool openExternal(const QUrl &url) = 0;
};

} // namespace np
