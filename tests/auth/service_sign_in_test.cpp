/*
 * Drives CognitoAuthService through the hosted sign-in flow against the fixture's backend, browser
 * and secure store. A launch registers a session at /init, keeps its state, poll secret and code
 * verifier, and opens the authorisation link. From there the tokens arrive either by polling
 * fetchSessionStatus and committing with storeSessionFromDeepLink, or by exchangeCodeForTokens,
 * which commits by itself. Service objects in one test share core, so a launch, sign-out or
 * abandon through one is felt by the others, while the settings cache belongs to each service. The
 * later tests use that to interleave sign-outs with commits.
 */
#include "app/auth/auth_exceptions.h"
#include "app/auth/pkce_util.h"
#include "tests/auth/service_fixture.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using SignIn = SignInServiceTest;

// The order matters as well as the set, because tests compare it with the complete key list of the
// link. Index 3 is scope and index 4 is code_challenge, which is why an inserted screen_hint
// belongs at index 4.
const QStringList kAuthorisationOrder{
    QStringLiteral("response_type"),  QStringLiteral("client_id"),
    QStringLiteral("redirect_uri"),   QStringLiteral("scope"),
    QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"),
    QStringLiteral("state")};

// Runs the action and hands back the message of the exception it throws, so that the type and the
// text are checked in one expression. An exception of another type is not caught here and fails
// the test through gtest.
template<typename Exception>
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Exception &error) {
        return error.message();
    }
    // Reached when the action returns normally. ADD_FAILURE does not stop the test, so the caller
    // still compares the empty string returned below and may report a second mismatch for the same
    // cause.
    ADD_FAILURE() << "no failure of the expected type";
    return {};
}

