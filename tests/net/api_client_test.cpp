/*
 * Checks how a described request becomes an HTTP request, and what happens when it is sent. Paths,
 * queries, headers and bodies are described with ApiPath and ApiRequest, and prepare() turns the
 * description into a URL, headers and body, or refuses it, without any traffic. The audit texts go
 * through the same prepare(), which shows that the cleaned text passes its header check. The last
 * group sends to a loopback ContractBackend, whose certificate has to be pinned first, and reads
 * both the reply and the backend's log of requests.
 */
#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/format_exception.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Json = nlohmann::ordered_json;
using test::ContractBackend;
using test::ContractReply;
using test::ContractRequest;

const QString kOrigin = QStringLiteral("https://api.example.test:8443");

// --- Describing a request -------------------------------------------------------

TEST(ApiRequests, PathsAreBuiltFromFixedPartsIdsAndEncodedSegments)
{
    ApiPath path(QStringLiteral("/api/v2/notes"));
    // Only segment() is given text that needs escaping: the slash in "a/b?c#d %" becomes %2F, so
    // it stays one segment, and the percent sign itself becomes %25. An id is checked instead of
    // escaped, as the refusals below show.
    path.id(u"note_1-A", u"note id").literal(u"history").number(3).segment(u"a/b?c#d %");
    EXPECT_EQ(path.text(), QStringLiteral("/api/v2/notes/note_1-A/history/3/a%2Fb%3Fc%23d%20%25"));

    // The 101 letters are all acceptable on their own, so that last id can be refused only for its
    // length. "n%2F1" shows that a slash escaped beforehand does not get through either.
    for (const QString &id : {QString(), QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("a b"),
                              QStringLiteral("n%2F1"), QString(101, u'a')}) {
        SCOPED_TRACE(id.toStdString());
        // Each id gets a fresh path, so a refused one cannot influence the next.
        ApiPath other(QStringLiteral("/api/v2/notes"));
        EXPECT_THROW(other.id(id, u"note id"), FormatException);
    }
}

// One description and token, with the URL, headers and body that prepare() should make of them.
// Timeout, body cap and redirect flag have no expected field, because the test compares them with
// the request itself.
struct PrepareCase {
    const char *name;
    ApiRequest request;
    std::optional<QString> token;
    const char *url;
    HttpHeaders headers; // in the order they are sent
    QByteArray body;
};

class ApiClientPrepares : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(ApiClientPrepares, TheRequestADescriptionNames)
{
    const auto &c = GetParam();
    const HttpRequest prepared = ApiClient(kOrigin).prepare(c.request, c.token);
    EXPECT_EQ(prepared.method, c.request.method);
    // The fully encoded form keeps the escapes visible. QUrl's default form would show %20 as a
    // blank and hide a difference in encoding.
    EXPECT_EQ(prepared.url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.url));
    EXPECT_EQ(prepared.options.headers, c.headers);
    EXPECT_EQ(prepared.body, c.body);
    EXPECT_EQ(prepared.options.timeout, c.request.timeout);
    EXPECT_EQ(prepared.options.bodyCap, c.request.bodyCap);
    EXPECT_EQ(prepared.options.followRedirects, c.request.followRedirects);
}

