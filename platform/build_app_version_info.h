#pragma once

#include "platform/app_version_info.h"

namespace np {

// The version and build number the build was configured with.
class NP_PLATFORM_EXPORT BuildAppVersionInfo : public AppVersionInfo {
public:
    QString appName() const override;
    QString packageName() const override;
    QString version() const override;
    QString buildNumber() const override;
};

} // namespace np
