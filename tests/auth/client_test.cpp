/*
 * Checks AuthHttpClient from two sides. The parsing half feeds literal JSON to its static
 * functions, so the reading rules for tokens, statuses and personas are pinned without a network.
 * The calling half runs whole requests through the fixture: a test registers or signs in, the
 * contract backend changes its own state or is given a fault for one method and route, and the
 * test then compares the request the backend recorded with the value or exception the client
 * produced. Two path tests use a recording client instead, to see the URL before it is sent. Tests
 * that depend on time install a ManualClock before the first request, so that session lifetimes
 * and time-outs are counted on it.
 */
#include "app/auth/auth_http_client.h"
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "tests/auth/auth_contract_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::CognitoAuthContract;
using test::ContractFault;
using test::ContractReply;
using test::failureOf;
using test::runTask;
using Account = CognitoAuthContract::DemoAccount;

// Serves both as the prefix of recorded request paths and as the prefix of the routes faults are
// set on. The two differ for a status call: the recorded path holds the real state, while the
// fault is keyed by the pattern "/session/{state}".
const QString kBase = QStringLiteral("/api/v2/cognito-auth");

// Adds nothing to the fixture; it gives these tests their suite name and is the base that
// StalledCall extends with a parameter.
class AuthClient : public test::AuthContractFixture {};

// --- Addressing and decoding -------------------------------------------------

TEST(AuthClientAddressing, PathsAreAppendedToTheBaseWithOneSeparator)
{
    // A null HTTP client is enough here because building a URI sends nothing.
    const AuthHttpClient client(nullptr, QStringLiteral("https://api.example.test/api/v2/cognito-auth"));
    EXPECT_EQ(client.buildUri(QStringLiteral("init")).toString(),
              QStringLiteral("https://api.example.test/api/v2/cognito-auth/init"));
    // The leading slash of the argument must merge with the separator: "init" and
    // "/session/revoke" both end up with exactly one slash after "cognito-auth".
    EXPECT_EQ(client.buildUri(QStringLiteral("/session/revoke")).toString(),
              QStringLiteral("https://api.example.test/api/v2/cognito-auth/session/revoke"));
}

// An array, a string or null goes under the key "data", so the result is an object for these
// inputs too and code that looks up keys finds none instead of failing on the type.
TEST(AuthClientDecoding, NonObjectsAreWrappedAndInvalidJsonRaises)
{
    EXPECT_EQ(AuthHttpClient::decodeJson(R"({"a":1})"), Json::parse(R"({"a":1})"));
    EXPECT_EQ(AuthHttpClient::decodeJson("[1,2]"), Json::parse(R"({"data":[1,2]})"));
    EXPECT_EQ(AuthHttpClient::decodeJson(R"("text")"), Json::parse(R"({"data":"text"})"));
    EXPECT_EQ(AuthHttpClient::decodeJson("null"), Json::parse(R"({"data":null})"));
    // Both a cut-off object and an empty body are errors; an empty body is not read as an empty
    // object.
    EXPECT_THROW(AuthHttpClient::decodeJson("{\"a\":"), FormatException);
    EXPECT_THROW(AuthHttpClient::decodeJson(""), FormatException);
    // Refused like invalid JSON: a repeated key, nesting a proxy bent in, and
    // an answer beyond the 1 MiB a sign-in document may take.
    EXPECT_THROW(AuthHttpClient::decodeJson(R"({"access_token":"a","access_token":"b"})"), FormatException);
    // This is 200,000 bytes, far below the 1 MiB limit, so it is the depth of the nesting that
    // gets it refused and not its size.
    EXPECT_THROW(AuthHttpClient::decodeJson(QByteArray(100000, '[') + QByteArray(100000, ']')),
                 FormatException);
    // The opening text takes 17 bytes and the closing two take 2, so the document is 1,048,576 +
    // 19 bytes and just over the limit.
    const QByteArray padded = R"({"access_token":")" + QByteArray(1024 * 1024, 'a') + R"("})";
    EXPECT_THROW(AuthHttpClient::decodeJson(padded), FormatException);
    // Cutting to 1,048,574 bytes and closing the string and object again gives exactly 1,048,576
    // bytes. It is accepted, so the limit itself is still allowed.
    EXPECT_NO_THROW(AuthHttpClient::decodeJson(padded.left(1024 * 1024 - 2) + R"("})"));
}

// --- Token normalisation ---------------------------------------------------------

TEST(TokenNormalisation, TopLevelThenNestedSnakeThenNestedCamel)
{
    // Each field here has a different source. The null access_token counts as absent and falls
    // through to the nested snake_case name, which wins over the nested camelCase one;
    // refresh_token is found at the top, so the nested value is ignored; the id token and token
    // type exist only as nested camelCase.
    const auto tokens = AuthHttpClient::parseTokenResponse(Json::parse(R"({
        "access_token": null,
        "refresh_token": "top-refresh",
        "tokens": {"access_token": "nested-access", "accessToken": "camel-access",
                   "refreshToken": "camel-refresh", "idToken": "camel-id", "tokenType": "mac",
                   "np_session_id": "nested-session"},
        "user": {"id": "u1"},
        "np_session_id": 42,
        "session_issued_at": "2026-01-01T09:00:00Z"
    })"));
    EXPECT_EQ(tokens.accessToken, QStringLiteral("nested-access"));
    EXPECT_EQ(tokens.refreshToken, QStringLiteral("top-refresh"));
    EXPECT_EQ(tokens.idToken, QStringLiteral("camel-id"));
    EXPECT_EQ(tokens.tokenType, QStringLiteral("mac"));
    // Neither level holds an expiry, so the field stays empty and no default lifetime is made up.
    EXPECT_EQ(tokens.expiresIn, std::nullopt);
    EXPECT_EQ(tokens.user, Json::parse(R"({"id":"u1"})"));
    // The number 42 becomes text, and the top-level value is used although the nested tokens hold
    // an np_session_id as well.
    EXPECT_EQ(tokens.npSessionId, QStringLiteral("42"));
    EXPECT_EQ(tokens.sessionIssuedAt, QStringLiteral("2026-01-01T09:00:00Z"));
}

