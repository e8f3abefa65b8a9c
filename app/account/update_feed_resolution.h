#pragma once

#include <QString>

namespace np {

// Where automatic updates read their appcast, and why there.
struct UpdateFeedResolution {
    static constexpr const char *serverConfigSource = "server_config";
    static constexpr const char *productionDefaultSource = "production_default";

    QString feedUrl;
    QString channel;
    QString source; // "server_config" or "production_default"

    bool operator==(const UpdateFeedResolution &other) const = default;
};

} // namespace np