// In the query case the value "pdf&extra=1 #" has to come out as pdf%26extra%3D1%20%23: a bare &
// would start a second parameter and a bare # would turn the rest into a fragment. The POST body
// expects b before a because ordered_json keeps insertion order. Content-Type is expected on GET
// requests too, unless withoutContentType() drops it, and headers added by the caller follow the
// standard ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiClientPrepares,
    ::testing::Values(
        PrepareCase{
            "GetWithToken",
            ApiRequest::get(ApiPath(QStringLiteral("/api/v2/profile"))).withTimeout(30s).withBodyCap(1024),
            QStringLiteral("t-1"),
            "https://api.example.test:8443/api/v2/profile",
            {{"Authorization", "Bearer t-1"}, {"Content-Type", "application/json"}},
            {}},
        PrepareCase{"NoTokenNoAuthorization",
                    ApiRequest::get(ApiPath(QStringLiteral("/api/v2/x"))),
                    std::nullopt,
                    "https://api.example.test:8443/api/v2/x",
                    {{"Content-Type", "application/json"}},
                    {}},
        PrepareCase{"QueryEncodedInFullAndInOrder",
                    ApiRequest::get(ApiPath(QStringLiteral("/api/v2/x")))
                        .withQuery(QStringLiteral("format"), QStringLiteral("pdf&extra=1 #"))
                        .withQuery(QStringLiteral("b"), QStringLiteral("2")),
                    QStringLiteral("t"),
                    "https://api.example.test:8443/api/v2/x?format=pdf%26extra%3D1%20%23&b=2",
                    {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
                    {}},
        PrepareCase{
            "PostKeepsTheBodysKeyOrder",
            ApiRequest::post(ApiPath(QStringLiteral("/api/v2/x")), Json{{"b", 1}, {"a", nullptr}})
                .withHeader("Idempotency-Key", "k-1")
                .withoutRedirects(),
            QStringLiteral("t"),
            "https://api.example.test:8443/api/v2/x",
            {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}, {"Idempotency-Key", "k-1"}},
            R"({"b":1,"a":null})"},
        PrepareCase{"WithoutContentType",
                    ApiRequest::get(ApiPath(QStringLiteral("/api/v2/client-config")))
                        .withoutContentType()
                        .withHeader("Accept", "application/json"),
                    QStringLiteral("t"),
                    "https://api.example.test:8443/api/v2/client-config",
                    {{"Authorization", "Bearer t"}, {"Accept", "application/json"}},
                    {}},
        PrepareCase{"AHandedPathMayCarryItsOwnQuery",
                    ApiRequest{"DELETE", QStringLiteral("/api/v2/items/a?view=full")},
                    std::nullopt,
                    "https://api.example.test:8443/api/v2/items/a?view=full",
                    {{"Content-Type", "application/json"}},
                    {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ApiClientRefuses, PathsThatLeaveTheOriginAndHeadersThatSpeakForTheToken)
{
    const ApiClient api(kOrigin);
    // None of these starts with a slash. Appended as it stands, "@evil.example/api" would turn the
    // real origin into the user-info part of a URL whose host is evil.example, and the token would
    // go there.
    for (const char *path : {"@evil.example/api", ".evil.example/api", ":1/api", "api/v2/x"}) {
        SCOPED_TRACE(path);
        const ApiRequest request{"GET", QString::fromUtf8(path)};
        EXPECT_THROW(api.prepare(request, QStringLiteral("secret")), std::invalid_argument);
    }
    // The lower-case name shows that the check ignores case, as HTTP header names do.
    const ApiRequest ownAuthorization =
        ApiRequest::get(ApiPath(QStringLiteral("/api/v2/x"))).withHeader("authorization", "Bearer other");
    EXPECT_THROW(api.prepare(ownAuthorization, QStringLiteral("secret")), std::invalid_argument);
    // Refused without a token as well, so a caller cannot supply its own Authorization header even
    // when there is nothing for it to clash with.
    EXPECT_THROW(api.prepare(ownAuthorization, std::nullopt), std::invalid_argument);
}

// --- Audit headers ---------------------------------------------------------------

struct AuditTextCase {
    const char *name;
    QString typed;
    QString sent;
};

class AuditHeaderTexts : public ::testing::TestWithParam<AuditTextCase> {};

TEST_P(AuditHeaderTexts, AreOneTrimmedLineWhateverWasTyped)
{
    const auto &c = GetParam();
    EXPECT_EQ(auditHeaderText(c.typed), c.sent);
    // The ticket is typed with blanks and a line break around it, to show that it gets the same
    // cleaning as the reason.
    const ApiRequest request =
        ApiRequest::get(ApiPath(QStringLiteral("/api/v2/x"))).withAuditContext(c.typed, u"  T-1\n");
    // The whole list is compared, so the request holds just these two at this point, reason first.
    // Authorization and Content-Type are added later by prepare().
    const HttpHeaders expected{{"X-Audit-Reason", c.sent.toUtf8()}, {"X-Audit-Ticket", "T-1"}};
    EXPECT_EQ(request.headers, expected);
    // Whatever was typed, the request path accepts what the function made.
    EXPECT_NO_THROW(ApiClient(kOrigin).prepare(request, QStringLiteral("t")));
}

// In "third \n fourth" the break becomes one blank between the two typed ones, which gives three,
// while the four break characters after "first" give a single blank. The case with other controls
// needs the s suffix, since a plain pointer would end at the embedded NUL. Text made of controls
// alone becomes empty, and its header is still expected, with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuditHeaderTexts,
    ::testing::Values(
        AuditTextCase{"Plain", QStringLiteral("Correcting a stale assignment"),
                      QStringLiteral("Correcting a stale assignment")},
        AuditTextCase{"TrimmedAtBothEnds", QStringLiteral(" \t Ticket follow-up \r\n"),
                      QStringLiteral("Ticket follow-up")},
        // A run becomes one blank; blanks typed beside it stay.
        AuditTextCase{"LineBreakRunsBecomeOneBlank", QStringLiteral("first\r\n\r\nsecond\nthird \n fourth"),
                      QStringLiteral("first second third   fourth")},
        AuditTextCase{"InjectedHeaderStaysInsideTheValue",
                      QStringLiteral("reason long enough\r\nX-Audit-Ticket: forged"),
                      QStringLiteral("reason long enough X-Audit-Ticket: forged")},
        AuditTextCase{"OtherControls",
                      QString::fromStdU16String(u"a\u0000b\u0007c\u007fd\u0085e\u000bf\u001bg"s),
                      QStringLiteral("a b c d e f g")},
        AuditTextCase{"UnicodeLineSeparators", QString::fromUtf16(u"one\u2028two\u2029three"),
                      QStringLiteral("one two three")},
        AuditTextCase{"NonAsciiKeptAsUtf8", QString::fromUtf16(u"Überprüfung – Zugriff für Dr. Ōta"),
                      QString::fromUtf16(u"Überprüfung – Zugriff für Dr. Ōta")},
        AuditTextCase{"OnlyControls", QStringLiteral("\r\n\t\n"), QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ApiClientRefuses, HeaderNamesAndValuesHoldingLineBreaksOrNul)
{
    const ApiClient api(kOrigin);
    const ApiPath path(QStringLiteral("/api/v2/x"));
    // The explicit length of 3 is needed because the constructor would otherwise stop at the NUL
    // and leave a harmless "a".
    for (const QByteArray &broken :
         {QByteArray("a\rb"), QByteArray("a\nb"), QByteArray("a\r\nX-Other: 1"), QByteArray("a\0b", 3)}) {
        SCOPED_TRACE(broken.toStdString());
        EXPECT_THROW(api.prepare(ApiRequest::get(path).withHeader("X-Audit-Reason", broken), std::nullopt),
                     std::invalid_argument);
        // The same texts are tried as header names, since a break there would split the header
        // block just as one in a value would.
        EXPECT_THROW(api.prepare(ApiRequest::get(path).withHeader(broken, "value"), QStringLiteral("t")),
                     std::invalid_argument);
        ApiRequest content = ApiRequest::get(path);
        // The content type is a field of its own and not an entry in the header list, so it needs
        // its own attempt.
        content.contentType = broken;
        EXPECT_THROW(api.prepare(content, QStringLiteral("t")), std::invalid_argument);
    }
    // Other controls are not the request path's to judge.
    EXPECT_NO_THROW(api.prepare(ApiRequest::get(path).withHeader("X-Note", "a\tb"), std::nullopt));
}

// --- Sending it -------------------------------------------------------------------

class ApiClientSends : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend presents its own certificate, so the pins must name it before a client
        // connects. The backend is a member and therefore already exists when SetUp() runs.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        // The route sends back the Authorization header it received, with "" for a missing one, so
        // a test can tell from the reply which token arrived.
        backend.route("GET", QStringLiteral("/api/v2/echo/{id}"), [](const ContractRequest &request) {
            return ContractReply::json(
                418, {{"authorization", request.header("authorization").value_or("").toStdString()}});
        });
    }
    // The pins are set through a static function and would otherwise carry over into later tests.
    void TearDown() override { AppConfig::setPinnedCertificatesForTesting(std::nullopt); }

    ContractBackend backend;
};

TEST_F(ApiClientSends, OnAOneShotClientOrTheOwnersAndReturnsEveryStatus)
{
    ApiPath path(QStringLiteral("/api/v2/echo"));
    path.id(u"a-1", u"id");
    const ApiRequest request = ApiRequest::get(path).withQuery(QStringLiteral("q"), QStringLiteral("1 2"));

    // No client is handed over here, unlike in the second call below.
    const HttpResponse oneShot =
        test::runTask(ApiClient(backend.origin().toString()).send(request, QStringLiteral("tok")));
    EXPECT_EQ(oneShot.status, 418) << "the status is the caller's to judge";
    EXPECT_EQ(Json::parse(oneShot.body.toStdString())["authorization"], "Bearer tok");
    // The blank in "1 2" reached the server as %20, so the encoding holds on the wire and not just
    // in prepare().
    EXPECT_EQ(backend.requests().last().query.toString(QUrl::FullyEncoded), QStringLiteral("q=1%202"));

    const HttpClientPtr owned = createPinnedHttpClient();
    const HttpResponse onOwned =
        test::runTask(ApiClient(backend.origin().toString(), owned).send(request, std::nullopt));
    // The empty text comes from the route's substitute for a missing header, as no token was
    // given.
    EXPECT_EQ(Json::parse(onOwned.body.toStdString())["authorization"], "");
    EXPECT_FALSE(owned->isClosed()) << "the owner closes its own client";
    // send() left the client open, so the test that created it closes it.
    owned->close();
}

TEST_F(ApiClientSends, NothingWhenAHeaderValueWouldSplitTheRequest)
{
    ApiPath path(QStringLiteral("/api/v2/echo"));
    path.id(u"a-1", u"id");
    const ApiRequest request =
        ApiRequest::get(path).withHeader("X-Audit-Reason", "checked\r\nX-Audit-Ticket: forged");
    // The refusal is collected from the task as an exception pointer, and its type is tested
    // afterwards.
    const std::exception_ptr failure =
        test::failureOf(ApiClient(backend.origin().toString()).send(request, QStringLiteral("tok")));
    EXPECT_TRUE(test::failedWith<std::invalid_argument>(failure));
    // The backend logs the requests it receives, so an empty log shows that the refusal came
    // before anything was sent.
    EXPECT_TRUE(backend.requests().isEmpty());
}

} // namespace
} // namespace np