TEST(TokenNormalisation, SessionFieldsAreNeverTakenFromTheNestedTokens)
{
    // The nested object supplies the access token, yet its session id and issue time are ignored.
    // The user is a plain string and not an object, so it is dropped without an error.
    const auto tokens = AuthHttpClient::parseTokenResponse(Json::parse(
        R"({"tokens": {"accessToken": "a", "np_session_id": "s", "session_issued_at": "t"}, "user": "me"})"));
    EXPECT_EQ(tokens.npSessionId, std::nullopt);
    EXPECT_EQ(tokens.sessionIssuedAt, std::nullopt);
    EXPECT_EQ(tokens.user, std::nullopt);
    EXPECT_EQ(tokens.refreshToken, std::nullopt);
    // With no token type at either level the parser fills in "Bearer"; the other missing fields
    // stay empty.
    EXPECT_EQ(tokens.tokenType, QStringLiteral("Bearer"));
}

TEST(TokenNormalisation, NestedTokensCountOnlyAsAnObject)
{
    // An array under "tokens" is treated as if it were absent, although it contains the word
    // accessToken. That leaves no access token, which is the error raised.
    EXPECT_THROW(AuthHttpClient::parseTokenResponse(Json::parse(R"({"tokens": ["accessToken", "a"]})")),
                 AuthFlowException);
    // A numeric token is accepted and turned into text, by the same rule that makes a session id
    // of 42 into "42".
    EXPECT_EQ(AuthHttpClient::parseTokenResponse(Json::parse(R"({"access_token": 123})")).accessToken,
              QStringLiteral("123"));
}

TEST(TokenNormalisation, MissingOrEmptyAccessTokenFails)
{
    // An empty string counts as missing just as null does. The third document shows it for the
    // nested fallback: null at the top, then an empty nested token, so nothing usable is left.
    for (const char *document : {R"({"refresh_token": "r"})", R"({"access_token": ""})",
                                 R"({"access_token": null, "tokens": {"accessToken": ""}})"}) {
        try {
            AuthHttpClient::parseTokenResponse(Json::parse(document));
            // Reached only when the parser accepted the document; the text in the message tells
            // which of the three it was.
            ADD_FAILURE() << document;
        } catch (const AuthFlowException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("No access token returned from Cognito response"));
        }
    }
}

// An expiry that cannot be read leaves the field empty and does not fail the whole answer, since
// the access token is still usable without it.
TEST(TokenNormalisation, ExpiryIsCoercedToWholeSeconds)
{
    // An empty `expected` means no expiry. Numbers are cut toward zero, so 3599.9 gives 3599 and
    // -5.5 gives -5, not -6. Text must be a whole number, with spaces around it allowed, so
    // "3599.9" gives nothing although the number does. True is not taken as 1, and
    // 18446744073709551615, which does not fit a qint64, gives nothing instead of wrapping to -1.
    const struct {
        Json value;
        std::optional<qint64> expected;
    } cases[] = {
        {3600, 3600},        {"3600", 3600},      {" 3600 ", 3600},     {3599.9, 3599},
        {-5.5, -5},          {"3599.9", {}},      {"soon", {}},         {true, {}},
        {Json::array(), {}}, {Json(nullptr), {}}, {Json::object(), {}}, {Json(18446744073709551615ULL), {}},
    };
    for (const auto &c : cases) {
        // The list of name and value pairs becomes a JSON object, because each inner pair starts
        // with a string.
        Json document = {{"access_token", "a"}, {"expires_in", c.value}};
        EXPECT_EQ(AuthHttpClient::parseTokenResponse(document).expiresIn, c.expected) << c.value.dump();
    }
}

TEST(SessionStatusAnswer, ReadyInCapitalsReadsCamelCaseTokensAndKeepsTheStatusText)
{
    // The status is matched without regard to case, but the text is kept as received, so callers
    // should ask isReady() and not compare the string themselves.
    const auto status = AuthHttpClient::parseSessionStatus(Json::parse(R"({
        "status": "READY",
        "tokens": {"accessToken": "a", "refreshToken": "r", "expiresIn": "60"}
    })"));
    EXPECT_TRUE(status.isReady());
    EXPECT_FALSE(status.isError());
    EXPECT_EQ(status.status, QStringLiteral("READY"));
    ASSERT_TRUE(status.tokens);
    EXPECT_EQ(status.tokens->accessToken, QStringLiteral("a"));
    EXPECT_EQ(status.tokens->refreshToken, QStringLiteral("r"));
    EXPECT_EQ(status.tokens->expiresIn, 60);
    EXPECT_EQ(status.message, std::nullopt);
}

TEST(SessionStatusAnswer, ErrorCarriesItsMessageOtherStatusesCarryNothing)
{
    // Mixed case is accepted for errors as well. A reported error is a normal return value of the
    // parser, not an exception.
    const auto error =
        AuthHttpClient::parseSessionStatus(Json::parse(R"({"status":"Error","message":"denied"})"));
    EXPECT_TRUE(error.isError());
    EXPECT_EQ(error.message, QStringLiteral("denied"));
    EXPECT_FALSE(error.tokens);

    // An error without a message leaves the message empty; choosing a text to show is left to the
    // caller.
    const auto silent = AuthHttpClient::parseSessionStatus(Json::parse(R"({"status":"error"})"));
    EXPECT_TRUE(silent.isError());
    EXPECT_EQ(silent.message, std::nullopt);

    // Tokens are read only for a ready status. The first document carries an access token while
    // still pending and the second has no status at all, and in both the token is ignored.
    for (const char *document : {R"({"status":"pending","access_token":"a"})", R"({"access_token":"a"})"}) {
        const auto other = AuthHttpClient::parseSessionStatus(Json::parse(document));
        EXPECT_FALSE(other.isReady());
        EXPECT_FALSE(other.isError());
        EXPECT_FALSE(other.tokens);
        EXPECT_FALSE(other.message);
    }
    // A missing status reads as an empty string. QString compares null and empty as equal, so this
    // does not tell the two apart.
    EXPECT_EQ(AuthHttpClient::parseSessionStatus(Json::object()).status, QString());
}

TEST(SessionStatusAnswer, ReadyWithoutAccessTokenFails)
{
    // A ready answer promises tokens, so one without them raises the token parser's error and does
    // not become a ready status with nothing in it.
    EXPECT_THROW(AuthHttpClient::parseSessionStatus(Json::parse(R"({"status":"ready","tokens":{}})")),
                 AuthFlowException);
}

// --- Persona answers ---------------------------------------------------------------

