/*
 * Checks how the client policy is fetched, validated and turned into an update feed address. Most
 * tests hand the contract backend a document or inject a fault, run the fetch to its end and
 * compare both the optional policy and the diagnostic lines. A refused or failed document yields
 * no policy at all, never a partial one. The feed tests build on the same fetch and add the
 * production settings, which are static and so must be reset after each test.
 */
#include "account_fixture.h"

#include "app/account/client_config_service.h"

#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class ClientPolicy : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The application's identity registry, which says whether a token is held.
        container();
    }

    void TearDown() override
    {
        // These settings belong to the class and not to an object, so a host or base set by one
        // test would still be in force in the next.
        ClientConfigService::setProductionSettingsForTesting(std::nullopt, std::nullopt);
        AccountFixture::TearDown();
    }

    std::optional<ClientConfigPolicy> fetch() { return runTask(ClientConfigService::fetchClientConfig()); }
    std::optional<UpdateFeedResolution> resolve()
    {
        return runTask(ClientConfigService::resolveUpdateFeed());
    }

    // Wraps the members in the success envelope, because data without success=true is refused
    // before its members count.
    void serve(Json data)
    {
        contract->setClientConfigDocument({{"success", true}, {"data", std::move(data)}});
    }
};

struct PolicyCase {
    const char *what;
    Json document;
    // nullopt means the whole document is refused, even if its other members are well formed.
    std::optional<ClientConfigPolicy> expected;
    const char *line; // the diagnostic line, "" for none
};

// The default arguments describe what an empty data object yields: no minimum, nothing blocked, no
// base address and the beta channel. A case names only what differs.
ClientConfigPolicy policy(QString minimum = {}, QSet<QString> blocked = {}, std::optional<QString> base = {},
                          QString channel = QStringLiteral("beta"))
{
    return ClientConfigPolicy{std::move(minimum), std::move(blocked), std::move(base), std::move(channel)};
}

Json ok(Json data)
{
    return {{"success", true}, {"data", std::move(data)}};
}

// The entries 1.0.0, 1.0.1 and so on are distinct and well formed, so only their count can cause a
// refusal: 100 pass and 101 don't.
Json blockedList(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back("1.0." + std::to_string(i));
    return list;
}

