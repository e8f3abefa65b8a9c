/*
 * Runs MfaPasskeysService through a real HTTP client against a contract backend that plays the
 * server. A test signs in, optionally sets an override or a one-time fault for the next answer,
 * then calls the service and compares the value or exception it gets. The contract also records
 * requests and keeps the state of each account, so a test can check what was sent and what it
 * changed. Overrides and faults must be set before the call they are meant for.
 */
#include "account_fixture.h"

#include "app/account/mfa_passkeys_service.h"
#include "app/net/api_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "tests/support/mfa_contract.h"

#include <QUrlQuery>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kClinician = QStringLiteral("demo-clinician");

// Adds the MFA contract to the account fixture and builds the service on first use, so a test can
// sign in or prepare answers beforehand.
class MfaPasskeys : public AccountFixture {
protected:
    // The base set-up runs first, so that the contract is installed on a backend that is ready.
    void SetUp() override
    {
        AccountFixture::SetUp();
        mfa = installMfaContract(backend);
    }

    MfaPasskeysService &service()
    {
        // Later calls return the same object, so the steps of one test share one client and one
        // container.
        if (!m_service) {
            client = PinnedHttpClient::create();
            m_service = std::make_unique<MfaPasskeysService>(container(), client);
        }
        return *m_service;
    }

    // Handle to the server side: the tests use it to override answers, read recorded requests and
    // look at account state.
    std::shared_ptr<MfaContract> mfa;
    HttpClientPtr client;

private:
    // Declared after client, and therefore destroyed before it.
    std::unique_ptr<MfaPasskeysService> m_service;
};

// One server answer with the result expected from it. The count and the ids are separate because
// they may disagree.
struct ListingCase {
    const char *name;
    Json document;
    int count;
    QStringList ids;
};

