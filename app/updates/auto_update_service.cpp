/*
 * Resolves the update feed, sets up the platform's update facility with it, and turns the client
 * policy and the newest known version into the warning or block shown over the pages.
 * Initialisation comes first and ends with a configured facility or a reason why updates are off;
 * governance follows, awaited or on its own, and may ask the facility for a check. Facility events
 * return through a listener, refresh the newest known version and can lift an earlier verdict. The
 * coroutines share the runtime's members and hold a shared handle to it while suspended. The
 * static names at the end forward to the installed runtime.
 */
#include "app/updates/auto_update_service.h"

#include "app/account/app_version.h"
#include "app/account/client_config_service.h"
#include "app/net/pinned_http_client.h"
#include "app/net/platform_services_provider.h"
#include "app/updates/appcast_versions.h"
#include "app/updates/update_telemetry_service.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/spawn.h"
#include "platform/app_version_info.h"
#include "platform/update_facility.h"

#include <QPointer>
#include <QUrl>

#include <exception>
#include <utility>

namespace np {

namespace {

// Defined out here: QStringLiteral does not compile inside a coroutine body.
const QString kFeedNotConfigured = QStringLiteral("feed_not_configured");
const QString kFeedNotHttps = QStringLiteral("feed_not_https");
const QString kInitException = QStringLiteral("init_exception");
const QString kUnsupportedPlatform = QStringLiteral("unsupported_platform");
// Stands in for an empty channel from the resolver and for the channel while no runtime is
// installed. It matches the initial m_channel in the header, so change both together.
const QString kBeta = QStringLiteral("beta");
const QString kHttpsPrefix = QStringLiteral("https://");

const QString kNotConfiguredLine = QStringLiteral("AutoUpdate: feed URL not configured; skipping init.");
const QString kRefusingLine = QStringLiteral("AutoUpdate: refusing non-HTTPS feed URL: ");
const QString kInitializedLine = QStringLiteral("AutoUpdate: initialized with ");
const QString kUnsupportedLine =
    QStringLiteral("AutoUpdate: no update facility on this platform; governance only for ");
const QString kInitFailedLine = QStringLiteral("AutoUpdate: init failed: ");
const QString kBuildVersionFailedLine = QStringLiteral("AutoUpdate: build version not accepted: ");
const QString kNotInitializedLine = QStringLiteral("AutoUpdate: not initialized; skipping check.");
const QString kCheckFailedLine = QStringLiteral("AutoUpdate: check failed: ");
const QString kFeedStatusLine = QStringLiteral("AutoUpdate: feed read failed with status ");
const QString kFeedFailedLine = QStringLiteral("AutoUpdate: feed read failed: ");
const QString kNotHttpsMessage = QStringLiteral("Update feed is not HTTPS; updates are disabled.");

// Event and status names of the telemetry. On an initialised runtime one check records two
// statuses under kCheckEvent, a started one and then dispatched or error; before initialisation it
// records the skipped one alone.
const QString kInitEvent = QStringLiteral("auto_update_init");
const QString kCheckEvent = QStringLiteral("update_check");
const QString kOk = QStringLiteral("ok");
const QString kError = QStringLiteral("error");
const QString kSkipped = QStringLiteral("skipped_not_initialized");
const QString kStartedUser = QStringLiteral("started_user");
const QString kStartedAuto = QStringLiteral("started_auto");
const QString kDispatched = QStringLiteral("dispatched");

// Folds an empty text into none, so the code that follows has one absent case to test instead of
// two.
std::optional<QString> orNone(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString blockedMessage(const QString &running)
{
    return QStringLiteral("Version %1 is blocked and can no longer be used. Please update now.").arg(running);
}

QString retiredMessage(const QString &running)
{
    return QStringLiteral(
               "Version %1 is retired and cannot update in-app. Reinstall the latest Nolder Parvex desktop "
               "build to continue.")
        .arg(running);
}

QString belowMinimumMessage(const QString &running, const QString &minimum)
{
    // Both values go in with one arg() call: chained calls would search the text already inserted
    // for markers again, and a version containing "%2" would be altered.
    return QStringLiteral("Version %1 is below the minimum supported (%2). Please update.")
        .arg(running, minimum);
}

// What the facility's first feed item names: its version, else the version
// shown to people.
std::optional<QString> versionOfItem(const UpdateFeedItem &item)
{
    // Trimming comes before the test, so a version of blanks counts as missing: version "  " with
    // displayVersion " 2.3 " gives "2.3".
    if (const QString version = item.version.trimmed(); !version.isEmpty())
        return version;
    if (const QString shown = item.displayVersion.trimmed(); !shown.isEmpty())
        return shown;
    return std::nullopt;
}

// The telemetry of a step is never worth waiting for where nobody waits.
void recordLater(const QString &event, const QString &status)
{
    spawn(UpdateTelemetryService::record(event, status));
}

} // namespace

AutoUpdateRuntime::AutoUpdateRuntime(UpdateFacility *facility, const AppVersionInfo *versionInfo)
    : m_facility(facility)
    , m_versionInfo(versionInfo)
{
}

AutoUpdateRuntime::~AutoUpdateRuntime() = default;

QString AutoUpdateRuntime::runningVersion() const
{
    // Without version information the answer is an empty text, and configureFacility then leaves
    // the facility's build version alone.
    if (m_versionInfo == nullptr)
        return {};
    return formatAppVersionFromPackageInfo(m_versionInfo->buildNumber(), m_versionInfo->version());
}

bool AutoUpdateRuntime::facilityAvailable() const
{
    return m_facility != nullptr && m_facility->available();
}

QCoro::Task<void> AutoUpdateRuntime::init()
{
    return runInit(GovernanceRun::awaited);
}

QCoro::Task<void> AutoUpdateRuntime::initUntilFeedResolved()
{
    return runInit(GovernanceRun::spawned);
}

// An exit for a missing feed, a refused address or an unavailable facility leaves m_initialized
// false, so a later init starts again from the feed lookup. The order of the tests decides the
// recorded reason: a missing feed wins over a non-HTTPS one, and both win over an unavailable
// facility.
QCoro::Task<void> AutoUpdateRuntime::runInit(GovernanceRun governance)
{
    // Work of this run that outlives the container finds the runtime alive.
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    if (m_initialized)
        co_return;

    const std::optional<UpdateFeedResolution> resolution = co_await ClientConfigService::resolveUpdateFeed();
    if (!resolution || resolution->feedUrl.isEmpty()) {
        m_disabledReason = kFeedNotConfigured;
        debugPrint(kNotConfiguredLine);
        co_return;
    }
    const QString feedUrl = resolution->feedUrl;
    m_feedUrl = feedUrl;
    m_channel = resolution->channel.isEmpty() ? kBeta : resolution->channel;

    if (!feedUrl.startsWith(kHttpsPrefix)) {
        m_disabledReason = kFeedNotHttps;
        // A refused address reaches the user as a warning, while a missing feed leaves just the
        // reason and a debug line.
        AutoUpdateGovernanceState refused;
        refused.severity = AutoUpdateGovernanceSeverity::warning;
        refused.message = kNotHttpsMessage;
        publish(std::move(refused));
        debugPrint(kRefusingLine + feedUrl);
        co_return;
    }

    const QString running = runningVersion();

    if (!facilityAvailable()) {
        // Nothing here can update the application, but a version the
        // server stopped is still stopped.
        m_disabledReason = kUnsupportedPlatform;
        debugPrint(kUnsupportedLine + feedUrl);
        // m_initialized is still false here, so the verdict is published but
        // dispatchForcedGovernanceCheck returns without asking the facility for anything.
        co_await runGovernance(governance);
        co_return;
    }

    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the telemetry below has to be awaited. checkForUpdates does the same for
    // the same reason.
    std::exception_ptr failure;
    try {
        configureFacility(feedUrl, running);
        // Set after the facility took its settings but before governance runs: the forced check
        // that governance may start is turned away while this is false.
        m_initialized = true;
        // Clears a reason left by an earlier attempt that ended before this point.
        m_disabledReason.reset();
        co_await runGovernance(governance);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_disabledReason = kInitException;
        debugPrint(kInitFailedLine + errorTypeName(failure));
        co_await UpdateTelemetryService::record(kInitEvent, kError);
        co_return;
    }
    co_await UpdateTelemetryService::record(kInitEvent, kOk);
    debugPrint(kInitializedLine + feedUrl);
}

// The listener goes in first, so events raised by the settings that follow are not missed. A throw
// from the feed or interval call goes up to runInit and ends as init_exception, while one from
// setBuildVersion is logged and passed over.
void AutoUpdateRuntime::configureFacility(const QString &feedUrl, const QString &runningVersion)
{
    // The flag outlasts a failed attempt: when init runs again after a throw further down, a
    // second listener would handle each event twice.
    if (!m_listenerRegistered) {
        // The facility may report after this runtime is gone (its events
        // come on its own channel); a weak handle finds out.
        std::weak_ptr<AutoUpdateRuntime> weak = weak_from_this();
        m_facility->addListener([weak](const UpdateFacilityEvent &event) {
            if (const auto runtime = weak.lock())
                runtime->onFacilityEvent(event);
        });
        m_listenerRegistered = true;
    }
    if (!runningVersion.isEmpty()) {
        try {
            m_facility->setBuildVersion(runningVersion);
        } catch (...) {
            // The facility then compares with what it knows by itself.
            debugPrint(kBuildVersionFailedLine + errorTypeName(std::current_exception()));
        }
    }
    m_facility->setFeedUrl(QUrl(feedUrl));
    // The interval is 21600 seconds, and 21600 / 3600 makes 6 hours between the facility's own
    // checks.
    m_facility->setScheduledCheckInterval(scheduledCheckInterval);
}

// True means that the facility took the request, not that an update exists; the outcome arrives
// through onFacilityEvent. userInitiated changes the telemetry status alone, and the facility gets
// the same call either way.
QCoro::Task<bool> AutoUpdateRuntime::checkForUpdates(bool userInitiated)
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    if (!m_initialized) {
        debugPrint(kNotInitializedLine);
        co_await UpdateTelemetryService::record(kCheckEvent, kSkipped);
        co_return false;
    }
    co_await UpdateTelemetryService::record(kCheckEvent, userInitiated ? kStartedUser : kStartedAuto);
    std::exception_ptr failure;
    try {
        m_facility->checkForUpdates();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugPrint(kCheckFailedLine + errorTypeName(failure));
        co_await UpdateTelemetryService::record(kCheckEvent, kError);
        co_return false;
    }
    co_await UpdateTelemetryService::record(kCheckEvent, kDispatched);
    co_return true;
}

// Start-up goes on once the feed is resolved; a caller that asked for the
// whole of init waits for the verdict as well.
QCoro::Task<void> AutoUpdateRuntime::runGovernance(GovernanceRun governance)
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    if (governance == GovernanceRun::spawned) {
        // The lambda owns a handle of its own, so the evaluation can outlast this coroutine and
        // the container.
        spawn([self] { return self->evaluateGovernance(); });
        co_return;
    }
    co_await evaluateGovernance();
}

