#include "tests/diagnostics/recording_fixture.h"

#include "app/account/client_config_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/updates/auto_update_service.h"
#include "app/updates/update_telemetry_service.h"
#include "foundation/debug_print.h"
#include "foundation/spawn.h"
#include "platform/linux_update_facility.h"
#include "platform/update_facility.h"
#include "tests/support/account_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/stand_in_update_facility.h"
#include "tests/support/update_contract.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Kind = UpdateFacilityEvent::Kind;
using Severity = AutoUpdateGovernanceSeverity;

// Version and build joined by a plus. The policies, feeds and messages below are written around
// this value, so changing it means changing them too.
const QString kRunning = QStringLiteral("2.4.0+57");

enum class FacilityKind { linux, standIn };

// The update service against the contract backend's client policy and
// appcast feeds, with telemetry going into an in-memory diagnostics queue
// (reporting allowed unless a test says otherwise), on the manual clock.
// The running version is 2.4.0+57.
class AutoUpdate : public Recording {
protected:
    void SetUp() override
    {
        Recording::SetUp();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        // The slash is stripped so that paths can be appended to the origin without doubling it.
        AppConfig::setApiOriginForTesting(backend.origin().toString(QUrl::StripTrailingSlash));
        account = installAccountContract(backend);
        updates = installUpdateContract(backend);
        previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
        // Errors that leave a task nobody awaits are counted here, and TearDown expects none.
        previousUnhandled = setUnhandledErrorHandler([this](std::exception_ptr) { ++unhandled; });
    }

    void TearDown() override
    {
        // A response still held would keep its request, and the work waiting for it, from ending,
        // so it is let go before anything is torn down.
        backend.releaseHeld();
        settle();
        // A weak pointer does not keep the runtime alive. Once owner and fixture let go, it
        // expires only when the last running piece of work has dropped its share, which is how
        // leftover work is noticed.
        const std::weak_ptr<AutoUpdateRuntime> gone = runtime;
        owner.reset();
        runtime.reset();
        EXPECT_TRUE(spinUntil([&] { return gone.expired(); })) << "work of the service never ended";
        EXPECT_EQ(unhandled, 0) << "an unawaited error escaped";
        ClientConfigService::setProductionSettingsForTesting(std::nullopt, std::nullopt);
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
        // The handlers installed in SetUp capture this fixture, so they are replaced after the
        // service's work has been waited for and before the fixture goes away.
        setDebugPrintHook(previousPrint);
        setUnhandledErrorHandler(previousUnhandled);
        Recording::TearDown();
    }

    UpdateFacility *facility(FacilityKind kind)
    {
        // The cast gives both arms a common type; pointers to two unrelated derived classes would
        // not convert to each other.
        return kind == FacilityKind::linux ? static_cast<UpdateFacility *>(&linuxFacility) : &standIn;
    }

    AutoUpdateRuntime &make(FacilityKind kind)
    {
        // Assigning over the old owner would build the new one first and destroy the old one
        // afterwards. The explicit reset keeps two owners from existing at once.
        owner.reset();
        owner = std::make_unique<AutoUpdateServiceOwner>(facility(kind), &version);
        runtime = owner->runtime();
        return *runtime;
    }

    // Whether every piece of work the service started has ended.
    bool idle() const { return runtime.use_count() == 2; }

    // A policy naming the backend's feeds, with these members besides.
    void servePolicy(nlohmann::ordered_json members)
    {
        // The members are taken by value, so the base goes into a copy and a shared constant such
        // as kBlockedPolicy stays as it is. An empty argument is a null value, which indexing by
        // key turns into an object.
        members["autoUpdateBaseUrl"] = updates->updateBase().toStdString();
        account->mergeClientConfigData(members);
    }

    void serveFeed(std::optional<QString> newest)
    {
        // Faults of an earlier call are cleared first, since a lasting 500 would otherwise hide
        // the new items.
        backend.clearFaults("GET", UpdateContract::feedPattern());
        if (!newest) {
            backend.injectFault("GET", UpdateContract::feedPattern(), ContractFault::status(500));
            return;
        }
        // An older item after the newest, as feeds list them.
        updates->setItems(QStringLiteral("beta"), {{*newest, {}, {}}, {QStringLiteral("1.0.0+1"), {}, {}}});
    }

