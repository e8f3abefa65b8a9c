#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/cleartext_http_blocked_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/net/network_access_http_client.h"
#include "app/net/pinned_http_client.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/net/scoped_http_client_factory.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "tests/support/contract_backend.h"
#include "tests/support/health_contract.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using namespace std::chrono_literals;
using test::ContractBackend;
using test::ContractFault;
using test::ContractReply;
using Kind = HttpTransportException::Kind;

// Runs the request and returns the error it raised; fails when it succeeded.
std::exception_ptr failureOf(QCoro::Task<HttpResponse> task)
{
    try {
        const HttpResponse response = test::runTask(std::move(task));
        ADD_FAILURE() << "expected a transport failure, got status " << response.status;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<Kind> kindOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportException &transport) {
        return transport.kind();
    } catch (...) {
    }
    return std::nullopt;
}

class PinnedBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::installHealthContract(backend);
        pin({backend.identity().certificate});
    }
    void TearDown() override { AppConfig::setPinnedCertificatesForTesting(std::nullopt); }

    static void pin(QList<QSslCertificate> certificates)
    {
        AppConfig::setPinnedCertificatesForTesting(std::move(certificates));
    }

    ContractBackend backend;
};

// --- Trust -----------------------------------------------------------------

struct TrustCase {
    const char *name;
    bool withIntermediate; // the server is issued by a CA of its own (through an intermediate)
    bool serverIsIssued;   // false: the fixture's self-signed server
    const char *pinned;    // "server", "root", "intermediate", "leaf", "other", "none"
    bool accepted;
};

void PrintTo(const TrustCase &c, std::ostream *out)
{
    *out << c.name;
}

class PinnedTrust : public ::testing::TestWithParam<TrustCase> {
protected:
    void TearDown() override { AppConfig::setPinnedCertificatesForTesting(std::nullopt); }
};

