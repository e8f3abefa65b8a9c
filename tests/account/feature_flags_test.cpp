/*
 * Checks how feature flags start from built-in defaults, take over the server's values after
 * sign-in and fall back to the defaults on sign-out. A change of the signed-in state starts a
 * load, which may make up to three attempts, and only the newest load may set the flags. Some
 * tests use the contract backend over a real connection. The retry table swaps in a scripted
 * client, so that attempts depend on the manual clock alone.
 */
#include "account_fixture.h"

#include "app/account/feature_flags_notifier.h"
#include "app/account/feature_switch_notifier.h"
#include "app/net/http_transport_exception.h"
#include "app/net/network_access_http_client.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kClinician = QStringLiteral("demo-clinician");

class FeatureFlags : public AccountFixture {
protected:
    // The first call starts watching the provider, which keeps it alive and reacting to sign-in.
    // Each call reads the container again, because after an invalidate the notifier kept in
    // m_flags need not be the current one.
    FeatureFlagsNotifier &flags()
    {
        if (!m_flags)
            m_flags = watched(featureFlagsProvider);
        return *container().read(featureFlagsProvider);
    }

    // A state without a value shows as an empty map, which a test can tell from the eleven
    // defaults.
    FeatureFlagMap current() { return flags().state().value().value_or(FeatureFlagMap{}); }
    int flagRequests() const { return requestsTo(AccountContract::featureFlagsPath()); }

    // Signs in and lets the first attempt reach the backend.
    void signInAndSend()
    {
        // The notifier must be watched before the sign-in, so that the load is started by the
        // change of state.
        flags();
        signIn(kClinician);
        settle();
    }

    void failNext(ContractFault fault, int times)
    {
        fault.times = times;
        backend.injectFault("GET", AccountContract::featureFlagsPath(), std::move(fault));
    }

    // Starts from the defaults because the server's answer is merged and doesn't replace the map:
    // keys it leaves out keep their default.
    static FeatureFlagMap withServerValue(const char *key, bool value)
    {
        FeatureFlagMap map = defaultFeatureFlags();
        map.insert(QString::fromLatin1(key), value);
        return map;
    }

private:
    std::shared_ptr<FeatureFlagsNotifier> m_flags;
};

TEST_F(FeatureFlags, ElevenDefaultsWhileNobodyIsSignedIn)
{
    const FeatureFlagMap expected{
        {QStringLiteral("patient_portal_enabled"), false},
        {QStringLiteral("patient_edits_enabled"), false},
        {QStringLiteral("ccd_autogen_enabled"), false},
        {QStringLiteral("document_sharing_enabled"), true},
        {QStringLiteral("role_switching_enabled"), false},
        {QStringLiteral("patient_linking_enabled"), true},
        {QStringLiteral("transient_note_mode_enabled"), false},
        {QStringLiteral("dictation_mode_enabled"), true},
        {QStringLiteral("problem_review_queue_frontend_pilot_enabled"), false},
        {QStringLiteral("monitoring_enabled"), true},
        {QStringLiteral("alerting_enabled"), true},
    };
    EXPECT_EQ(defaultFeatureFlags(), expected);
    EXPECT_TRUE(flags().state().hasData());
    EXPECT_EQ(current(), expected);
    EXPECT_TRUE(watched(dictationModeEnabledProvider)->state());
    EXPECT_FALSE(watched(transientNoteModeEnabledProvider)->state());
    EXPECT_FALSE(watched(problemReviewQueueFrontendPilotEnabledProvider)->state());
    EXPECT_TRUE(*container().read(transientNotePlatformSupportedProvider));
    // Platform support alone doesn't make the mode available while its flag is off.
    EXPECT_FALSE(watched(transientNoteModeAvailableProvider)->state());
    // Gives a stray request time to reach the backend; without it the count of 0 would prove
    // little.
    settle();
    EXPECT_EQ(flagRequests(), 0);
}