    const AutoUpdateGovernanceState &governance() { return runtime->governanceStateNotifier().state(); }

    // Counts requests by exact path whatever their answer, so a read that got a 500 is included.
    // Tests use it to show that a step did or did not ask the backend.
    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Until nothing queued is left, several turns in a row.
    static void settle()
    {
        // Meant for showing that something does not happen: it waits for no condition and simply
        // gives queued work about twenty chances to run.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Keeps the event loop running until the condition holds and gives up after ten seconds of
    // real time, not of the manual clock. A condition that already holds returns at once, without
    // an event being handled.
    static bool spinUntil(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // The update steps in the queue, as (stage, outcome) in the order queued.
    std::vector<std::pair<std::string, std::string>> updateSteps() const
    {
        // Documents of other operations are left out, so only the update service's own steps are
        // compared.
        std::vector<std::pair<std::string, std::string>> steps;
        for (const auto &document : queue.queued) {
            if (text(document, "operation") == "update")
                steps.emplace_back(text(document, "stage"), text(document, "outcome"));
        }
        return steps;
    }

    ContractBackend backend;
    std::shared_ptr<AccountContract> account;
    std::shared_ptr<UpdateContract> updates;
    // Whose token the policy request would carry: nobody's.
    IdentityRegistry identity;
    // Declared after the registry it refers to, so it is destroyed before it.
    IdentityRegistry::Installation identityInstallation{identity};
    LinuxUpdateFacility linuxFacility;
    StandInUpdateFacility standIn;
    // Declared after both facilities because it is given a pointer to one of them and must be
    // destroyed first.
    std::unique_ptr<AutoUpdateServiceOwner> owner;
    // The fixture's share and the owner's make the two that idle() counts on; each piece of work
    // in progress adds another. Keeping one more copy in a test would make idle() false for good.
    std::shared_ptr<AutoUpdateRuntime> runtime;
    QStringList printed;
    int unhandled = 0;

private:
    DebugPrintHook previousPrint;
    UnhandledErrorHandler previousUnhandled;
};

// Where the feed comes from.
enum class FeedSource {
    server,         // the policy's update base
    productionOnly, // no policy at all: the built-in base, against production
    cleartextBase,  // no policy, and a built-in base in the clear
    none,           // no policy base and not production
};

struct GovernanceCase {
    const char *name;
    nlohmann::ordered_json policy;
    FeedSource source;
    std::optional<QString> newestInFeed; // none: the feed answers 500
    Severity severity;
    const char *message; // "" for none
    const char *minimumVersion;
    int forcedChecks;   // with a facility that can check
    const char *reason; // disabledReason with a facility that can check; "" for none
};

// GoogleTest finds this by argument type and prints the case name in place of raw bytes.
void PrintTo(const GovernanceCase &c, std::ostream *out)
{
    *out << c.name;
}

const char *const kBlocked = "Version 2.4.0+57 is blocked and can no longer be used. Please update now.";
const char *const kRetired = "Version 2.4.0+57 is retired and cannot update in-app. Reinstall the latest "
                             "Nolder Parvex desktop build to continue.";
const char *const kBelowMinimum = "Version 2.4.0+57 is below the minimum supported (2.5.0). Please update.";
const char *const kNotHttps = "Update feed is not HTTPS; updates are disabled.";

// The blanks around the second entry check that blocked versions are trimmed before they are
// compared with the running one. The other entry must have no effect.
const nlohmann::ordered_json kBlockedPolicy = {{"blockedVersions", {"1.9.0", " 2.4.0+57 "}}};

// With 2.4.0+57 blocked, the feed decides. Newest 2.4.0+57 lifts the block, since nothing better
// exists. Newest 2.3.9+50 is older, so the build counts as retired: a warning and no forced check.
// Newest 2.5.0+60, or a feed that cannot be read, leaves it blocked with one forced check. A
// minimum of 2.5.0 works alike but only warns, and is dropped when the feed's newest is the
// running build. The table must stay below kBlockedPolicy, which it copies while the file's
// globals are initialised in order.
const std::vector<GovernanceCase> kGovernanceCases = {
    {"blockedAndNewestInFeed", kBlockedPolicy, FeedSource::server, QStringLiteral("2.4.0+57"), Severity::none,
     "", "", 0, ""},
    {"blockedAndFeedOlder",
     {{"blockedVersions", {"2.4.0+57"}}, {"minSupportedVersion", "2.2.0"}},
     FeedSource::server,
     QStringLiteral("2.3.9+50"),
     Severity::warning,
     kRetired,
     "2.2.0",
     0,
     ""},
    {"blockedAndFeedNewer", kBlockedPolicy, FeedSource::server, QStringLiteral("2.5.0+60"), Severity::blocked,
     kBlocked, "", 1, ""},
    {"blockedAndFeedUnreachable", kBlockedPolicy, FeedSource::server, std::nullopt, Severity::blocked,
     kBlocked, "", 1, ""},
    {"belowMinimumWithNewerBuild",
     {{"minSupportedVersion", "2.5.0"}},
     FeedSource::server,
     QStringLiteral("2.5.0+60"),
     Severity::warning,
     kBelowMinimum,
     "2.5.0",
     1,
     ""},
    {"belowMinimumAndNewestInFeed",
     {{"minSupportedVersion", "2.5.0"}},
     FeedSource::server,
     QStringLiteral("2.4.0+57"),
     Severity::none,
     "",
     "",
     0,
     ""},
    {"belowMinimumAndFeedUnreachable",
     {{"minSupportedVersion", "2.5.0"}},
     FeedSource::server,
     std::nullopt,
     Severity::warning,
     kBelowMinimum,
     "2.5.0",
     1,
     ""},
    {"atTheMinimum",
     {{"minSupportedVersion", "2.4.0+57"}},
     FeedSource::server,
     QStringLiteral("3.0.0"),
     Severity::none,
     "",
     "",
     0,
     ""},
    {"nothingGoverned", nlohmann::ordered_json::object(), FeedSource::server, QStringLiteral("9.9.9"),
     Severity::none, "", "", 0, ""},
    {"noPolicy", nlohmann::ordered_json::object(), FeedSource::productionOnly, QStringLiteral("9.9.9"),
     Severity::none, "", "", 0, ""},
    {"feedNotHttps", nlohmann::ordered_json::object(), FeedSource::cleartextBase, QStringLiteral("9.9.9"),
     Severity::warning, kNotHttps, "", 0, "feed_not_https"},
    {"feedNotConfigured", kBlockedPolicy, FeedSource::none, QStringLiteral("9.9.9"), Severity::none, "", "",
     0, "feed_not_configured"},
};

// Pairs each case with both facilities, so the published state is shown not to depend on whether
// the platform can update.
class Governance : public AutoUpdate,
                   public ::testing::WithParamInterface<std::tuple<GovernanceCase, FacilityKind>> {};

TEST_P(Governance, PublishesTheStateThePolicyAndFeedCallFor)
{
    const auto &[c, kind] = GetParam();
    serveFeed(c.newestInFeed);
    switch (c.source) {
    case FeedSource::server:
        servePolicy(c.policy);
        break;
    case FeedSource::productionOnly:
        backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::status(503));
        ClientConfigService::setProductionSettingsForTesting(QStringLiteral("127.0.0.1"),
                                                             updates->updateBase());
        break;
    case FeedSource::cleartextBase: {
        backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::status(503));
        QString cleartext = updates->updateBase();
        // Only the scheme changes, so the refusal can have no other cause than the missing HTTPS.
        cleartext.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        ClientConfigService::setProductionSettingsForTesting(QStringLiteral("127.0.0.1"), cleartext);
        break;
    }
    case FeedSource::none:
        // The policy is served without a base. Although it blocks the running version, no feed is
        // resolved and the state stays at none.
        account->mergeClientConfigData(c.policy);
        break;
    }

