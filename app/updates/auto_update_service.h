#pragma once

#include "app/updates/auto_update_governance.h"
#include "foundation/installed.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class AppVersionInfo;
class UpdateFacility;
struct UpdateFacilityEvent;

// Automatic updates of one run: configures the platform's update facility
// with the feed the client policy names, and governs which versions may be
// used (the minimum supported version, blocked versions, the newest version
// in the feed). One instance per process, made by AutoUpdateServiceOwner in
// the application's container; work still running keeps it alive past its
// owner, but only the owner's lifetime decides what the static names of
// AutoUpdateService speak for.
//
// A facility that is not available on this platform (or none at all) leaves
// updates off for the run: initialisation then ends after the feed checks
// with the reason "unsupported_platform", and still evaluates governance, so
// a blocked version is stopped everywhere.
class AutoUpdateRuntime : public std::enable_shared_from_this<AutoUpdateRuntime>,
                          public Installed<AutoUpdateRuntime> {
public:
    static constexpr std::chrono::seconds scheduledCheckInterval{21600};
    static constexpr std::chrono::milliseconds feedReadTimeout = std::chrono::seconds(15);

    // Borrows both for its whole life; either may be null.
    AutoUpdateRuntime(UpdateFacility *facility, const AppVersionInfo *versionInfo);
    ~AutoUpdateRuntime();
    AutoUpdateRuntime(const AutoUpdateRuntime &) = delete;
    AutoUpdateRuntime &operator=(const AutoUpdateRuntime &) = delete;

    // The whole initialisation, governance included.
    QCoro::Task<void> init();
    // Start-up's form: returns once the feed is resolved and the facility
    // configured; the governance evaluation (a feed read and a second policy
    // fetch) runs on by itself and publishes whenever it ends.
    QCoro::Task<void> initUntilFeedResolved();
    QCoro::Task<bool> checkForUpdates(bool userInitiated);

    bool initialized() const { return m_initialized; }
    const std::optional<QString> &feedUrl() const { return m_feedUrl; }
    const QString &channel() const { return m_channel; }
    const std::optional<QString> &disabledReason() const { return m_disabledReason; }
    const std::optional<QString> &lastGovernanceMessage() const { return m_lastGovernanceMessage; }
    const std::optional<QString> &latestFeedVersion() const { return m_latestFeedVersion; }
    AutoUpdateGovernanceNotifier &governanceStateNotifier() { return m_governance; }

    // The running version as governance compares it.
    QString runningVersion() const;

    QCoro::Task<void> ensureLatestFeedVersionKnown();
    QCoro::Task<void> evaluateGovernance();

private:
    enum class GovernanceRun { awaited, spawned };

    QCoro::Task<void> runInit(GovernanceRun governance);
    QCoro::Task<void> runGovernance(GovernanceRun governance);
    void configureFacility(const QString &feedUrl, const QString &runningVersion);
    void publish(AutoUpdateGovernanceState state);
    QCoro::Task<void> dispatchForcedGovernanceCheck();
    void onFacilityEvent(const UpdateFacilityEvent &event);
    QCoro::Task<void> reconcileAfterNoUpdate();
    bool facilityAvailable() const;

    UpdateFacility *m_facility;
    const AppVersionInfo *m_versionInfo;
    bool m_initialized = false;
    std::optional<QString> m_feedUrl;
    QString m_channel = QStringLiteral("beta");
    std::optional<QString> m_disabledReason;
    std::optional<QString> m_lastGovernanceMessage;
    std::optional<QString> m_latestFeedVersion;
    AutoUpdateGovernanceNotifier m_governance;
    bool m_forcedCheckDispatched = false;
    bool m_listenerRegistered = false;
};

// Makes the runtime and installs it behind AutoUpdateService for exactly as
// long as it lives.
class AutoUpdateServiceOwner {
public:
    // Borrows both for its whole life; either may be null.
    AutoUpdateServiceOwner(UpdateFacility *facility, const AppVersionInfo *versionInfo);
    ~AutoUpdateServiceOwner();
    AutoUpdateServiceOwner(const AutoUpdateServiceOwner &) = delete;
    AutoUpdateServiceOwner &operator=(const AutoUpdateServiceOwner &) = delete;

    const std::shared_ptr<AutoUpdateRuntime> &runtime() const { return m_runtime; }

private:
    std::shared_ptr<AutoUpdateRuntime> m_runtime;
    AutoUpdateRuntime::Installation m_installation;
};

// The owner over the platform's update facility and version information.
extern const Provider<AutoUpdateServiceOwner> autoUpdateServiceProvider;

// The names the rest of the application uses, speaking for the installed
// runtime. With none installed nothing happens: checks answer false and the
// state reads as at the start of a run.
class AutoUpdateService {
public:
    AutoUpdateService() = delete;

    static QCoro::Task<void> init();
    static QCoro::Task<bool> checkForUpdates(bool userInitiated);

    static bool initialized();
    static std::optional<QString> feedUrl();
    static QString channel();
    static std::optional<QString> disabledReason();
    static std::optional<QString> lastGovernanceMessage();
    static std::optional<QString> latestFeedVersion();
    // Null while nothing is installed.
    static AutoUpdateGovernanceNotifier *governanceStateNotifier();
};

} // namespace np