// A whole-number count from the server is taken as it is, even when it differs from the entries
// shown. Otherwise the usable entries are counted.
TEST_F(MfaPasskeys, ListingsCountAsTheServerSaysAndShowOnlyEntriesWithAnId)
{
    signIn(kClinician);
    const Json valid{{"credentialId", "abc"}, {"friendlyName", "Laptop"}};
    // In the first case five entries hold one usable id, yet the count is 2 because the server
    // says so. With 2.0 or "2" the count is ignored and the single entry gives 1. With no list but
    // a count of 3, the result is 3 and no ids.
    const ListingCase cases[] = {
        {"count above the entries",
         {{"credentials",
           Json::array({valid, {{"friendlyName", "no id"}}, {{"credentialId", "  "}}, 7, "x"})},
          {"count", 2}},
         2,
         {"abc"}},
        {"no count: the entries",
         {{"credentials", Json::array({valid, {{"credentialId", "def"}}})}},
         2,
         {"abc", "def"}},
        {"count as a float: the entries",
         {{"credentials", Json::array({valid})}, {"count", 2.0}},
         1,
         {"abc"}},
        {"count as text: the entries", {{"credentials", Json::array({valid})}, {"count", "2"}}, 1, {"abc"}},
        {"credentials not a list", {{"credentials", valid}}, 0, {}},
        {"credentials not a list, count given", {{"credentials", "none"}, {"count", 3}}, 3, {}},
        {"empty object", Json::object(), 0, {}},
        {"not an object", Json::array({valid}), 0, {}},
    };
    for (const auto &c : cases) {
        mfa->setListOverride(c.document);
        const PasskeyListResult result = runTask(service().listPasskeys());
        EXPECT_EQ(result.count, c.count) << c.name;
        QStringList ids;
        for (const auto &credential : result.credentials)
            ids << credential.credentialId;
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// Entries without a usable id are skipped, but a field of the wrong type fails the whole listing,
// even when the other entries are good.
TEST_F(MfaPasskeys, EntryTextsAreTrimmedAndAnyOtherTypeFailsTheListing)
{
    signIn(kClinician);
    mfa->setListOverride(
        Json{{"credentials", Json::array({{{"credentialId", " id-1 "},
                                           {"friendlyName", "  "},
                                           {"createdAt", " 2026-03-02 "},
                                           {"authenticatorAttachment", "cross-platform"}},
                                          {{"credentialId", "id-2"}, {"friendlyName", nullptr}}})}});
    const PasskeyListResult result = runTask(service().listPasskeys());
    ASSERT_EQ(result.credentials.size(), 2);
    // The blank name becomes an empty text that is still present. In the second entry a null name
    // and missing fields give no value at all.
    EXPECT_EQ(result.credentials[0],
              (PasskeyCredentialSummary{QStringLiteral("id-1"), QString(), QStringLiteral("2026-03-02"),
                                        QStringLiteral("cross-platform")}));
    EXPECT_EQ(result.credentials[1],
              (PasskeyCredentialSummary{QStringLiteral("id-2"), std::nullopt, std::nullopt, std::nullopt}));

    for (const char *field : {"credentialId", "friendlyName", "createdAt", "authenticatorAttachment"}) {
        // Starts from a valid id so that the field under test is the one thing wrong. For
        // credentialId the next line replaces that id with a number.
        Json entry{{"credentialId", "ok"}};
        entry[field] = 5;
        mfa->setListOverride(
            Json{{"credentials", Json::array({{{"credentialId", "fine"}}, entry})}, {"count", 2}});
        EXPECT_THROW(runTask(service().listPasskeys()), FormatException) << field;
    }
}

// Makes one call of each kind and then inspects the four recorded requests by position, so the
// order of the calls matters.
TEST_F(MfaPasskeys, RequestsCarryTheTokenAndOnlyTheBodiesTheyNeed)
{
    const QString token = signIn(kClinician);

    const PasskeyListResult listed = runTask(service().listPasskeys());
    ASSERT_EQ(listed.count, 1);
    const QString id = listed.credentials.value(0).credentialId;
    // The path check below proves something only if the id holds both characters that need
    // encoding.
    ASSERT_TRUE(id.contains(QLatin1Char('/')) && id.contains(QLatin1Char('+')));
    EXPECT_EQ(runTask(service().deletePasskey(id)), 0);
    EXPECT_TRUE(mfa->state(kClinician).passkeys.isEmpty());

    const QString uri = runTask(service().startAuthenticatorSetup());
    try {
        // The blanks around the code must not reach the server; the recorded body further down
        // holds the bare digits.
        runTask(service().confirmAuthenticator(QStringLiteral(" 000000 ")));
    } catch (const ApiException &) {
        // Only the request's form matters here.
    }

    const auto received = mfa->received();
    ASSERT_EQ(received.size(), 4);
    // The id is one segment: its "/" and "+" are encoded, not a second segment.
    EXPECT_EQ(received[1].method, QByteArray("DELETE"));
    // "/" is sent as %2F and "+" as %2B. Left bare, the slash would split the id into two path
    // segments.
    EXPECT_EQ(received[1].path, QStringLiteral("/api/v2/mfa/passkeys/Y2xpbmljaWFu%2FbGFwdG9w%2B1"));
    // Positions 0 and 1 are the listing and the deletion. They carry neither a body nor a content
    // type.
    for (const int bodiless : {0, 1}) {
        EXPECT_TRUE(received[bodiless].body.isEmpty()) << bodiless;
        EXPECT_FALSE(received[bodiless].contentType.has_value()) << bodiless;
    }
    // Starting the setup has nothing to say but still sends an empty JSON object, with its content
    // type.
    EXPECT_EQ(received[2].body, QByteArray("{}"));
    // Compared byte for byte, so the order of the two fields counts as well as their values.
    EXPECT_EQ(received[3].body,
              QByteArray(R"({"userCode":"000000","friendlyDeviceName":"Authenticator app"})"));
    for (const int withBody : {2, 3})
        EXPECT_EQ(received[withBody].contentType, QByteArray("application/json")) << withBody;
    for (const auto &request : received) {
        EXPECT_EQ(request.account, kClinician) << request.path.toStdString();
        EXPECT_EQ(request.accept, QByteArray("application/json")) << request.path.toStdString();
    }
    // The contract's record names the account; the header itself is read from the raw request to
    // check the exact token.
    const auto last = lastRequestTo(MfaPasskeysService::authenticatorConfirmPath());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_TRUE(uri.startsWith(QStringLiteral("otpauth://totp/")));
}

// Plays the authenticator app: takes the secret out of the issued URI, computes codes from it and
// confirms with them.
TEST_F(MfaPasskeys, TheCodeOfTheIssuedSecretEnrolsTheAuthenticatorAndAnyOtherDoesNot)
{
    signIn(kClinician);
    const QString uri = runTask(service().startAuthenticatorSetup());
    const QByteArray secret =
        MfaContract::fromBase32(QUrlQuery(QUrl(uri)).queryItemValue(QStringLiteral("secret")));
    // Guards the decoding: with a short or empty secret, the codes computed below would mean
    // nothing.
    ASSERT_EQ(secret.size(), 20);

    const QString right = MfaContract::totpCode(secret, clock.now());
    // Adds one and wraps at a million, then pads to six digits: 000041 gives 000042 and 999999
    // gives 000000.
    const QString wrong = QStringLiteral("%1").arg((right.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
    try {
        runTask(service().confirmAuthenticator(wrong));
        ADD_FAILURE() << "a wrong code enrolled";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 400);
        EXPECT_EQ(error.message(), QStringLiteral("The code does not match the authenticator"));
    }
    // The refused code must leave nothing enrolled. The pending secret stays usable, as the
    // confirmation below succeeds without a new start.
    EXPECT_TRUE(mfa->state(kClinician).enrolledSecret.isEmpty());

    // Thirty seconds on, the app shows the next code; the server allows one step.
    advance(std::chrono::seconds(30));
    runTask(service().confirmAuthenticator(MfaContract::totpCode(secret, clock.now())));
    const auto state = mfa->state(kClinician);
    EXPECT_EQ(state.enrolledSecret, secret);
    EXPECT_EQ(state.enrolledDeviceName, QStringLiteral("Authenticator app"));
    // Once confirmed, the secret moves from pending to enrolled and does not stay in both places.
    EXPECT_TRUE(state.pendingSecret.isEmpty());
}

// A successful answer with a missing or unusable field is not an error: the URI falls back to an
// empty text and the remaining count to 0.
TEST_F(MfaPasskeys, AnswerReadingsFallBackWhereTheServerSaysNothingUsable)
{
    signIn(kClinician);
    const struct {
        const char *name;
        Json document;
        QString uri;
    } starts[] = {
        {"trimmed",
         {{"otpauthUri", "  otpauth://totp/x?secret=AB \n"}},
         QStringLiteral("otpauth://totp/x?secret=AB")},
        {"missing", Json::object(), QString()},
        {"not text", {{"otpauthUri", 12}}, QString()},
        {"blank", {{"otpauthUri", "   "}}, QString()},
    };
    for (const auto &c : starts) {
        mfa->setStartOverride(c.document);
        EXPECT_EQ(runTask(service().startAuthenticatorSetup()), c.uri) << c.name;
    }

    const struct {
        const char *name;
        Json document;
        int remaining;
    } removals[] = {
        {"integer", {{"remainingCount", 3}}, 3},
        {"missing", Json::object(), 0},
        {"float", {{"remainingCount", 3.0}}, 0},
    };
    for (const auto &c : removals) {
        // The injected answer replaces the contract's own, so the id need not exist. It is used up
        // by one request, which leaves the next case to its own answer.
        backend.injectFault("DELETE", MfaPasskeysService::passkeysPath() + QStringLiteral("/{id}"),
                            ContractFault::answer(ContractReply::json(200, c.document)).once());
        EXPECT_EQ(runTask(service().deletePasskey(QStringLiteral("any"))), c.remaining) << c.name;
    }
}

// Puts the four operations through the same failures. The server's message is used when the answer
// carries one, and the operation's own fallback text when it does not.
TEST_F(MfaPasskeys, FailuresCarryTheServersMessageOrTheFallback)
{
    signIn(kClinician);
    const struct {
        const char *name;
        QByteArray method;
        QString path;
        // Gives the four calls one signature. The first three discard their results in a small
        // coroutine; the last already returns a task without a value.
        std::function<QCoro::Task<void>(MfaPasskeysService &)> call;
        QString fallback;
    } cases[] = {
        {"list", "GET", MfaPasskeysService::passkeysPath(),
         [](MfaPasskeysService &s) -> QCoro::Task<void> { co_await s.listPasskeys(); },
         QStringLiteral("Unable to load passkeys")},
        {"delete", "DELETE", MfaPasskeysService::passkeysPath() + QStringLiteral("/{id}"),
         [](MfaPasskeysService &s) -> QCoro::Task<void> { co_await s.deletePasskey(QStringLiteral("x")); },
         QStringLiteral("Unable to remove passkey")},
        {"start", "POST", MfaPasskeysService::authenticatorStartPath(),
         [](MfaPasskeysService &s) -> QCoro::Task<void> { co_await s.startAuthenticatorSetup(); },
         QStringLiteral("Unable to start authenticator setup")},
        {"confirm", "POST", MfaPasskeysService::authenticatorConfirmPath(),
         [](MfaPasskeysService &s) { return s.confirmAuthenticator(QStringLiteral("123456")); },
         QStringLiteral("Unable to confirm authenticator")},
    };
    for (const auto &c : cases) {
        // A bare status reads as the fallback; a 201 or 204 is no success either.
        for (const int status : {500, 201, 204}) {
            // Each fault serves one request, so each status is seen by exactly one call.
            backend.injectFault(c.method, c.path, ContractFault::status(status).once());
            try {
                runTask(c.call(service()));
                ADD_FAILURE() << c.name << " " << status << " succeeded";
            } catch (const ApiException &error) {
                EXPECT_EQ(error.statusCode(), status) << c.name;
                EXPECT_EQ(error.message(), c.fallback) << c.name;
            }
        }
        // This answer has an error body, so its message must win over the fallback, and the status
        // must still come through.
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
    // An unknown passkey is the server's refusal, not a silent zero.
    try {
        // No fault is injected here; the contract itself answers 404 for an id it does not know.
        runTask(service().deletePasskey(QStringLiteral("gone")));
        ADD_FAILURE() << "removed a passkey that is not there";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
}

// Without a sign-in the service must throw before it reaches the network, and the empty request
// record confirms that for a GET and a POST.
TEST_F(MfaPasskeys, WithoutASessionNothingIsSent)
{
    container();
    EXPECT_THROW(runTask(service().listPasskeys()), SessionExpiredException);
    EXPECT_THROW(runTask(service().startAuthenticatorSetup()), SessionExpiredException);
    EXPECT_TRUE(mfa->received().isEmpty());
}

} // namespace
} // namespace np::test