    AutoUpdateRuntime &service = make(kind);
    // The full init returns after governance has been evaluated, so the state can be read right
    // away.
    runTask(service.init());

    EXPECT_EQ(governance().severity, c.severity);
    EXPECT_EQ(governance().message.value_or(QString()), QString::fromUtf8(c.message));
    EXPECT_EQ(governance().minimumVersion.value_or(QString()), QString::fromUtf8(c.minimumVersion));
    EXPECT_EQ(service.lastGovernanceMessage(), governance().message);

    const bool canUpdate = kind == FacilityKind::standIn;
    // A cleartext base still counts as resolved: the service keeps its URL but must not use it.
    // That is why resolved and usable are kept apart.
    const bool feedResolved = c.source != FeedSource::none;
    const bool feedUsable = c.source == FeedSource::server || c.source == FeedSource::productionOnly;
    const QString reason = QString::fromUtf8(c.reason);
    // A problem with the feed is reported ahead of one with the platform. On Linux a cleartext
    // base therefore gives feed_not_https, and unsupported_platform appears only when the feed
    // itself could be used.
    if (canUpdate || !feedUsable)
        EXPECT_EQ(service.disabledReason().value_or(QString()), reason);
    else
        EXPECT_EQ(service.disabledReason(), QStringLiteral("unsupported_platform"));
    EXPECT_EQ(service.initialized(), canUpdate && feedUsable);
    EXPECT_EQ(standIn.checks, canUpdate ? c.forcedChecks : 0) << "forced checks";
    EXPECT_EQ(service.feedUrl().has_value(), feedResolved);
    EXPECT_EQ(service.channel(), QStringLiteral("beta"));