TEST_P(PinnedTrust, OnlyChainsReachingAPinnedCertificatePass)
{
    const TrustCase &c = GetParam();
    const auto issued = test::TestCertificates::issuedByNewAuthority(c.withIntermediate);
    ContractBackend::Options options;
    if (c.serverIsIssued)
        options.identity = issued.server;
    ContractBackend backend(options);
    test::installHealthContract(backend);

    const QString pinned = QString::fromLatin1(c.pinned);
    QList<QSslCertificate> pins;
    if (pinned == QLatin1String("server") || pinned == QLatin1String("leaf"))
        pins = {backend.identity().certificate};
    else if (pinned == QLatin1String("root"))
        pins = {issued.root};
    else if (pinned == QLatin1String("intermediate"))
        pins = {issued.intermediate};
    else if (pinned == QLatin1String("other"))
        pins = {test::TestCertificates::selfSigned().certificate,
                test::TestCertificates::issuedByNewAuthority(true).intermediate};
    AppConfig::setPinnedCertificatesForTesting(pins);

    auto request = PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")));
    if (c.accepted) {
        const HttpResponse response = test::runTask(std::move(request));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json(), nlohmann::ordered_json({{"status", "ok"}}));
        EXPECT_EQ(backend.requests().size(), 1);
        return;
    }
    const auto error = failureOf(std::move(request));
    EXPECT_EQ(kindOf(error), Kind::TlsHandshake);
    EXPECT_EQ(sanitizeErrorForDisplay(error), QStringLiteral("Secure connection failed. Please try again."));
    EXPECT_EQ(backend.connectionCount(), 1) << "the client did reach the server";
    EXPECT_TRUE(backend.requests().isEmpty()) << "no request byte may pass a failed pin";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, PinnedTrust,
    ::testing::Values(TrustCase{"PinnedSelfSigned", false, false, "server", true},
                      TrustCase{"PinnedRootOfIssuedServer", false, true, "root", true},
                      TrustCase{"PinnedIntermediateOnly", true, true, "intermediate", true},
                      // A leaf is an anchor only with its issuer: OpenSSL, as Qt
                      // drives it, starts looking for anchors above the leaf.
                      TrustCase{"PinnedIssuedLeafWithoutItsIssuer", true, true, "leaf", false},
                      TrustCase{"ServerFromAnotherAuthority", false, true, "other", false},
                      TrustCase{"EmptyPinSet", false, false, "none", false},
                      TrustCase{"EmptyPinSetIssuedServer", true, true, "none", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PinnedBackend, PinnedClientTrustsOnlyThePinsOverTls12OrLater)
{
    const auto client = std::dynamic_pointer_cast<NetworkAccessHttpClient>(PinnedHttpClient::create());
    ASSERT_NE(client, nullptr);
    const auto &settings = client->settings();
    ASSERT_TRUE(settings.sslConfiguration.has_value());
    EXPECT_EQ(settings.sslConfiguration->caCertificates(),
              QList<QSslCertificate>{backend.identity().certificate});
    EXPECT_EQ(settings.sslConfiguration->peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_EQ(settings.sslConfiguration->protocol(), QSsl::TlsV1_2OrLater);
    EXPECT_EQ(settings.connectTimeout, std::chrono::milliseconds(15s));
    EXPECT_EQ(settings.idleTimeout, std::chrono::milliseconds(15s));
}

TEST_F(PinnedBackend, ExplicitlyUnpinnedClientUsesSystemTrustAndSoRefusesTheTestServer)
{
    const auto client = createPinnedHttpClient(false);
    const auto error = failureOf(client->get(backend.url(QStringLiteral("/api/v2/health"))));
    EXPECT_EQ(kindOf(error), Kind::TlsHandshake);
    EXPECT_TRUE(backend.requests().isEmpty());
}

// --- Cleartext --------------------------------------------------------------

class CleartextRefusal : public PinnedBackend, public ::testing::WithParamInterface<const char *> {};

TEST_P(CleartextRefusal, RefusedBeforeAnyConnection)
{
    const QString scheme = QString::fromLatin1(GetParam());
    const QUrl url(scheme + QStringLiteral("://127.0.0.1:%1/api/v2/health").arg(backend.port()));
    const QString expected =
        QStringLiteral("CleartextHttpBlockedException: Refusing cleartext HTTP connection to ")
        + url.toString() + QStringLiteral(". Use HTTPS.");

    const std::vector<std::pair<const char *, std::function<QCoro::Task<HttpResponse>()>>> senders = {
        {"one-shot get", [&] { return PinnedHttpClient::get(url); }},
        {"one-shot post", [&] { return PinnedHttpClient::post(url, "{}"); }},
        {"pinned client", [&] { return PinnedHttpClient::create()->get(url); }},
        {"default client", [&] { return createDefaultHttpClient()->get(url); }},
    };
    for (const auto &[name, send] : senders) {
        SCOPED_TRACE(name);
        const auto error = failureOf(send());
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const CleartextHttpBlockedException &blocked) {
            EXPECT_EQ(QString::fromUtf8(blocked.what()), expected);
            EXPECT_EQ(blocked.uri(), url);
        } catch (...) {
            ADD_FAILURE() << "not refused as cleartext";
        }
        EXPECT_EQ(sanitizeErrorForDisplay(error),
                  QStringLiteral("Network error. Please check your connection and try again."));
    }

    // A real request afterwards proves the server was listening all along:
    // its one connection is the only one it saw.
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")))).status,
              200);
    EXPECT_EQ(backend.connectionCount(), 1);
    EXPECT_EQ(backend.requests().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CleartextRefusal, ::testing::Values("http", "HTTP", "Http"));

TEST(CleartextUri, OnlyHttpInAnyCaseIsCleartext)
{
    EXPECT_TRUE(CleartextBlockingHttpOverrides::isCleartextUri(QUrl(QStringLiteral("http://a.example/x"))));
    EXPECT_TRUE(CleartextBlockingHttpOverrides::isCleartextUri(QUrl(QStringLiteral("HtTp://a.example/x"))));
    EXPECT_FALSE(CleartextBlockingHttpOverrides::isCleartextUri(QUrl(QStringLiteral("https://a.example/x"))));
    EXPECT_FALSE(CleartextBlockingHttpOverrides::isCleartextUri(QUrl(QStringLiteral("/api/v2/x"))));
}

// --- Answers of any status, and transport failures --------------------------

TEST_F(PinnedBackend, OneShotRequestsReturnEveryStatusAndSendWhatTheyWereGiven)
{
    struct Case {
        const char *method;
        int status;
    };
    const Case cases[] = {{"GET", 200}, {"GET", 404},  {"POST", 500},
                          {"PUT", 503}, {"POST", 422}, {"PUT", 201}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        backend.route(
            c.method, QStringLiteral("/api/v2/echo/{id}"), [status = c.status](const auto &request) {
                return ContractReply{
                    status,
                    {{"Content-Type", "application/json"}, {"X-Trace", "a"}, {"X-Trace", "b"}},
                    "{\"id\":\"" + request.pathParameters.value(QStringLiteral("id")).toUtf8() + "\"}"};
            });
        const QUrl url = backend.url(QStringLiteral("/api/v2/echo/n-1"));
        const HttpRequestOptions options{.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}}};
        const QByteArray body = c.method == QByteArray("GET") ? QByteArray() : QByteArray("{\"k\":1}");
        const qsizetype before = backend.requests().size();

        HttpResponse response;
        if (c.method == QByteArray("GET"))
            response = test::runTask(PinnedHttpClient::get(url, options));
        else if (c.method == QByteArray("POST"))
            response = test::runTask(PinnedHttpClient::post(url, body, options));
        else
            response = test::runTask(PinnedHttpClient::put(url, body, options));

        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, QByteArray("{\"id\":\"n-1\"}"));
        EXPECT_EQ(response.header("x-trace"), QByteArray("a, b"));
        EXPECT_EQ(response.header("CONTENT-TYPE"), QByteArray("application/json"));
        ASSERT_EQ(backend.requests().size(), before + 1);
        const auto &sent = backend.requests().back();
        EXPECT_EQ(sent.method, QByteArray(c.method));
        EXPECT_EQ(sent.body, body);
        EXPECT_EQ(sent.header("x-probe"), QByteArray("1"));
    }
}

