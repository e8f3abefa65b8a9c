#pragma once

#include "platform/platform_export.h"

#include <QString>

#include <optional>

namespace np {

// What a recording says about the machine that made it. Only the platform is
// always known.
struct PlatformDeviceInfo {
    std::optional<QString> deviceModel;
    std::optional<QString> deviceBrand;
    std::optional<QString> osVersion;
    QString platform;
};

class NP_PLATFORM_EXPORT DeviceInformation {
public:
    virtual ~DeviceInformation();

    // Raises PlatformException when the machine cannot be asked.
    virtual PlatformDeviceInfo read() const = 0;

    // "windows" or "linux": what this build runs on.
    static QString platformName();
};

// This machine: its name and its system's name as the desktop shows them.
class NP_PLATFORM_EXPORT SystemDeviceInformation final : public DeviceInformation {
public:
    PlatformDeviceInfo read() const override;
};

} // namespace np