TEST_F(FeatureFlags, ServerValuesMergeOverTheDefaultsOnlyAsBooleans)
{
    // Both are watched before the sign-in, so the checks below show that derived providers follow
    // a change and aren't just computed once.
    const auto dictation = watched(dictationModeEnabledProvider);
    const auto available = watched(transientNoteModeAvailableProvider);
    // The text "false" and the number 0 aren't booleans, so dictation and alerting both stay at
    // their default, true. The two real booleans are taken over, even for a key the defaults don't
    // know.
    contract->setFeatureFlags({{"dictation_mode_enabled", "false"},
                               {"transient_note_mode_enabled", true},
                               {"alerting_enabled", 0},
                               {"brand_new_flag", true}});
    const QString token = signIn(kClinician);
    // Waits for the unknown key because it can only come from the server, so its presence proves
    // that the answer was merged.
    ASSERT_TRUE(spinUntil([this] { return current().contains(QStringLiteral("brand_new_flag")); }));

    FeatureFlagMap expected = defaultFeatureFlags();
    expected.insert(QStringLiteral("transient_note_mode_enabled"), true);
    expected.insert(QStringLiteral("brand_new_flag"), true);
    EXPECT_EQ(current(), expected);
    EXPECT_TRUE(dictation->state()) << "the text false is not a switch";
    EXPECT_TRUE(available->state());

    const auto request = lastRequestTo(AccountContract::featureFlagsPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    EXPECT_EQ(request->header("content-type"), QByteArray("application/json"));

    signOut();
    // Read without waiting: the sign-out itself must bring the defaults back, before any further
    // event is handled.
    EXPECT_EQ(current(), defaultFeatureFlags());
    EXPECT_FALSE(available->state());
}

// The request carries the access token: it must go where only the pinned
// certificates are trusted, never over the platform's default trust.
TEST_F(FeatureFlags, RequestsGoOverThePinnedClient)
{
    const auto client =
        std::dynamic_pointer_cast<NetworkAccessHttpClient>(container().read(featureFlagsHttpClientProvider));
    ASSERT_NE(client, nullptr);
    // The configuration must be set explicitly and its list must hold the backend's certificate
    // and nothing else; one more entry would fail the comparison.
    ASSERT_TRUE(client->settings().sslConfiguration.has_value());
    EXPECT_EQ(client->settings().sslConfiguration->caCertificates(),
              QList<QSslCertificate>{backend.identity().certificate});
    EXPECT_EQ(*container().read(featureFlagsBaseUrlProvider), backend.origin().toString());
    EXPECT_EQ(*container().read(featureFlagsRequestTimeoutProvider), 15s);
    // One delay per attempt, each counted from the failure before it. With instant failures the
    // attempts fall at 0, 500 and 500 + 1500 = 2000 ms.
    EXPECT_EQ(*container().read(featureFlagsRetryDelaysProvider),
              (QList<std::chrono::milliseconds>{0ms, 500ms, 1500ms}));
}

// Answers flag requests from a script, at once and without a network, so
// the attempts follow the manual clock exactly.
class ScriptedHttpClient : public HttpClient {
public:
    struct Step {
        int status = 200;
        QByteArray body = R"({"success":true,"data":{"patient_portal_enabled":true}})";
        std::optional<HttpTransportException::Kind> failure = std::nullopt;
    };

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // Recorded before the outcome is chosen, so failed attempts count too.
        sent.append(request);
        // Once the script is used up, a default step answers: status 200 with
        // patient_portal_enabled set to true. A retry that gets this far is therefore visible in
        // the flags.
        const Step step = script.isEmpty() ? Step{} : script.takeFirst();
        // Thrown inside a coroutine, the exception is kept in the task and reaches the caller at
        // its co_await, as a real transport failure would.
        if (step.failure)
            throw HttpTransportException(*step.failure);
        HttpResponse response;
        response.status = step.status;
        response.body = step.body;
        co_return response;
    }
    void close() override { m_closed = true; }
    bool isClosed() const override { return m_closed; }

    QList<Step> script;
    QList<HttpRequest> sent;

private:
    bool m_closed = false;
};

using Step = ScriptedHttpClient::Step;