TEST_F(PinnedBackend, BrokenAnswersRaiseTypedErrorsThatDisplayAsTheirKind)
{
    struct Case {
        const char *name;
        ContractFault fault;
        HttpRequestOptions options;
        Kind kind;
        const char *sentence;
    };
    const Case cases[] = {
        {"dropped connection",
         ContractFault::dropConnection(),
         {},
         Kind::Network,
         "Network error. Please check your connection and try again."},
        {"truncated body",
         ContractFault::truncatedBody(),
         {},
         Kind::Network,
         "Network error. Please check your connection and try again."},
        {"oversized body with a length",
         ContractFault::oversizedBody(300 * 1024),
         {.bodyCap = 256_KiB},
         Kind::BodyTooLarge,
         "The response was too large to read."},
        {"oversized chunked body",
         ContractFault::oversizedBody(300 * 1024, true),
         {.bodyCap = 256_KiB},
         Kind::BodyTooLarge,
         "The response was too large to read."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        backend.injectFault("GET", QStringLiteral("/api/v2/health"), c.fault);
        const auto error =
            failureOf(PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")), c.options));
        EXPECT_EQ(kindOf(error), c.kind);
        EXPECT_EQ(sanitizeErrorForDisplay(error), QString::fromUtf8(c.sentence));
    }
}

TEST_F(PinnedBackend, BodiesUpToTheCapArriveWhole)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/health"),
                        ContractFault::oversizedBody(256 * 1024, true));
    const HttpResponse response = test::runTask(
        PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")), {.bodyCap = 256_KiB}));
    EXPECT_EQ(response.body.size(), 256 * 1024);
    EXPECT_EQ(response.body.count('x'), 256 * 1024);
}

TEST_F(PinnedBackend, MalformedBodyIsReturnedAndFailsOnlyWhenReadAsJson)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/health"), ContractFault::malformedBody());
    const HttpResponse response =
        test::runTask(PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health"))));
    EXPECT_EQ(response.status, 200);
    try {
        (void)response.json();
        ADD_FAILURE() << "malformed JSON was accepted";
    } catch (const FormatException &) {
        EXPECT_EQ(sanitizeErrorForDisplay(std::current_exception()),
                  QStringLiteral("Invalid data format. Please try again."));
    }
}

TEST_F(PinnedBackend, RequestTimeOutAbortsAHeldRequest)
{
    ManualClock clock;
    clock.makeCurrent();
    backend.injectFault("GET", QStringLiteral("/api/v2/health"), ContractFault::hold());
    auto request = PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")), {.timeout = 20s});
    ASSERT_TRUE(backend.waitForHeld(1));
    clock.advance(20s);
    const auto error = failureOf(std::move(request));
    EXPECT_EQ(kindOf(error), Kind::Timeout);
    EXPECT_EQ(sanitizeErrorForDisplay(error), QStringLiteral("The request timed out. Please try again."));
    backend.releaseHeld(); // answering a client that left must not hurt the server
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/other")))).status, 404);
}

TEST_F(PinnedBackend, HeldRequestCompletesWhenReleased)
{
    ManualClock clock;
    clock.makeCurrent();
    backend.injectFault("GET", QStringLiteral("/api/v2/health"), ContractFault::hold().once());
    auto request = PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health")), {.timeout = 20s});
    ASSERT_TRUE(backend.waitForHeld(1));
    backend.releaseHeld(ContractReply::json(202, {{"held", true}}));
    const HttpResponse response = test::runTask(std::move(request));
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(clock.activeTimerCount(), 1u)
        << "the request's time-outs are cancelled with it; only the kept connection's idle time-out runs";
}

TEST_F(PinnedBackend, IdleConnectionIsClosedAfterTheIdleTimeOut)
{
    ManualClock clock;
    clock.makeCurrent();
    const auto client = PinnedHttpClient::create();
    const QUrl url = backend.url(QStringLiteral("/api/v2/health"));
    EXPECT_EQ(test::runTask(client->get(url)).status, 200);
    EXPECT_EQ(test::runTask(client->get(url)).status, 200);
    EXPECT_EQ(backend.connectionCount(), 1) << "a busy client keeps its connection";

    clock.advance(15s);
    EXPECT_EQ(test::runTask(client->get(url)).status, 200);
    EXPECT_EQ(backend.connectionCount(), 2) << "after the idle time-out the next request reconnects";
    client->close();
}

TEST_F(PinnedBackend, DelayedAnswerArrivesFromTheEventLoop)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/health"), ContractFault::delayed(1ms).once());
    const HttpResponse response =
        test::runTask(PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/health?probe=1"))));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests().front().query.queryItemValue(QStringLiteral("probe")), QStringLiteral("1"));
}

TEST_F(PinnedBackend, RedirectsCarryCredentialsOnlyWithinTheirOrigin)
{
    // "localhost" is in the server's certificate, so only the origin differs.
    const QUrl sameOrigin = backend.url(QStringLiteral("/api/v2/health"));
    QUrl otherOrigin = sameOrigin;
    otherOrigin.setHost(QStringLiteral("localhost"));
    struct Case {
        const char *name;
        QUrl target;
        HttpHeaders headers;
        std::optional<Kind> failure;
        QStringList pathsSeen;
    };
    const QString moved = QStringLiteral("/api/v2/moved");
    const QString health = QStringLiteral("/api/v2/health");
    const Case cases[] = {
        {"same origin with a token",
         sameOrigin,
         {{"Authorization", "Bearer t"}},
         std::nullopt,
         {moved, health}},
        {"other origin without credentials", otherOrigin, {}, std::nullopt, {moved, health}},
        {"other origin with a token",
         otherOrigin,
         {{"Authorization", "Bearer t"}},
         Kind::RedirectRefused,
         {moved}},
        {"other origin with a cookie", otherOrigin, {{"Cookie", "s=1"}}, Kind::RedirectRefused, {moved}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("GET", QStringLiteral("/api/v2/moved"), [target = c.target](const auto &) {
            return ContractReply{302, {{"Location", target.toEncoded()}}, {}};
        });
        const qsizetype before = backend.requests().size();
        auto request =
            PinnedHttpClient::get(backend.url(QStringLiteral("/api/v2/moved")), {.headers = c.headers});
        if (c.failure) {
            EXPECT_EQ(kindOf(failureOf(std::move(request))), c.failure);
        } else {
            EXPECT_EQ(test::runTask(std::move(request)).status, 200);
        }
        // Which paths were reached, not how often: a GET may legitimately be
        // sent again when its pooled connection closes under it.
        QStringList seen;
        for (qsizetype i = before; i < backend.requests().size(); ++i) {
            const QString path = backend.requests().at(i).path;
            if (!seen.contains(path))
                seen.append(path);
        }
        EXPECT_EQ(seen, c.pathsSeen);
    }
}

namespace {
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedMessages)
        capturedMessages->append(message);
}
} // namespace