TEST_F(SignIn, LaunchRegistersTheSessionAndOpensTheHostedPageWithItsParametersInOrder)
{
    // The endpoint's own query must not survive into the link.
    serveRuntimeConfig([this](Json &auth) {
        // If this query were carried over, the link would gain a prompt key and a second state
        // key, and the exact comparison of keys further down would fail. Only the path of the
        // endpoint is expected to remain.
        auth["authorizationEndpoint"] =
            (backend.origin().toString() + QStringLiteral("/hosted/oauth2/authorize?prompt=login&state=x"))
                .toStdString();
    });
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));

    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl link = browser->opened.first();
    EXPECT_EQ(link.path(), QStringLiteral("/hosted/oauth2/authorize"));
    EXPECT_EQ(queryKeys(link), kAuthorisationOrder);

    // Without a pending state the lookup runs with an empty string, and the assertion on its
    // result ends the test before registered is dereferenced.
    const QString state = core->pendingAuthState().value_or(QString());
    const auto registered = contract->signInSession(state);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(core->pendingPollSecret(), registered->pollSecret);
    EXPECT_EQ(queryValue(link, QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(queryValue(link, QStringLiteral("client_id")), CognitoAuthContract::clientId());
    EXPECT_EQ(queryValue(link, QStringLiteral("redirect_uri")), registered->redirectUri);
    EXPECT_EQ(queryValue(link, QStringLiteral("scope")), QStringLiteral("openid email profile"));
    // The challenge is recomputed from the verifier the backend received, which ties together the
    // two halves of PKCE: the link carries only the derived value, and the verifier itself went to
    // the backend.
    EXPECT_EQ(queryValue(link, QStringLiteral("code_challenge")),
              PkceUtil::generateCodeChallenge(registered->codeVerifier));
    EXPECT_EQ(queryValue(link, QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(queryValue(link, QStringLiteral("state")), state);
    // The verifier the backend holds is the one kept for a code exchange.
    EXPECT_EQ(stored(QStringLiteral("cognito_code_verifier")), registered->codeVerifier);
    const Json init = bodiesTo(QStringLiteral("/init")).value(0);
    // The registration asks for a lifetime of 900000 ms, which is 900 seconds or 15 minutes.
    EXPECT_EQ(init.value("ttlMs", 0), 900000);

    // No value of the link reaches a log line.
    for (const QString &line : std::as_const(printed)) {
        EXPECT_FALSE(line.contains(state)) << line.toStdString();
        EXPECT_FALSE(line.contains(registered->pollSecret)) << line.toStdString();
    }
}

TEST_F(SignIn, AStateFromTheServerCannotAddParametersOrReshapeThePath)
{
    // Each special character would do harm if it were pasted in unescaped: "&scope=admin" would
    // add a second scope, "?q=1" would start a query when the state is used in a path, "#z" would
    // cut off the rest as a fragment, and "+" may be read back as a space.
    const QString state = QStringLiteral("st&scope=admin+x?q=1#z");
    // This route replaces the usual registration answer, so the state comes from the reply and the
    // client has to cope with whatever text it holds.
    backend.route(
        "POST", CognitoAuthContract::basePath() + QStringLiteral("/init"), [state](const ContractRequest &) {
            return ContractReply::json(200, {{"state", state.toStdString()}, {"poll_secret", "secret-1"}});
        });
    backend.route("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/{state}"),
                  [](const ContractRequest &) {
                      // A 202 answer with status pending is what fetchSessionStatus turns into
                      // nullopt, as opposed to an exception or a token payload.
                      return ContractReply::json(202, {{"status", "pending"}});
                  });
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl link = browser->opened.first();
    EXPECT_EQ(queryKeys(link), kAuthorisationOrder);
    EXPECT_EQ(queryValue(link, QStringLiteral("state")), state);
    EXPECT_EQ(queryValue(link, QStringLiteral("scope")), QStringLiteral("openid email profile"));
    EXPECT_EQ(link.fragment(), QString());

    // Polling asks for exactly that session, in one path segment.
    EXPECT_EQ(runTask(service.fetchSessionStatus(state)), std::nullopt);
    const auto &request = backend.requests().last();
    // The path is compared with the raw state, so its "?" and "#" must have travelled
    // percent-encoded. Left bare, the path would end at "st&scope=admin+x" and the request would
    // have a query.
    EXPECT_EQ(request.path, CognitoAuthContract::basePath() + QStringLiteral("/session/") + state);
    EXPECT_TRUE(request.query.isEmpty());
}

// One row of the scope table: the scopes served in the runtime config, the offline access flag
// served beside them, and the exact space-separated value expected in the link.
struct ScopeCase {
    // An empty list does not mean that no scopes are requested; the service then falls back to
    // openid, email and profile.
    std::vector<const char *> scopes;
    bool offlineAccess;
    const char *expected;
};

class SignInScopes : public SignInServiceTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(SignInScopes, RequestsConfiguredScopesOnceEachWithOfflineAccessLast)
{
    const ScopeCase &c = GetParam();
    serveRuntimeConfig([&c](Json &auth) {
        // Assigning an array first makes the empty rows serve a real empty list instead of keeping
        // what the config held before, and it stops the scopes of a row from being appended to
        // existing ones.
        auth["scopes"] = Json::array();
        for (const char *scope : c.scopes)
            auth["scopes"].push_back(scope);
        auth["flags"]["offlineAccessDefault"] = c.offlineAccess;
    });
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    ASSERT_EQ(browser->opened.size(), 1);
    // Converting to std::string makes this a comparison of text; two const char pointers would be
    // compared by address.
    EXPECT_EQ(queryValue(browser->opened.first(), QStringLiteral("scope")).toStdString(), c.expected);
}

// Duplicates collapse onto their first position, so openid, openid, email gives "openid email".
// The flag appends offline_access only when the list lacks it: with offline_access, openid and the
// flag set, the scope stays first and is not repeated. Scopes outside the default three pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Scopes, SignInScopes,
    ::testing::Values(ScopeCase{{}, true, "openid email profile offline_access"},
                      ScopeCase{{}, false, "openid email profile"},
                      ScopeCase{{"openid", "openid", "email"}, false, "openid email"},
                      ScopeCase{{"offline_access", "openid"}, true, "offline_access openid"},
                      ScopeCase{{"profile", "aws.cognito.signin.user.admin"},
                                true,
                                "profile aws.cognito.signin.user.admin offline_access"}));

TEST_F(SignIn, ScreenHintIsTrimmedAndPlacedAfterTheScopeOnlyWhenGiven)
{
    struct HintCase {
        std::optional<QString> hint;
        std::optional<QString> expected;
    };
    // A hint of blanks trims to nothing and must behave like no hint at all, rather than sending
    // an empty screen_hint. The padded " signup " must arrive without its spaces.
    const std::vector<HintCase> cases{
        {std::nullopt, std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral(" signup "), QStringLiteral("signup")},
    };
    for (const HintCase &c : cases) {
        // The count of opened pages is checked in each round, so pages from the round before have
        // to go first.
        browser->opened.clear();
        CognitoAuthService service(core);
        ASSERT_TRUE(runTask(service.launchAuthUrl(c.hint)));
        ASSERT_EQ(browser->opened.size(), 1);
        // Starting from a copy of the base order, the insert at 4 puts screen_hint straight after
        // scope and moves code_challenge from 4 to 5. Without a usable hint the order stays as it
        // is.
        QStringList expectedKeys = kAuthorisationOrder;
        if (c.expected)
            expectedKeys.insert(4, QStringLiteral("screen_hint"));
        EXPECT_EQ(queryKeys(browser->opened.first()), expectedKeys);
        if (c.expected) {
            EXPECT_EQ(queryValue(browser->opened.first(), QStringLiteral("screen_hint")), *c.expected);
        }
    }

    browser->opened.clear();
    CognitoAuthService service(core);
    // The sign-up entry point has to produce the same link shape as a launch given the hint
    // "signup", including the position of the parameter.
    ASSERT_TRUE(runTask(service.launchSignupUrl()));
    ASSERT_EQ(browser->opened.size(), 1);
    EXPECT_EQ(queryKeys(browser->opened.first()).indexOf(QStringLiteral("screen_hint")), 4);
    EXPECT_EQ(queryValue(browser->opened.first(), QStringLiteral("screen_hint")), QStringLiteral("signup"));
}

TEST_F(SignIn, AFailedLaunchAnswersFalseAndKeepsThePendingSignInOnlyWhenTheBrowserFailed)
{
    // One way for a launch to fail. The two browser flags record how far it got: asked means the
    // browser was consulted about the address, attempted means that opening it was tried. A
    // refused address sets only the first, and a failed opening sets both.
    struct FailureCase {
        const char *name;
        std::function<void()> arrange;
        bool asked;
        bool attempted;
        // Only a page the browser did not open leaves a session to open by hand.
        bool keepsSession;
    };
    // The rows follow the launch backwards from the browser to its first requests. When settings
    // or registration fail, the browser must not even be asked, since there is no valid link to
    // show.
    const std::vector<FailureCase> cases{
        {"the browser cannot open the link", [this] { browser->answerCanOpen = false; }, true, false, true},
        {"no launch mode opened it", [this] { browser->opens = false; }, true, true, true},
        {"the settings are unavailable",
         [this] {
             backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/runtime-config"),
                                 ContractFault::status(503).once());
         },
         false, false, false},
        {"the registration is refused",
         [this] {
             backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                                 ContractFault::status(500).once());
         },
         false, false, false},
        {"the backend drops the registration",
         [this] {
             backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                                 ContractFault::dropConnection().once());
         },
         false, false, false},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The arrange step of an earlier row may have switched these off, and the preparatory
        // launch below has to succeed for there to be an earlier state to lose.
        browser->answerCanOpen = true;
        browser->opens = true;
        // An earlier attempt's pending state must not survive a failed one.
        CognitoAuthService earlier(core);
        ASSERT_TRUE(runTask(earlier.launchAuthUrl()));
        const std::optional<QString> earlierState = core->pendingAuthState();
        ASSERT_TRUE(earlierState.has_value());
        // The successful preparatory launch left its own entries here. Clearing them makes the
        // checks below count only what the failing launch did.
        browser->asked.clear();
        browser->attempts.clear();
        browser->opened.clear();
        c.arrange();
        CognitoAuthService service(core); // its settings cache is empty, so a settings fault is felt
        const HostedSignInLaunch launch = runTask(service.launchHostedSignIn());
        EXPECT_FALSE(launch.opened());
        EXPECT_NE(launch.outcome, HostedSignInLaunch::Outcome::FinishedPendingSignOut);
        EXPECT_TRUE(browser->opened.isEmpty());
        EXPECT_EQ(!browser->asked.isEmpty(), c.asked);
        EXPECT_EQ(!browser->attempts.isEmpty(), c.attempted);
        if (c.keepsSession) {
            const std::optional<QString> state = core->pendingAuthState();
            ASSERT_TRUE(state.has_value());
            // The state must be new, because the failing launch registered a session of its own.
            // Finding the earlier state here would mean that the address offered to the user and
            // the pending session belong to different attempts.
            EXPECT_NE(state, earlierState);
            EXPECT_TRUE(core->pendingPollSecret().has_value());
            // The address is the one the browser was asked for, and it leads
            // to the session still pending.
            ASSERT_EQ(browser->asked.size(), 1);
            EXPECT_EQ(launch.outcome, HostedSignInLaunch::Outcome::AddressNotOpened);
            EXPECT_EQ(launch.address, browser->asked.first());
            EXPECT_EQ(queryValue(browser->asked.first(), QStringLiteral("state")), *state);
            // A nullopt answer means the backend knows the session and it is still waiting, so
            // opening the address by hand can still complete this sign-in.
            EXPECT_EQ(runTask(service.fetchSessionStatus(*state)), std::nullopt)
                << "the session is not pollable";
            // Only this branch leaves a sign-in pending, so only it has to clean up before the
            // next row.
            core->clearPendingSignIn();
        } else {
            EXPECT_EQ(core->pendingAuthState(), std::nullopt);
            EXPECT_EQ(core->pendingPollSecret(), std::nullopt);
            EXPECT_EQ(launch.outcome, HostedSignInLaunch::Outcome::Failed);
            EXPECT_EQ(launch.address, std::nullopt);
        }
        backend.clearFaults();
    }
}