    // The feed is read only to govern, and only when it can be used.
    EXPECT_EQ(requestsTo(UpdateContract::feedPath(QStringLiteral("beta"))) > 0, feedUsable);
    if (canUpdate && feedUsable) {
        EXPECT_EQ(standIn.feedUrl, QUrl(updates->updateBase() + QStringLiteral("/beta/appcast.xml")));
        // 21600 seconds are six hours between the facility's own checks.
        EXPECT_EQ(standIn.interval, std::chrono::seconds(21600));
        EXPECT_EQ(standIn.buildVersion, kRunning);
        EXPECT_EQ(standIn.listeners.size(), 1u);
    } else {
        EXPECT_TRUE(standIn.listeners.empty()) << "configured without being usable";
    }
}

// Twelve cases with two facilities each make 24 tests.
INSTANTIATE_TEST_SUITE_P(PolicyAndFeed, Governance,
                         ::testing::Combine(::testing::ValuesIn(kGovernanceCases),
                                            ::testing::Values(FacilityKind::linux, FacilityKind::standIn)),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so a new case needs a name of that kind.
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == FacilityKind::linux ? "_linux"
                                                                                      : "_standIn");
                         });

// Follows the forced check through several evaluations. A failed check may be repeated by the next
// evaluation, but after one has succeeded no further one is sent, although the version stays
// blocked.
TEST_F(AutoUpdate, ForcedCheckRunsOnceUnlessItFailed)
{
    servePolicy(kBlockedPolicy);
    serveFeed(std::nullopt);
    standIn.failChecks = true;
    AutoUpdateRuntime &service = make(FacilityKind::standIn);
    runTask(service.init());
    ASSERT_EQ(governance().severity, Severity::blocked);
    EXPECT_EQ(standIn.checks, 1);

    // Nothing installable and the feed still unreadable: governance runs
    // again, and the failed check may be tried again.
    standIn.report({Kind::UpdateNotAvailable, std::nullopt, {}});
    ASSERT_TRUE(spinUntil([this] { return idle(); }));
    EXPECT_EQ(standIn.checks, 2);
    standIn.failChecks = false;
    standIn.report({Kind::UpdateNotAvailable, std::nullopt, {}});
    ASSERT_TRUE(spinUntil([this] { return idle(); }));
    EXPECT_EQ(standIn.checks, 3);

    // Once one got through, no evaluation dispatches another.
    standIn.report({Kind::UpdateNotAvailable, std::nullopt, {}});
    ASSERT_TRUE(spinUntil([this] { return idle(); }));
    // One request resolved the feed, one served the governance run of init, and each of the three
    // reports caused another: 1 + 1 + 3 = 5.
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), 5);
    EXPECT_EQ(standIn.checks, 3);
    EXPECT_EQ(governance().severity, Severity::blocked);

    // The user's own checks are never held back.
    EXPECT_TRUE(runTask(service.checkForUpdates(true)));
    EXPECT_TRUE(runTask(service.checkForUpdates(true)));
    EXPECT_EQ(standIn.checks, 5);
}