TEST_F(ClientPolicy, ValidatesEveryMember)
{
    QSet<QString> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.insert(QStringLiteral("1.0.%1").arg(i));

    // The "full" row shows the clean-up of accepted values. Texts are trimmed, so " 1.2.3+4 "
    // becomes 1.2.3+4; blank blocked entries are dropped, leaving two of four; the base loses its
    // final slash but keeps its upper-case scheme; " STABLE " becomes stable. A channel that is
    // blank or not text falls back to beta, while a bad minimum, blocked list or base refuses the
    // document.
    const std::vector<PolicyCase> cases = {
        {"empty", ok(Json::object()), policy(), ""},
        {"full",
         ok({{"minSupportedVersion", " 1.2.3+4 "},
             {"blockedVersions", {" 1.0.0 ", "", "  ", "1.0.1+7"}},
             {"autoUpdateBaseUrl", " HTTPS://updates.example.test/desk/ "},
             {"updateChannel", " STABLE "}}),
         policy(QStringLiteral("1.2.3+4"), {QStringLiteral("1.0.0"), QStringLiteral("1.0.1+7")},
                QStringLiteral("HTTPS://updates.example.test/desk"), QStringLiteral("stable")),
         ""},
        {"nullsMeanNothing",
         ok({{"minSupportedVersion", nullptr},
             {"blockedVersions", nullptr},
             {"autoUpdateBaseUrl", nullptr},
             {"updateChannel", nullptr}}),
         policy(), ""},
        {"channelNotTextOrBlank", ok({{"updateChannel", 3}}), policy(), ""},
        {"channelBlank", ok({{"updateChannel", "   "}}), policy(), ""},
        {"exactlyHundredBlocked", ok({{"blockedVersions", blockedList(100)}}), policy({}, hundred), ""},
        {"hundredAndOneBlocked", ok({{"blockedVersions", blockedList(101)}}), std::nullopt,
         "ClientConfigService: rejecting oversized blockedVersions"},
        {"blockedNotList", ok({{"blockedVersions", "1.0.0"}}), std::nullopt,
         "ClientConfigService: rejecting non-list blockedVersions"},
        {"blockedEntryNotText", ok({{"blockedVersions", {"1.0.0", 2}}}), std::nullopt,
         "ClientConfigService: rejecting non-string blockedVersions entry"},
        {"blockedEntryMalformed", ok({{"blockedVersions", {"1.0"}}}), std::nullopt,
         "ClientConfigService: rejecting malformed blockedVersions entry"},
        {"minimumMalformed", ok({{"minSupportedVersion", "1.2"}}), std::nullopt,
         "ClientConfigService: rejecting malformed minSupportedVersion"},
        {"minimumWithLetters", ok({{"minSupportedVersion", "1.2.3-beta"}}), std::nullopt,
         "ClientConfigService: rejecting malformed minSupportedVersion"},
        {"emptyBaseRefusesEverything", ok({{"autoUpdateBaseUrl", ""}}), std::nullopt, ""},
        {"baseNotText", ok({{"autoUpdateBaseUrl", true}}), std::nullopt,
         "ClientConfigService: rejecting non-string autoUpdateBaseUrl"},
        {"baseInTheClear", ok({{"autoUpdateBaseUrl", "http://updates.example.test"}}), std::nullopt,
         "ClientConfigService: rejecting non-HTTPS autoUpdateBaseUrl"},
        {"baseWithoutHost", ok({{"autoUpdateBaseUrl", "https://"}}), std::nullopt,
         "ClientConfigService: rejecting autoUpdateBaseUrl without a host"},
        {"successFalse",
         {{"success", false}, {"data", Json::object()}},
         std::nullopt,
         "ClientConfigService: rejecting response without success=true"},
        {"successAsText",
         {{"success", "true"}, {"data", Json::object()}},
         std::nullopt,
         "ClientConfigService: rejecting response without success=true"},
        {"dataNotObject", {{"success", true}, {"data", Json::array()}}, std::nullopt, ""},
        {"notAnObject", Json::array({1, 2}), std::nullopt, ""},
    };
    for (const auto &c : cases) {
        contract->setClientConfigDocument(c.document);
        // Cleared for each case, so the exact comparison below also catches a line printed where
        // none is expected.
        printed.clear();
        EXPECT_EQ(fetch(), c.expected) << c.what;
        const QStringList expectedLines =
            std::string(c.line).empty() ? QStringList{} : QStringList{QString::fromUtf8(c.line)};
        EXPECT_EQ(printed, expectedLines) << c.what;
    }
}

TEST_F(ClientPolicy, ValueOfTheWrongTypeFailsTheFetch)
{
    // A number for the minimum version has no rejecting line of its own, unlike a base that isn't
    // text: it ends in the general failure line. Only the start of that line is compared, which
    // leaves the error's own text open.
    contract->setClientConfigDocument(ok({{"minSupportedVersion", 12}}));
    EXPECT_EQ(fetch(), std::nullopt);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(
        printed.first().startsWith(QString::fromUtf8("ClientConfigService: failed to fetch policy \u2192 ")))
        << printed.first().toStdString();
}

TEST_F(ClientPolicy, FailuresGiveNoPolicy)
{
    // An answer with an error status is reported by its number, whereas a body that can't be read
    // and a lost connection both end in the general failure line.
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::status(503).once());
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(printed, QStringList{QStringLiteral("ClientConfigService: fetch failed with status 503")});

    printed.clear();
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::malformedBody().once());
    EXPECT_EQ(fetch(), std::nullopt);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(
        printed.first().startsWith(QString::fromUtf8("ClientConfigService: failed to fetch policy \u2192 ")));

    printed.clear();
    // Every connection dropped (the network stack sends a GET again once on its own).
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::dropConnection());
    EXPECT_EQ(fetch(), std::nullopt);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(
        printed.first().startsWith(QString::fromUtf8("ClientConfigService: failed to fetch policy \u2192 ")));
    backend.clearFaults();

    // Each call asks afresh: nothing of the failures is kept.
    EXPECT_EQ(fetch(), policy());
}