const char kValidPersonaData[] = R"({"activePersona":"hcp","availablePersonas":["hcp"],"personaVersion":3,
                                     "npSessionId":"nps_1"})";

// The persona fields sit one level down, under "data", and are read only once "success" is the
// boolean true.
TEST(PersonaAnswer, SuccessWithDataIsReadAsTheApiForm)
{
    const QByteArray body = QByteArray(R"({"success":true,"data":)") + kValidPersonaData + "}";
    const AccountPersonaState state = AuthHttpClient::parsePersonaResponse(body);
    EXPECT_EQ(state.activePersona, AccountPersona::hcp);
    EXPECT_EQ(state.personaVersion, 3);
    EXPECT_EQ(state.npSessionId, QStringLiteral("nps_1"));
}

TEST(PersonaAnswer, AnythingUntrustworthyBecomesTheInvalidResponseError)
{
    // The first two bodies carry valid data and fail only on "success": the text "true" and the
    // number 1 are not the boolean. The rest have usable success flags with bad or missing data,
    // or are not a JSON object at all.
    const QByteArray bodies[] = {
        QByteArray(R"({"success":"true","data":)") + kValidPersonaData + "}",
        QByteArray(R"({"success":1,"data":)") + kValidPersonaData + "}",
        R"({"success":true,"data":[1]})",
        R"({"success":true})",
        // The API form must list the available personas.
        R"({"success":true,"data":{"activePersona":"hcp","personaVersion":1,"npSessionId":"s"}})",
        "not json",
        "[]",
    };
    for (const QByteArray &body : bodies) {
        try {
            AuthHttpClient::parsePersonaResponse(body);
            ADD_FAILURE() << body.constData();
        } catch (const AccountPersonaApiException &error) {
            // The different causes end in one and the same error, so a caller has a single case to
            // handle. The 503 is set by the client, as the parser is given only a body and no HTTP
            // status.
            EXPECT_EQ(error.message(), QStringLiteral("The account mode response could not be verified."));
            EXPECT_EQ(error.statusCode(), 503);
            EXPECT_EQ(error.code(), QStringLiteral("account_persona_response_invalid"));
            // An unreadable answer says nothing about the session, so it must not send the user
            // back to sign in.
            EXPECT_FALSE(error.reauthRequired());
        }
    }
}

// `status` and `body` are the input; `message`, `code` and `reauthRequired` are expected. The
// status is also the expected statusCode(), since it is passed on unchanged.
struct PersonaErrorCase {
    const char *name;
    int status;
    const char *body;
    const char *message;
    const char *code;
    bool reauthRequired;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const PersonaErrorCase &c, std::ostream *out)
{
    *out << c.name;
}

class PersonaError : public ::testing::TestWithParam<PersonaErrorCase> {};

TEST_P(PersonaError, CarriesServerCodeMessageStatusAndReauth)
{
    const PersonaErrorCase &c = GetParam();
    const auto error = AuthHttpClient::buildPersonaException(c.status, c.body);
    // Turning the QString into a std::string makes this a comparison of the characters; two `const
    // char *` operands would be compared as addresses.
    EXPECT_EQ(error.message().toStdString(), c.message);
    EXPECT_EQ(error.code().toStdString(), c.code);
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.reauthRequired(), c.reauthRequired);
}

// The texts the client falls back to when the body gives no usable message or code. They are
// written out here so that a change of wording in the client shows up as a failure.
const char kDefaultMessage[] = "Account mode is temporarily unavailable.";
const char kDefaultCode[] = "account_persona_session_unavailable";

// Message and code are trimmed, and a blank one counts as missing, so "  " gives the default code.
// The number 7 becomes the message "7". A 401 asks for a new sign-in whatever the body says, even
// when it is HTML; with another status only the boolean true does, so the text "true" on a 500
// does not. The last argument turns the case name into the test name, which is why names hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonaError,
    ::testing::Values(
        PersonaErrorCase{
            "server_says_reauth", 409,
            R"({"code":" account_persona_conflict ","message":" Try later. ","reauthRequired":true})",
            "Try later.", "account_persona_conflict", true},
        PersonaErrorCase{"unauthorised_without_json", 401, "<html>nope</html>", kDefaultMessage, kDefaultCode,
                         true},
        PersonaErrorCase{"unauthorised_with_json", 401, R"({"code":"expired"})", kDefaultMessage, "expired",
                         true},
        PersonaErrorCase{"reauth_as_text_does_not_count", 500, R"({"reauthRequired":"true"})",
                         kDefaultMessage, kDefaultCode, false},
        PersonaErrorCase{"blank_code_and_numeric_message", 403, R"({"code":"  ","message":7})", "7",
                         kDefaultCode, false},
        PersonaErrorCase{"empty_body", 502, "", kDefaultMessage, kDefaultCode, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Registration -----------------------------------------------------------------------

TEST_F(AuthClient, RegistrationSendsVerifierAndRedirectAndReturnsTheSession)
{
    // Must come before lastRequest(), which gives the newest request the backend has taken.
    const auto registration = registerSession();

    const auto &request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kBase + QStringLiteral("/init"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    // The body is compared as text, not as parsed JSON, so the order of the fields and the
    // lifetime of 900000 ms are pinned too. The verifier can be pasted in directly because it has
    // no character that JSON escapes.
    EXPECT_EQ(request.body.toStdString(), R"({"redirect_uri":")" + successUri().toStdString()
                                              + R"(","code_verifier":")" + verifier.toStdString()
                                              + R"(","ttlMs":900000})");
    // State and secret are checked against the backend's own record of the session, so a value the
    // client mixed up or altered would show.
    EXPECT_EQ(registration.state, contract->lastRegisteredState());
    EXPECT_EQ(registration.pollSecret, contract->signInSession(registration.state)->pollSecret);
}

// A reply to the registration call and the exact message of the AuthFlowException it must lead to.
struct RegistrationCase {
    const char *name;
    ContractFault fault;
    const char *message;
};

void PrintTo(const RegistrationCase &c, std::ostream *out)
{
    *out << c.name;
}

// Takes the parameter from WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class RegistrationFailure : public test::AuthContractFixture,
                            public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationFailure, NamesWhatWasMissing)
{
    // The fault takes the place of the backend's own reply, so the answer is exactly the one the
    // case describes.
    backend.injectFault("POST", kBase + QStringLiteral("/init"), GetParam().fault);
    const QString redirect = successUri();
    const auto error = failureOf<AuthFlowException>(client->registerAuthSession(verifier, redirect));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().toStdString(), GetParam().message);
}