TEST_F(AutoUpdate, FacilityEventsMoveGovernanceAndAreRecorded)
{
    servePolicy(kBlockedPolicy);
    serveFeed(std::nullopt);
    AutoUpdateRuntime &service = make(FacilityKind::standIn);
    runTask(service.init());
    ASSERT_EQ(governance().severity, Severity::blocked);
    // Drops the steps recorded during init, so that the comparison at the end sees only those
    // caused by the reports.
    queue.queued.clear();

    // The facility read the feed: its first item is the newest build, named
    // here only by the version shown to people.
    standIn.report(
        {Kind::CheckingForUpdate, UpdateFeedItem{QStringLiteral(" "), QStringLiteral(" 2.4.0+57 ")}, {}});
    EXPECT_EQ(service.latestFeedVersion(), kRunning);
    // An empty item teaches nothing.
    standIn.report({Kind::CheckingForUpdate, UpdateFeedItem{}, {}});
    EXPECT_EQ(service.latestFeedVersion(), kRunning);

    // Nothing newer can be installed and the newest build is this one: the
    // block is lifted without asking anyone.
    const int policyFetches = requestsTo(AccountContract::clientConfigPath());
    standIn.report({Kind::UpdateNotAvailable, std::nullopt, {}});
    ASSERT_TRUE(spinUntil([this] { return governance().severity == Severity::none; }));
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), policyFetches);
    EXPECT_EQ(service.lastGovernanceMessage(), std::nullopt);

    for (const Kind kind : {Kind::UpdateAvailable, Kind::UpdateDownloaded, Kind::AboutToQuitForInstalling})
        standIn.report({kind, std::nullopt, {}});
    standIn.report({Kind::Error, std::nullopt, QStringLiteral("signature refused")});
    // The second report of a check is counted into the first one's document.
    ASSERT_TRUE(spinUntil([this] { return updateSteps().size() == 6; }));
    // Gives a surplus seventh step the time to turn up; without this pause it could arrive after
    // the comparison and go unnoticed.
    settle();
    auto steps = updateSteps();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"request", "started"},             // checking
        {"complete", "succeeded"},          // not available
        {"server_processing", "succeeded"}, // available
        {"delivery", "succeeded"},          // downloaded
        {"delivery", "started"},            // installing
        {"delivery", "failed"},             // error
    };
    // Both lists are sorted because the test is about which steps were recorded, not the order in
    // which they reached the queue.
    std::sort(steps.begin(), steps.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(steps, expected);
}

// Shows that permission is looked up at each step and not fixed at init: the same error report
// leaves nothing while reporting is off and one document once it is on.
TEST_F(AutoUpdate, StepsAreRecordedOnlyWhileReportingIsAllowed)
{
    servePolicy({});
    serveFeed(QStringLiteral("2.4.0+57"));
    reportingAllowed = false;
    AutoUpdateRuntime &service = make(FacilityKind::standIn);
    runTask(service.init());
    ASSERT_TRUE(service.initialized());
    // Turning reporting off must not stop the check itself.
    EXPECT_TRUE(runTask(service.checkForUpdates(true)));
    standIn.report({Kind::Error, std::nullopt, QStringLiteral("download failed")});
    // There is no event to wait for when nothing should be recorded, so pending work gets its
    // chance before the queue is looked at.
    settle();
    EXPECT_TRUE(updateSteps().empty());

    reportingAllowed = true;
    standIn.report({Kind::Error, std::nullopt, QStringLiteral("download failed")});
    ASSERT_TRUE(spinUntil([this] { return updateSteps().size() == 1; }));
    const auto &document = queue.queued.back();
    // The facility's message is not what is recorded; the document carries fixed terms for failure
    // and cause.
    EXPECT_EQ(text(document, "failure"), "unknown");
    EXPECT_EQ(text(document, "cause"), "updater_error");
}

