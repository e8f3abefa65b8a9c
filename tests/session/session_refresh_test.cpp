// How often a signed-in session refreshes its token while calls are made,
// and what a failed refresh does to the calls and to the session, for
// tokens of every life a server may issue: each call is a real request
// that the sign-in contract accepts only with a token that still works.

#include "tests/session/guard_fixture.h"

#include "app/session/session_expired_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QString kRefreshPath = CognitoAuthContract::basePath() + QStringLiteral("/refresh");

// A call of a signed-in user that the server answers only for a token that
// still works: the token check behind the user profile.
QCoro::Task<int> validateWith(HttpClientPtr client, QUrl address, QString token)
{
    HttpRequestOptions options;
    options.headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
    const HttpResponse response = co_await client->get(address, options);
    if (response.status != 200)
        throw ApiException(response.status, QStringLiteral("validation refused"));
    co_return response.status;
}

class RefreshTest : public GuardTest {
protected:
    void TearDown() override
    {
        if (m_client)
            m_client->close();
        GuardTest::TearDown();
    }

    SessionGuard::Call<int> validateCall()
    {
        // One connection for all calls, as the application keeps one per origin.
        if (!m_client)
            m_client = PinnedHttpClient::create();
        return [this](QString token) {
            return validateWith(m_client, QUrl(contract->apiBaseUrl() + QStringLiteral("/validate")), token);
        };
    }

    // What a screen does when it opens: several calls at once, then a few
    // more one after another. The number that failed, whatever the failure.
    int callsOfAScreen()
    {
        int failed = 0;
        const auto finish = [&failed](QCoro::Task<int> task) {
            try {
                runTask(std::move(task));
            } catch (...) {
                ++failed;
            }
        };
        std::vector<QCoro::Task<int>> together;
        for (int i = 0; i < 3; ++i)
            together.push_back(guarded(validateCall()));
        for (auto &task : together)
            finish(std::move(task));
        for (int i = 0; i < 2; ++i)
            finish(guarded(validateCall()));
        return failed;
    }

    // Moves time, then lets a refresh that started meanwhile finish.
    void advanceThroughRefreshes(std::chrono::milliseconds duration)
    {
        advance(duration);
        spinUntil([this] { return !manager().state().isRefreshing; });
        settle();
    }

    // Notes the second (since `start`) of every refresh request sent since
    // the last note.
    void noteRefreshes(const QDateTime &start, std::vector<int> &at, int &seen) const
    {
        for (; seen < refreshRequests(); ++seen)
            at.push_back(int(start.secsTo(m_clock.now())));
    }

private:
    HttpClientPtr m_client;
};

struct LifetimeCase {
    const char *name;
    int lifetimeSeconds;
    // Over five minutes of a screen's calls every five seconds.
    int refreshes;
};