TEST_F(PinnedBackend, NothingSecretReachesTheLogEvenWhenRequestsFail)
{
    QStringList messages;
    capturedMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    ManualClock clock;
    clock.makeCurrent();

    const QUrl url = backend.url(QStringLiteral("/api/v2/health?mrn=MRN-771"));
    const HttpRequestOptions options{.headers = {{"Authorization", "Bearer tok-SECRET-1"}}, .timeout = 20s};
    const QByteArray body = "{\"name\":\"Jane PATIENT\"}";
    (void)test::runTask(PinnedHttpClient::post(url, body, options));
    backend.injectFault("POST", QStringLiteral("/api/v2/health"), ContractFault::dropConnection().once());
    (void)failureOf(PinnedHttpClient::post(url, body, options));
    backend.injectFault("POST", QStringLiteral("/api/v2/health"), ContractFault::hold());
    auto held = PinnedHttpClient::post(url, body, options);
    EXPECT_TRUE(backend.waitForHeld(1));
    clock.advance(20s);
    (void)failureOf(std::move(held));
    pin({test::TestCertificates::selfSigned().certificate});
    (void)failureOf(PinnedHttpClient::post(url, body, options));

    qInstallMessageHandler(previous);
    capturedMessages = nullptr;
    for (const QString &message : messages) {
        EXPECT_FALSE(message.contains(QLatin1String("SECRET"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("MRN-771"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("PATIENT"))) << message.toStdString();
    }
}

TEST_F(PinnedBackend, OneShotRequestsShareOneKeptConnectionPerOrigin)
{
    ManualClock clock;
    clock.makeCurrent();
    backend.route("POST", QStringLiteral("/api/v2/health"), [](const auto &) {
        return ContractReply::json(201, {{"kept", true}});
    });
    const QUrl url = backend.url(QStringLiteral("/api/v2/health"));
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 200);
    EXPECT_EQ(test::runTask(PinnedHttpClient::post(url, "{}")).status, 201);
    EXPECT_EQ(test::runTask(PinnedHttpClient::sendOnce({"GET", url, {}, {}})).status, 200);
    EXPECT_EQ(backend.connectionCount(), 1) << "one handshake for every short call";

    // "localhost" names the same server under another origin.
    QUrl otherOrigin = url;
    otherOrigin.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(otherOrigin)).status, 200);
    EXPECT_EQ(backend.connectionCount(), 2);

    clock.advance(15s);
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 200);
    EXPECT_EQ(backend.connectionCount(), 3) << "an idle kept connection is closed like any other";
}