TEST_F(AutoUpdate, AFacilityThatRefusesTheFeedLeavesUpdatesOffUntilTriedAgain)
{
    servePolicy({{"minSupportedVersion", "2.5.0"}});
    serveFeed(QStringLiteral("2.5.0+60"));
    standIn.refuseFeed = true;
    AutoUpdateRuntime &service = make(FacilityKind::standIn);
    runTask(service.init());
    EXPECT_FALSE(service.initialized());
    EXPECT_EQ(service.disabledReason(), QStringLiteral("init_exception"));
    EXPECT_EQ(governance().severity, Severity::none) << "governed only once configured";
    // The skipped check answers false and does not reach the facility, yet it is recorded as a
    // started request.
    EXPECT_FALSE(runTask(service.checkForUpdates(true)));
    EXPECT_EQ(standIn.checks, 0);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"start", "failed"}, {"request", "started"}}),
              updateSteps())
        << "the failed start, then the skipped check";

    // Asked again (the settings screen does), it completes.
    standIn.refuseFeed = false;
    runTask(service.init());
    EXPECT_TRUE(service.initialized());
    EXPECT_EQ(service.disabledReason(), std::nullopt);
    EXPECT_EQ(governance().severity, Severity::warning);
    // The minimum is 2.5.0 and the feed offers 2.5.0+60, so the governance run that had been put
    // off now sends its one forced check.
    EXPECT_EQ(standIn.checks, 1);
    EXPECT_EQ(standIn.listeners.size(), 1u) << "listening once per run";

    // And never again.
    const int policyFetches = requestsTo(AccountContract::clientConfigPath());
    // After a completed init another call returns without asking for the policy.
    runTask(service.init());
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), policyFetches);
}

// Start-up must not hang on a slow feed. The held response shows that the shorter init returns
// while the feed is still unread, and the manual clock then lets the wait for it run out.
TEST_F(AutoUpdate, StartupWaitsOnlyForTheFeedWhileGovernanceGoesOn)
{
    servePolicy(kBlockedPolicy);
    serveFeed(QStringLiteral("2.5.0+60"));
    // Holds one feed read without an answer; TearDown releases it if the test has not.
    backend.injectFault("GET", UpdateContract::feedPattern(), ContractFault::hold().once());
    AutoUpdateRuntime &service = make(FacilityKind::linux);

    runTask(service.initUntilFeedResolved());
    EXPECT_EQ(service.disabledReason(), QStringLiteral("unsupported_platform"));
    ASSERT_TRUE(backend.waitForHeld(1)) << "the feed read goes on after start-up";
    EXPECT_EQ(governance().severity, Severity::none);

    // The feed never answers: after 15 seconds governance goes on without it.
    clock.advance(15s - 1ms);
    settle();
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), 1);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([this] { return governance().severity == Severity::blocked; }));
    // With the feed's version unknown the block stays, as in the case with an unreachable feed.
    EXPECT_EQ(service.latestFeedVersion(), std::nullopt);
    EXPECT_EQ(requestsTo(AccountContract::clientConfigPath()), 2);
}

TEST_F(AutoUpdate, TheFullInitWaitsForGovernance)
{
    servePolicy(kBlockedPolicy);
    serveFeed(QStringLiteral("2.5.0+60"));
    backend.injectFault("GET", UpdateContract::feedPattern(), ContractFault::hold().once());
    AutoUpdateRuntime &service = make(FacilityKind::linux);

    bool done = false;
    // The coroutine uses its captures after it has been suspended, so the lambda is kept in a
    // named variable that outlives the task. A temporary one would be gone by then.
    auto run = [&]() -> QCoro::Task<void> {
        co_await service.init();
        done = true;
    };
    // The task starts running here and stops at its first wait, which lets the test look at done
    // while the feed is held.
    auto task = run();
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_FALSE(done);
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(service.latestFeedVersion(), QStringLiteral("2.5.0+60"));
    EXPECT_EQ(governance().severity, Severity::blocked);
}

// The static functions must work with no service at all, with plain defaults, and must pass
// through to the service once make() has created one.
TEST_F(AutoUpdate, TheStaticNamesSpeakForTheInstalledService)
{
    EXPECT_FALSE(runTask(AutoUpdateService::checkForUpdates(true))) << "nothing installed";
    EXPECT_EQ(AutoUpdateService::governanceStateNotifier(), nullptr);
    EXPECT_EQ(AutoUpdateService::channel(), QStringLiteral("beta"));

    // The capital in Stable must be folded, as the channel check below expects. The items are set
    // directly because serveFeed fills only the beta feed.
    servePolicy({{"updateChannel", "Stable"}, {"minSupportedVersion", "2.5.0"}});
    updates->setItems(QStringLiteral("stable"), {{QStringLiteral("2.5.0+60"), {}, {}}});
    make(FacilityKind::linux);
    runTask(AutoUpdateService::init());
    EXPECT_EQ(AutoUpdateService::channel(), QStringLiteral("stable"));
    EXPECT_EQ(AutoUpdateService::disabledReason(), QStringLiteral("unsupported_platform"));
    EXPECT_FALSE(AutoUpdateService::initialized());
    EXPECT_EQ(AutoUpdateService::lastGovernanceMessage(), QString::fromUtf8(kBelowMinimum));
    EXPECT_EQ(AutoUpdateService::governanceStateNotifier(), &runtime->governanceStateNotifier());
    // On Linux governance works but the service does not count as initialised, so a check is
    // skipped with a printed line and answers false.
    EXPECT_FALSE(runTask(AutoUpdateService::checkForUpdates(true))) << "answers as uninitialised";
    EXPECT_TRUE(printed.contains(QStringLiteral("AutoUpdate: not initialized; skipping check.")));
}

