#pragma once

#include "platform/platform_export.h"

#include <QString>

namespace np {

// The folder that holds the application's own files (diagnostics, encrypted
// recordings, temporary exports).
class NP_PLATFORM_EXPORT ApplicationSupportDirectory {
public:
    virtual ~ApplicationSupportDirectory();
    // The absolute path, created when missing and reachable by this user
    // only (0700); throws PlatformException when it cannot be created.
    virtual QString path() = 0;
};

} // namespace np
