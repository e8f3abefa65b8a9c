#pragma once

#include "platform/platform_export.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace np {

// One entry of an update feed, as the facility read it.
struct UpdateFeedItem {
    QString version;        // the build version the item carries
    QString displayVersion; // the version shown to people
};

// What an update facility reports while it checks, downloads and installs.
struct UpdateFacilityEvent {
    enum class Kind {
        CheckingForUpdate,
        UpdateAvailable,
        UpdateNotAvailable,
        UpdateDownloaded,
        AboutToQuitForInstalling,
        Error,
    };

    Kind kind = Kind::Error;
    std::optional<UpdateFeedItem> firstItem; // CheckingForUpdate: first item of the parsed feed
    QString error;                           // Error: a short reason, never a URL or secret
};

// The platform's own updater: it reads the feed, downloads what is newer,
// verifies it and installs it. Where the platform has none, available() is
// false and every call does nothing.
class NP_PLATFORM_EXPORT UpdateFacility {
public:
    using Listener = std::function<void(const UpdateFacilityEvent &)>;

    virtual ~UpdateFacility();

    virtual bool available() const = 0;
    // Throws PlatformException when the facility refuses the address.
    virtual void setFeedUrl(const QUrl &url) = 0;
    virtual void setScheduledCheckInterval(std::chrono::seconds interval) = 0;
    virtual void setBuildVersion(const QString &version) = 0;
    // Checks now; throws PlatformException when it cannot.
    virtual void checkForUpdates() = 0;
    // Listeners are called on the thread that owns the facility.
    virtual void addListener(Listener listener) = 0;
};

} // namespace np