// The first case has a complete body with status 500, which shows that the status is checked
// before the fields. An empty state counts as missing. In the last case a poll_header is present,
// but it does not stand in for the secret.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationFailure,
    ::testing::Values(RegistrationCase{"server_error",
                                       ContractFault::status(500, R"({"state":"s","poll_secret":"p"})"),
                                       "Failed to initialize authentication session (500)"},
                      RegistrationCase{"no_state", ContractFault::status(200, R"({"poll_secret":"p"})"),
                                       "Authentication session initialized without state"},
                      RegistrationCase{"empty_state",
                                       ContractFault::status(200, R"({"state":"","poll_secret":"p"})"),
                                       "Authentication session initialized without state"},
                      RegistrationCase{"no_poll_secret",
                                       ContractFault::status(200, R"({"state":"s","poll_header":"x-other"})"),
                                       "Authentication session initialized without polling secret"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthClient, RegistrationTurnsValuesIntoTextAndIgnoresThePollHeader)
{
    // The number 42 must come back as the text "42". The poll_header names another header, yet the
    // result holds only the state and the secret and the registration succeeds.
    backend.injectFault(
        "POST", kBase + QStringLiteral("/init"),
        ContractFault::status(200, R"({"state":42,"poll_secret":"p","poll_header":"x-other"})"));
    const auto registration = registerSession();
    EXPECT_EQ(registration.state, QStringLiteral("42"));
    EXPECT_EQ(registration.pollSecret, QStringLiteral("p"));
}

TEST_F(AuthClient, RegistrationWithMalformedBodyRaisesTheDecoderError)
{
    // The decoder's FormatException has to pass through unchanged. Wrapped in an AuthFlowException
    // it would make failureOf report a different error.
    backend.injectFault("POST", kBase + QStringLiteral("/init"), ContractFault::malformedBody());
    const QString redirect = successUri();
    EXPECT_TRUE(failureOf<FormatException>(client->registerAuthSession(verifier, redirect)));
}

// --- Session status -------------------------------------------------------------------------

TEST_F(AuthClient, StatusIsPendingThenReadyWithTheSessionsTokens)
{
    const auto registration = registerSession();
    // While the sign-in is open the call returns an empty optional, not a status object that says
    // "pending". Polling code can therefore treat an empty result as "ask again".
    EXPECT_EQ(runTask(client->fetchSessionStatus(registration.state, registration.pollSecret)), std::nullopt);

    const auto &request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, kBase + QStringLiteral("/session/") + registration.state);
    EXPECT_EQ(request.header("accept"), QByteArray("application/json"));
    // The secret travels in a header and the path holds only the state.
    EXPECT_EQ(request.header("x-session-poll-secret"), registration.pollSecret.toUtf8());

    // Completing the sign-in on the backend between two identical calls is what changes the
    // answer; the client is given the same state and secret both times.
    const auto session = contract->completeSignIn(registration.state, Account::administrator);
    const auto status = runTask(client->fetchSessionStatus(registration.state, registration.pollSecret));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isReady());
    ASSERT_TRUE(status->tokens);
    EXPECT_EQ(status->tokens->accessToken, session.accessTokens.last());
    EXPECT_EQ(status->tokens->refreshToken, session.refreshToken);
    EXPECT_EQ(status->tokens->idToken, session.idToken);
    EXPECT_EQ(status->tokens->expiresIn, 3600);
    EXPECT_EQ(status->tokens->tokenType, QStringLiteral("Bearer"));
    EXPECT_EQ(status->tokens->npSessionId, session.npSessionId);
    // Only the presence of the issue time is checked, while the fields around it are compared with
    // the backend's values.
    EXPECT_TRUE(status->tokens->sessionIssuedAt);
    EXPECT_EQ(status->tokens->user, CognitoAuthContract::user(Account::administrator));
}

TEST_F(AuthClient, CancelledSignInAnswersAnErrorStatusWithItsMessage)
{
    const auto registration = registerSession();
    // The client learns of the cancellation by polling, and gets it as a returned status.
    // Exceptions are kept for calls that were refused or found no session.
    contract->cancelSignIn(registration.state);
    const auto status = runTask(client->fetchSessionStatus(registration.state, registration.pollSecret));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isError());
    EXPECT_EQ(status->message, QStringLiteral("Sign-in was cancelled."));
}

TEST_F(AuthClient, LapsedSessionIsUnavailableAndOtherStatusesAreHttpFailures)
{
    const auto registration = registerSession();
    // The wrong secret is tried while the session is still live, so the refusal can only be about
    // the secret. It arrives as a plain HTTP failure with its status in the message.
    const QString wrongSecret = QStringLiteral("not-the-secret");
    const auto refused =
        failureOf<AuthHttpException>(client->fetchSessionStatus(registration.state, wrongSecret));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 403);
    EXPECT_EQ(refused->message(), QStringLiteral("Failed to fetch session status (403)"));

    // Now the right secret is used on a lapsed session. The client raises a type of its own for
    // this, so a caller can tell "start again" from other failures without looking at status
    // codes.
    contract->expireSignIn(registration.state);
    const auto gone = failureOf<AuthSessionUnavailableException>(
        client->fetchSessionStatus(registration.state, registration.pollSecret));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->message(), QStringLiteral("Authentication session is no longer available."));
}

TEST_F(AuthClient, SessionLapsesAfterItsRegisteredLifetime)
{
    // The clock is made current before registering, so that the session's start and its later age
    // are read from the same clock.
    ManualClock clock;
    clock.makeCurrent();
    const auto registration = registerSession();
    // One millisecond before the limit the session is still pending; one more and it is gone. The
    // session therefore lapses when its age reaches the limit, not only once it is past it.
    clock.advance(std::chrono::milliseconds(CognitoAuthContract::maxSignInTtlMs - 1));
    EXPECT_EQ(runTask(client->fetchSessionStatus(registration.state, registration.pollSecret)), std::nullopt);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(failureOf<AuthSessionUnavailableException>(
        client->fetchSessionStatus(registration.state, registration.pollSecret)));
}