QCoro::Task<void> AutoUpdateRuntime::ensureLatestFeedVersionKnown()
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    // A version once found is kept, so later evaluations do not read the feed again; an event that
    // carries a feed item can still replace it.
    if (m_latestFeedVersion && !m_latestFeedVersion->isEmpty())
        co_return;
    if (!m_feedUrl || m_feedUrl->isEmpty())
        co_return;

    HttpRequestOptions options;
    options.timeout = feedReadTimeout;
    QUrl url(*m_feedUrl);
    HttpResponse response;
    std::exception_ptr failure;
    try {
        // On the kept pinned connection of the feed's origin.
        response = co_await PinnedHttpClient::get(std::move(url), std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed read is logged and goes no further: the newest version stays unknown, the caller
    // carries on without it, and the next call reads the feed again.
    if (failure) {
        debugPrint(kFeedFailedLine + errorTypeName(failure));
        co_return;
    }
    // A body that comes with a status outside 200 to 299 is not parsed, so an error page cannot
    // supply a version.
    if (response.status < 200 || response.status > 299) {
        debugPrint(kFeedStatusLine + QString::number(response.status));
        co_return;
    }
    if (const std::optional<QString> newest = newestAppcastVersion(response.body))
        m_latestFeedVersion = newest;
}

// Builds a fresh verdict from the policy, the running version and the newest feed version, and
// publishes it even when it is neutral, which is how an earlier warning goes away. The blocked
// list is tested first, and a version found there is not compared with the minimum.
QCoro::Task<void> AutoUpdateRuntime::evaluateGovernance()
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    co_await ensureLatestFeedVersionKnown();
    const QString running = runningVersion();
    const std::optional<ClientConfigPolicy> policy = co_await ClientConfigService::fetchAutoUpdatePolicy();
    // No policy gives an empty minimum, which skips both branches below and leaves the verdict
    // neutral.
    const QString minimum = policy ? policy->minSupportedVersion : QString();
    const std::optional<QString> latest = orNone(m_latestFeedVersion.value_or(QString()));

    AutoUpdateGovernanceState state;
    bool forceCheck = false;
    // With running version 2.1.0 on the blocked list, a newest version of 2.1.0 stays neutral,
    // 2.0.0 gives the retired warning, and 2.2.0 or an unknown one gives the block and a forced
    // check.
    if (policy && policy->blockedVersions.contains(running)) {
        if (latest && compareAppVersions(*latest, running) == 0) {
            // The newest build is this one: blocking would leave nowhere to go.
        } else if (latest && compareAppVersions(*latest, running) < 0) {
            // The feed offers nothing newer, so no check is forced and the message asks for a
            // reinstall.
            state.severity = AutoUpdateGovernanceSeverity::warning;
            state.message = retiredMessage(running);
            state.minimumVersion = orNone(minimum);
        } else {
            state.severity = AutoUpdateGovernanceSeverity::blocked;
            state.message = blockedMessage(running);
            state.minimumVersion = orNone(minimum);
            forceCheck = true;
        }
    } else if (!minimum.isEmpty() && compareAppVersions(running, minimum) < 0) {
        // An unknown newest version counts as a possible update. With running 1.4 and minimum 1.5,
        // a newest of 1.6 or none known warns and forces a check, while a newest of 1.4 stays
        // neutral because there is nothing to move to.
        if (!latest || compareAppVersions(*latest, running) > 0) {
            state.severity = AutoUpdateGovernanceSeverity::warning;
            state.message = belowMinimumMessage(running, minimum);
            // Needs no orNone, because this branch is entered with a non-empty minimum.
            state.minimumVersion = minimum;
            forceCheck = true;
        }
    }
    // Published before the check is awaited, so the guard does not wait for telemetry or the
    // facility.
    publish(std::move(state));
    if (forceCheck)
        co_await dispatchForcedGovernanceCheck();
}

