/*
 * Runs a contract backend on loopback and checks, through the application's own HTTP client, how
 * its diagnostics intake and control routes answer. The fixture pins the backend's certificate and
 * installs the contract; a test then picks an answer on the contract object, posts an event, and
 * compares both the reply and what the contract recorded. The last test stands outside the fixture
 * and steers its backend over HTTP alone, so it sets and clears the pin itself.
 */
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "foundation/manual_clock.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contracts.h"
#include "tests/support/diagnostics_contract.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>

namespace np {
namespace {

using namespace std::chrono_literals;
using test::ContractBackend;
using test::DiagnosticsContract;
using Json = nlohmann::ordered_json;

// ordered_json keeps keys in insertion order and compares them in that order, so an event must
// come back with its keys in the order sent to equal this one.
const Json kEvent = {{"schema", 1},
                     {"reference", "0123456789abcdef0123456789abcdef"},
                     {"eventId", "fedcba9876543210fedcba9876543210"},
                     {"operation", "app"}};

// The diagnostics intake on loopback, reached through the application's
// pinned client as delivery sends it.
class DiagnosticsIntake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pin has to be in place before the first request, since the client is to accept the
        // backend's own certificate.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        contract = test::installDiagnosticsContract(backend);
    }
    // The pin is set through a static function and would outlive the fixture, reaching later tests
    // in the same process.
    void TearDown() override { AppConfig::setPinnedCertificatesForTesting(std::nullopt); }

    // Headers passed in replace the default ones rather than adding to them. The timeout of 3 s is
    // the amount by which the held-request test moves its clock.
    QCoro::Task<HttpResponse> send(const QByteArray &body,
                                   HttpHeaders headers = {{"Content-Type", "application/json"}})
    {
        return PinnedHttpClient::post(backend.url(DiagnosticsContract::path()), body,
                                      {.headers = std::move(headers), .timeout = 3s});
    }
    // Parsing without exceptions turns a malformed body into a discarded value, which equals no
    // expected receipt, so the comparison fails instead of the test throwing.
    static Json bodyOf(const HttpResponse &response)
    {
        return Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    }

    ContractBackend backend;
    std::shared_ptr<DiagnosticsContract> contract;
};

// Accepted and OkNotAccepted send the same receipt and differ only in status, 202 against 200.
// OtherEventId keeps 202 but ends the id in 1 instead of 0. A sender therefore has to check both
// status and receipt.
TEST_F(DiagnosticsIntake, AnswersEachWayATestAsksFor)
{
    struct Case {
        DiagnosticsContract::Answer answer;
        int status;
        Json receipt;
    };
    const std::string otherEventId = "fedcba9876543210fedcba9876543211";
    const std::vector<Case> cases{
        {DiagnosticsContract::Answer::Accepted,
         202,
         {{"accepted", true}, {"reference", kEvent["reference"]}, {"eventId", kEvent["eventId"]}}},
        {DiagnosticsContract::Answer::OkNotAccepted,
         200,
         {{"accepted", true}, {"reference", kEvent["reference"]}, {"eventId", kEvent["eventId"]}}},
        {DiagnosticsContract::Answer::OtherEventId,
         202,
         {{"accepted", true}, {"reference", kEvent["reference"]}, {"eventId", otherEventId}}},
        {DiagnosticsContract::Answer::ServerError, 500, {{"error", {{"code", "INTERNAL_ERROR"}}}}},
    };
    for (const auto &c : cases) {
        const QString name = DiagnosticsContract::nameOf(c.answer);
        SCOPED_TRACE(name.toStdString());
        // The control routes choose answers by these names, so each name must lead back to its own
        // answer.
        EXPECT_EQ(DiagnosticsContract::answerNamed(name), c.answer);
        contract->setAnswer(c.answer);
        // Cleared each round, so the count of one below belongs to this request alone.
        contract->clearReceived();
        const HttpResponse response = test::runTask(send(QByteArray::fromStdString(kEvent.dump())));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(bodyOf(response), c.receipt);
        // An event is recorded even when the answer is a server error. The size is asserted
        // because front() needs an element.
        ASSERT_EQ(contract->received().size(), 1);
        EXPECT_EQ(contract->received().front(), kEvent);
    }
}

