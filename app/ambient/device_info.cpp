/*
 * Writes a machine's details as a JSON object in insertion order, platform last; an absent
 * optional adds no key, while a present but empty text is still written.
 */
#include "app/ambient/device_info.h"

namespace np {

nlohmann::ordered_json DeviceInfo::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    const auto put = [&json](const char *key, const std::optional<QString> &value) {
        if (value.has_value())
            json[key] = value->toStdString();
    };
    put("device_model", deviceModel);
    put("device_brand", deviceBrand);
    put("os_version", osVersion);
    put("app_version", appVersion);
    json["platform"] = platform.toStdString();
    return json;
}

} // namespace np