// A sign-out an earlier attempt left pending is finished by the next launch
// instead of signing in; whatever the browser does with the hosted sign-out
// page, it never keeps the device from the sign-in after it.
TEST_F(SignIn, LaunchWithASignOutPendingOnlyFinishesTheSignOut)
{
    struct Case {
        const char *name;
        bool hosted;         // the pending sign-out owes the hosted page
        bool browserOpens;   // the browser opens pages
        bool settingsServed; // the sign-in settings can be fetched
        HostedSignInLaunch::Outcome outcome;
        bool pageOpened;
        bool addressLeft;  // the sign-out page's address is left to open by hand
        bool stillPending; // the marker stays, owing the page
    };
    using Outcome = HostedSignInLaunch::Outcome;
    // The rows differ in what is left over. A browser that refuses the page still finishes the
    // sign-out: the marker goes and the address is kept. Missing settings fail the launch and keep
    // the marker, so a later launch can try the page again.
    const Case cases[] = {
        {"no page owed", false, true, true, Outcome::FinishedPendingSignOut, false, false, false},
        {"page owed and opened", true, true, true, Outcome::FinishedPendingSignOut, true, false, false},
        {"page owed, browser refuses", true, false, true, Outcome::FinishedPendingSignOut, false, true,
         false},
        {"page owed, no settings", true, true, false, Outcome::Failed, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CognitoAuthService service(core);
        // A real session is needed so that there is something to revoke on the backend and
        // something to clear on the device.
        const auto session = signIn(service);
        // An earlier sign-out that did not finish.
        marker().mark(c.hosted);
        // Taking the count here leaves out registrations made by the sign-in above and by earlier
        // rows, so the later comparison shows that finishing a sign-out registers no new session.
        const int initsBefore = requestsTo("POST", QStringLiteral("/init"));
        browser->opens = c.browserOpens;
        // A service object of its own: its settings cache is empty.
        CognitoAuthService launcher(core);
        // There is no once() on this fault, so it goes on failing settings requests until
        // clearFaults is called; a retry within the launch cannot get past it.
        if (!c.settingsServed)
            backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/runtime-config"),
                                ContractFault::dropConnection());

        const HostedSignInLaunch launch = runTask(launcher.launchHostedSignIn());
        EXPECT_EQ(launch.outcome, c.outcome);
        EXPECT_EQ(launch.hostedSignOutOwed, c.hosted);
        EXPECT_EQ(launch.hostedSignOutOpened, c.pageOpened);
        EXPECT_EQ(requestsTo("POST", QStringLiteral("/init")), initsBefore);
        // Revocation is expected in the row without settings too, so it must not wait for the
        // hosted page or for the settings that page needs.
        EXPECT_TRUE(contract->session(session.npSessionId)->revoked);
        // The app's own sign-out is complete in every case.
        EXPECT_TRUE(signedOutEverywhere());
        EXPECT_EQ(marker().read().has_value(), c.stillPending);
        EXPECT_EQ(core->unopenedSignOutAddress().has_value(), c.addressLeft);
        if (c.addressLeft) {
            EXPECT_EQ(core->unopenedSignOutAddress()->path(), QStringLiteral("/hosted/logout"));
            EXPECT_EQ(queryKeys(*core->unopenedSignOutAddress()),
                      (QStringList{QStringLiteral("client_id"), QStringLiteral("logout_uri")}));
        }
        EXPECT_EQ(browser->opened.size(), c.pageOpened ? 1 : 0);

        // The next attempt: settings back, a browser that opens pages.
        backend.clearFaults();
        browser->opens = true;
        browser->opened.clear();
        // Only the row without settings gets here, and it needs two more launches: one to finish
        // the sign-out and one to sign in. The same launcher is reused, so its failed settings
        // fetch must not have been remembered as a result.
        if (c.stillPending) {
            // It finishes what the first could not: the page is opened now.
            EXPECT_EQ(runTask(launcher.launchHostedSignIn()).outcome, Outcome::FinishedPendingSignOut);
            EXPECT_EQ(marker().read(), std::nullopt);
            ASSERT_EQ(browser->opened.size(), 1);
            browser->opened.clear();
        }
        const HostedSignInLaunch next = runTask(launcher.launchHostedSignIn());
        EXPECT_TRUE(next.opened()) << printed.join(QLatin1Char('\n')).toStdString();
        // A new sign-in leaves the earlier sign-out page behind.
        EXPECT_EQ(core->unopenedSignOutAddress(), std::nullopt);
        // The launch just made left a sign-in pending, which must not reach the next row.
        core->clearPendingSignIn();
    }
}

