#pragma once

#include "platform/platform_exception.h"
#include "platform/update_facility.h"

#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

namespace np::test {

// An update facility that is there, for the platforms this machine is not:
// it remembers how it was configured, counts the checks it was asked for,
// refuses where told to, and reports what a test makes it report. Tests that
// use it link np_platform.
class StandInUpdateFacility final : public UpdateFacility {
public:
    bool available() const override { return true; }
    void setFeedUrl(const QUrl &url) override
    {
        if (refuseFeed)
            throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("feed refused"));
        feedUrl = url;
    }
    void setScheduledCheckInterval(std::chrono::seconds value) override { interval = value; }
    void setBuildVersion(const QString &version) override { buildVersion = version; }
    void checkForUpdates() override
    {
        ++checks;
        if (failChecks)
            throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("check refused"));
    }
    void addListener(Listener listener) override { listeners.push_back(std::move(listener)); }

    void report(UpdateFacilityEvent event)
    {
        for (const auto &listener : listeners)
            listener(event);
    }

    QUrl feedUrl;
    std::optional<std::chrono::seconds> interval;
    QString buildVersion;
    int checks = 0;
    bool failChecks = false;
    bool refuseFeed = false;
    std::vector<Listener> listeners;
};

} // namespace np::test
