/*
 * Runs the onboarding phone calls against a test backend and follows them from the service to the
 * requests that arrive there. The fixture installs a phone contract, which keeps the phone state
 * by account and logs what it receives. Most tests sign in, run a call to its end with runTask,
 * and then compare the returned flags, the contract's state and log, or the thrown exception.
 * Faults are injected before the call they are meant for and serve one request. Without a sign-in
 * the call has to fail before a request goes out.
 */
#include "account_fixture.h"

#include "app/account/onboarding_phone_service.h"
#include "app/net/api_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/support/legal_contract.h"
#include "tests/support/phone_contract.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kClinician = QStringLiteral("demo-clinician");

class OnboardingPhone : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        phone = installPhoneContract(backend);
    }

    OnboardingPhoneService &service()
    {
        // Built on the first call and then reused, so all calls of a test go through the same
        // service and client. That is what lets a request count show whether answers are cached.
        if (!m_service) {
            client = PinnedHttpClient::create();
            m_service = std::make_unique<OnboardingPhoneService>(container(), client);
        }
        return *m_service;
    }

    QString account(const QString &token) const { return LegalContract::accountOf(token); }

    std::shared_ptr<PhoneContract> phone;
    HttpClientPtr client;

private:
    // Declared after the client, so it is destroyed before the fixture lets go of its own client
    // handle.
    std::unique_ptr<OnboardingPhoneService> m_service;
};

TEST_F(OnboardingPhone, StatusFlagsHoldOnlyForTheBooleanTrue)
{
    signIn(kClinician);
    // The expected flags are written in the order present, verified, opted out. A value that
    // merely looks true does not count: 1, "true" and "yes" read as false, as do null and an
    // absent key, and none of them makes the call fail.
    const struct {
        const char *name;
        Json document;
        OnboardingPhoneStatus expected;
    } cases[] = {
        {"all true",
         {{"phoneNumberPresent", true}, {"phoneNumberVerified", true}, {"smsOptedOut", true}},
         {true, true, true}},
        {"verified as text",
         {{"phoneNumberPresent", true}, {"phoneNumberVerified", "true"}, {"smsOptedOut", false}},
         {true, false, false}},
        {"numbers and null",
         {{"phoneNumberPresent", 1}, {"phoneNumberVerified", nullptr}, {"smsOptedOut", "yes"}},
         {false, false, false}},
        {"missing keys", Json::object(), {false, false, false}},
        {"only opted out", {{"smsOptedOut", true}}, {false, false, true}},
    };
    for (const auto &c : cases) {
        phone->setStatusOverride(c.document);
        EXPECT_EQ(runTask(service().getAuthenticationPhoneStatus()), c.expected) << c.name;
    }
}

TEST_F(OnboardingPhone, SaveSendAndConfirmVerifyTheAccountsNumber)
{
    const QString token = signIn(kClinician);
    EXPECT_EQ(runTask(service().getAuthenticationPhoneStatus()), OnboardingPhoneStatus{});

    // The inputs have blanks, a tab and a newline at their ends to show the trimming: " 246810\n"
    // has to go out as "246810".
    runTask(service().saveAuthenticationPhone(QStringLiteral("  +1 555 123 4567 \t")));
    runTask(service().sendPhoneVerificationCode());
    runTask(service().confirmPhoneVerificationCode(QStringLiteral(" 246810\n")));

    const auto state = phone->state(account(token));
    EXPECT_EQ(state.phoneNumber, QStringLiteral("+1 555 123 4567")); // inner blanks stay
    EXPECT_TRUE(state.verified);
    EXPECT_EQ(runTask(service().getAuthenticationPhoneStatus()), (OnboardingPhoneStatus{true, true, false}));
    // Every call asked the server: nothing is cached.
    EXPECT_EQ(requestsTo(OnboardingPhoneService::statusPath()), 2);

    const auto received = phone->received();
    // Five requests in call order: status, save, send, confirm, status. The save is therefore at
    // index 1, the send at 2 and the confirm at 3, and the ASSERT stops the test before a shorter
    // list is indexed.
    ASSERT_EQ(received.size(), 5);
    EXPECT_EQ(Json::parse(received[1].body.toStdString()), Json({{"phoneNumber", "+1 555 123 4567"}}));
    EXPECT_EQ(received[1].contentType, QByteArray("application/json"));
    // The send-code call carries neither a body nor a content type.
    EXPECT_EQ(received[2].path, OnboardingPhoneService::sendCodePath());
    EXPECT_TRUE(received[2].body.isEmpty());
    EXPECT_FALSE(received[2].contentType.has_value());
    EXPECT_EQ(Json::parse(received[3].body.toStdString()), Json({{"code", "246810"}}));
    for (const auto &request : received)
        EXPECT_EQ(request.account, account(token)) << request.path.toStdString();
    const auto last = lastRequestTo(OnboardingPhoneService::statusPath());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header("accept"), QByteArray("application/json"));
    EXPECT_EQ(last->header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_FALSE(last->header("content-type").has_value());
}