TEST_F(SignIn, SessionStatusChecksTheStateAndSecretAndHandsBackTheTokenAnswer)
{
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString state = core->pendingAuthState().value();

    // A state other than the pending one is rejected with an exception, while the correct state
    // padded with spaces and a tab is accepted below, so the comparison works on trimmed text.
    EXPECT_EQ(
        failureOf<AuthFlowException>([&] { runTask(service.fetchSessionStatus(QStringLiteral("other"))); }),
        QStringLiteral("Authentication session mismatch"));
    // Still pending: no tokens, nothing stored.
    EXPECT_EQ(runTask(service.fetchSessionStatus(QStringLiteral("  ") + state + QStringLiteral("\t"))),
              std::nullopt);

    const auto session = contract->completeSignIn(state, Account::clinician);
    const auto payload = runTask(service.fetchSessionStatus(state));
    ASSERT_TRUE(payload.has_value());
    // Fetching the payload does not commit it: the verifier is still stored and no access token
    // is. The session becomes the device's own only when the caller passes the tokens to
    // storeSessionFromDeepLink.
    EXPECT_TRUE(storedKeys().contains(QStringLiteral("cognito_code_verifier")));
    EXPECT_FALSE(storedKeys().contains(QStringLiteral("cognito_access_token")));
    EXPECT_EQ(payload->accessToken, session.accessTokens.last());
    EXPECT_EQ(payload->refreshToken, session.refreshToken);
    EXPECT_EQ(payload->npSessionId, session.npSessionId);
    EXPECT_EQ(payload->expiresIn, 3600);
    EXPECT_EQ(payload->user, CognitoAuthContract::user(Account::clinician));
    EXPECT_TRUE(payload->sessionIssuedAt.has_value());

    // A committed session ends the sign-in attempt.
    ASSERT_TRUE(runTask(service.storeSessionFromDeepLink(tokensOf(*payload))));
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("cognito_code_verifier")), std::nullopt);
    EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
    EXPECT_EQ(AuthService::sessionId(), session.npSessionId);
    // The commit dropped the poll secret along with the state, so even the formerly correct state
    // now fails for lack of a secret and not as a mismatch.
    EXPECT_EQ(failureOf<AuthFlowException>([&] { runTask(service.fetchSessionStatus(state)); }),
              QStringLiteral("Missing polling secret for authentication session"));
}