TEST_F(PinnedBackend, AChangedPinSetAppliesToTheNextClientAtOnce)
{
    const QUrl url = backend.url(QStringLiteral("/api/v2/health"));
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 200);
    pin({test::TestCertificates::selfSigned().certificate});
    EXPECT_EQ(kindOf(failureOf(PinnedHttpClient::get(url))), Kind::TlsHandshake)
        << "neither the kept connection nor a TLS session from the earlier trust may be reused";
    EXPECT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.connectionCount(), 2);

    pin({backend.identity().certificate});
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 200) << "trusted again, on a new connection";
    EXPECT_EQ(backend.connectionCount(), 3);
}

TEST_F(PinnedBackend, DroppedConnectionIsResentOnlyForIdempotentRequests)
{
    struct Case {
        const char *method;
        bool everyTime;
        std::optional<Kind> failure;
        qsizetype arrived;
    };
    // QNAM sends a request again when its connection drops before the answer;
    // that is harmless for a GET and must not happen to a POST or PATCH.
    const Case cases[] = {
        {"POST", false, Kind::Network, 1},
        {"PATCH", false, Kind::Network, 1},
        {"GET", false, std::nullopt, 2},
        {"GET", true, Kind::Network, -1}, // QNAM gives up after a few attempts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.everyTime ? " always" : " once"));
        backend.clearFaults();
        backend.route(c.method, QStringLiteral("/api/v2/write"), [](const auto &) {
            return ContractReply::json(200, {{"done", true}});
        });
        const ContractFault drop = ContractFault::dropConnection();
        backend.injectFault(c.method, QStringLiteral("/api/v2/write"), c.everyTime ? drop : drop.once());
        const qsizetype before = backend.requests().size();
        QElapsedTimer elapsed;
        elapsed.start();
        HttpRequest write{c.method,
                          backend.url(QStringLiteral("/api/v2/write")),
                          c.method == QByteArray("GET") ? QByteArray() : QByteArray("{}"),
                          {.headers = {{"Content-Type", "application/json"}}}};
        auto request = PinnedHttpClient::sendOnce(std::move(write));
        if (c.failure)
            EXPECT_EQ(kindOf(failureOf(std::move(request))), c.failure);
        else
            EXPECT_EQ(test::runTask(std::move(request)).status, 200);
        if (c.arrived >= 0)
            EXPECT_EQ(backend.requests().size() - before, c.arrived);
        else
            EXPECT_GT(backend.requests().size() - before, 1);
        // Seconds here mean the client waited on QNAM's network thread from
        // inside one of its signals (it gives up on that after five).
        EXPECT_LT(elapsed.elapsed(), 2000);
    }
}

