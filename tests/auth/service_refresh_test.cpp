/*
 * Checks how the service behaves when refreshes, sign-outs and settings fetches overlap or fail.
 * The usual pattern is to hold one request at the backend, change the identity or queue other
 * work, release the answer and see whether it is applied, dropped or reported. The three suite
 * names are aliases of one fixture, so they share its set-up and differ only in how tests are
 * grouped. Tasks are started first and awaited later through runTask, which is what makes the
 * overlap possible.
 */
#include "app/auth/auth_exceptions.h"
#include "app/auth/auth_http_client.h"
#include "app/auth/auth_runtime_config.h"
#include "app/identity/account_persona_display.h"
#include "tests/auth/service_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Refresh = SignInServiceTest;
using Mutations = SignInServiceTest;
using RuntimeSettings = SignInServiceTest;

TEST_F(Mutations, RunInQueueOrderAndAFailedOneNeitherBlocksNorLeaksIntoTheNext)
{
    CognitoAuthService service(core);
    const auto session = signIn(service);
    // Placed after signing in and before the first sign-out. Being a single fault, it holds the
    // first revocation only; the second gets the contract's own answer.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                        ContractFault::hold().once());

    // First in the chain: a sign-out whose revocation will fail.
    auto failingSignOut = service.logout();
    // Makes sure the first sign-out is in the middle of its request before anything is queued
    // behind it. Without a held request the release below would have nothing to answer.
    ASSERT_TRUE(backend.waitForHeld(1));
    // Queued behind it: an abandon, which only looks at the store, and a
    // second sign-out.
    auto abandon = service.abandonPendingUnauthenticatedSession();
    auto secondSignOut = service.logout();
    // The abandon is queued as well but does not count as a sign-out, hence two and not three.
    EXPECT_EQ(core->logoutsInFlight(), 2);
    backend.releaseHeld(ContractReply::json(500, {{"error", {{"message", "backend down"}}}}));

    try {
        runTask(std::move(failingSignOut));
        ADD_FAILURE() << "the revocation failure must reach the caller";
    } catch (const AuthHttpException &error) {
        EXPECT_EQ(error.statusCode(), 500);
    }
    // The abandon ran after the failed sign-out and before the second one:
    // the tokens were still stored.
    EXPECT_FALSE(runTask(std::move(abandon)));
    // The 500 belongs to the first caller alone. The second sign-out finds the tokens still stored
    // and can revoke the session with them.
    EXPECT_NO_THROW(runTask(std::move(secondSignOut)));
    // One failed attempt and one that succeeded.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 2);
    EXPECT_TRUE(contract->session(session.npSessionId)->revoked);
    EXPECT_TRUE(signedOutEverywhere());
    // Once the revocation has gone through, no sign-out is left marked as pending.
    EXPECT_EQ(marker().read(), std::nullopt);
}

// Three refreshes follow one another, with answers that leave out different things. The access
// token is replaced each time, while the stored refresh token survives the first two and becomes
// "refresh-3" with the third.
TEST_F(Refresh, CommitsTheAnswerAndKeepsWhatTheAnswerLeftOut)
{
    CognitoAuthService service(core);
    const auto session = signIn(service);
    const Json storedUser = CognitoAuthContract::user(Account::clinician);
    const QString refreshPath = CognitoAuthContract::basePath() + QStringLiteral("/refresh");

    // The contract's own answer carries no refresh token: the stored one stays.
    auto payload = runTask(service.refreshTokens());
    ASSERT_TRUE(payload.has_value());
    // An index past the end gives a null value here, so a request that was not sent fails the
    // comparison and does not crash. Ordered JSON compares members in sequence, so the body must
    // have exactly these two fields in this order.
    const Json sent = bodiesTo(QStringLiteral("/refresh")).value(0);
    EXPECT_EQ(sent, (Json{{"refresh_token", session.refreshToken.toStdString()},
                          {"np_session_id", session.npSessionId.toStdString()}}));
    EXPECT_EQ(payload->refreshToken, std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), session.refreshToken);
    EXPECT_EQ(stored(QStringLiteral("cognito_access_token")), payload->accessToken);
    // The new access token and the kept refresh token must be in memory as well as in the store.
    EXPECT_EQ(AuthService::accessToken(), payload->accessToken);
    EXPECT_EQ(AuthService::refreshToken(), session.refreshToken);

    // Without a session id or user document: both stay, the session being the same.
    backend.route("POST", refreshPath, [](const ContractRequest &) {
        return ContractReply::json(200, {{"access_token", "access-2"}, {"expires_in", 60}});
    });
    payload = runTask(service.refreshTokens());
    ASSERT_TRUE(payload.has_value());
    // This answer has its token at the top level in snake case; the next one nests its tokens in
    // camel case. The service has to read both shapes.
    EXPECT_EQ(stored(QStringLiteral("cognito_access_token")), QStringLiteral("access-2"));
    EXPECT_EQ(stored(QStringLiteral("np_session_id")), session.npSessionId);
    EXPECT_EQ(runTask(service.getUserInfo()), storedUser);
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), session.refreshToken);

    // A new session without a user document: the old document belongs to
    // the old session and goes.
    backend.route("POST", refreshPath, [](const ContractRequest &) {
        return ContractReply::json(200,
                                   {{"tokens", {{"accessToken", "access-3"}, {"refreshToken", "refresh-3"}}},
                                    {"np_session_id", "nps_new"}});
    });
    payload = runTask(service.refreshTokens());
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->npSessionId, QStringLiteral("nps_new"));
    EXPECT_EQ(stored(QStringLiteral("np_session_id")), QStringLiteral("nps_new"));
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), QStringLiteral("refresh-3"));
    // Keeping the document would show the old session's user under "nps_new".
    EXPECT_EQ(runTask(service.getUserInfo()), std::nullopt);
    EXPECT_EQ(AuthService::sessionId(), QStringLiteral("nps_new"));
}

