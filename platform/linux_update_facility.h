#pragma once

#include "platform/platform_export.h"
#include "platform/update_facility.h"

namespace np {

// Linux has no updater the application may drive: packages are updated by
// the distribution. This facility says so and ignores every call; it never
// reads a feed or downloads anything.
class NP_PLATFORM_EXPORT LinuxUpdateFacility final : public UpdateFacility {
public:
    bool available() const override;
    void setFeedUrl(const QUrl &url) override;
    void setScheduledCheckInterval(std::chrono::seconds interval) override;
    void setBuildVersion(const QString &version) override;
    void checkForUpdates() override;
    void addListener(Listener listener) override;
};

} // namespace np