TEST_F(AuthClient, MalformedReadyAnswerRaisesTheDecoderError)
{
    const auto registration = registerSession();
    // The route is named by its pattern, so the fault applies whatever state the registration
    // returned.
    backend.injectFault("GET", kBase + QStringLiteral("/session/{state}"), ContractFault::malformedBody());
    EXPECT_TRUE(
        failureOf<FormatException>(client->fetchSessionStatus(registration.state, registration.pollSecret)));
}

// Records what would go on the wire and answers every request with 404.
class RecordingHttpClient : public HttpClient {
public:
    // A coroutine that awaits nothing, so it finishes without an event loop or a socket. The
    // request is copied into the list before the reply is made.
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        requests.append(request);
        HttpResponse response;
        // The client reports a 404 on a status call as AuthSessionUnavailableException, which
        // gives the path tests a known outcome without a body to decode.
        response.status = 404;
        co_return response;
    }
    void close() override {}
    bool isClosed() const override { return false; }

    // Public so that a test can take requests out or check that there were none.
    QList<HttpRequest> requests;
};

// The state comes from the server; whatever it holds, it stays one path
// segment of the status call.
TEST(SessionStatusPath, StateCannotReshapeTheRequestUrl)
{
    // Shared between the client and the test, which goes on reading the list while the client
    // still uses the recorder to send.
    const auto recorder = std::make_shared<RecordingHttpClient>();
    AuthHttpClient client(recorder, QStringLiteral("https://api.example.test/api/v2/cognito-auth"));
    const QByteArray prefix = "https://api.example.test/api/v2/cognito-auth/session/";
    const QString secret = QStringLiteral("secret");
    // `wire` is the percent-encoded form of the UTF-8 bytes. Slashes, "?" and "#" are encoded so
    // they cannot end the segment. A percent sign becomes "%25", so "%2E%2E" goes out as
    // "%252E%252E" and is not taken for "..". Three dots have no special meaning in a path and
    // stay as they are. The accented letter takes two bytes, C3 and A9.
    const struct {
        QString state;
        QByteArray wire;
    } cases[] = {
        {QStringLiteral("abc-DEF_123"), "abc-DEF_123"},
        {QStringLiteral("../../validate"), "..%2F..%2Fvalidate"},
        {QStringLiteral("a/b"), "a%2Fb"},
        {QStringLiteral("x?admin=1#frag"), "x%3Fadmin%3D1%23frag"},
        {QStringLiteral("%2E%2E"), "%252E%252E"},
        {QStringLiteral("..."), "..."},
        {QStringLiteral("sp ace"), "sp%20ace"},
        {QString::fromUtf8("\xc3\xa9tat"), "%C3%A9tat"},
    };
    for (const auto &c : cases) {
        const QString &state = c.state;
        EXPECT_TRUE(failureOf<AuthSessionUnavailableException>(client.fetchSessionStatus(state, secret)));
        // The exception alone proves little, because states that are refused before sending raise
        // the same type. A recorded request shows that this one did go out.
        ASSERT_FALSE(recorder->requests.isEmpty());
        // Taking the request out leaves the list empty, so the next state cannot pass on the
        // request of the one before.
        const QUrl url = recorder->requests.takeLast().url;
        const QByteArray encoded = url.toEncoded();
        // An assertion that stops the test, since cutting off the prefix below makes sense only if
        // it is there.
        ASSERT_TRUE(encoded.startsWith(prefix)) << encoded.constData();
        const QByteArray segment = encoded.mid(prefix.size());
        EXPECT_EQ(segment, c.wire);
        EXPECT_FALSE(segment.contains('/') || segment.contains('?') || segment.contains('#'))
            << encoded.constData();
        // Decoding must give back the exact state, so the encoding neither loses nor changes a
        // character.
        EXPECT_EQ(QUrl::fromPercentEncoding(segment), state);
        EXPECT_FALSE(url.hasQuery());
        EXPECT_FALSE(url.hasFragment());
        // What the network layer sends after folding dot segments is the same URL.
        EXPECT_EQ(url.adjusted(QUrl::NormalizePathSegments), url) << encoded.constData();
    }
}

TEST(SessionStatusPath, StatesThatCannotBeOneSegmentAreNeverSent)
{
    const auto recorder = std::make_shared<RecordingHttpClient>();
    AuthHttpClient client(recorder, QStringLiteral("https://api.example.test/api/v2/cognito-auth"));
    const QString secret = QStringLiteral("secret");
    // An empty state would leave "/session/" with no segment, and "." or ".." would be folded away
    // as path steps. Percent-encoding is no help for the dots, since URL handling treats "%2E" as
    // equal to ".".
    for (const QString &state : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        // The caller sees the same exception as for a 404, so a state that cannot be sent looks
        // like a session that is gone. Only the empty list below tells the two apart.
        EXPECT_TRUE(failureOf<AuthSessionUnavailableException>(client.fetchSessionStatus(state, secret)));
    }
    EXPECT_TRUE(recorder->requests.isEmpty());
}

// --- Exchange, refresh, revocation, validation --------------------------------------------

TEST_F(AuthClient, CodeExchangeSendsItsFieldsInOrderAndReturnsTheTokens)
{
    const auto registration = registerSession();
    // The code is read from the backend after the sign-in is complete, taking the part of the
    // browser redirect that would normally deliver it.
    const auto session = contract->completeSignIn(registration.state, Account::clinician);
    const QString code = contract->signInSession(registration.state)->authorizationCode;
    const QString redirect = successUri();

    const auto tokens = runTask(client->exchangeCodeForTokens(code, verifier, redirect, registration.state));
    const auto &request = lastRequest();
    EXPECT_EQ(request.path, kBase + QStringLiteral("/exchange"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    // Compared as text, so the order code, state, code_verifier, redirect_uri is part of what is
    // checked.
    EXPECT_EQ(request.body.toStdString(), R"({"code":")" + code.toStdString() + R"(","state":")"
                                              + registration.state.toStdString() + R"(","code_verifier":")"
                                              + verifier.toStdString() + R"(","redirect_uri":")"
                                              + redirect.toStdString() + R"("})");
    EXPECT_EQ(tokens.accessToken, session.accessTokens.last());
    EXPECT_EQ(tokens.npSessionId, session.npSessionId);

    // A code works once.
    const auto reused = failureOf<AuthHttpException>(
        client->exchangeCodeForTokens(code, verifier, redirect, registration.state));
    // The second attempt uses the very same values, so only the spent code can be the cause. The
    // message joins the prefix, the status and the server's own text.
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->statusCode(), 400);
    EXPECT_EQ(reused->message(),
              QStringLiteral("Token exchange failed: 400 - The authorization code is not valid"));
}

