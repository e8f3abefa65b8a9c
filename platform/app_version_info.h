#pragma once

#include "platform/platform_export.h"

#include <QString>

namespace np {

// What the application knows about its own build.
class NP_PLATFORM_EXPORT AppVersionInfo {
public:
    virtual ~AppVersionInfo();

    virtual QString appName() const = 0;
    virtual QString packageName() const = 0;
    virtual QString version() const = 0;     // "2.4.0", without the build number
    virtual QString buildNumber() const = 0; // "57"
    // The signature of the signed package where the platform reports one;
    // empty where it does not (the desktop builds).
    virtual QString buildSignature() const;
};

} // namespace np