TEST_F(SignIn, ACancelledOrLapsedSessionIsReportedAsSuch)
{
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString cancelled = core->pendingAuthState().value();
    contract->cancelSignIn(cancelled);
    // Cancellation and expiry have separate exception types so that callers can tell them apart. A
    // cancelled session also carries a message that is checked word for word.
    EXPECT_EQ(
        failureOf<AuthSessionRejectedException>([&] { runTask(service.fetchSessionStatus(cancelled)); }),
        QStringLiteral("Sign-in was cancelled."));

    // Launching again on the same service must replace the cancelled attempt with a fresh state,
    // with no explicit clean-up in between.
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString lapsed = core->pendingAuthState().value();
    contract->expireSignIn(lapsed);
    EXPECT_THROW(runTask(service.fetchSessionStatus(lapsed)), AuthSessionUnavailableException);
}

TEST_F(SignIn, CodeExchangeCommitsTheSessionAndClearsTheVerifier)
{
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString state = core->pendingAuthState().value();
    const auto session = contract->completeSignIn(state, Account::patient);
    const QString code = contract->signInSession(state)->authorizationCode;

    // Unlike polling, the exchange commits on its own: once it returns, the refresh token and
    // session id are stored, the access token is in use and the verifier is gone.
    const TokenResponse answer = runTask(service.exchangeCodeForTokens(code, state));
    EXPECT_EQ(answer.npSessionId, session.npSessionId);
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), session.refreshToken);
    EXPECT_EQ(stored(QStringLiteral("np_session_id")), session.npSessionId);
    EXPECT_EQ(stored(QStringLiteral("cognito_code_verifier")), std::nullopt);
    EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
    const Json exchange = bodiesTo(QStringLiteral("/exchange")).value(0);
    // The exchange must repeat the state and the redirect address used at registration.
    EXPECT_EQ(exchange["state"], state.toStdString());
    EXPECT_EQ(exchange["redirect_uri"], contract->signInSession(state)->redirectUri.toStdString());
}