Step status(int code)
{
    // The body is well-formed JSON, so it is the status that makes the attempt fail.
    return Step{code, R"({"message":"no"})"};
}

Step transport(HttpTransportException::Kind kind)
{
    Step step;
    step.failure = kind;
    return step;
}

struct RetryCase {
    const char *what;
    QList<Step> failures; // the answers before the script runs out (then 200)
    // Attempts made at once, after 499 ms, 500 ms and 2000 ms.
    int at0, at499, at500, at2000;
    // False if an attempt ends in an answer that isn't retried, or if all three fail; the flags
    // are then still the defaults.
    bool serverFlagsInTheEnd;
};

// GoogleTest finds this function through the argument's namespace and prints the name of the case
// instead of its bytes.
void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.what;
}

class FlagRetries : public FeatureFlags, public ::testing::WithParamInterface<RetryCase> {
protected:
    std::vector<ProviderOverride> overrides() override
    {
        // Only the client is replaced. The base address, the time-out and the delays stay those of
        // the application, which is why the test can check them in the recorded request.
        return {featureFlagsHttpClientProvider.overrideWithValue(client)};
    }

    std::shared_ptr<ScriptedHttpClient> client = std::make_shared<ScriptedHttpClient>();
};

TEST_P(FlagRetries, RetryOnlyWhatMayPass)
{
    const auto &c = GetParam();
    client->script = c.failures;
    const FeatureFlagMap server = withServerValue(FeatureFlagKeys::patientPortalEnabled, true);
    const auto attempts = [this] { return int(client->sent.size()); };

    signInAndSend();
    EXPECT_EQ(attempts(), c.at0);
    // The steps of 499, 1 and 1500 ms stop just before the second attempt, at it (500 ms) and at
    // the third (2000 ms). With 408 twice the counts read 1, 1, 2 and 3.
    advance(499ms);
    EXPECT_EQ(attempts(), c.at499);
    // Holds for every case, since each script begins with a failure and the second attempt isn't
    // due yet.
    EXPECT_EQ(current(), defaultFeatureFlags()) << "nothing from the server yet";
    advance(1ms);
    EXPECT_EQ(attempts(), c.at500);
    advance(1500ms);
    EXPECT_EQ(attempts(), c.at2000);
    advance(10s);
    EXPECT_EQ(attempts(), c.at2000) << "no attempt after the last";
    EXPECT_EQ(current(), c.serverFlagsInTheEnd ? server : defaultFeatureFlags());
    // A failed flag request, even a 403, must not end the session.
    EXPECT_TRUE(authState().state().isAuthenticated());

    ASSERT_FALSE(client->sent.isEmpty());
    const HttpRequest &first = client->sent.first();
    EXPECT_EQ(first.url, QUrl(backend.origin().toString() + AccountContract::featureFlagsPath()));
    EXPECT_EQ(first.options.timeout, std::chrono::milliseconds(15s));
}

using Kind = HttpTransportException::Kind;