TEST_F(PinnedBackend, AFollowedRedirectSendsAPostToItsTargetOnceAndNeverAgainOnADroppedConnection)
{
    const QString moved = QStringLiteral("/api/v2/write-moved");
    const QString target = QStringLiteral("/api/v2/write");
    // The redirect answer closes its connection, so the hop goes out on a new one.
    backend.route("POST", moved, [](const auto &) {
        return ContractReply{307, {{"Location", "/api/v2/write"}, {"Connection", "close"}}, {}};
    });
    backend.route("POST", target, [](const auto &) { return ContractReply::json(200, {{"done", true}}); });
    const auto sentTo = [this](const QString &path, qsizetype from) {
        QList<QByteArray> bodies;
        for (qsizetype i = from; i < backend.requests().size(); ++i) {
            if (backend.requests().at(i).path == path)
                bodies.append(backend.requests().at(i).body);
        }
        return bodies;
    };
    struct Case {
        const char *name;
        HttpHeaders headers;
        bool hopDrops;
    };
    const HttpHeaders token{{"Authorization", "Bearer t"}};
    const Case cases[] = {
        {"with a token", token, false},
        {"without credentials", {}, false},
        {"with a token, the hop's connection drops", token, true},
        {"without credentials, the hop's connection drops", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        if (c.hopDrops)
            backend.injectFault("POST", target, ContractFault::dropConnection().once());
        const qsizetype before = backend.requests().size();
        const int connectionsBefore = backend.connectionCount();
        HttpHeaders headers = c.headers;
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        auto request = PinnedHttpClient::post(backend.url(moved), "{\"n\":1}", {.headers = headers});
        if (c.hopDrops)
            EXPECT_EQ(kindOf(failureOf(std::move(request))), Kind::Network);
        else
            EXPECT_EQ(test::runTask(std::move(request)).status, 200);
        EXPECT_EQ(sentTo(moved, before), QList<QByteArray>{"{\"n\":1}"});
        EXPECT_EQ(sentTo(target, before), QList<QByteArray>{"{\"n\":1}"}) << "the hop once, never again";
        EXPECT_GE(backend.connectionCount() - connectionsBefore, 1)
            << "the hop needed a connection of its own";
    }
}

TEST(PinnedConnect, ServerThatNeverCompletesTlsFailsAfterTheConnectionTimeOut)
{
    // A plain TCP listener: it accepts and then says nothing, so TLS never
    // completes and only the connection time-out can end the request.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.hasPendingConnections())
            accepted.append(silent.nextPendingConnection());
    });
    AppConfig::setPinnedCertificatesForTesting(
        QList<QSslCertificate>{test::TestCertificates::selfSigned().certificate});
    ManualClock clock;
    clock.makeCurrent();

    auto request = PinnedHttpClient::get(
        QUrl(QStringLiteral("https://127.0.0.1:%1/api/v2/health").arg(silent.serverPort())));
    QEventLoop loop;
    QObject::connect(&silent, &QTcpServer::newConnection, &loop, &QEventLoop::quit);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit); // only bounds a broken test
    if (accepted.isEmpty())
        loop.exec();
    ASSERT_FALSE(accepted.isEmpty());
    EXPECT_EQ(clock.activeTimerCount(), 1u) << "only the connection time-out runs";
    clock.advance(15s);
    const auto error = failureOf(std::move(request));
    EXPECT_EQ(kindOf(error), Kind::Network);
    EXPECT_EQ(sanitizeErrorForDisplay(error),
              QStringLiteral("Network error. Please check your connection and try again."));
    AppConfig::setPinnedCertificatesForTesting(std::nullopt);
}