TEST_F(AuthClient, RefreshSendsTheTrimmedSessionIdOnlyWhenThereIsOne)
{
    const auto signedIn = signIn(Account::clinician);
    const QString refreshToken = *signedIn.tokens.refreshToken;
    // Padding is put on both sides; the body below must hold the bare id, since a padded one would
    // be a different value to the server.
    const QString paddedSession = QStringLiteral("  ") + *signedIn.tokens.npSessionId + QStringLiteral(" ");

    const auto refreshed = runTask(client->refreshTokens(refreshToken, paddedSession));
    EXPECT_EQ(lastRequest().path, kBase + QStringLiteral("/refresh"));
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(lastRequest().body.toStdString(), R"({"refresh_token":")" + refreshToken.toStdString()
                                                    + R"(","np_session_id":")"
                                                    + signedIn.tokens.npSessionId->toStdString() + R"("})");
    EXPECT_NE(refreshed.accessToken, signedIn.tokens.accessToken);
    // The answer brings no new refresh token, and the client leaves the field empty instead of
    // copying in the one it sent. The caller has to keep the old one, which the calls below use
    // again.
    EXPECT_EQ(refreshed.refreshToken, std::nullopt);
    EXPECT_EQ(refreshed.npSessionId, signedIn.tokens.npSessionId);

    // No id and an id made only of spaces are treated alike: the field is left out altogether, not
    // sent as null or "". The refresh still succeeds without it.
    for (const std::optional<QString> &blank :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
        runTask(client->refreshTokens(refreshToken, blank));
        EXPECT_EQ(lastRequest().body.toStdString(),
                  R"({"refresh_token":")" + refreshToken.toStdString() + R"("})");
    }
}

TEST_F(AuthClient, RefreshOfARevokedSessionFailsWithTheServerText)
{
    const auto signedIn = signIn(Account::patient);
    // The session is revoked directly on the backend, so the client still holds tokens that look
    // valid and learns of it only from the refused refresh.
    contract->revokeSession(*signedIn.tokens.npSessionId);
    const QString refreshToken = *signedIn.tokens.refreshToken;
    const std::optional<QString> sessionId = signedIn.tokens.npSessionId;
    const auto error = failureOf<AuthHttpException>(client->refreshTokens(refreshToken, sessionId));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_EQ(error->message(), QStringLiteral("Token refresh failed: 401 - The refresh token is not valid"));
}

TEST_F(AuthClient, RevocationSendsSessionThenRefreshTokenAndWorksOnce)
{
    const auto signedIn = signIn(Account::clinician);
    const QString refreshToken = *signedIn.tokens.refreshToken;
    const QString sessionId = *signedIn.tokens.npSessionId;

    // Checked by the order of its fields as well: the session id comes first here, whereas a
    // refresh sends the refresh token first.
    runTask(client->revokeSession(refreshToken, sessionId));
    EXPECT_EQ(lastRequest().path, kBase + QStringLiteral("/session/revoke"));
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(lastRequest().body.toStdString(), R"({"np_session_id":")" + sessionId.toStdString()
                                                    + R"(","refresh_token":")" + refreshToken.toStdString()
                                                    + R"("})");
    EXPECT_TRUE(contract->session(sessionId)->revoked);

    // Revoking is not repeatable without an error. A second call with the same values fails with
    // 401, and the client passes that on instead of taking it as already done.
    const auto again = failureOf<AuthHttpException>(client->revokeSession(refreshToken, sessionId));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message(), QStringLiteral("Session revocation failed: 401 - The session is not known"));
}

// A `status` of 0 marks a case where the call must succeed; `message` is then not used.
struct HttpFailureCase {
    const char *name;
    ContractFault fault;
    int status;
    const char *message;
};

void PrintTo(const HttpFailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class RevocationAnswer : public test::AuthContractFixture,
                         public ::testing::WithParamInterface<HttpFailureCase> {};

TEST_P(RevocationAnswer, MessageIsPrefixStatusAndTheFirstServerText)
{
    backend.injectFault("POST", kBase + QStringLiteral("/session/revoke"), GetParam().fault);
    // Any text will do for the token and the id, because the fault answers in place of the backend
    // and no session is looked up.
    const QString refreshToken = QStringLiteral("r");
    const QString sessionId = QStringLiteral("s");
    // Success returns nothing to compare, so it is enough that no exception comes out. The rest of
    // the test needs an error and is left out.
    if (GetParam().status == 0) {
        EXPECT_NO_THROW(runTask(client->revokeSession(refreshToken, sessionId)));
        return;
    }
    const auto error = failureOf<AuthHttpException>(client->revokeSession(refreshToken, sessionId));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), GetParam().status);
    EXPECT_EQ(error->message().toStdString(), GetParam().message);
}