// Status 408, 429 and 5xx and both transport failures are tried again; 400, 403, 404 and an
// unreadable 200 are final. The "Always" rows script exactly three failures, so a fourth attempt
// would meet the default 200 and turn the flags on. GoogleTest needs each name to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, FlagRetries,
    ::testing::Values(
        RetryCase{"serviceUnavailableThenOk", {status(503)}, 1, 1, 2, 2, true},
        RetryCase{"notFoundSetsTheDefaultsAtOnce", {status(404)}, 1, 1, 1, 1, false},
        RetryCase{"forbidden", {status(403)}, 1, 1, 1, 1, false},
        RetryCase{"badRequest", {status(400)}, 1, 1, 1, 1, false},
        RetryCase{"requestTimeoutTwice", {status(408), status(408)}, 1, 1, 2, 3, true},
        RetryCase{"tooManyRequestsAlways", {status(429), status(429), status(429)}, 1, 1, 2, 3, false},
        RetryCase{"serverErrorsAlways", {status(500), status(502), status(599)}, 1, 1, 2, 3, false},
        RetryCase{"connectionDropped", {transport(Kind::Network)}, 1, 1, 2, 2, true},
        RetryCase{"timedOutTwice", {transport(Kind::Timeout), transport(Kind::Timeout)}, 1, 1, 2, 3, true},
        RetryCase{"notJson", {Step{200, "<html>"}}, 1, 1, 1, 1, false},
        RetryCase{"notAnObject", {Step{200, "[true]"}}, 1, 1, 1, 1, false}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(FeatureFlags, TimedOutAttemptIsTriedAgain)
{
    contract->setFeatureFlags({{"ccd_autogen_enabled", true}});
    failNext(ContractFault::hold(), 1);
    signInAndSend();
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(15s - 1ms);
    EXPECT_EQ(flagRequests(), 1);
    advance(1ms);
    EXPECT_EQ(flagRequests(), 1) << "the next attempt waits its delay";
    // The delay runs from the time-out and not from the sign-in, so the second request leaves at
    // 15 s + 500 ms.
    advance(500ms);
    ASSERT_TRUE(spinUntil([this] { return current() != defaultFeatureFlags(); }));
    EXPECT_EQ(flagRequests(), 2);
    EXPECT_EQ(current(), withServerValue(FeatureFlagKeys::ccdAutogenEnabled, true));
    backend.releaseHeld();
}

TEST_F(FeatureFlags, SignOutBetweenAttemptsKeepsTheDefaults)
{
    contract->setFeatureFlags({{"patient_portal_enabled", true}});
    // Only one answer fails: a second attempt would succeed and turn the portal flag on, so the
    // unchanged defaults show that it never took place.
    failNext(ContractFault::status(503), 1);
    signInAndSend();
    ASSERT_TRUE(spinUntil([this] { return flagRequests() == 1; }));
    signOut();
    // Long enough for both remaining delays, 500 and 1500 ms, to run out.
    advance(2s);
    EXPECT_EQ(flagRequests(), 1);
    EXPECT_EQ(current(), defaultFeatureFlags());
}

TEST_F(FeatureFlags, OnlyTheNewestLoadSetsTheFlags)
{
    contract->setFeatureFlags({{"patient_portal_enabled", true}});
    failNext(ContractFault::hold(), 1);
    // Signed in before the notifier is first read, so this load is started by building it and not
    // by a change of state.
    const QString token = signIn(kClinician);
    flags();
    ASSERT_TRUE(backend.waitForHeld(1));
    const qint64 first = flags().loadGeneration();

    // A token refresh is a new state: a newer load starts and wins.
    contract->setFeatureFlags({{"role_switching_enabled", true}});
    // The token is the same as before: the update alone starts a load, whether or not the text
    // differs.
    authState().updateTokens(token);
    ASSERT_TRUE(spinUntil([this] { return current() != defaultFeatureFlags(); }));
    EXPECT_GT(flags().loadGeneration(), first);
    const FeatureFlagMap newest = withServerValue(FeatureFlagKeys::roleSwitchingEnabled, true);
    EXPECT_EQ(current(), newest);

    // The older answer, whatever it says, changes nothing.
    contract->setFeatureFlags({{"patient_portal_enabled", true}});
    backend.releaseHeld();
    // Lets the late answer arrive and be handled; without this the check could pass before the
    // older load had its chance to overwrite the flags.
    settle();
    EXPECT_EQ(current(), newest);
}

TEST_F(FeatureFlags, RebuiltNotifierStartsFromTheDefaultsAndLoadsAgain)
{
    contract->setFeatureFlags({{"patient_portal_enabled", true}});
    signInAndSend();
    ASSERT_TRUE(spinUntil([this] { return current() != defaultFeatureFlags(); }));
    container().invalidate(featureFlagsProvider);
    // The read builds the notifier anew. Its defaults show at once, and the values loaded before
    // aren't carried over.
    EXPECT_EQ(current(), defaultFeatureFlags());
    ASSERT_TRUE(spinUntil([this] { return current() != defaultFeatureFlags(); }));
    EXPECT_EQ(flagRequests(), 2);
}

} // namespace
} // namespace np::test