TEST_F(Refresh, SendsNothingWithoutAStoredRefreshTokenOrWhileASignOutIsPending)
{
    CognitoAuthService service(core);
    // Nobody has signed in yet, so there is no refresh token to send.
    EXPECT_EQ(runTask(service.refreshTokens()), std::nullopt);
    signIn(service);
    // The tokens are still stored at this point, so the marker alone must stop the refresh.
    marker().mark(false);
    EXPECT_EQ(runTask(service.refreshTokens()), std::nullopt);
    // Signing in sends no refresh of its own, so zero covers both attempts.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/refresh")), 0);
    marker().clear();
}

TEST_F(Refresh, ARejectedSessionIsClaimedOnceAndCleanedUpInTheChain)
{
    CognitoAuthService service(core);
    const auto session = signIn(service);
    contract->expireRefreshToken(session.refreshToken);
    // Read after signing in, so that only the claim is measured.
    const qint64 epoch = core->authMutationEpoch();

    // Two refreshes for the same identity, both refused: whichever answer
    // comes first claims, the other finds the claim made.
    auto first = service.refreshTokens();
    auto second = service.refreshTokens();
    int rejected = 0;
    int dropped = 0;
    // Pointers, because an initializer list would copy the tasks, while runTask takes each one by
    // move. The loop does not assume which of the two is refused.
    for (auto *refresh : {&first, &second}) {
        try {
            // The refresh that lost the claim ends with an empty result and no exception, so
            // callers hear of the rejection once.
            if (!runTask(std::move(*refresh)))
                ++dropped;
        } catch (const AuthRefreshRejectedException &) {
            ++rejected;
            // The identity is gone from memory before the caller hears of it.
            EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        }
    }
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(dropped, 1);
    // Two refusals move the epoch by one step, not two: the second finds the claim made and leaves
    // the epoch alone.
    EXPECT_EQ(core->authMutationEpoch(), epoch + 1);

    // The exception reaches the caller while the cleanup may still be queued, so the store is
    // looked at only after settling.
    settle();
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_EQ(marker().read(), std::nullopt);
    // No revocation and no hosted page: the server already refused the session.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
    EXPECT_TRUE(browser->opened.isEmpty());
}

TEST_F(Refresh, ARejectionForAnIdentityThatIsNoLongerCurrentChangesNothing)
{
    CognitoAuthService service(core);
    const auto session = signIn(service);
    contract->expireRefreshToken(session.refreshToken);
    // The token is already expired, so the contract's own answer, let through by the release
    // without a reply, is a refusal.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                        ContractFault::hold().once());

    auto refresh = service.refreshTokens();
    ASSERT_TRUE(backend.waitForHeld(1));
    // The account switched persona meanwhile.
    AuthService::setSessionBinding(QStringLiteral("patient"), 2, session.npSessionId);
    backend.releaseHeld();

    // An empty result and not AuthRefreshRejectedException: the refusal says nothing about the
    // identity that is current now.
    EXPECT_EQ(runTask(std::move(refresh)), std::nullopt);
    settle();
    EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
    EXPECT_EQ(stored(QStringLiteral("cognito_refresh_token")), session.refreshToken);
    // No cleanup was started, and the tokens from signing in are still in memory and in the store.
    EXPECT_EQ(core->logoutsInFlight(), 0);
}