TEST_F(SignIn, CodeExchangeFailuresCarryTheirReasonInsideOneWrappedMessage)
{
    CognitoAuthService service(core);
    const QString prefix = QStringLiteral("Failed to exchange code for tokens: ");
    // Every failure is expected as an AuthFlowException, whichever step caused it, so the cases
    // below differ only in the text after the prefix.
    const auto exchangeFailure = [&](const QString &code, const QString &state) {
        return failureOf<AuthFlowException>([&] { runTask(service.exchangeCodeForTokens(code, state)); });
    };

    // Nothing has been launched yet, so the exchange stops at the missing session before it looks
    // at the state it was given.
    EXPECT_EQ(exchangeFailure(QStringLiteral("c"), QStringLiteral("s")),
              prefix + QStringLiteral("Missing active authentication session. Please restart sign-in."));
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString state = core->pendingAuthState().value();
    // A state made only of blanks counts as missing and not as a mismatch. The cases run against
    // one launch, so a rejected exchange must leave the pending attempt in place, or the later
    // ones would all report a missing session.
    EXPECT_EQ(exchangeFailure(QStringLiteral("c"), QStringLiteral("  ")),
              prefix + QStringLiteral("Missing authentication state. Please restart sign-in."));
    EXPECT_EQ(exchangeFailure(QStringLiteral("c"), state + QStringLiteral("x")),
              prefix + QStringLiteral("Authentication state mismatch. Please restart sign-in."));
    // The backend refuses a code it never issued.
    EXPECT_TRUE(exchangeFailure(QStringLiteral("forged"), state)
                    .startsWith(prefix + QStringLiteral("Token exchange failed")));

    // Removing just the verifier while the state is still pending isolates this check; the refused
    // code above did not use up the attempt.
    runTask(services.secureStore->remove(QStringLiteral("cognito_code_verifier")));
    EXPECT_EQ(
        exchangeFailure(QStringLiteral("c"), state),
        prefix
            + QStringLiteral("Code verifier not found in storage. Please restart the authorization flow."));

    // The verifier is still missing at this point, yet the sign-out message is the one reported,
    // so the pending sign-out is checked before the verifier.
    marker().mark(false);
    EXPECT_EQ(exchangeFailure(QStringLiteral("c"), state),
              prefix + QStringLiteral("Sign-out must finish before a new session can be accepted"));
    EXPECT_TRUE(storedKeys().isEmpty());
    marker().clear();
}