TEST_F(DiagnosticsIntake, NeverInTimeLeavesTheClientsLimitToEndTheRequest)
{
    ManualClock clock;
    // Made current before the request starts, so that the request's time limit runs on this clock.
    clock.makeCurrent();
    contract->setAnswer(DiagnosticsContract::Answer::NeverInTime);
    auto sending = send(QByteArray::fromStdString(kEvent.dump()));
    // Time moves only once the backend holds the request; the timeout then comes from a missing
    // answer and not from a request that never arrived.
    ASSERT_TRUE(backend.waitForHeld(1));
    // Exactly the limit given in send(), reached without real waiting.
    clock.advance(3s);
    try {
        test::runTask(std::move(sending));
        ADD_FAILURE() << "the held request was answered";
    } catch (const HttpTransportException &error) {
        EXPECT_EQ(error.kind(), HttpTransportException::Kind::Timeout);
    }
    // Another answer ends the hold for later requests; a released one is received.
    contract->setAnswer(DiagnosticsContract::Answer::Accepted);
    EXPECT_EQ(test::runTask(send(QByteArray::fromStdString(kEvent.dump()))).status, 202);
    // Two requests went out but one event is counted: the request that timed out is not in the
    // list.
    EXPECT_EQ(contract->received().size(), 1);
}

// A wrong content type gives 415, while a forbidden header or an unusable document gives 400. The
// Authorization case carries a valid event, so the header alone causes the refusal.
TEST_F(DiagnosticsIntake, RefusesWhatIsNotOneAnonymousEventDocument)
{
    struct Case {
        const char *name;
        QByteArray body;
        HttpHeaders headers;
        int status;
    };
    const QByteArray event = QByteArray::fromStdString(kEvent.dump());
    const std::vector<Case> cases{
        {"WithAuthorization",
         event,
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer a.b.c"}},
         400},
        {"PlainText", event, {{"Content-Type", "text/plain"}}, 415},
        {"NotJson", "{\"reference\":", {{"Content-Type", "application/json"}}, 400},
        {"Array", "[" + event + "]", {{"Content-Type", "application/json"}}, 400},
        {"WithoutEventId",
         R"({"reference":"0123456789abcdef0123456789abcdef"})",
         {{"Content-Type", "application/json"}},
         400},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(test::runTask(send(c.body, c.headers)).status, c.status) << c.name;
    }
    // Checked once after the loop, as a single recorded event from whichever case would show here.
    EXPECT_TRUE(contract->received().isEmpty());
}

// What the end-to-end tests drive the standalone backend with.
TEST(ContractControl, RefusesSignInPollingAndSteersTheDiagnosticsIntake)
{
    ContractBackend backend;
    test::installAllContracts(backend, /*withControlRoutes=*/true);
    AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
    const HttpHeaders json{{"Content-Type", "application/json"}};
    const auto post = [&](const char *path, const QByteArray &body) {
        return test::runTask(
            PinnedHttpClient::post(backend.url(QString::fromUtf8(path)), body, {.headers = json}));
    };
    const auto get = [&](const char *path) {
        return test::runTask(PinnedHttpClient::get(backend.url(QString::fromUtf8(path))));
    };
    const auto bodyOf = [](const HttpResponse &response) {
        return Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    };
    // An unknown state normally gives 404, so another status shows that the refusal is in force.
    const char *poll = "/api/v2/cognito-auth/session/unknown-state";

    EXPECT_EQ(get(poll).status, 404);
    // An empty object leaves the status to its default, 503.
    const auto refusing = post("/contract-control/sign-in-polling/refuse", "{}");
    EXPECT_EQ(refusing.status, 200);
    EXPECT_EQ(bodyOf(refusing), (Json{{"refusing", true}, {"status", 503}}));
    EXPECT_EQ(get(poll).status, 503);
    EXPECT_EQ(post("/contract-control/sign-in-polling/refuse", R"({"status":502})").status, 200);
    EXPECT_EQ(get(poll).status, 502);
    // A success status is no refusal and is rejected.
    EXPECT_EQ(post("/contract-control/sign-in-polling/refuse", R"({"status":200})").status, 400);
    EXPECT_EQ(bodyOf(post("/contract-control/sign-in-polling/resume", {})), (Json{{"refusing", false}}));
    EXPECT_EQ(get(poll).status, 404);

    EXPECT_EQ(post("/contract-control/diagnostics/answer", R"({"answer":"sometimes"})").status, 400);
    EXPECT_EQ(bodyOf(post("/contract-control/diagnostics/answer", R"({"answer":"server_error"})")),
              (Json{{"answer", "server_error"}}));
    EXPECT_EQ(post("/api/v2/client/diagnostics", QByteArray::fromStdString(kEvent.dump())).status, 500);
    // The event is listed although its sender got a 500.
    EXPECT_EQ(bodyOf(get("/contract-control/diagnostics")),
              (Json{{"answer", "server_error"}, {"events", Json::array({kEvent})}}));
    // The reply counts the events removed, here the one posted above.
    EXPECT_EQ(bodyOf(post("/contract-control/diagnostics/clear", {})), (Json{{"cleared", 1}}));
    EXPECT_EQ(bodyOf(get("/contract-control/diagnostics"))["events"], Json::array());
    AppConfig::setPinnedCertificatesForTesting(std::nullopt);
}

} // namespace
} // namespace np
