/*
 * Sends real requests through the session's authorised client to the contract backend and checks
 * what each call returns or throws. Every test signs in first, then compares state around its
 * calls: the requests the backend recorded, the refresh requests made, the connections opened and
 * whether the session is still authenticated. Those records grow over a whole test, so the
 * starting figures are read before a call and only the difference counts. Failures travel as
 * exception pointers, which the helpers at the top reduce to a transport kind or an API status, so
 * that one table can hold successes and failures alike.
 */
#include "tests/session/guard_fixture.h"

#include "app/net/http_transport_exception.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/support/health_contract.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <optional>

namespace np::test {
namespace {

using Kind = HttpTransportException::Kind;
using Retry = AuthorizedClient::Retry;

const QString kHealthPath = QStringLiteral("/api/v2/health");

// No error and an error of another type both give nullopt, so comparing the result with an
// expected kind fails the check instead of letting a foreign exception escape from the test.
std::optional<Kind> transportKindOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the check; without an
        // error the function falls through to nullopt.
        if (error)
            std::rethrow_exception(error);
    } catch (const HttpTransportException &transport) {
        return transport.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// Works like transportKindOf, but for the status of an ApiException: an expected 401 matches only
// when the call really failed with that type and that status.
std::optional<int> apiStatusOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

// What a call returned, or what it failed with.
template<typename T>
struct Outcome {
    // After outcomeOf one of the two is set: the value when the task finished, the error when it
    // threw.
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs the task once and keeps either ending, so a table-driven test can look at both without a
// try block of its own. A QCoro task cannot be copied, so it is moved on to runTask.
template<typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = runTask(std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// A service's own reading: only 200 counts, and the body goes through the
// bounded reader under the cap the service names.
void requireOk(const HttpResponse &response)
{
    // In an unguarded call a 401 gets as far as this check and leaves as an ApiException with
    // status 401, which apiStatusOf reads back in the first test.
    if (response.status != 200)
        throw ApiException(response.status, QStringLiteral("refused"));
}

int historyLength(const HttpResponse &response)
{
    // The status comes first, so a refused request fails with its status and not with a complaint
    // about a missing "history" key.
    requireOk(response);
    return int(AuthorizedClient::readJson(response, 64 * 1024).at("history").size());
}

// The cap is captured by value because the reader runs after this function has returned. The
// default of 65536 bytes suits tests that are not about the cap; the cap test passes 4 to make the
// reader refuse.
ResponseReader<QString> healthStatus(qint64 cap = 64 * 1024)
{
    return [cap](const HttpResponse &response) {
        requireOk(response);
        return QString::fromStdString(
            AuthorizedClient::readJson(response, cap).at("status").get<std::string>());
    };
}

class AuthorizedClientTest : public GuardTest {
protected:
    void SetUp() override
    {
        GuardTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it touches the backend.
        if (IsSkipped())
            return;
        installHealthContract(backend);
    }

    // Builds a new client for each call. The kept connection that the last test observes therefore
    // outlives any single client object.
    AuthorizedClient client() const { return AuthorizedClient(*container, backend.origin().toString()); }

    static ApiRequest historyRequest()
    {
        return ApiRequest::get(ApiPath(NotesApiContract::notesPath()).literal(u"note-1/history"));
    }

    // The tokens the history requests carried, in order, from `from` on.
    QStringList historyTokensFrom(qsizetype from) const
    {
        // Other requests may stand in the same log, so only the history path counts. A request
        // without the header still adds an empty string, which keeps the length of the list equal
        // to the number of attempts.
        QStringList tokens;
        for (qsizetype i = from; i < backend.requests().size(); ++i) {
            const auto &request = backend.requests().at(i);
            if (request.path.endsWith(QStringLiteral("/note-1/history")))
                tokens << QString::fromUtf8(request.header("authorization").value_or(QByteArray()));
        }
        return tokens;
    }
};

// Guarded, a refused token earns one refresh and exactly one second attempt
// with the new token; unguarded, the 401 reaches the service's own rules.
TEST_F(AuthorizedClientTest, SendsTheCurrentTokenAndRetriesOnlyWhenGuarded)
{
    // Which tokens the backend turns away during a case: none, the one the session held when the
    // case began, or whatever it is shown.
    enum class Refuse { none, staleToken, everyToken };
    struct Case {
        const char *name;
        Retry retry;
        Refuse refuse;
        bool succeeds;
        int attempts;
        int refreshes;
        bool signedInAfter;
    };
    // Traced for the guarded stale token: the first attempt is refused, one refresh brings a new
    // token, and the second attempt with it is accepted, which makes 2 attempts and 1 refresh with
    // the session still alive. The cases share one session, so a case that ends it leaves nothing
    // for those behind it.
    const Case cases[] = {
        {"guarded, accepted", Retry::refreshOnce, Refuse::none, true, 1, 0, true},
        {"guarded, stale token", Retry::refreshOnce, Refuse::staleToken, true, 2, 1, true},
        {"unguarded, accepted", Retry::none, Refuse::none, true, 1, 0, true},
        {"unguarded, stale token", Retry::none, Refuse::staleToken, false, 1, 0, true},
        // Last: it ends the session.
        {"guarded, every token refused", Retry::refreshOnce, Refuse::everyToken, false, 2, 1, false},
    };
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(authState().state().isAuthenticated());
        // Read again in each round, because the guarded stale case replaces the session's token
        // and an earlier value would no longer be the one sent first.
        const QString stale = AuthService::accessToken().value_or(SecretText()).reveal();
        // True means accepted. Both values are captured by copy, since a failed ASSERT can leave
        // the test while the contract still holds this check.
        notes->setTokenCheck([refuse = c.refuse, stale](const QString &token) {
            return refuse == Refuse::none || (refuse == Refuse::staleToken && token != stale);
        });
        const qsizetype requestsBefore = backend.requests().size();
        const int refreshesBefore = refreshRequests();

        const auto [entries, error] = outcomeOf(client().send<int>(historyRequest(), historyLength, c.retry));

        const QStringList tokens = historyTokensFrom(requestsBefore);
        // Has to be an ASSERT: first() and last() below need a list that is not empty.
        ASSERT_EQ(tokens.size(), c.attempts);
        EXPECT_EQ(tokens.first(), QStringLiteral("Bearer ") + stale);
        if (c.attempts == 2) {
            EXPECT_NE(tokens.last(), tokens.first()) << "the second attempt carries the refreshed token";
        }
        EXPECT_EQ(refreshRequests() - refreshesBefore, c.refreshes);
        EXPECT_EQ(authState().state().isAuthenticated(), c.signedInAfter);
        if (c.succeeds) {
            EXPECT_EQ(error, nullptr);
            // The value is an optional, so a call that returned nothing fails this comparison as
            // well.
            EXPECT_EQ(entries, 3);
        } else if (c.retry == Retry::none) {
            EXPECT_EQ(apiStatusOf(error), 401) << "the service's own status rule decides";
        } else {
            EXPECT_TRUE(failedWith<SessionExpiredException>(error));
        }
        // Accept everything again, so that requests made after the measured call do not fall under
        // this case's rule.
        notes->setTokenCheck([](const QString &) { return true; });
    }
    settle();
}

// Nothing leaves the origin: a path that would name another host, a header
// that would replace the token, a redirect elsewhere. The first two are
// refused before any connection, and the last before the token goes on.
TEST_F(AuthorizedClientTest, RequestsThatWouldLeaveTheOriginAreRefused)
{
    signIn();
    // Copied from the backend's origin to keep scheme and port. The path is the health route, so a
    // redirect that was followed to this server would show up as a second request in its log.
    QUrl elsewhere = backend.origin();
    elsewhere.setHost(QStringLiteral("localhost")); // in the server's certificate: only the origin differs
    elsewhere.setPath(kHealthPath);
    backend.route("GET", QStringLiteral("/api/v2/moved"), [elsewhere](const auto &) {
        return ContractReply{302, {{"Location", elsewhere.toEncoded()}}, {}};
    });
    // The request starts from a valid ApiPath and then has its path overwritten, which hands the
    // raw text to send() without going through ApiPath.
    const auto withPath = [](const QString &path) {
        ApiRequest request = ApiRequest::get(ApiPath(kHealthPath));
        request.path = path;
        return request;
    };
    struct Case {
        const char *name;
        ApiRequest request;
        bool reachesTheServer;
    };
    // The four odd paths lack the leading slash that ends the host part of a URL. Appended as
    // plain text to a host, one starting with "@" would turn that host into user info, and one
    // starting with a dot would make the host name longer.
    const Case cases[] = {
        {"user info before a host", withPath(QStringLiteral("@evil.example/api")), false},
        {"a longer host name", withPath(QStringLiteral(".evil.example/api")), false},
        {"another port", withPath(QStringLiteral(":1/api")), false},
        {"a relative path", withPath(QStringLiteral("api/v2/health")), false},
        {"its own token", ApiRequest::get(ApiPath(kHealthPath)).withHeader("Authorization", "Bearer other"),
         false},
        {"a redirect to another origin", ApiRequest::get(ApiPath(QStringLiteral("/api/v2/moved"))), true},
    };
    for (const Case &c : cases) {
        for (const Retry retry : {Retry::refreshOnce, Retry::none}) {
            SCOPED_TRACE(std::string(c.name) + (retry == Retry::none ? ", unguarded" : ", guarded"));
            const qsizetype requestsBefore = backend.requests().size();
            const int refreshesBefore = refreshRequests();
            const auto error = failureOf(client().send<QString>(c.request, healthStatus(), retry));
            if (c.reachesTheServer) {
                EXPECT_EQ(transportKindOf(error), Kind::RedirectRefused);
                // One new request means only the redirecting route was asked. It is an ASSERT
                // because back() is read next.
                ASSERT_EQ(backend.requests().size(), requestsBefore + 1) << "the target is never asked";
                EXPECT_EQ(backend.requests().back().path, QStringLiteral("/api/v2/moved"));
            } else {
                EXPECT_TRUE(failedWith<std::invalid_argument>(error));
                EXPECT_EQ(backend.requests().size(), requestsBefore);
            }
            EXPECT_EQ(refreshRequests(), refreshesBefore) << "no refusal is mistaken for a stale token";
        }
    }
    // Six cases in two modes make twelve refused calls, and the session outlives them all.
    EXPECT_TRUE(authState().state().isAuthenticated());
}

// What the answer may be: the transfer stops at the request's cap, and the
// reader refuses what is not a JSON document within its own; neither costs
// the session a refresh.
TEST_F(AuthorizedClientTest, AnswersAreReadUnderTheCapByTheBoundedReader)
{
    struct Case {
        const char *name;
        std::optional<ContractFault> fault;
        qint64 requestCap;
        qint64 readerCap;
        std::optional<Kind> transportFailure;
        bool formatFailure;
    };
    // The oversized bodies have 8192 bytes against a request cap of 4096, so the transfer itself
    // fails. With a reader cap of 4 the transfer succeeds, and the health document, being longer
    // than 4 bytes, is refused only when it is read, hence the different exception.
    const Case cases[] = {
        {"a body within both caps", std::nullopt, 4096, 4096, std::nullopt, false},
        {"an announced body over the request's cap", ContractFault::oversizedBody(8192), 4096, 4096,
         Kind::BodyTooLarge, false},
        {"a chunked body over the request's cap", ContractFault::oversizedBody(8192, true), 4096, 4096,
         Kind::BodyTooLarge, false},
        {"a body over the reader's cap", std::nullopt, 4096, 4, std::nullopt, true},
        {"a malformed body", ContractFault::malformedBody(), 4096, 4096, std::nullopt, true},
        {"a truncated body", ContractFault::truncatedBody(), 4096, 4096, Kind::Network, false},
    };
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the fault of the previous case would still apply to a case that injects
        // none.
        backend.clearFaults();
        if (c.fault)
            backend.injectFault("GET", kHealthPath, *c.fault);
        const int refreshesBefore = refreshRequests();
        const auto [read, error] = outcomeOf(client().send<QString>(
            ApiRequest::get(ApiPath(kHealthPath)).withBodyCap(c.requestCap), healthStatus(c.readerCap)));
        if (c.transportFailure) {
            // Both sides are optionals: a failure of another type gives nullopt and does not equal
            // the expected kind.
            EXPECT_EQ(transportKindOf(error), c.transportFailure);
        } else if (c.formatFailure) {
            EXPECT_TRUE(failedWith<FormatException>(error));
        } else {
            EXPECT_EQ(read, QStringLiteral("ok"));
        }
        EXPECT_EQ(refreshRequests(), refreshesBefore);
    }
    backend.clearFaults();
    EXPECT_TRUE(authState().state().isAuthenticated());
}

// Calls without a client of their own share the kept pinned connection of
// the origin; once the pins change it is never used again, so nothing (and
// no token) goes out over the earlier trust.
TEST_F(AuthorizedClientTest, AChangedPinSetNeverReusesTheKeptConnection)
{
    signIn();
    // A lambda, because each task is run once and every check needs a new one. With no retry, a
    // call stands for a single attempt in the connection counts.
    const auto health = [this] {
        return client().send<QString>(ApiRequest::get(ApiPath(kHealthPath)), healthStatus(), Retry::none);
    };
    EXPECT_EQ(runTask(health()), QStringLiteral("ok"));
    // Taken after the first call, so connections opened for signing in are already included.
    const int kept = backend.connectionCount();
    EXPECT_EQ(runTask(health()), QStringLiteral("ok"));
    EXPECT_EQ(backend.connectionCount(), kept) << "the next call rides the kept connection";

    // The backend goes on presenting its own certificate, which the new set does not contain. The
    // next call therefore opens a connection, raising the count by one, and fails in the handshake
    // before a request is sent.
    AppConfig::setPinnedCertificatesForTesting(
        QList<QSslCertificate>{TestCertificates::selfSigned().certificate});
    const qsizetype requestsBefore = backend.requests().size();
    EXPECT_EQ(transportKindOf(failureOf(health())), Kind::TlsHandshake);
    EXPECT_EQ(backend.requests().size(), requestsBefore) << "nothing is sent under a trust that is gone";
    EXPECT_EQ(backend.connectionCount(), kept + 1);

    // Restoring the same pin does not revive the first connection: the count reaches kept + 2, one
    // for the failed handshake and one for this call.
    AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
    EXPECT_EQ(runTask(health()), QStringLiteral("ok"));
    EXPECT_EQ(backend.connectionCount(), kept + 2) << "trusted again, on a connection of its own";
    EXPECT_TRUE(authState().state().isAuthenticated());
}

} // namespace
} // namespace np::test
