/*
 * Checks that the sign-in client turns a damaged or missing answer into the right kind of error
 * and works again on a retry. signInEndpoints() is the table that ties it together: a row names a
 * route, a way to spoil its JSON, a coroutine that makes the request, and predicates for the
 * errors allowed. hostileCases() expands the table into test cases, and the single test body plays
 * them against the contract backend. Coroutines that need a session first sign in through the
 * fixture, before the request under test. Time runs on a manual clock, which the helper moves
 * forward through a callback.
 */
#include "app/auth/auth_exceptions.h"
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "tests/auth/auth_contract_fixture.h"
#include "tests/support/hostile_answers.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::CognitoAuthContract;
using test::Hostile;
using test::HostileEndpoint;
using Account = CognitoAuthContract::DemoAccount;

// Every answer of the sign-in API that the client reads, bent on the way by
// a proxy. Every sign-in request runs out after the pinned client's
// time-outs, so a stalled answer is played too, on the manual clock.
class HostileSignInAnswers : public test::AuthContractFixture,
                             public ::testing::WithParamInterface<test::HostileCase<HostileSignInAnswers>> {
public:
    // The members are public because the request coroutines below are free functions that reach
    // them through a reference to the fixture. The clock takes effect once the test body makes it
    // current.
    ManualClock clock;

    using Endpoint = HostileEndpoint<HostileSignInAnswers>;
    using AuthContractFixture::client;
    using AuthContractFixture::contract;
    using AuthContractFixture::registerSession;
    using AuthContractFixture::signIn;
    using AuthContractFixture::successUri;
    using AuthContractFixture::verifier;
};

// Most sign-in readers take any value as text, so the wrong type that they
// must refuse is the answer itself: a list where the object belongs. The
// session status reads each member as its own type.
void asList(Json &answer)
{
    // The old value is copied into the list before the assignment, so {"a":1} becomes [{"a":1}]:
    // still readable JSON, of the wrong type.
    answer = Json::array({answer});
}

bool isTransportFailure(const std::exception_ptr &error)
{
    return test::isAnyOf<HttpTransportException>(error);
}

bool isUnreadableAnswer(const std::exception_ptr &error)
{
    return test::isAnyOf<FormatException, AuthFlowException>(error);
}

bool isRuntimeConfigFailure(const std::exception_ptr &error)
{
    return test::isAnyOf<AuthRuntimeConfigException>(error);
}

// The type alone is not enough here: a persona exception with another code gives false. The
// pointer is tested first because rethrowing a null exception_ptr is undefined; a null one ends at
// the final return, as does any other exception.
bool isUnverifiedPersona(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AccountPersonaApiException &persona) {
        return persona.code() == QStringLiteral("account_persona_response_invalid");
    } catch (...) {
    }
    return false;
}

// An empty result passes as a failure as well, since validateSession() throws AnsweredWithNothing
// when the client hands back no user.
bool isMissingUser(const std::exception_ptr &error)
{
    return test::isAnyOf<FormatException, test::AnsweredWithNothing>(error);
}

QCoro::Task<void> fetchRuntimeConfig(HostileSignInAnswers &f)
{
    AuthHttpClient &client = *f.client;
    co_await client.fetchRuntimeConfig();
}

QCoro::Task<void> registerSignIn(HostileSignInAnswers &f)
{
    AuthHttpClient &client = *f.client;
    // Locals of a coroutine live in its frame, so these strings stay valid while the request is
    // suspended.
    const QString verifier = f.verifier;
    const QString redirect = f.successUri();
    co_await client.registerAuthSession(verifier, redirect);
}

// A sign-in registered and completed as the hosted page would, on routes
// that play no fault.
AuthSessionRegistration completedSignIn(HostileSignInAnswers &f)
{
    const AuthSessionRegistration registration = f.registerSession();
    f.contract->completeSignIn(registration.state, Account::clinician);
    return registration;
}

QCoro::Task<void> pollCompletedSignIn(HostileSignInAnswers &f)
{
    const AuthSessionRegistration registration = completedSignIn(f);
    AuthHttpClient &client = *f.client;
    const auto status = co_await client.fetchSessionStatus(registration.state, registration.pollSecret);
    // Without this throw, a poll that came back empty would look like a success.
    if (!status || !status->tokens)
        throw test::AnsweredWithNothing();
}

QCoro::Task<void> exchangeCode(HostileSignInAnswers &f)
{
    const AuthSessionRegistration registration = completedSignIn(f);
    AuthHttpClient &client = *f.client;
    const QString verifier = f.verifier;
    const QString redirect = f.successUri();
    const QString code = f.contract->signInSession(registration.state)->authorizationCode;
    co_await client.exchangeCodeForTokens(code, verifier, redirect, registration.state);
}