void AutoUpdateRuntime::publish(AutoUpdateGovernanceState state)
{
    // Copied before the move below; in the other order this would read a moved-from message.
    m_lastGovernanceMessage = state.message;
    m_governance.publish(std::move(state));
}

// Once a forced check is accepted, no other follows from this runtime. That also ends a loop: a
// check that finds nothing raises UpdateNotAvailable, reconcileAfterNoUpdate may evaluate again,
// and that evaluation may ask for another check.
QCoro::Task<void> AutoUpdateRuntime::dispatchForcedGovernanceCheck()
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    if (!m_initialized || m_forcedCheckDispatched)
        co_return;
    // Set before the await, so a second evaluation running meanwhile does not dispatch a check of
    // its own.
    m_forcedCheckDispatched = true;
    const bool dispatched = co_await checkForUpdates(false);
    // One that failed may be tried again by the next evaluation.
    if (!dispatched)
        m_forcedCheckDispatched = false;
}

void AutoUpdateRuntime::onFacilityEvent(const UpdateFacilityEvent &event)
{
    using Kind = UpdateFacilityEvent::Kind;
    switch (event.kind) {
    case Kind::CheckingForUpdate:
        // The item's version replaces what the feed read found; an item with neither version
        // filled in leaves the known value untouched.
        if (event.firstItem) {
            if (const auto version = versionOfItem(*event.firstItem))
                m_latestFeedVersion = version;
        }
        recordLater(QStringLiteral("update_checking"), QStringLiteral("in_progress"));
        break;
    case Kind::UpdateAvailable:
        recordLater(QStringLiteral("update_available"), kOk);
        break;
    case Kind::UpdateNotAvailable:
        // Spawned because this handler is a plain function and cannot await; the captured handle
        // keeps the runtime alive for the reconciliation.
        spawn([self = shared_from_this()] { return self->reconcileAfterNoUpdate(); });
        recordLater(QStringLiteral("update_not_available"), kOk);
        break;
    case Kind::UpdateDownloaded:
        recordLater(QStringLiteral("update_downloaded"), kOk);
        break;
    case Kind::AboutToQuitForInstalling:
        recordLater(QStringLiteral("update_installing"), QStringLiteral("started"));
        break;
    case Kind::Error:
        recordLater(QStringLiteral("update_error"), kError);
        break;
    }
}