struct TelemetryCase {
    const char *event;
    const char *status;
    const char *stage; // "" when nothing is recorded
    const char *outcome;
};

void PrintTo(const TelemetryCase &c, std::ostream *out)
{
    *out << c.event << "/" << c.status;
}

class UpdateTelemetry : public Recording, public ::testing::WithParamInterface<TelemetryCase> {};

// Records one step directly, without the update service, and checks the document it becomes.
// Failure and cause follow from the outcome alone: unknown and updater_error when it failed, none
// otherwise.
TEST_P(UpdateTelemetry, RecordsTheStepWithItsStageAndOutcome)
{
    const auto &c = GetParam();
    runTask(UpdateTelemetryService::record(QString::fromUtf8(c.event), QString::fromUtf8(c.status)));
    // An empty stage marks an event that must be ignored, so even an empty document would be
    // wrong.
    if (*c.stage == '\0') {
        EXPECT_TRUE(queue.queued.empty());
        return;
    }
    ASSERT_EQ(queue.queued.size(), 1u);
    const auto &document = queue.queued.front();
    EXPECT_EQ(text(document, "operation"), "update");
    EXPECT_EQ(text(document, "stage"), c.stage);
    EXPECT_EQ(text(document, "outcome"), c.outcome);
    const bool failed = std::string(c.outcome) == "failed";
    EXPECT_EQ(text(document, "failure"), failed ? "unknown" : "none");
    EXPECT_EQ(text(document, "cause"), failed ? "updater_error" : "none");
}

// The event picks the stage and the status mostly the outcome. Some events outweigh their status:
// update_not_available succeeds even with the status whatever, and update_error fails with
// signature as well as with error. An unlisted event such as update_started, or an empty one,
// records nothing.
INSTANTIATE_TEST_SUITE_P(
    EventsAndStatuses, UpdateTelemetry,
    ::testing::Values(TelemetryCase{"auto_update_init", "ok", "start", "succeeded"},
                      TelemetryCase{"auto_update_init", "error", "start", "failed"},
                      TelemetryCase{"update_check", "skipped_not_initialized", "request", "started"},
                      TelemetryCase{"update_check", "started_user", "request", "started"},
                      TelemetryCase{"update_check", "dispatched", "request", "succeeded"},
                      TelemetryCase{"update_check", "failed", "request", "failed"},
                      TelemetryCase{"update_checking", "in_progress", "request", "started"},
                      TelemetryCase{"update_available", "success", "server_processing", "succeeded"},
                      TelemetryCase{"update_not_available", "ok", "complete", "succeeded"},
                      TelemetryCase{"update_not_available", "whatever", "complete", "succeeded"},
                      TelemetryCase{"update_downloaded", "cancelled", "delivery", "cancelled"},
                      TelemetryCase{"update_installing", "started", "delivery", "started"},
                      TelemetryCase{"update_error", "error", "delivery", "failed"},
                      TelemetryCase{"update_error", "signature", "delivery", "failed"},
                      TelemetryCase{"update_cancelled", "by_user", "delivery", "cancelled"},
                      TelemetryCase{"update_started", "ok", "", ""}, TelemetryCase{"", "ok", "", ""}),
    [](const auto &info) {
        std::string name = std::string(info.param.event) + "_" + info.param.status;
        // The empty event would give the name _ok, which says nothing in a report, so it gets one
        // of its own.
        if (*info.param.event == '\0')
            name = "empty_event";
        return name;
    });

} // namespace
} // namespace np::test