QCoro::Task<void> refreshTokens(HostileSignInAnswers &f)
{
    const TokenResponse tokens = f.signIn(Account::clinician).tokens;
    AuthHttpClient &client = *f.client;
    co_await client.refreshTokens(tokens.refreshToken.value_or(QString()), tokens.npSessionId);
}

QCoro::Task<void> validateSession(HostileSignInAnswers &f)
{
    const TokenResponse tokens = f.signIn(Account::clinician).tokens;
    AuthHttpClient &client = *f.client;
    const auto user = co_await client.refreshUserInfo(tokens.accessToken);
    if (!user)
        throw test::AnsweredWithNothing();
}

QCoro::Task<void> currentPersona(HostileSignInAnswers &f)
{
    const TokenResponse tokens = f.signIn(Account::administrator).tokens;
    AuthHttpClient &client = *f.client;
    co_await client.getCurrentPersonaState(tokens.accessToken);
}

QCoro::Task<void> switchPersona(HostileSignInAnswers &f)
{
    const TokenResponse tokens = f.signIn(Account::administrator).tokens;
    AuthHttpClient &client = *f.client;
    const QString sessionId = tokens.npSessionId.value_or(QString());
    co_await client.switchPersona(tokens.accessToken, sessionId, AccountPersona::hcp);
}

const QString kBase = QStringLiteral("/api/v2/cognito-auth");
// Taken from the client, so the time a stalled case waits follows the client's own limit.
constexpr std::chrono::milliseconds kTimeout = PinnedHttpClient::requestTimeout;

// A row gives name, method, route, the spoiling function, the request, the errors allowed for a
// spoiled answer, those for a broken transport, and the time-out. {state} stands for the part of
// the path that differs per session. Spoiling keeps the JSON valid and bends one type: the switch
// answer's success becomes the text "true", and a status x becomes the list [x].
std::vector<HostileSignInAnswers::Endpoint> signInEndpoints()
{
    return {
        {"RuntimeConfig", "GET", kBase + QStringLiteral("/runtime-config"),
         [](Json &answer) { answer["auth"] = Json::array(); }, fetchRuntimeConfig, isRuntimeConfigFailure,
         isTransportFailure, kTimeout},
        {"SignInStart", "POST", kBase + QStringLiteral("/init"), asList, registerSignIn, isUnreadableAnswer,
         isTransportFailure, kTimeout},
        {"StatusPoll", "GET", kBase + QStringLiteral("/session/{state}"),
         [](Json &answer) { answer["status"] = Json::array({answer["status"]}); }, pollCompletedSignIn,
         isUnreadableAnswer, isTransportFailure, kTimeout},
        {"CodeExchange", "POST", kBase + QStringLiteral("/exchange"), asList, exchangeCode,
         isUnreadableAnswer, isTransportFailure, kTimeout},
        {"Refresh", "POST", kBase + QStringLiteral("/refresh"), asList, refreshTokens, isUnreadableAnswer,
         isTransportFailure, kTimeout},
        {"Validation", "GET", kBase + QStringLiteral("/validate"),
         [](Json &answer) { answer["user"] = "demo-clinician"; }, validateSession, isMissingUser,
         isTransportFailure, kTimeout},
        {"CurrentPersona", "GET", kBase + QStringLiteral("/session/persona/current"),
         [](Json &answer) { answer["data"] = Json::array(); }, currentPersona, isUnverifiedPersona,
         isTransportFailure, kTimeout},
        {"PersonaSwitch", "POST", kBase + QStringLiteral("/session/persona/switch"),
         [](Json &answer) { answer["success"] = "true"; }, switchPersona, isUnverifiedPersona,
         isTransportFailure, kTimeout},
    };
}

TEST_P(HostileSignInAnswers, AnswerWithTheClientsErrorAndARetrySucceeds)
{
    // Has to come before the request, so that its time-out is counted on this clock and advance()
    // can bring it about.
    clock.makeCurrent();
    const auto &[endpoint, hostile] = GetParam();
    test::expectAnswersWithItsErrorAndRecovers(
        *this, backend, endpoint, hostile, [this](std::chrono::milliseconds time) { clock.advance(time); });
}

// A row added to signInEndpoints() is picked up here with no further change.
INSTANTIATE_TEST_SUITE_P(SignInApi, HostileSignInAnswers,
                         ::testing::ValuesIn(test::hostileCases(signInEndpoints())),
                         test::hostileCaseName<HostileSignInAnswers>);

} // namespace
} // namespace np