TEST_F(ClientPolicy, SendsTheTokenOnlyWhenOneIsHeld)
{
    EXPECT_EQ(fetch(), policy());
    auto request = lastRequestTo(AccountContract::clientConfigPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("accept"), QByteArray("application/json"));
    EXPECT_EQ(request->header("authorization"), std::nullopt);

    // Nobody signs in here: putting an access token in place is enough for the next request to
    // carry it.
    AuthService::setTokens(QStringLiteral("access-1"), std::nullopt, std::nullopt);
    EXPECT_EQ(runTask(ClientConfigService::fetchAutoUpdatePolicy()), policy());
    request = lastRequestTo(AccountContract::clientConfigPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("authorization"), QByteArray("Bearer access-1"));
}

TEST_F(ClientPolicy, GivesUpAfterFifteenSeconds)
{
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::hold().once());
    bool done = false;
    // Starts out as a policy, so that nullopt at the end can only come from the fetch itself.
    std::optional<ClientConfigPolicy> result = policy();
    // The coroutine reaches its captures by reference and through the lambda object, so run,
    // result and done must all outlive it. That is why they are locals of the test and the lambda
    // isn't called as a temporary.
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await ClientConfigService::fetchClientConfig();
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(backend.waitForHeld(1));
    // Stopping 1 ms before the limit and then adding that 1 ms pins the time-out to exactly 15
    // seconds.
    advance(15s - 1ms);
    EXPECT_FALSE(done);
    advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(result, std::nullopt);
    backend.releaseHeld();
}

TEST_F(ClientPolicy, FeedFromTheServersBase)
{
    serve({{"autoUpdateBaseUrl", "https://updates.example.test/desk/"}, {"updateChannel", " BETA2 "}});
    const auto feed = resolve();
    ASSERT_TRUE(feed.has_value());
    EXPECT_EQ(feed->feedUrl, QStringLiteral("https://updates.example.test/desk/beta2/appcast.xml"));
    EXPECT_EQ(feed->channel, QStringLiteral("beta2"));
    EXPECT_EQ(feed->source, QStringLiteral("server_config"));
}

TEST_F(ClientPolicy, FeedFallsBackToProductionOnlyAgainstProduction)
{
    // Not production: no server base, no feed.
    serve({{"updateChannel", "stable"}});
    EXPECT_EQ(resolve(), std::nullopt);
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::status(500).once());
    EXPECT_EQ(resolve(), std::nullopt);

    ClientConfigService::setProductionSettingsForTesting(QStringLiteral("127.0.0.1"),
                                                         QStringLiteral("https://updates.example.test/prod"));
    auto feed = resolve();
    ASSERT_TRUE(feed.has_value());
    // The fault above was used up by one request, so this fetch reads the served policy again. The
    // channel comes from that policy and only the base from the production setting.
    EXPECT_EQ(feed->feedUrl, QStringLiteral("https://updates.example.test/prod/stable/appcast.xml"));
    EXPECT_EQ(feed->source, QStringLiteral("production_default"));

    // Without any policy the channel is beta.
    backend.injectFault("GET", AccountContract::clientConfigPath(), ContractFault::status(500).once());
    feed = resolve();
    ASSERT_TRUE(feed.has_value());
    EXPECT_EQ(feed->feedUrl, QStringLiteral("https://updates.example.test/prod/beta/appcast.xml"));
    EXPECT_EQ(feed->channel, QStringLiteral("beta"));
}

TEST(VersionText, HasThreeNumbersAndAnOptionalBuild)
{
    for (const char *good : {"1.2.3", "0.0.0", "10.20.30+405"})
        EXPECT_TRUE(ClientConfigService::isVersionText(QString::fromUtf8(good))) << good;
    // The whole text must match, with ASCII digits only: the last entry begins with an
    // Arabic-Indic one. The leading space fails here although the policy accepts " 1.2.3+4 ",
    // because a policy value is trimmed before it is checked.
    for (const char *bad : {"1.2", "1.2.3.4", "1.2.3+", "v1.2.3", "1.2.3+4+5", " 1.2.3", "\u0661.2.3"})
        EXPECT_FALSE(ClientConfigService::isVersionText(QString::fromUtf8(bad))) << bad;
}

} // namespace
} // namespace np::test