TEST_F(Refresh, AnAnswerArrivingAfterASignOutBeganIsDropped)
{
    CognitoAuthService service(core);
    signIn(service);
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                        ContractFault::hold().once());
    auto refresh = service.refreshTokens();
    ASSERT_TRUE(backend.waitForHeld(1));
    // Started while the refresh is still on the wire, so the answer comes back to a session that
    // is being ended.
    auto signOut = service.logout();
    backend.releaseHeld();

    EXPECT_EQ(runTask(std::move(refresh)), std::nullopt);
    runTask(std::move(signOut));
    // Had the late answer been committed, its tokens could reappear after the sign-out had removed
    // them.
    EXPECT_TRUE(signedOutEverywhere());
}

TEST_F(Refresh, UserDocumentIsStoredOnlyForTheSessionItWasFetchedFor)
{
    CognitoAuthService service(core);
    signIn(service);
    // With the stored copy gone, the document found afterwards can only come from the fetch.
    runTask(services.secureStore->remove(QStringLiteral("cognito_user_info")));
    EXPECT_EQ(runTask(service.refreshUserInfoFromBackend()), CognitoAuthContract::user(Account::clinician));
    EXPECT_EQ(runTask(service.getUserInfo()), CognitoAuthContract::user(Account::clinician));

    // The session changed while the document was on its way.
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/validate"),
                        ContractFault::hold().once());
    // Removed again, so that a document stored by mistake would show up in the last check of this
    // step.
    runTask(services.secureStore->remove(QStringLiteral("cognito_user_info")));
    auto refresh = service.refreshUserInfoFromBackend();
    ASSERT_TRUE(backend.waitForHeld(1));
    // Written past the service, so only the stored session id changes. The answer was requested
    // for the earlier id and must therefore be neither returned nor stored.
    runTask(services.secureStore->write(QStringLiteral("np_session_id"), QStringLiteral("nps_other")));
    backend.releaseHeld();
    EXPECT_EQ(runTask(std::move(refresh)), std::nullopt);
    EXPECT_EQ(runTask(service.getUserInfo()), std::nullopt);

    // Refused or signed out: none.
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/validate"),
                        ContractFault::status(401).once());
    // A 401 gives an empty result here and no exception, the same as being signed out below.
    EXPECT_EQ(runTask(service.refreshUserInfoFromBackend()), std::nullopt);
    runTask(service.logout());
    EXPECT_EQ(runTask(service.refreshUserInfoFromBackend()), std::nullopt);
}

TEST_F(Refresh, PersonaStateIsStoredAndBoundAndCountsAsCurrentAfterExactlyOneStep)
{
    CognitoAuthService service(core);
    const auto session = signIn(service, Account::administrator);
    // Must be captured before the refresh, since it is the starting point from which the one
    // allowed step is counted.
    const AuthIdentityBinding before = AuthService::captureIdentityBinding();

    const AccountPersonaState state = runTask(service.refreshAccountPersonaState());
    EXPECT_EQ(state.activePersona, AccountPersona::admin);
    EXPECT_EQ(state.npSessionId, session.npSessionId);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("admin"));
    EXPECT_EQ(AuthService::personaVersion(), 1);
    EXPECT_EQ(runTask(service.getSessionId()), session.npSessionId);
    EXPECT_TRUE(stored(QStringLiteral("np_account_persona_state")).has_value());
    // Binding the persona moved the identity generation by exactly one.
    EXPECT_TRUE(service.isCurrentAccountPersonaRefreshResult(before, state));
    // Unchanged on a second refresh: no step is expected, none happened.
    const AuthIdentityBinding bound = AuthService::captureIdentityBinding();
    const AccountPersonaState again = runTask(service.refreshAccountPersonaState());
    EXPECT_TRUE(service.isCurrentAccountPersonaRefreshResult(bound, again));
    // Any other movement means someone else changed the identity.
    AuthService::setUserId(QStringLiteral("someone-else"));
    // The user id moves the generation beyond g+1. The first result is then more than one step
    // from its start, and the second, which expected no step, is no longer level with its own.
    EXPECT_FALSE(service.isCurrentAccountPersonaRefreshResult(before, state));
    EXPECT_FALSE(service.isCurrentAccountPersonaRefreshResult(bound, again));
}

