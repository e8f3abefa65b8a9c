/*
 * Checks how RestJsonClient turns answers into JSON objects or ApiExceptions, using real requests
 * of a signed-in user. A test installs routes on the contract backend, calls the service and then
 * looks at the returned object or the failure, and often at the request the backend received.
 * Refusals by the server keep their status and code, failures without a usable answer share the
 * code NETWORK_REQUEST_FAILED, and the end of the session passes through as its own exception. The
 * two tests at the end drive the rate limit monitor directly, without a backend.
 */
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/session/guard_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <exception>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The plain REST answer rules against routes of the contract backend on
// loopback, through the session's authorised client of a signed-in user
// (the pinned client trusts only the backend's own certificate).
class RestJsonRequests : public GuardTest {
protected:
    void SetUp() override
    {
        GuardTest::SetUp();
        if (IsSkipped())
            return;
        signIn();
    }

    QString origin() const { return backend.origin().toString(); }
    // Needs at least one recorded request, and refers to an entry of the backend's log, so read it
    // before the next request is sent.
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    RestJsonClient service() { return RestJsonClient(AuthorizedClient(*container, origin())); }
    // Takes the token the session holds at this moment. It equals the one a past request carried
    // only as long as no refresh came between them.
    static QByteArray bearer()
    {
        return "Bearer " + AuthService::accessToken().value_or(SecretText()).reveal().toUtf8();
    }
};

const QString kNetworkSentence = QStringLiteral("Network error. Please check your connection and try again.");

// Another exception type is recorded as a test failure. Status -1 is what the caller gets when
// there was no ApiException; it matches no status the tests expect, so a call that succeeded by
// mistake fails the comparisons that follow.
ApiException apiErrorOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &apiError) {
        return apiError;
    } catch (...) {
        ADD_FAILURE() << "not an ApiException";
    }
    return ApiException(-1, QStringLiteral("no failure"));
}