// Nothing newer to install: a warning or block that counted on a newer
// build is looked at again, and lifted when the feed's newest is not newer.
QCoro::Task<void> AutoUpdateRuntime::reconcileAfterNoUpdate()
{
    const std::shared_ptr<AutoUpdateRuntime> self = shared_from_this();
    co_await ensureLatestFeedVersionKnown();
    const std::optional<QString> latest = orNone(m_latestFeedVersion.value_or(QString()));
    // An unknown or newer version goes through the whole evaluation, policy fetch included. With
    // running 3.0 and newest 3.0 the neutral state goes out at once.
    if (!latest || compareAppVersions(*latest, runningVersion()) > 0)
        co_await evaluateGovernance();
    else
        publish(AutoUpdateGovernanceState::neutral());
}

// The runtime must be declared before the installation, which is built from it. Destruction runs
// in reverse, so the installation goes before the owner drops its handle.
AutoUpdateServiceOwner::AutoUpdateServiceOwner(UpdateFacility *facility, const AppVersionInfo *versionInfo)
    : m_runtime(std::make_shared<AutoUpdateRuntime>(facility, versionInfo))
    , m_installation(*m_runtime)
{
}

AutoUpdateServiceOwner::~AutoUpdateServiceOwner() = default;

const Provider<AutoUpdateServiceOwner> autoUpdateServiceProvider([](Ref &ref) {
    const auto services = ref.read(platformServicesProvider);
    // The host's services outlive the container and everything in it.
    return std::make_shared<AutoUpdateServiceOwner>(services->updates.get(), services->versionInfo.get());
});