TEST_F(Refresh, PersonaRefreshOvertakenBySignOutReportsAsSuperseded)
{
    CognitoAuthService service(core);
    signIn(service);
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/persona/current"),
                        ContractFault::hold().once());
    auto refresh = service.refreshAccountPersonaState();
    ASSERT_TRUE(backend.waitForHeld(1));
    // The request is held, so the sign-out moves the identity on before the refresh sees any
    // answer.
    auto signOut = service.logout();
    // Even a refusal reports as superseded once the identity has moved on.
    backend.releaseHeld(ContractReply::json(401, {{"code", "account_persona_session_unavailable"}}));
    try {
        runTask(std::move(refresh));
        ADD_FAILURE() << "a superseded refresh must fail";
    } catch (const AccountPersonaApiException &error) {
        // The server sent 401 with another code, so this 409 is made by the service itself. It
        // must not ask for a new sign-in, as the refusal concerns an identity already left behind.
        EXPECT_EQ(error.code(), QStringLiteral("account_persona_refresh_superseded"));
        EXPECT_EQ(error.statusCode(), 409);
        EXPECT_FALSE(error.reauthRequired());
        EXPECT_TRUE(CognitoAuthService::isAccountPersonaRefreshSuperseded(error));
    }
    // Finished before the next refresh, so that one finds no session at all and is not merely
    // overtaken again.
    runTask(std::move(signOut));

    // Signed out: the session is required.
    try {
        runTask(service.refreshAccountPersonaState());
        ADD_FAILURE() << "no session, no persona";
    } catch (const AccountPersonaApiException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("account_persona_session_required"));
        // Here signing in again is the remedy, so callers must be able to tell this case from the
        // superseded one.
        EXPECT_TRUE(error.reauthRequired());
        EXPECT_FALSE(CognitoAuthService::isAccountPersonaRefreshSuperseded(error));
    }
}

TEST_F(RuntimeSettings, ConcurrentResolutionsShareOneFetchAndTheCacheHoldsForThreeHundredSeconds)
{
    CognitoAuthService service(core);
    const auto runtimeConfigRequests = [this] {
        return requestsTo("GET", QStringLiteral("/runtime-config"));
    };

    // Building this URL needs the runtime settings, which makes it a handy way to trigger a fetch.
    // Both calls start before either is awaited, so the second joins the fetch of the first.
    auto first = service.buildPasskeyAddUrl();
    auto second = service.buildPasskeyAddUrl();
    EXPECT_EQ(runTask(std::move(first)), runTask(std::move(second)));
    EXPECT_EQ(runtimeConfigRequests(), 1);

    // The limit is inclusive: at exactly 300 s the cached settings still serve, and at 300.001 s
    // they are fetched again.
    m_clock.advance(300s);
    runTask(service.buildPasskeyAddUrl());
    EXPECT_EQ(runtimeConfigRequests(), 1);

    m_clock.advance(1ms);
    runTask(service.buildPasskeyAddUrl());
    EXPECT_EQ(runtimeConfigRequests(), 2);

    // Another instance keeps a cache of its own.
    CognitoAuthService other(core);
    runTask(other.buildPasskeyAddUrl());
    EXPECT_EQ(runtimeConfigRequests(), 3);
}

TEST_F(RuntimeSettings, AFailedFetchReachesEveryJoinedCallerAndIsTriedAgainNextTime)
{
    CognitoAuthService service(core);
    // Only one fetch fails. If the second caller fetched for itself it would succeed, and the loop
    // below would notice.
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/runtime-config"),
                        ContractFault::status(503).once());
    auto first = service.buildPasskeyAddUrl();
    auto second = service.buildPasskeyAddUrl();
    for (auto *task : {&first, &second}) {
        try {
            runTask(std::move(*task));
            ADD_FAILURE() << "the failed fetch must reach every caller";
        } catch (const AuthRuntimeConfigException &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Sign-in settings are temporarily unavailable. Please try again."));
        }
    }
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/runtime-config")), 1);
    // The failure is not kept: the next call makes a second request and succeeds without the clock
    // having moved.
    EXPECT_NO_THROW(runTask(service.buildPasskeyAddUrl()));
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/runtime-config")), 2);
}

TEST_F(RuntimeSettings, SettingsForAnotherApiAreRefusedAndNothingIsCached)
{
    serveRuntimeConfig([this](Json &auth) {
        // The address keeps the backend's own origin, so the refusal rests on the path and not on
        // the host.
        auth["apiBaseUrl"] =
            (backend.origin().toString() + QStringLiteral("/api/v3/cognito-auth")).toStdString();
    });
    CognitoAuthService service(core);
    // Asking twice shows that a refused document is not cached: two attempts make two requests.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runTask(service.buildPasskeyAddUrl());
            ADD_FAILURE() << "settings bound to another API must be refused";
        } catch (const AuthRuntimeConfigException &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Sign-in settings failed validation. Please retry in a moment."));
        }
    }
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/runtime-config")), 2);
    // Sign-in turns this into a plain refusal and registers nothing.
    EXPECT_FALSE(runTask(service.launchAuthUrl()));
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/init")), 0);
}

} // namespace
} // namespace np::test