TEST_F(RestJsonRequests, SendsJsonWithTheSessionsTokenAndReturnsTheObject)
{
    // Echoing the parsed body shows that valid JSON arrived, and the 201 that success is not
    // limited to 200.
    backend.route("POST", QStringLiteral("/api/v2/things"), [](const ContractRequest &request) {
        return ContractReply::json(201, {{"echo", Json::parse(request.body.toStdString())}});
    });
    // The variable hides the method of the same name already within its own initialiser, so the
    // call needs this->.
    const RestJsonClient service = this->service();

    // "b" is placed before "a" on purpose: a sorted object would send "a" first, and the byte
    // comparison of the body below would fail.
    const Json answer =
        runTask(service.post(QStringLiteral("/api/v2/things"), Json{{"b", 1}, {"a", 2}},
                             {{"X-Trace", "t-1"}, {"content-type", "application/json; v=2"}}));

    EXPECT_EQ(answer, (Json{{"echo", {{"b", 1}, {"a", 2}}}}));
    const auto &sent = lastRequest();
    EXPECT_EQ(sent.body, QByteArray(R"({"b":1,"a":2})")) << "keys in the caller's order";
    EXPECT_EQ(sent.header("authorization"), bearer());
    EXPECT_EQ(sent.header("x-trace"), QByteArray("t-1"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json; v=2"))
        << "an additional header replaces the base one of the same name";
}

TEST_F(RestJsonRequests, EachMethodReachesItsPathAndDeleteSendsTheBaseHeadersOnly)
{
    for (const char *method : {"GET", "PATCH", "DELETE"}) {
        // The three routes share one path and differ in method only, so the method named in the
        // answer tells which route took the request.
        backend.route(method, QStringLiteral("/api/v2/items/{id}"), [method](const ContractRequest &) {
            return ContractReply::json(200, {{"method", method}});
        });
    }
    const RestJsonClient service = this->service();

    // The query is not part of the route's pattern: the path still matches {id} with "a", and the
    // backend gets "view" separately.
    EXPECT_EQ(runTask(service.get(QStringLiteral("/api/v2/items/a?view=full")))["method"], "GET");
    EXPECT_EQ(lastRequest().query.queryItemValue(QStringLiteral("view")), QStringLiteral("full"));
    EXPECT_EQ(lastRequest().header("authorization"), bearer());
    EXPECT_EQ(runTask(service.patch(QStringLiteral("/api/v2/items/a"), Json{{"k", true}}))["method"],
              "PATCH");
    EXPECT_EQ(lastRequest().body, QByteArray(R"({"k":true})"));
    EXPECT_EQ(runTask(service.deleteResource(QStringLiteral("/api/v2/items/a")))["method"], "DELETE");
    EXPECT_TRUE(lastRequest().body.isEmpty());
    // The content type is sent even though the DELETE has no body.
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(lastRequest().header("authorization"), bearer()) << "Authorization and the content type only";
}

TEST_F(RestJsonRequests, AnswersAreJudgedByStatusAndBody)
{
    // A row with a result expects success, and its status, code and message are never compared. A
    // row without one expects an ApiException with exactly those three.
    struct Case {
        const char *name;
        ContractReply reply;
        std::optional<Json> result; // none: fails
        int status;
        const char *code;
        const char *message;
    };
    // An absent or empty body on success reads as an empty object. A list is valid JSON but not an
    // object, so it fails like broken JSON, with status 0 instead of the 200 received. For a
    // refusal without a body, code and message come from the status: 403 gives FORBIDDEN, while
    // 418 and 304 get the general HTTP_ERROR. An error body overrides both, as the 404 shows.
    const Case cases[] = {
        {"204 without a body", {204, {}, {}}, Json::object(), 0, nullptr, nullptr},
        {"200 with an empty JSON body", ContractReply::text(200, "", "application/json"), Json::object(), 0,
         nullptr, nullptr},
        {"200 with a list", ContractReply::json(200, Json::array({1, 2})), std::nullopt, 0,
         "NETWORK_REQUEST_FAILED", "Network error. Please check your connection and try again."},
        {"200 with broken JSON", ContractReply::text(200, "{nope", "application/json"), std::nullopt, 0,
         "NETWORK_REQUEST_FAILED", "Network error. Please check your connection and try again."},
        {"403 without a body", {403, {}, {}}, std::nullopt, 403, "FORBIDDEN", "HTTP 403: Forbidden"},
        {"418 without a body", {418, {}, {}}, std::nullopt, 418, "HTTP_ERROR", "HTTP 418: I'm a teapot"},
        {"404 with an error body",
         ContractReply::json(404, {{"error", {{"code", "NOT_FOUND"}, {"message", "Gone"}}}}), std::nullopt,
         404, "NOT_FOUND", "Gone"},
        {"304 is not a success", {304, {}, {}}, std::nullopt, 304, "HTTP_ERROR", "HTTP 304: Not Modified"},
    };
    const RestJsonClient service = this->service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is routed anew in each round, with the reply copied into the handler.
        backend.route("GET", QStringLiteral("/api/v2/case"),
                      [reply = c.reply](const ContractRequest &) { return reply; });
        // Builds a new task on each use, since the success and failure branches each run their
        // own.
        const auto task = [&] { return service.get(QStringLiteral("/api/v2/case")); };
        if (c.result) {
            EXPECT_EQ(runTask(task()), *c.result);
            continue;
        }
        const ApiException error = apiErrorOf(failureOf(task()));
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(error.body(), std::nullopt) << "the body is not kept";
    }
}

// A declared UTF-8 or ASCII, and JSON without a charset, are decoded strictly, so one bad byte
// fails the answer. Everything else is Latin-1, where each byte stands for one character and
// decoding cannot fail. The UTF-8 bytes c3 a9 for "é" therefore come out as the two characters "Ã"
// and "©" when no content type is sent.
TEST_F(RestJsonRequests, BodiesAreDecodedByTheirDeclaredCharset)
{
    struct Case {
        const char *name;
        QByteArray contentType; // empty: none sent
        QByteArray body;
        std::optional<QString> name_; // none: fails as a network error
    };
    // A hex escape swallows every hex digit that follows it. The escaped quote ends it here; a
    // letter from a to f in that place would become part of the number.
    const QByteArray utf8 = "{\"name\":\"caf\xc3\xa9\"}";
    const QByteArray latin1 = "{\"name\":\"caf\xe9\"}";
    // Three rows hold malformed UTF-8: ed a0 80 would encode the surrogate U+D800, c0 af is a
    // two-byte spelling of "/", which fits in one byte, and the lone c3 announces a second byte
    // but is followed by the closing quote.
    const Case cases[] = {
        {"JSON without a charset is UTF-8", "application/json", utf8, QStringLiteral("café")},
        {"a declared UTF-8", "text/plain; charset=UTF-8", utf8, QStringLiteral("café")},
        {"a quoted UTF-8", "application/json; charset=\"utf-8\"", utf8, QStringLiteral("café")},
        {"bytes that are not UTF-8", "application/json", latin1, std::nullopt},
        {"a leading byte order mark is dropped", "application/json", "\xef\xbb\xbf" + utf8,
         QStringLiteral("café")},
        {"an encoded surrogate", "application/json", "{\"name\":\"\xed\xa0\x80\"}", std::nullopt},
        {"an overlong form", "application/json", "{\"name\":\"\xc0\xaf\"}", std::nullopt},
        {"a sequence cut short", "application/json", "{\"name\":\"caf\xc3\"}", std::nullopt},
        {"a declared ASCII", "application/json; charset=us-ascii", "{\"name\":\"cafe\"}",
         QStringLiteral("cafe")},
        {"ASCII with a high byte", "application/json; charset=us-ascii", latin1, std::nullopt},
        {"another type is Latin-1", "text/plain", latin1, QStringLiteral("café")},
        {"no type at all is Latin-1", "", utf8, QString::fromUtf8("caf\xc3\x83\xc2\xa9")},
        {"an unknown charset is Latin-1", "application/json; charset=windows-1252", latin1,
         QStringLiteral("café")},
    };
    const RestJsonClient service = this->service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ContractReply reply{200, {}, c.body};
        // An empty type adds no header at all, which is a different case from a header with an
        // empty value.
        if (!c.contentType.isEmpty())
            reply.headers.append({"Content-Type", c.contentType});
        backend.route("GET", QStringLiteral("/api/v2/text"),
                      [reply](const ContractRequest &) { return reply; });
        // The accepted rows are requested twice: this call only tells whether the request fails,
        // and the second one fetches the object. The route gives the same reply both times.
        const auto error = failureOf(service.get(QStringLiteral("/api/v2/text")));
        if (!c.name_) {
            EXPECT_EQ(apiErrorOf(error).code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
            continue;
        }
        // Stops here on an error, which runTask below would otherwise throw out of the test.
        ASSERT_EQ(error, nullptr);
        const Json answer = runTask(service.get(QStringLiteral("/api/v2/text")));
        EXPECT_EQ(QString::fromStdString(answer["name"].get<std::string>()), *c.name_);
    }
}

TEST_F(RestJsonRequests, TransportFailuresBecomeTheNetworkErrorThatDisplaysAsOne)
{
    const RestJsonClient service = this->service();
    // The route would answer with a valid object, so the injected fault alone accounts for the
    // failure.
    backend.route("GET", QStringLiteral("/api/v2/x"),
                  [](const ContractRequest &) { return ContractReply::json(200, Json::object()); });
    backend.injectFault("GET", QStringLiteral("/api/v2/x"), ContractFault::dropConnection());

    const auto error = failureOf(service.get(QStringLiteral("/api/v2/x")));
    const ApiException apiError = apiErrorOf(error);
    // Status 0 marks a failure that brought no HTTP answer.
    EXPECT_EQ(apiError.statusCode(), 0);
    EXPECT_EQ(apiError.code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
    EXPECT_EQ(apiError.message(), kNetworkSentence);
    EXPECT_TRUE(apiError.metadata().empty());
    EXPECT_EQ(sanitizeErrorForDisplay(error), kNetworkSentence);

    // The same backend port under plain http. The call fails with the same code, and the user
    // reads the same sentence as for a dropped connection.
    const RestJsonClient cleartext(
        AuthorizedClient(*container, QStringLiteral("http://127.0.0.1:%1").arg(backend.port())));
    const auto refused = failureOf(cleartext.get(QStringLiteral("/api/v2/x")));
    EXPECT_EQ(apiErrorOf(refused).code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
    EXPECT_EQ(sanitizeErrorForDisplay(refused), kNetworkSentence);
}

// AuthorizedClient rejects such requests with std::invalid_argument, as its own tests show.
// Through RestJsonClient the caller sees the network error instead, so the proof that nothing went
// out is the unchanged connection count.
TEST_F(RestJsonRequests, APathThatWouldLeaveTheOriginIsNeverSent)
{
    const RestJsonClient service = this->service();
    for (const char *path : {"@evil.example/api", ".evil.example/api", ":1/api", "api/v2/x"}) {
        SCOPED_TRACE(path);
        const qsizetype connections = backend.connectionCount();
        const auto error = failureOf(service.get(QString::fromUtf8(path)));
        EXPECT_EQ(apiErrorOf(error).code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
        EXPECT_EQ(backend.connectionCount(), connections);
    }

    // The token's header comes from the session alone.
    const qsizetype connections = backend.connectionCount();
    // The name is in lower case here, so the refusal cannot rest on the exact spelling
    // "Authorization".
    const auto error =
        failureOf(service.get(QStringLiteral("/api/v2/x"), {{"authorization", "Bearer someone-else"}}));
    EXPECT_EQ(apiErrorOf(error).code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
    EXPECT_EQ(backend.connectionCount(), connections);
}

TEST_F(RestJsonRequests, ALegalDemandIsAnnouncedAndStillFails)
{
    backend.route("GET", QStringLiteral("/api/v2/chart"), [](const ContractRequest &) {
        return ContractReply::json(
            403,
            {{"error", {{"code", "LEGAL_ACCEPTANCE_REQUIRED"}, {"message", "Accept the current terms"}}}});
    });
    // A 403 as well, with its code at the top level of the body and not inside an error object:
    // the code decides about the announcement, not the status.
    backend.route("GET", QStringLiteral("/api/v2/forbidden"), [](const ContractRequest &) {
        return ContractReply::json(403, {{"code", "FORBIDDEN"}});
    });
    const RestJsonClient service = this->service();

    // Both calls finish before the announcements are checked, so the list compared below covers
    // the two of them.
    const ApiException first = apiErrorOf(failureOf(service.get(QStringLiteral("/api/v2/chart"))));
    const ApiException other = apiErrorOf(failureOf(service.get(QStringLiteral("/api/v2/forbidden"))));

    EXPECT_EQ(first.statusCode(), 403);
    EXPECT_EQ(first.code(), QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED"));
    EXPECT_EQ(other.code(), QStringLiteral("FORBIDDEN"));
    EXPECT_EQ(announced, QStringList{kLegalAcceptanceRecorded}) << "only the legal demand is announced, once";
    EXPECT_TRUE(authState().state().isAuthenticated());
}

TEST_F(RestJsonRequests, ARefusedTokenIsRefreshedOnceAndTheEndOfTheSessionPassesUnchanged)
{
    // The handler counts by reference and refuses only the first request: call 1 gets the 401, one
    // refresh follows, and call 2 gets the object. A count of 2 therefore means exactly one
    // repeat.
    int calls = 0;
    backend.route("GET", QStringLiteral("/api/v2/once"), [&calls](const ContractRequest &) {
        return ++calls == 1 ? ContractReply::json(401, Json::object())
                            : ContractReply::json(200, {{"ok", true}});
    });
    const RestJsonClient service = this->service();
    EXPECT_EQ(runTask(service.get(QStringLiteral("/api/v2/once"))), (Json{{"ok", true}}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(refreshRequests(), 1);

    // Refuses the refreshed token too, which ends the session. This part has to come last, since
    // the calls above need a signed-in user.
    backend.route("GET", QStringLiteral("/api/v2/never"),
                  [](const ContractRequest &) { return ContractReply::json(401, Json::object()); });
    const auto error = failureOf(service.get(QStringLiteral("/api/v2/never")));
    EXPECT_TRUE(failedWith<SessionExpiredException>(error)) << "not turned into the network error";
    EXPECT_EQ(announced, QStringList{kSessionExpired});
}

TEST_F(RestJsonRequests, ListenersHearOfANearlySpentBudgetOnly)
{
    struct Case {
        const char *name;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool told;
    };
    // The boundary is a tenth of the limit: with 100 allowed, 10 left is announced and 11 is not.
    // Nothing left is not announced either, nor is a set of headers with a missing, empty or
    // non-numeric value. The first row spells the names in mixed case and the others in lower
    // case.
    const Case cases[] = {
        {"5 of 100 left",
         {{"X-RateLimit-Limit", "100"}, {"X-RateLimit-Remaining", "5"}, {"X-RateLimit-Reset", "1767261600"}},
         true},
        {"10 of 100 left",
         {{"x-ratelimit-limit", "100"}, {"x-ratelimit-remaining", "10"}, {"x-ratelimit-reset", "1767261600"}},
         true},
        {"11 of 100 left",
         {{"x-ratelimit-limit", "100"}, {"x-ratelimit-remaining", "11"}, {"x-ratelimit-reset", "1767261600"}},
         false},
        {"none left",
         {{"x-ratelimit-limit", "100"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1767261600"}},
         false},
        {"no reset", {{"x-ratelimit-limit", "100"}, {"x-ratelimit-remaining", "5"}}, false},
        {"an empty limit",
         {{"x-ratelimit-limit", ""}, {"x-ratelimit-remaining", "5"}, {"x-ratelimit-reset", "1"}},
         false},
        {"not a number",
         {{"x-ratelimit-limit", "lots"}, {"x-ratelimit-remaining", "5"}, {"x-ratelimit-reset", "1"}},
         false},
    };
    const RestJsonClient service = this->service();
    QList<RateLimitInfo> heard;
    // Registered first and always throwing, so the tests below pass only if a broken listener
    // neither stops the next one nor makes the request fail.
    service.rateLimitMonitor().addListener(
        [](const RateLimitInfo &) { throw std::runtime_error("listener broke"); });
    service.rateLimitMonitor().addListener([&](const RateLimitInfo &info) { heard << info; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        // Failures are watched too: the budget matters most when it is refused.
        for (const int status : {200, 429}) {
            ContractReply reply = ContractReply::json(status, Json::object());
            // Appended, so the headers the JSON reply already has stay in place.
            reply.headers.append(c.headers);
            backend.route("GET", QStringLiteral("/api/v2/budget"),
                          [reply](const ContractRequest &) { return reply; });
            (void)failureOf(service.get(QStringLiteral("/api/v2/budget")));
        }
        // One announcement for the 200 and one for the 429.
        EXPECT_EQ(heard.size(), c.told ? 2 : 0);
    }

    // The loop only counted announcements; this last round checks the values a listener receives.
    heard.clear();
    ContractReply reply = ContractReply::json(200, Json::object());
    reply.headers.append(
        {{"X-RateLimit-Limit", "100"}, {"X-RateLimit-Remaining", "5"}, {"X-RateLimit-Reset", "1767261600"}});
    backend.route("GET", QStringLiteral("/api/v2/budget"),
                  [reply](const ContractRequest &) { return reply; });
    runTask(service.get(QStringLiteral("/api/v2/budget")));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].limit, 100);
    EXPECT_EQ(heard[0].remaining, 5);
    EXPECT_EQ(heard[0].resetAt, QDateTime::fromSecsSinceEpoch(1767261600, Qt::UTC).toLocalTime());
    // Comparing two QDateTimes compares moments, whatever zone they are expressed in, so the line
    // above would accept a UTC value too. Local time needs its own check.
    EXPECT_EQ(heard[0].resetAt.timeSpec(), Qt::LocalTime);
}

// Listeners may add and remove others while being told. In the first round "second" still hears
// the news although "first" has just removed it, and the listener just added does not. In the next
// round it is the other way round.
TEST(RateLimitMonitorListeners, ChangesWhileTellingTakeEffectFromTheNextAnswer)
{
    RateLimitMonitor monitor;
    // One of 10 left is exactly a tenth, so both checks reach the listeners.
    const QMap<QByteArray, QByteArray> nearlySpent{
        {"x-ratelimit-limit", "10"}, {"x-ratelimit-remaining", "1"}, {"x-ratelimit-reset", "0"}};
    QStringList calls;
    // Declared ahead of the first listener, which captures it by reference: the real id is known
    // only once the second listener is registered, and that happens before the first check.
    RateLimitMonitor::ListenerId second = 0;
    monitor.addListener([&](const RateLimitInfo &) {
        calls << QStringLiteral("first");
        monitor.removeListener(second);
        monitor.addListener([&](const RateLimitInfo &) { calls << QStringLiteral("added"); });
    });
    second = monitor.addListener([&](const RateLimitInfo &) { calls << QStringLiteral("second"); });

    monitor.check(nearlySpent);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    calls.clear();
    monitor.check(nearlySpent);
    EXPECT_EQ(calls.first(), QStringLiteral("first"));
    EXPECT_FALSE(calls.contains(QStringLiteral("second")));
    // "first" adds one more listener each time it runs, so the test looks for single entries here
    // and does not compare the whole list.
    EXPECT_TRUE(calls.contains(QStringLiteral("added")));
}

TEST(RateLimitMonitorListeners, HeadersAreFoundWhateverTheirCaseAndReadAsIntegers)
{
    // The names mix upper and lower case, and the spaces around 60 must not keep it from being
    // read as a number.
    const QMap<QByteArray, QByteArray> mixed{
        {"X-RateLimit-Limit", " 60 "}, {"x-RATELIMIT-remaining", "3"}, {"x-ratelimit-reset", "0"}};
    const auto info = RateLimitMonitor::extractRateLimitInfo(mixed);
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->limit, 60);
    EXPECT_EQ(info->remaining, 3);
    // The text shows local time, so the expected value goes through the same conversion; a fixed
    // string would hold in one time zone only.
    EXPECT_EQ(info->toString(), QStringLiteral("RateLimitInfo(limit: 60, remaining: 3, resetAt: %1)")
                                    .arg(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)
                                             .toLocalTime()
                                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));

    // Two good values are not enough: a reset of "1.5" is no integer, and the whole result is
    // empty.
    EXPECT_FALSE(RateLimitMonitor::extractRateLimitInfo(
        {{"x-ratelimit-limit", "60"}, {"x-ratelimit-remaining", "3"}, {"x-ratelimit-reset", "1.5"}}));
    // This number fits a 64-bit integer, but QDateTime counts in milliseconds, and a thousand
    // times as much, about 10^20, exceeds the 64-bit limit of roughly 9.2 * 10^18.
    EXPECT_FALSE(RateLimitMonitor::extractRateLimitInfo({{"x-ratelimit-limit", "60"},
                                                         {"x-ratelimit-remaining", "3"},
                                                         {"x-ratelimit-reset", "99999999999999999"}}))
        << "a reset no date can hold is no information";
}

} // namespace
} // namespace np::test