TEST_F(OnboardingPhone, FailuresCarryTheServersMessageOrTheFallback)
{
    signIn(kClinician);
    const struct {
        const char *name;
        QByteArray method;
        QString path;
        // Gives the four calls one signature. The status call returns a value, so its lambda is a
        // coroutine that awaits it and drops the result, while the others hand on their task as it
        // is.
        std::function<QCoro::Task<void>(OnboardingPhoneService &)> call;
        QString fallback;
    } cases[] = {
        {"status", "GET", OnboardingPhoneService::statusPath(),
         [](OnboardingPhoneService &s) -> QCoro::Task<void> { co_await s.getAuthenticationPhoneStatus(); },
         QStringLiteral("Unable to check phone status")},
        {"save", "POST", OnboardingPhoneService::phonePath(),
         [](OnboardingPhoneService &s) { return s.saveAuthenticationPhone(QStringLiteral("+15551234567")); },
         QStringLiteral("Unable to save phone number")},
        {"send", "POST", OnboardingPhoneService::sendCodePath(),
         [](OnboardingPhoneService &s) { return s.sendPhoneVerificationCode(); },
         QStringLiteral("Unable to send verification code")},
        {"confirm", "POST", OnboardingPhoneService::confirmCodePath(),
         [](OnboardingPhoneService &s) { return s.confirmPhoneVerificationCode(QStringLiteral("000000")); },
         QStringLiteral("Unable to verify phone number")},
    };
    for (const auto &c : cases) {
        // A bare status reads as the fallback; a 201 is no success either.
        for (const int status : {500, 201}) {
            // The fault serves one request, so each call uses up its own and the next round starts
            // with none left over.
            backend.injectFault(c.method, c.path, ContractFault::status(status).once());
            try {
                runTask(c.call(service()));
                ADD_FAILURE() << c.name << " " << status << " succeeded";
            } catch (const ApiException &error) {
                EXPECT_EQ(error.statusCode(), status) << c.name;
                EXPECT_EQ(error.message(), c.fallback) << c.name;
            }
        }
        // The server's own sentence wins over the fallback.
        backend.injectFault(
            c.method, c.path,
            ContractFault::answer(ContractReply::error(429, "SLOW_DOWN", "Try again in a minute")).once());
        try {
            runTask(c.call(service()));
            ADD_FAILURE() << c.name << " succeeded";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), 429) << c.name;
            EXPECT_EQ(error.message(), QStringLiteral("Try again in a minute")) << c.name;
        }
    }
}

TEST_F(OnboardingPhone, StatusThatIsNotAnObjectFailsAsFormat)
{
    signIn(kClinician);
    // Two kinds of bad answer: a malformed body, then valid JSON that is an array, [true]. The
    // fault is limited to one request so that the second call gets the override and not the
    // malformed body again.
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::malformedBody().once());
    EXPECT_THROW(runTask(service().getAuthenticationPhoneStatus()), FormatException);
    phone->setStatusOverride(Json::array({true}));
    EXPECT_THROW(runTask(service().getAuthenticationPhoneStatus()), FormatException);
}

TEST_F(OnboardingPhone, WithoutASessionNothingIsSent)
{
    container();
    EXPECT_THROW(runTask(service().sendPhoneVerificationCode()), SessionExpiredException);
    // The exception alone would also fit a request that the server refused; the contract's empty
    // log shows that the call stopped before sending.
    EXPECT_TRUE(phone->received().isEmpty());
}

} // namespace
} // namespace np::test