TEST_F(PinnedBackend, ClosingAndAbortingEndRequestsInFlight)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/health"), ContractFault::hold());
    const QUrl url = backend.url(QStringLiteral("/api/v2/health"));

    const auto client = PinnedHttpClient::create();
    auto closedRequest = client->get(url);
    ASSERT_TRUE(backend.waitForHeld(1));
    client->close();
    EXPECT_EQ(kindOf(failureOf(std::move(closedRequest))), Kind::ClientClosed);
    EXPECT_EQ(kindOf(failureOf(client->get(url))), Kind::ClientClosed);

    const auto trigger = std::make_shared<HttpAbortTrigger>();
    auto abortedRequest = PinnedHttpClient::get(url, {.abortTrigger = trigger});
    ASSERT_TRUE(backend.waitForHeld(2));
    trigger->abort();
    const auto error = failureOf(std::move(abortedRequest));
    EXPECT_EQ(kindOf(error), Kind::Aborted);
    EXPECT_EQ(sanitizeErrorForDisplay(error),
              QStringLiteral("Network error. Please check your connection and try again."));
    EXPECT_EQ(kindOf(failureOf(PinnedHttpClient::get(url, {.abortTrigger = trigger}))), Kind::Aborted);
    EXPECT_EQ(backend.requests().size(), 2);
}

// --- Scoped client factory --------------------------------------------------

// Stands in for whatever client a scope installs; records what it is asked.
class ScriptedClient final : public HttpClient {
public:
    explicit ScriptedClient(int status, bool fail = false)
        : m_status(status)
        , m_fail(fail)
    {
    }
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        sent.append(request.method + " " + request.url.toString().toUtf8());
        if (m_fail)
            throw HttpTransportException(HttpTransportException::Kind::Network);
        co_return HttpResponse{m_status, {}, "scripted"};
    }
    void close() override { ++closeCount; }
    bool isClosed() const override { return closeCount > 0; }

    QList<QByteArray> sent;
    int closeCount = 0;

private:
    int m_status;
    bool m_fail;
};

TEST_F(PinnedBackend, ScopedFactoryReplacesEveryCreationOnlyWhileItLives)
{
    const QUrl url = backend.url(QStringLiteral("/api/v2/health"));
    auto outer = std::make_shared<ScriptedClient>(201);
    auto inner = std::make_shared<ScriptedClient>(202);
    {
        ScopedHttpClientFactory outerScope([&] { return outer; });
        EXPECT_EQ(PinnedHttpClient::create(), outer);
        EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 201);
        EXPECT_EQ(test::runTask(PinnedHttpClient::post(url, "{}")).status, 201);
        {
            ScopedHttpClientFactory innerScope([&] { return inner; });
            EXPECT_EQ(test::runTask(PinnedHttpClient::put(url, "{}")).status, 202);
        }
        EXPECT_EQ(PinnedHttpClient::create(), outer);
    }
    EXPECT_EQ(outer->sent,
              (QList<QByteArray>{"GET " + url.toString().toUtf8(), "POST " + url.toString().toUtf8()}));
    EXPECT_EQ(outer->closeCount, 2) << "each one-shot request closes its client";
    EXPECT_EQ(inner->sent.size(), 1);
    EXPECT_TRUE(backend.requests().isEmpty());

    EXPECT_NE(std::dynamic_pointer_cast<NetworkAccessHttpClient>(PinnedHttpClient::create()), nullptr);
    EXPECT_EQ(test::runTask(PinnedHttpClient::get(url)).status, 200);
    EXPECT_EQ(backend.requests().size(), 1);
}

TEST(OneShotRequest, ClosesItsClientAndRethrowsWhenSendingFails)
{
    auto failing = std::make_shared<ScriptedClient>(0, /*fail=*/true);
    ScopedHttpClientFactory scope([&] { return failing; });
    EXPECT_EQ(kindOf(failureOf(PinnedHttpClient::get(QUrl(QStringLiteral("https://127.0.0.1:1/x"))))),
              Kind::Network);
    EXPECT_EQ(failing->closeCount, 1);
}

} // namespace
} // namespace np