TEST_F(SignIn, ASignOutDuringTheTokenAnswerWinsOverTheExchange)
{
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString state = core->pendingAuthState().value();
    contract->completeSignIn(state, Account::clinician);
    const QString code = contract->signInSession(state)->authorizationCode;
    // Holding the reply keeps the exchange suspended between its request and its answer, which
    // opens a window for a complete sign-out.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/exchange"),
                        ContractFault::hold().once());

    // A QCoro task starts running as soon as it is called, so the request is already on its way
    // before the task is awaited. Waiting for the held request then ensures that the sign-out does
    // not start too early.
    auto exchange = service.exchangeCodeForTokens(code, state);
    ASSERT_TRUE(backend.waitForHeld(1));
    CognitoAuthService other(core);
    runTask(other.logout());
    backend.releaseHeld();

    // The task can only be moved, and this is its single use. It resumes with a valid token
    // answer, but must discard it because the sign-out came first.
    const QString failure = failureOf<AuthFlowException>([&] { runTask(std::move(exchange)); });
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Failed to exchange code for tokens: ")));
    EXPECT_TRUE(failure.contains(QStringLiteral("Sign-out superseded the token exchange")));
    EXPECT_TRUE(signedOutEverywhere());
}

TEST_F(SignIn, ASignOutBegunWhileACommitWritesClearsWhatTheCommitWrote)
{
    // The sign-out starts while the commit's first token write is under way:
    // the commit gives up after that write, and the sign-out, queued behind
    // it, clears the store.
    std::optional<QCoro::Task<>> signOut;
    const auto signOutOnFirstTokenWrite = [this, &signOut](const QString &call) {
        // The check on signOut makes the hook fire once per round, so later writes of the same key
        // cannot start another sign-out over the first.
        if (call == QStringLiteral("write cognito_access_token") && !signOut) {
            CognitoAuthService other(core);
            signOut.emplace(other.logout());
        }
    };

    // Through the deep-link commit...
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    QString state = core->pendingAuthState().value();
    contract->completeSignIn(state, Account::clinician);
    const auto payload = runTask(service.fetchSessionStatus(state));
    store->onCall = signOutOnFirstTokenWrite;
    // The deep-link commit reports being overtaken by returning false, whereas the exchange in the
    // second half throws for the same event.
    EXPECT_FALSE(runTask(service.storeSessionFromDeepLink(tokensOf(payload.value()))));
    ASSERT_TRUE(signOut.has_value());
    // The sign-out was only started inside the hook. It has to run to its end before the store can
    // be expected to be empty.
    runTask(std::move(*signOut));
    EXPECT_TRUE(signedOutEverywhere());

    // ...and through the code exchange.
    store->onCall = {};
    // Emptying the optional re-arms the hook's check for the second round. The hook itself stays
    // off until the new sign-in is ready, so the race happens only in the commit being tested.
    signOut.reset();
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    state = core->pendingAuthState().value();
    contract->completeSignIn(state, Account::clinician);
    const QString code = contract->signInSession(state)->authorizationCode;
    store->onCall = signOutOnFirstTokenWrite;
    const QString failure =
        failureOf<AuthFlowException>([&] { runTask(service.exchangeCodeForTokens(code, state)); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Sign-out superseded the token exchange")))
        << failure.toStdString();
    ASSERT_TRUE(signOut.has_value());
    runTask(std::move(*signOut));
    EXPECT_TRUE(signedOutEverywhere());
}

TEST_F(SignIn, AbandoningDiscardsTheAttemptOnlyWhileNobodyIsSignedIn)
{
    CognitoAuthService service(core);
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    // Abandoning must raise this epoch by one. The last part of the test depends on the same
    // effect: a commit begun before the change may no longer bind its session.
    const qint64 epoch = core->authMutationEpoch();
    EXPECT_TRUE(runTask(service.abandonPendingUnauthenticatedSession()));
    EXPECT_EQ(core->authMutationEpoch(), epoch + 1);
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("cognito_code_verifier")), std::nullopt);

    // A stored refresh token means a session exists: the store stays as it was.
    put(QStringLiteral("cognito_refresh_token"), QStringLiteral("refresh-1"));
    put(QStringLiteral("cognito_code_verifier"), QStringLiteral("verifier-1"));
    EXPECT_FALSE(runTask(service.abandonPendingUnauthenticatedSession()));
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), QStringLiteral("refresh-1"));
    EXPECT_EQ(stored(QStringLiteral("cognito_code_verifier")), QStringLiteral("verifier-1"));

    // A commit begun before the abandon can no longer bind the session.
    for (const QString &key : kSessionKeys)
        runTask(services.secureStore->remove(key));
    ASSERT_TRUE(runTask(service.launchAuthUrl()));
    const QString state = core->pendingAuthState().value();
    contract->completeSignIn(state, Account::clinician);
    const auto payload = runTask(service.fetchSessionStatus(state));
    // Both tasks start when called, so the order of these two lines is the race itself: the commit
    // gets under way first, and the abandon begins before the commit is awaited.
    auto commit = service.storeSessionFromDeepLink(tokensOf(payload.value()));
    auto abandon = service.abandonPendingUnauthenticatedSession();
    EXPECT_FALSE(runTask(std::move(commit)));
    // What the commit wrote before it noticed counts as a session: the
    // screen then signs out, which clears it.
    EXPECT_FALSE(runTask(std::move(abandon)));
    // Although token writes may have reached the store, the session was never bound, so no access
    // token is available to the app.
    EXPECT_EQ(AuthService::accessToken(), std::nullopt);
}

TEST_F(SignIn, PasskeyLinkHasExactlyOneSlashBeforeItsPath)
{
    // The configured domain ends in two slashes. Plain joining would give "///passkeys/add" and
    // stripping only one would give "//passkeys/add"; the link must have exactly "/passkeys/add"
    // after the origin.
    serveRuntimeConfig(
        [this](Json &auth) { auth["domainUrl"] = (backend.origin().toString() + "//").toStdString(); });
    CognitoAuthService service(core);
    const QUrl link = runTask(service.buildPasskeyAddUrl());
    EXPECT_EQ(link.path(), QStringLiteral("/passkeys/add"));
    EXPECT_TRUE(link.toString().startsWith(backend.origin().toString() + QStringLiteral("/passkeys/add?")));
    EXPECT_EQ(queryKeys(link), (QStringList{QStringLiteral("client_id"), QStringLiteral("redirect_uri")}));
    EXPECT_EQ(queryValue(link, QStringLiteral("redirect_uri")),
              contract->apiBaseUrl() + QStringLiteral("/success"));
}

} // namespace
} // namespace np::test
