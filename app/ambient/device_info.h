#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The machine a recording was made on. Only the platform is always known.
struct DeviceInfo {
    std::optional<QString> deviceModel;
    std::optional<QString> deviceBrand;
    std::optional<QString> osVersion;
    std::optional<QString> appVersion;
    QString platform;

    // "device_model", "device_brand", "os_version", "app_version", "platform";
    // unknown fields are left out.
    nlohmann::ordered_json toJson() const;
};

} // namespace np
