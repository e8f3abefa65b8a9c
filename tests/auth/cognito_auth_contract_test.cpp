// The contract backend's sign-in service as a browser and the application see
// it: the hosted pages, their checks, and the tokens the service issues.

#include "foundation/clock.h"
#include "tests/auth/auth_contract_fixture.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::CognitoAuthContract;
using test::runTask;
using Account = CognitoAuthContract::DemoAccount;

// Plays two parties against one contract backend: browser sends the raw requests of a web browser,
// while the inherited client speaks the sign-in API as the application does. Because both reach
// the same backend, a form posted through browser shows up in what status() reads through client,
// and the tests below rest on that link.
class HostedPages : public test::AuthContractFixture {
protected:
    void SetUp() override
    {
        AuthContractFixture::SetUp();
        browser = createPinnedHttpClient();
    }

    // A browser's request: redirects are looked at, not followed.
    HttpResponse get(const QString &pathAndQuery)
    {
        const QUrl url = backend.url(pathAndQuery);
        HttpRequestOptions options;
        // Without this a 302 would be replaced by the page it leads to, and the tests could no
        // longer read its status and location header.
        options.followRedirects = false;
        return runTask(browser->get(url, options));
    }

    HttpResponse postForm(const QString &path, const QUrlQuery &form)
    {
        const QUrl url = backend.url(path);
        QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8();
        HttpRequestOptions options;
        options.followRedirects = false;
        options.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        return runTask(browser->post(url, body, options));
    }

    // Builds a sign-in link from a registration, so a test can spoil one part and keep the rest
    // valid. extra is appended as it stands, after the encoded query: it has to be encoded already
    // and begin with an ampersand, as in &screen_hint=signup.
    QString authorizePath(const AuthSessionRegistration &registration, const QString &challenge,
                          const QString &extra = {})
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), CognitoAuthContract::clientId());
        query.addQueryItem(QStringLiteral("redirect_uri"), successUri());
        query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
        query.addQueryItem(QStringLiteral("code_challenge"), challenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("state"), registration.state);
        return QStringLiteral("/hosted/oauth2/authorize?") + query.toString(QUrl::FullyEncoded) + extra;
    }

    // The account field doubles as the choice of button: it takes an account name such as
    // clinician, or the word cancel to give up the sign-in.
    QUrlQuery completion(const AuthSessionRegistration &registration, const QString &challenge,
                         const QString &account)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("state"), registration.state);
        form.addQueryItem(QStringLiteral("code_challenge"), challenge);
        form.addQueryItem(QStringLiteral("account"), account);
        return form;
    }

    std::optional<AuthSessionStatus> status(const AuthSessionRegistration &registration)
    {
        return runTask(client->fetchSessionStatus(registration.state, registration.pollSecret));
    }

    HttpClientPtr browser;
};

TEST_F(HostedPages, BrowserSignInCompletesTheRegisteredSession)
{
    const auto registration = registerSession();
    const QString challenge = challengeOf(verifier);

    const HttpResponse page = get(authorizePath(registration, challenge));
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("content-type")->startsWith("text/html"));
    const QString html = page.text();
    for (const char *label : {"Sign in as clinician", "Sign in as patient", "Sign in as administrator",
                              "Sign in as pending account", "Cancel"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(label))) << label;
    EXPECT_TRUE(html.contains(registration.state));
    EXPECT_FALSE(html.contains(QStringLiteral("http://"))) << "the page loads nothing from elsewhere";

    const HttpResponse done = postForm(QStringLiteral("/hosted/oauth2/complete"),
                                       completion(registration, challenge, QStringLiteral("administrator")));
    ASSERT_EQ(done.status, 302);
    EXPECT_EQ(done.header("location"), successUri().toUtf8());
    // postForm() stops at the redirect, so the landing page is asked for by itself. get() puts the
    // backend's address in front, hence the path alone.
    const HttpResponse success = get(QUrl(successUri()).path());
    EXPECT_EQ(success.status, 200);
    EXPECT_TRUE(success.text().contains(QStringLiteral("Signed in. You can return to Nolder Parvex.")));

    const auto ready = status(registration);
    ASSERT_TRUE(ready && ready->tokens);
    EXPECT_EQ(ready->tokens->user, CognitoAuthContract::user(Account::administrator));
}

TEST_F(HostedPages, CompletionWithAnotherChallengeIsRefused)
{
    const auto registration = registerSession();
    // Made by the same helper as the right challenge, so it has the proper form and differs in
    // value alone. State and account are valid, which leaves the mismatch as the reason for the
    // 400.
    const QString otherChallenge =
        challengeOf(QStringLiteral("another-verifier-0123456789-0123456789-abcdef"));
    const HttpResponse refused =
        postForm(QStringLiteral("/hosted/oauth2/complete"),
                 completion(registration, otherChallenge, QStringLiteral("clinician")));
    EXPECT_EQ(refused.status, 400);
    // An empty status, not an error, shows that the refused form left the session pending; a
    // cancelled one reports an error instead, as the next test shows.
    EXPECT_EQ(status(registration), std::nullopt);
}