// The text is the first usable one of error.message, error.code, message and code. It is trimmed,
// and a blank one is skipped: "  " with the code E1 gives "E1", though a message "m" is there too.
// An "error" that is not an object is passed over, and the number 17 becomes "17". With no text,
// or a body that is not JSON, the message ends after the status without " - ". A 201 counts as a
// failure although it is in the 2xx range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevocationAnswer,
    ::testing::Values(
        HttpFailureCase{"no_content_succeeds", ContractFault::status(204), 0, ""},
        HttpFailureCase{
            "error_message_first",
            ContractFault::status(500, R"({"error":{"message":" Boom ","code":"E1"},"message":"m"})"), 500,
            "Session revocation failed: 500 - Boom"},
        HttpFailureCase{"error_code_when_no_error_message",
                        ContractFault::status(500, R"({"error":{"message":"  ","code":"E1"},"message":"m"})"),
                        500, "Session revocation failed: 500 - E1"},
        HttpFailureCase{"error_not_an_object",
                        ContractFault::status(503, R"({"error":"x","message":"m","code":"c"})"), 503,
                        "Session revocation failed: 503 - m"},
        HttpFailureCase{"code_last", ContractFault::status(409, R"({"code":17})"), 409,
                        "Session revocation failed: 409 - 17"},
        HttpFailureCase{"empty_body", ContractFault::status(500), 500, "Session revocation failed: 500"},
        HttpFailureCase{"body_not_json",
                        ContractFault::answer(ContractReply::text(502, "<html>bad gateway</html>")), 502,
                        "Session revocation failed: 502"},
        HttpFailureCase{"created_is_not_success", ContractFault::status(201, "{}"), 201,
                        "Session revocation failed: 201"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthClient, UserInfoSendsTheBearerAndReturnsTheUserObjectOnly)
{
    const auto signedIn = signIn(Account::patient);
    const QString accessToken = signedIn.tokens.accessToken;
    const auto user = runTask(client->refreshUserInfo(accessToken));
    EXPECT_EQ(lastRequest().method, "GET");
    EXPECT_EQ(lastRequest().path, kBase + QStringLiteral("/validate"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer ") + accessToken.toUtf8());
    EXPECT_EQ(user, CognitoAuthContract::user(Account::patient));

    // Set for one call only, so that the next one reaches the backend's real token check. A user
    // given as text and not as an object yields an empty result, not an error.
    backend.injectFault("GET", kBase + QStringLiteral("/validate"),
                        ContractFault::status(200, R"({"user":"patient"})").once());
    EXPECT_EQ(runTask(client->refreshUserInfo(accessToken)), std::nullopt);

    // Expires the access tokens on the backend while the client sends the same one as before, so
    // the 401 comes from the token's age and not from its text.
    contract->expireAccessTokens(*signedIn.tokens.npSessionId);
    const auto error = failureOf<AuthHttpException>(client->refreshUserInfo(accessToken));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              QStringLiteral("Failed to refresh user info: 401 - The access token is not valid"));
}

// --- Personas --------------------------------------------------------------------------------

TEST_F(AuthClient, CurrentPersonaIsReadWithBearerAndAccept)
{
    const auto signedIn = signIn(Account::administrator);
    const QString accessToken = signedIn.tokens.accessToken;
    const AccountPersonaState state = runTask(client->getCurrentPersonaState(accessToken));
    EXPECT_EQ(lastRequest().path, kBase + QStringLiteral("/session/persona/current"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer ") + accessToken.toUtf8());
    EXPECT_EQ(lastRequest().header("accept"), QByteArray("application/json"));
    EXPECT_EQ(state.activePersona, AccountPersona::admin);
    EXPECT_EQ(state.availablePersonas, (QList<AccountPersona>{AccountPersona::admin, AccountPersona::hcp}));
    EXPECT_EQ(state.npSessionId, *signedIn.tokens.npSessionId);
    EXPECT_EQ(state.personaVersion, 1);
    // Reading the current persona is not a switch, so `changed` stays false; the switch test below
    // expects it to be true.
    EXPECT_FALSE(state.changed);
}

TEST_F(AuthClient, PersonaSwitchRotatesTheSessionOnTheServer)
{
    const auto signedIn = signIn(Account::administrator);
    const QString accessToken = signedIn.tokens.accessToken;
    // Kept from before the switch: the request must carry this id, and the checks afterwards need
    // it to show that the session got a new one.
    const QString sessionId = *signedIn.tokens.npSessionId;

    const AccountPersonaState state =
        runTask(client->switchPersona(accessToken, sessionId, AccountPersona::hcp));
    const auto &request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kBase + QStringLiteral("/session/persona/switch"));
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ") + accessToken.toUtf8());
    EXPECT_EQ(request.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(request.body.toStdString(),
              R"({"persona":"hcp","np_session_id":")" + sessionId.toStdString() + R"("})");

    EXPECT_EQ(state.activePersona, AccountPersona::hcp);
    EXPECT_EQ(state.personaVersion, 2);
    // The switch replaces the session id, so a caller must store the one from the answer and use
    // it from then on.
    EXPECT_NE(state.npSessionId, sessionId);
    EXPECT_TRUE(state.changed);
    EXPECT_TRUE(state.cacheResetRequired);
    // Looking up the old id on the backend leads to a record that carries the new id, so the
    // client's value is the one the server now holds.
    EXPECT_EQ(contract->session(sessionId)->npSessionId, state.npSessionId);
}

TEST_F(AuthClient, PersonaRefusalsArriveAsPersonaErrors)
{
    const auto signedIn = signIn(Account::clinician);
    const QString accessToken = signedIn.tokens.accessToken;
    const QString sessionId = *signedIn.tokens.npSessionId;

    // The session is valid but the clinician may not take the admin persona. That is a 403 with
    // the server's code, and no new sign-in is asked for because it would not change the answer.
    const auto refused = failureOf<AccountPersonaApiException>(
        client->switchPersona(accessToken, sessionId, AccountPersona::admin));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 403);
    EXPECT_EQ(refused->code(), QStringLiteral("account_persona_not_eligible"));
    EXPECT_FALSE(refused->reauthRequired());

    // Done last, since the refusal above needs a live session. The same kind of exception now
    // comes with a 401, and that status makes it ask for a new sign-in.
    contract->revokeSession(sessionId);
    const auto gone = failureOf<AccountPersonaApiException>(client->getCurrentPersonaState(accessToken));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 401);
    EXPECT_TRUE(gone->reauthRequired());
}

TEST_F(AuthClient, MalformedPersonaAnswerIsTheInvalidResponseError)
{
    // No sign-in is needed, because the fault answers before the token could matter.
    const QString accessToken = QStringLiteral("token");
    backend.injectFault("GET", kBase + QStringLiteral("/session/persona/current"),
                        ContractFault::malformedBody());
    // A body that cannot be decoded is turned into the persona error here, unlike registration and
    // status calls, which let the FormatException through.
    const auto error = failureOf<AccountPersonaApiException>(client->getCurrentPersonaState(accessToken));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("account_persona_response_invalid"));
    EXPECT_EQ(error->statusCode(), 503);
}

// --- Transport failures and the client's lifetime ----------------------------------------------

TEST_F(AuthClient, DroppedConnectionsPropagateAsTransportFailuresFromEveryCall)
{
    // Faults are keyed by method and route, so one is set for each of the five calls made below.
    // None of them needs a session, as the connection is dropped instead of answered.
    backend.injectFault("POST", kBase + QStringLiteral("/init"), ContractFault::dropConnection());
    backend.injectFault("GET", kBase + QStringLiteral("/session/{state}"), ContractFault::dropConnection());
    backend.injectFault("POST", kBase + QStringLiteral("/refresh"), ContractFault::dropConnection());
    backend.injectFault("GET", kBase + QStringLiteral("/session/persona/current"),
                        ContractFault::dropConnection());
    backend.injectFault("POST", kBase + QStringLiteral("/session/persona/switch"),
                        ContractFault::dropConnection());
    const QString text = QStringLiteral("abc");
    const QString redirect = successUri();

    EXPECT_TRUE(failureOf<HttpTransportException>(client->registerAuthSession(verifier, redirect)));
    EXPECT_TRUE(failureOf<HttpTransportException>(client->fetchSessionStatus(text, text)));
    EXPECT_TRUE(failureOf<HttpTransportException>(client->refreshTokens(text, text)));
    // A persona call must not dress a transport failure up as a server answer.
    EXPECT_TRUE(failureOf<HttpTransportException>(client->getCurrentPersonaState(text)));
    EXPECT_TRUE(failureOf<HttpTransportException>(client->switchPersona(text, text, AccountPersona::hcp)));
}

// Wraps a task of any result type as one without a result, so that calls returning different
// things fit the single function type in StalledCallCase. The task is taken by value, so the
// wrapper owns it until it has finished.
template<typename T>
QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    // An exception from the inner task comes out of this await and so out of the wrapper, which is
    // what lets the test still see the time-out.
    co_await std::move(task);
}