void PrintTo(const LifetimeCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshesPerCall : public RefreshTest, public ::testing::WithParamInterface<LifetimeCase> {};

// A token is refreshed once half of its life has passed, whoever asks for
// it first (a call or the timer), and the calls that ask at the same time
// share that one refresh: a token that lives shorter than the five minutes
// by which a long-lived one is renewed ahead does not make every call
// refresh.
TEST_P(RefreshesPerCall, ATokenIsRefreshedOnceHalfItsLifeHasPassedAndCallsShareTheRefresh)
{
    const LifetimeCase &c = GetParam();
    contract->setAccessTokenLifetimeSeconds(c.lifetimeSeconds);
    const QDateTime start = m_clock.now();
    signIn();
    int seen = refreshRequests();

    std::vector<int> at;
    int mostForOneScreen = 0;
    int failedCalls = 0;
    for (int second = 5; second <= 300; second += 5) {
        advanceThroughRefreshes(5s);
        noteRefreshes(start, at, seen);
        failedCalls += callsOfAScreen();
        settle();
        mostForOneScreen = std::max(mostForOneScreen, refreshRequests() - seen);
        noteRefreshes(start, at, seen);
    }

    EXPECT_EQ(int(at.size()), c.refreshes) << ::testing::PrintToString(at);
    EXPECT_LE(mostForOneScreen, 1) << "the calls of one screen refresh once at most";
    int previous = 0;
    for (const int second : at) {
        EXPECT_GE(second - previous, c.lifetimeSeconds / 2) << ::testing::PrintToString(at);
        previous = second;
    }
    EXPECT_EQ(failedCalls, 0);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, RefreshesPerCall,
                         ::testing::Values(LifetimeCase{"OneMinute", 60, 10},
                                           LifetimeCase{"NinetySeconds", 90, 6},
                                           LifetimeCase{"FiveMinutes", 300, 2},
                                           LifetimeCase{"FiveAndAHalfMinutes", 330, 1},
                                           LifetimeCase{"OneHour", 3600, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailingRefreshCase {
    const char *name;
    int lifetimeSeconds;
    // Seconds of the refresh attempts while the token works: the planned
    // one, then the retries, each pause twice the one before, at most a
    // minute.
    std::vector<int> attempts;
};

void PrintTo(const FailingRefreshCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefreshUnavailable : public RefreshTest, public ::testing::WithParamInterface<FailingRefreshCase> {
protected:
    // Long stretches without calls count as activity now and then, so the
    // idle sign-out stays out of the way.
    void passActively(std::chrono::seconds duration)
    {
        for (std::chrono::seconds step = std::min(duration, 600s); duration.count() > 0;
             step = std::min(duration, 600s)) {
            advanceThroughRefreshes(step);
            manager().recordActivity();
            duration -= step;
        }
    }
};

// The refresh service answers 503 to every refresh: while the token works,
// every call goes on with it and the retries alone ask again; once it has
// expired, nothing is left to call with and the session ends, saying why.
TEST_P(RefreshUnavailable, CallsGoOnWithAWorkingTokenAndOnlyItsExpiryEndsTheSession)
{
    const FailingRefreshCase &c = GetParam();
    contract->setAccessTokenLifetimeSeconds(c.lifetimeSeconds);
    const QDateTime start = m_clock.now();
    signIn();
    const auto token = AuthService::accessToken();
    backend.injectFault("POST", kRefreshPath, ContractFault::status(503, R"({"error":"unavailable"})"));
    int seen = refreshRequests();
    std::vector<int> at;

    const int firstCalls = c.attempts.front() - 10;
    passActively(std::chrono::seconds(firstCalls));
    int failedCalls = 0;
    for (int second = firstCalls + 5; second < c.lifetimeSeconds; second += 5) {
        advanceThroughRefreshes(5s);
        noteRefreshes(start, at, seen);
        failedCalls += callsOfAScreen();
        settle();
        noteRefreshes(start, at, seen);
    }
    EXPECT_EQ(at, c.attempts);
    EXPECT_EQ(failedCalls, 0);
    EXPECT_EQ(AuthService::accessToken(), token);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();

    advanceThroughRefreshes(5s);
    EXPECT_EQ(callsOfAScreen(), 5);
    settle();
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(AuthService::accessToken(), std::nullopt);
    // Told once; the calls made after it find nobody signed in to tell.
    ASSERT_FALSE(announced.isEmpty());
    EXPECT_EQ(announced.first(), kSessionExpired);
    EXPECT_EQ(announced.count(kSessionExpired), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lifetimes, RefreshUnavailable,
    ::testing::Values(FailingRefreshCase{"OneMinute", 60, {30, 35, 45}},
                      FailingRefreshCase{"NinetySeconds", 90, {45, 50, 60, 80}},
                      FailingRefreshCase{"FiveMinutes", 300, {150, 155, 165, 185, 225, 285}},
                      FailingRefreshCase{"FiveAndAHalfMinutes", 330, {165, 170, 180, 200, 240, 300}},
                      FailingRefreshCase{"OneHour", 3600, {3300, 3305, 3315, 3335, 3375, 3435, 3495, 3555}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefreshAnswerCase {
    const char *name;
    ContractFault fault; // how the refresh is answered, once
    bool refusal;        // the server refused the session for good
};

void PrintTo(const RefreshAnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

const RefreshAnswerCase kRefreshAnswers[] = {
    {"Unavailable", ContractFault::status(503, R"({"error":"unavailable"})"), false},
    {"ServerError", ContractFault::status(500), false},
    {"TooManyRequests", ContractFault::status(429), false},
    {"ConnectionDropped", ContractFault::dropConnection(), false},
    {"Unreadable", ContractFault::malformedBody(), false},
    {"Refused", ContractFault::status(401, R"({"error":{"code":"invalid_grant"}})"), true},
    {"Forbidden", ContractFault::status(403), true},
    {"InvalidGrantAsTheTokenEndpointWordsIt",
     ContractFault::status(400,
                           R"({"error":"invalid_grant","error_description":"Refresh Token has expired"})"),
     true},
    {"InvalidGrantInTheBackendsWords", ContractFault::status(400, R"({"error":{"code":"invalid_grant"}})"),
     true},
    {"OtherBadRequest", ContractFault::status(400, R"({"error":{"code":"bad_request"}})"), false},
};

class RefreshAnswer : public RefreshTest, public ::testing::WithParamInterface<RefreshAnswerCase> {};

// The timed refresh of a token that still works gets the answer: only a
// refusal ends the session; after any other failure the token keeps
// serving and the retry renews it.
TEST_P(RefreshAnswer, OnlyARefusalEndsTheSessionAndSaysWhy)
{
    const RefreshAnswerCase &c = GetParam();
    contract->setAccessTokenLifetimeSeconds(90);
    signIn();
    const auto token = AuthService::accessToken();
    backend.injectFault("POST", kRefreshPath, c.fault.once());

    advanceThroughRefreshes(45s);
    EXPECT_EQ(refreshRequests(), 1);
    if (c.refusal) {
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_EQ(announced, QStringList{kSessionExpired});
        EXPECT_TRUE(storeIsEmpty());
        EXPECT_TRUE(browser->opened.isEmpty()) << "the server already ended the session";
        EXPECT_TRUE(failedWith<SessionExpiredException>(failureOf(guarded(validateCall()))));
        return;
    }
    EXPECT_EQ(AuthService::accessToken(), token);
    EXPECT_EQ(callsOfAScreen(), 0) << "the token still serves";
    EXPECT_EQ(refreshRequests(), 1) << "the retry's pause holds for the calls too";
    advanceThroughRefreshes(5s);
    EXPECT_EQ(refreshRequests(), 2);
    EXPECT_NE(AuthService::accessToken(), token);
    EXPECT_EQ(manager().state().lastError, std::nullopt);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, RefreshAnswer, ::testing::ValuesIn(kRefreshAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

class RefusedCall : public RefreshTest, public ::testing::WithParamInterface<RefreshAnswerCase> {};

// The server refuses a call's token although it has not expired; the
// refresh that follows gets the answer. Unless the session was refused, the
// call is tried again with the token it has, which the server takes this time.
TEST_P(RefusedCall, IsTriedAgainWithItsTokenWhenTheRefreshFailsForAPassingReason)
{
    const RefreshAnswerCase &c = GetParam();
    signIn();
    const QString token = AuthService::accessToken().value_or(SecretText()).reveal();
    int refusals = 1;
    notes->setTokenCheck([&refusals](const QString &) { return refusals-- <= 0; });
    backend.injectFault("POST", kRefreshPath, c.fault.once());

    const auto error = failureOf(guarded(historyCall()));
    settle();

    EXPECT_EQ(refreshRequests(), 1);
    if (c.refusal) {
        EXPECT_TRUE(failedWith<SessionExpiredException>(error));
        EXPECT_EQ(tokensSeen, QStringList{token});
        EXPECT_EQ(announced, QStringList{kSessionExpired});
        EXPECT_FALSE(authState().state().isAuthenticated());
        return;
    }
    EXPECT_FALSE(error);
    EXPECT_EQ(tokensSeen, (QStringList{token, token}));
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
    // The retry renews it in the background.
    advanceThroughRefreshes(5s);
    EXPECT_EQ(refreshRequests(), 2);
    EXPECT_NE(AuthService::accessToken(), token);
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedCall, ::testing::ValuesIn(kRefreshAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

// Another refresh of the same session commits while a call reads the stored
// token: the call goes on with the new token rather than taking the change
// for the end of the session.
TEST_F(RefreshTest, ATokenRenewedWhileACallReadsItIsNoEndOfTheSession)
{
    // Straight from the credential store, where the reads take their time.
    core->sessionCache().setEnabled(false);
    signIn();
    const QString before = AuthService::accessToken().value_or(SecretText()).reveal();
    bool armed = true;
    store->onCall = [this, &armed](const QString &call) {
        if (!armed || call != QStringLiteral("read cognito_access_token_expires_at"))
            return;
        armed = false;
        // The call has read the token; the refresh lands before it reads on.
        EXPECT_TRUE(runTask(newAuthService()->refreshTokens()).has_value());
    };

    QString seen;
    const int answer = runTask(guarded<int>([&seen](QString token) -> QCoro::Task<int> {
        seen = token;
        co_return 200;
    }));
    store->onCall = {};

    EXPECT_FALSE(armed);
    EXPECT_EQ(answer, 200);
    EXPECT_NE(seen, before);
    EXPECT_EQ(seen, AuthService::accessToken());
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
}

// A refresh that gets no answer at all runs out at the request time-out;
// the calls meanwhile do not wait for it.
TEST_F(RefreshTest, ARefreshThatStallsHoldsNoCallBackAndRunsOutIntoTheRetry)
{
    contract->setAccessTokenLifetimeSeconds(90);
    signIn();
    const auto token = AuthService::accessToken();
    backend.injectFault("POST", kRefreshPath, ContractFault::hold().once());

    advance(44s);
    // Straight on the clock: the fixture's advance waits for held requests.
    m_clock.advance(1s);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(manager().state().isRefreshing);
    EXPECT_EQ(callsOfAScreen(), 0);
    EXPECT_EQ(refreshRequests(), 1) << "the calls joined nothing and started nothing";

    m_clock.advance(PinnedHttpClient::requestTimeout);
    ASSERT_TRUE(spinUntil([this] { return !manager().state().isRefreshing; }));
    // The answer comes too late for a client that has left.
    backend.releaseHeld();
    EXPECT_EQ(AuthService::accessToken(), token);
    EXPECT_TRUE(authState().state().isAuthenticated());

    advanceThroughRefreshes(5s);
    EXPECT_EQ(refreshRequests(), 2);
    EXPECT_NE(AuthService::accessToken(), token);
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
}

} // namespace
} // namespace np::test