TEST_F(HostedPages, CancelTurnsTheSessionIntoAnError)
{
    const auto registration = registerSession();
    const HttpResponse page =
        postForm(QStringLiteral("/hosted/oauth2/complete"),
                 completion(registration, challengeOf(verifier), QStringLiteral("cancel")));
    EXPECT_EQ(page.status, 200);
    const auto cancelled = status(registration);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->isError());
    EXPECT_EQ(cancelled->message, QStringLiteral("Sign-in was cancelled."));
}

TEST_F(HostedPages, AuthorizeLinksMustMatchTheRegistration)
{
    const auto registration = registerSession();
    const QString challenge = challengeOf(verifier);
    // A link with a further parameter passes, so the refusals below come from the one part that
    // each of them changes.
    EXPECT_EQ(get(authorizePath(registration, challenge, QStringLiteral("&screen_hint=signup"))).status, 200);

    AuthSessionRegistration unknown = registration;
    unknown.state = QStringLiteral("unknown-state");
    EXPECT_EQ(get(authorizePath(unknown, challenge)).status, 400);
    EXPECT_EQ(get(authorizePath(registration, QString())).status, 400);
    // Swaps the method name in a finished link and leaves the challenge as it was, so the S256
    // method itself is what the service insists on.
    QString plain = authorizePath(registration, challenge);
    plain.replace(QStringLiteral("code_challenge_method=S256"),
                  QStringLiteral("code_challenge_method=plain"));
    EXPECT_EQ(get(plain).status, 400);
}

TEST_F(HostedPages, SignOutReturnsOnlyToTheRegisteredPage)
{
    const QString logoutUri = contract->apiBaseUrl() + QStringLiteral("/logout-success");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), CognitoAuthContract::clientId());
    query.addQueryItem(QStringLiteral("logout_uri"), logoutUri);
    const HttpResponse redirect = get(QStringLiteral("/hosted/logout?") + query.toString(QUrl::FullyEncoded));
    ASSERT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("location"), logoutUri.toUtf8());
    const HttpResponse signedOut = get(QUrl(logoutUri).path());
    EXPECT_EQ(signedOut.status, 200);
    EXPECT_TRUE(signedOut.text().contains(QStringLiteral("Signed out.")));

    // The address is written percent-encoded because this query skips QUrlQuery; it decodes to a
    // page on another host. The client id is the usual one, so the return address causes the 400.
    const HttpResponse elsewhere =
        get(QStringLiteral("/hosted/logout?client_id=np-local-client&logout_uri=https%3A%2F%2Fevil.test%2F"));
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_EQ(get(QStringLiteral("/passkeys/add?client_id=np-local-client")).status, 200);
}

TEST_F(HostedPages, RegistrationRefusesForeignRedirectsAndBadVerifiers)
{
    const QString foreign = QStringLiteral("https://evil.test/success");
    // Each call pairs one bad argument with one good one: first a foreign redirect with the
    // fixture's verifier, then a five-character verifier, below the 43 that PKCE asks for, with
    // the proper redirect.
    EXPECT_TRUE(test::failureOf<AuthFlowException>(client->registerAuthSession(verifier, foreign)));
    const QString shortVerifier = QStringLiteral("short");
    const QString redirect = successUri();
    EXPECT_TRUE(test::failureOf<AuthFlowException>(client->registerAuthSession(shortVerifier, redirect)));
}

// The access token is unsigned but JWT-shaped, so expiry decoding can be
// tested against it.
TEST_F(HostedPages, AccessTokenCarriesSubjectAndExpiry)
{
    const auto signedIn = signIn(Account::clinician);
    // QString::split keeps empty parts, so a token that ends in a dot with nothing behind it still
    // gives three.
    const QStringList parts = signedIn.tokens.accessToken.split(u'.');
    ASSERT_EQ(parts.size(), 3);
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const Json claims = Json::parse(payload.toStdString());
    EXPECT_EQ(claims["sub"], "demo-clinician");
    const qint64 now = Clock::current().now().toSecsSinceEpoch();
    // The token lives 3600 seconds. The tolerance covers the time between issue and check: issued
    // at 1000 and checked at 1002, exp is 4600 against an expected 4602, which passes.
    EXPECT_NEAR(double(claims["exp"].get<qint64>()), double(now + 3600), 5.0);
}

TEST_F(HostedPages, RefreshIsRefusedOnceTheServerEndsTheSession)
{
    const auto first = signIn(Account::clinician);
    const auto second = signIn(Account::patient);
    const QString firstRefresh = *first.tokens.refreshToken;
    const QString secondRefresh = *second.tokens.refreshToken;
    // No session id goes along, so the service has to find the ended session from the refresh
    // token itself.
    const std::optional<QString> none;

    contract->expireSession(*first.tokens.npSessionId);
    EXPECT_TRUE(test::failureOf<AuthHttpException>(client->refreshTokens(firstRefresh, none)));
    contract->expireRefreshToken(secondRefresh);
    EXPECT_TRUE(test::failureOf<AuthHttpException>(client->refreshTokens(secondRefresh, none)));
    // The second session's bearer calls still pass: only its refresh token ended.
    const QString access = second.tokens.accessToken;
    EXPECT_TRUE(runTask(client->refreshUserInfo(access)));
}

} // namespace
} // namespace np