// `method` and `path` name the route to stall, relative to kBase, and `call` starts the matching
// request on the client it is given. The two must agree, or the backend would answer and no
// request would be held.
struct StalledCallCase {
    const char *name;
    const char *method;
    const char *path;
    std::function<QCoro::Task<void>(AuthHttpClient &)> call;
};

void PrintTo(const StalledCallCase &c, std::ostream *out)
{
    *out << c.name;
}

// Adds the parameter to AuthClient through WithParamInterface, which does not bring in a second
// ::testing::Test base.
class StalledCall : public AuthClient, public ::testing::WithParamInterface<StalledCallCase> {};

// A backend that takes a call and never answers: the call fails as a
// time-out of the transport once the pinned client's time-outs have passed,
// on the manual clock.
TEST_P(StalledCall, RunsOutAfterThePinnedClientsTimeOuts)
{
    // Installed before the call starts, so that the request's time-outs are measured on it and the
    // test need not wait in real time.
    ManualClock clock;
    clock.makeCurrent();
    const StalledCallCase &c = GetParam();
    backend.injectFault(c.method, kBase + QString::fromLatin1(c.path), ContractFault::hold());
    // The task starts running when it is made, without being awaited, so the request is already on
    // its way here.
    auto task = c.call(*client);
    // Waits until the backend holds the request. Moving the clock before that could use up the
    // time before the request was really under way.
    ASSERT_TRUE(backend.waitForHeld(1));

    // One millisecond short of the limit. Handling the pending events gives a time-out that fired
    // too early the chance to finish the task, so the check that it is not ready means something.
    clock.advance(PinnedHttpClient::requestTimeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady()) << "ran out early";
    clock.advance(std::chrono::milliseconds(1));
    // Runs the task to its end, now that the clock stands exactly at the limit, and takes the
    // exception it ends with.
    const auto error = failureOf<HttpTransportException>(std::move(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpTransportException::Kind::Timeout);
    backend.releaseHeld();
}

// Lives at namespace scope so that the lambdas can use it without a capture and it is still there
// while a started call is suspended.
const QString kStalledText = QStringLiteral("abc");

// One case for each call the client makes to a route of its own, from the runtime configuration to
// the persona switch. The poll is stalled by the pattern "{state}" while the call itself sends
// "abc" as its state. Revocation already has no result, so it is returned without discardResult.
INSTANTIATE_TEST_SUITE_P(
    Calls, StalledCall,
    ::testing::Values(
        StalledCallCase{"RuntimeConfiguration", "GET", "/runtime-config",
                        [](AuthHttpClient &c) { return discardResult(c.fetchRuntimeConfig()); }},
        StalledCallCase{"Registration", "POST", "/init",
                        [](AuthHttpClient &c) {
                            return discardResult(c.registerAuthSession(kStalledText, kStalledText));
                        }},
        StalledCallCase{"Poll", "GET", "/session/{state}",
                        [](AuthHttpClient &c) {
                            return discardResult(c.fetchSessionStatus(kStalledText, kStalledText));
                        }},
        StalledCallCase{"CodeExchange", "POST", "/exchange",
                        [](AuthHttpClient &c) {
                            return discardResult(c.exchangeCodeForTokens(kStalledText, kStalledText,
                                                                         kStalledText, kStalledText));
                        }},
        StalledCallCase{
            "Refresh", "POST", "/refresh",
            [](AuthHttpClient &c) { return discardResult(c.refreshTokens(kStalledText, kStalledText)); }},
        StalledCallCase{"Revocation", "POST", "/session/revoke",
                        [](AuthHttpClient &c) { return c.revokeSession(kStalledText, kStalledText); }},
        StalledCallCase{"UserInfo", "GET", "/validate",
                        [](AuthHttpClient &c) { return discardResult(c.refreshUserInfo(kStalledText)); }},
        StalledCallCase{
            "CurrentPersona", "GET", "/session/persona/current",
            [](AuthHttpClient &c) { return discardResult(c.getCurrentPersonaState(kStalledText)); }},
        StalledCallCase{"PersonaSwitch", "POST", "/session/persona/switch",
                        [](AuthHttpClient &c) {
                            return discardResult(
                                c.switchPersona(kStalledText, kStalledText, AccountPersona::hcp));
                        }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthClient, CallOutlivesTheClientObjectThatStartedIt)
{
    // Holding the reply keeps the call suspended in the middle, and limiting it to one request
    // lets later ones through.
    backend.injectFault("GET", kBase + QStringLiteral("/runtime-config"), ContractFault::hold().once());
    auto task = client->fetchRuntimeConfig();
    // The client may be destroyed only once the request is under way; otherwise the test would not
    // show that a running call survives.
    ASSERT_TRUE(backend.waitForHeld(1));
    // From here on the suspended call can rely only on what it keeps alive itself. Reading a
    // member of the client after its await would touch a destroyed object.
    client.reset();
    backend.releaseHeld();
    const AuthRuntimeConfig config = runTask(std::move(task));
    // A full result, not just the absence of a crash: the reply was still decoded after the client
    // object had gone.
    EXPECT_EQ(config.apiBaseUrl, contract->apiBaseUrl());
}

} // namespace
} // namespace np