namespace {

// The pointer owns nothing, so a caller that suspends must take a shared handle first, as init and
// checkForUpdates below do.
AutoUpdateRuntime *installed()
{
    return AutoUpdateRuntime::current();
}

} // namespace

QCoro::Task<void> AutoUpdateService::init()
{
    if (AutoUpdateRuntime *runtime = installed()) {
        const std::shared_ptr<AutoUpdateRuntime> kept = runtime->shared_from_this();
        co_await kept->init();
    }
}

QCoro::Task<bool> AutoUpdateService::checkForUpdates(bool userInitiated)
{
    if (AutoUpdateRuntime *runtime = installed()) {
        const std::shared_ptr<AutoUpdateRuntime> kept = runtime->shared_from_this();
        const bool accepted = co_await kept->checkForUpdates(userInitiated);
        co_return accepted;
    }
    // Nothing to check with: the same answer as before initialisation.
    debugPrint(kNotInitializedLine);
    co_await UpdateTelemetryService::record(kCheckEvent, kSkipped);
    co_return false;
}

bool AutoUpdateService::initialized()
{
    return installed() != nullptr && installed()->initialized();
}

// Returned by value, so the caller's copy stays good after the runtime is gone.
std::optional<QString> AutoUpdateService::feedUrl()
{
    return installed() != nullptr ? installed()->feedUrl() : std::nullopt;
}

QString AutoUpdateService::channel()
{
    return installed() != nullptr ? installed()->channel() : kBeta;
}

std::optional<QString> AutoUpdateService::disabledReason()
{
    return installed() != nullptr ? installed()->disabledReason() : std::nullopt;
}

std::optional<QString> AutoUpdateService::lastGovernanceMessage()
{
    return installed() != nullptr ? installed()->lastGovernanceMessage() : std::nullopt;
}

std::optional<QString> AutoUpdateService::latestFeedVersion()
{
    return installed() != nullptr ? installed()->latestFeedVersion() : std::nullopt;
}

AutoUpdateGovernanceNotifier *AutoUpdateService::governanceStateNotifier()
{
    // Points into the runtime, so it must not be used once the runtime is destroyed.
    return installed() != nullptr ? &installed()->governanceStateNotifier() : nullptr;
}

AutoUpdateGovernanceNotifier::AutoUpdateGovernanceNotifier(QObject *parent)
    : QObject(parent)
{
}

AutoUpdateGovernanceNotifier::~AutoUpdateGovernanceNotifier() = default;

void AutoUpdateGovernanceNotifier::publish(AutoUpdateGovernanceState state)
{
    // Equality covers severity, message and minimum version, so a repeated evaluation with the
    // same result stays silent.
    if (state == m_state)
        return;
    // Stored before the signal, so a directly connected slot already reads the new state from
    // state().
    m_state = std::move(state);
    emit stateChanged();
}

} // namespace np
