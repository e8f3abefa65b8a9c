/*
 * Runs calls through the session guard against a contract backend and checks what becomes of both
 * the call and the session. A typical test signs in, chooses how the backend or the passed call
 * fails, runs `guarded(...)`, then compares the tokens handed over, the requests counted, the
 * announcements and the signed-in state. A refused token leads to one refresh and one more
 * attempt; if that does not help, the session ends, except during a persona switch, and the caller
 * gets SessionExpiredException. Sign-out work can outlast the call, so tests settle before they
 * look at the browser, the revoke request or the store.
 */
#include "tests/session/guard_fixture.h"

#include "app/identity/identity_registry.h"
#include "app/session/session_expired_exception.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using SessionGuardCalls = GuardTest;

TEST_F(SessionGuardCalls, ASignedInCallGetsTheCurrentTokenAndItsResult)
{
    signIn();
    const auto history = runTask(guarded(historyCall()));

    EXPECT_EQ(history.size(), 3);
    EXPECT_EQ(tokensSeen, QStringList{AuthService::accessToken().value_or(SecretText()).reveal()});
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(SessionGuardCalls, ATokenTheServerRefusesIsRefreshedOnceAndTheCallRunsAgain)
{
    signIn();
    // Copied before the call, because the refresh replaces the current token. The check then
    // refuses just this one value, so whatever the refresh brings is accepted on the second
    // attempt.
    const QString stale = AuthService::accessToken().value_or(SecretText()).reveal();
    notes->setTokenCheck([stale](const QString &token) { return token != stale; });

    const auto history = runTask(guarded(historyCall()));

    EXPECT_EQ(history.size(), 3);
    // Asserted rather than expected, since the next lines index both entries.
    ASSERT_EQ(tokensSeen.size(), 2) << "the call ran twice";
    EXPECT_EQ(tokensSeen[0], stale);
    EXPECT_NE(tokensSeen[1], stale);
    EXPECT_EQ(tokensSeen[1], AuthService::accessToken()) << "the retry carries the refreshed token";
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_EQ(historyRequests(), 2);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(SessionGuardCalls, ASecondRefusalSignsOutWithoutTheHostedPageAndSaysSo)
{
    signIn();
    // Holding on to the old manager keeps its address from being reused, so the pointer comparison
    // below can tell a rebuilt manager from the same one.
    const auto before = container->read(authSessionManagerProvider);
    // Refuses the refreshed token too. The sequence is attempt, refresh, attempt, and then the
    // guard gives up: two tokens seen but a single refresh.
    notes->setTokenCheck([](const QString &) { return false; });

    const auto error = failureOf(guarded(historyCall()));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_EQ(tokensSeen.size(), 2);
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_EQ(AuthService::accessToken(), std::nullopt);
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(announced, QStringList{kSessionExpired});
    EXPECT_NE(container->read(authSessionManagerProvider), before) << "the session manager is rebuilt";

    // The checks for "no page opened" and "store empty" mean something only once the sign-out has
    // finished.
    settle();
    EXPECT_TRUE(hostedPagesOpened().isEmpty()) << "no hosted sign-out page for an expired session";
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 1);
    EXPECT_TRUE(storeIsEmpty());
}

// The server ended the session (expired or revoked there): the call is
// refused, the refresh too, and the user learns why the sign-in screen is back.
TEST_F(SessionGuardCalls, ASessionTheServerEndedSignsOutAndSaysSo)
{
    // Both rounds share one fixture and its backend, so request counts add up. Refreshes are
    // therefore compared with the count at the start of the round, and the seen tokens are
    // cleared.
    for (const bool revoked : {false, true}) {
        SCOPED_TRACE(revoked ? "revoked" : "expired");
        const auto session = signIn();
        if (revoked)
            contract->revokeSession(session.npSessionId);
        else
            contract->expireSession(session.npSessionId);
        announced.clear();
        tokensSeen.clear();
        const int refreshesBefore = refreshRequests();

        // The lambda has no co_await or co_return, so it is a plain function that throws while it
        // is being called, not a task that fails later. The guard has to treat both alike.
        const auto error = failureOf(guarded<int>([this](QString token) -> QCoro::Task<int> {
            tokensSeen << token;
            throw ApiException(401, QStringLiteral("The access token is not valid"));
        }));

        EXPECT_TRUE(failedWith<SessionExpiredException>(error));
        EXPECT_EQ(tokensSeen.size(), 1) << "no second attempt without a new token";
        EXPECT_EQ(refreshRequests() - refreshesBefore, 1);
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        EXPECT_EQ(announced, QStringList{kSessionExpired});
        settle();
        EXPECT_TRUE(hostedPagesOpened().isEmpty()) << "the server already ended the session";
        EXPECT_TRUE(storeIsEmpty());
    }
}

TEST_F(SessionGuardCalls, NoTokenWhileNobodyIsSignedInGoesToSignInWithoutAMessage)
{
    // Without signIn(), which would do it, the session manager has to be made here.
    manager();
    int calls = 0;
    const auto error = failureOf(guarded<int>([&](QString) {
        ++calls;
        return succeedWith(1);
    }));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_EQ(calls, 0);
    // The fixture writes this text when sessionEnded carries `expired` as false; a signed-in user
    // whose session is lost gets kSessionExpired instead.
    EXPECT_EQ(announced, QStringList{kSessionEnded}) << "nobody to tell why";
    settle();
}

TEST_F(SessionGuardCalls, AStoredTokenThatVanishedSignsOutTheSignedInUserWithAMessage)
{
    signIn();
    // Only the access token goes; the user still counts as signed in. That is what sets this test
    // apart from the one before, and why the announcement is "expired".
    erase(kAccessTokenKey);
    core->sessionCache().drop(); // the store changed behind the application's back
    int calls = 0;

    const auto error = failureOf(guarded<int>([&](QString) {
        ++calls;
        return succeedWith(1);
    }));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(announced, QStringList{kSessionExpired});
    settle();
}

TEST_F(SessionGuardCalls, FailuresAreAuthorisationFailuresByStatusOrByTheirText)
{
    struct Case {
        const char *name;
        std::exception_ptr failure;
        bool retried;
    };
    // An ApiException is judged by its status alone: 401 is retried, while 500 and 403 are not,
    // even with a matching text. Other exceptions are judged by their text, in any letter case, so
    // "User NOT AUTHENTICATED" and "Session Expired while saving" both lead to a retry.
    const Case cases[] = {
        {"ApiException 401", std::make_exception_ptr(ApiException(401, QStringLiteral("Unauthorized"))),
         true},
        {"another error saying not authenticated in capitals",
         std::make_exception_ptr(std::runtime_error("Request failed: User NOT AUTHENTICATED")), true},
        {"another error saying the session expired",
         std::make_exception_ptr(std::logic_error("Session Expired while saving")), true},
        {"ApiException 500 saying the session expired",
         std::make_exception_ptr(ApiException(500, QStringLiteral("session expired"))), false},
        {"ApiException 403 saying not authenticated",
         std::make_exception_ptr(ApiException(403, QStringLiteral("not authenticated"))), false},
        {"an unrelated failure", std::make_exception_ptr(std::runtime_error("disk full")), false},
    };
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int refreshesBefore = refreshRequests();
        int calls = 0;
        // Fails on the first attempt and succeeds on the second. A retried case thus ends with two
        // calls and no failure, and a case that is not retried stops at one call with the failure.
        const auto outcome = failureOf(
            guarded<int>([&](QString) { return ++calls == 1 ? failWith<int>(c.failure) : succeedWith(7); }));
        if (c.retried) {
            EXPECT_EQ(outcome, nullptr);
            EXPECT_EQ(calls, 2);
            EXPECT_EQ(refreshRequests(), refreshesBefore + 1);
        } else {
            // Exception pointers are equal only when they refer to the same exception object, so
            // wrapping the failure or throwing a new one like it would break this.
            EXPECT_EQ(outcome, c.failure) << "the call's own failure reaches the caller unchanged";
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(refreshRequests(), refreshesBefore);
        }
        EXPECT_TRUE(authState().state().isAuthenticated());
    }
    EXPECT_TRUE(announced.isEmpty());
}

// The exception the guard itself uses to report a lost session is not taken for a refused token
// when the call throws it: no second attempt, no sign-out and no announcement.
TEST_F(SessionGuardCalls, SessionExpiredFromTheCallPassesThroughWithoutSigningOut)
{
    signIn();
    int calls = 0;
    const auto error = failureOf(guarded<int>([&](QString) {
        ++calls;
        return failWith<int>(std::make_exception_ptr(SessionExpiredException()));
    }));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(AuthService::isAuthenticated());
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(SessionGuardCalls, ALegalDemandIsAnnouncedForRecordingAndReachesTheCaller)
{
    signIn();
    // The same demand built in two ways, once parsed from a response body and once with the code
    // passed directly, so recognition must not depend on how the exception was made.
    const auto demands = {
        std::make_exception_ptr(ApiException::fromResponse(
            QStringLiteral(R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED","message":"Accept the terms"}})"),
            QStringLiteral("Forbidden"), 403)),
        std::make_exception_ptr(ApiException(403, QStringLiteral("Forbidden"), std::nullopt,
                                             QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED"))),
    };
    for (const auto &demand : demands) {
        announced.clear();
        EXPECT_EQ(failureOf(guarded<int>([&](QString) { return failWith<int>(demand); })), demand);
        settle();
        EXPECT_EQ(announced, QStringList{kLegalAcceptanceRecorded});
    }
    // A 403 with this code is no token problem, so neither demand costs a refresh or the session.
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_TRUE(AuthService::isAuthenticated());
}

TEST_F(SessionGuardCalls, ASignOutDuringTheCallEndsItQuietly)
{
    signIn();
    // The backend keeps the answer back, which leaves the call in flight while the user signs out.
    backend.injectFault("GET", NotesApiContract::notesPath() + QStringLiteral("/{noteId}/history"),
                        ContractFault::hold());
    auto running = guarded(historyCall());
    // Signing out before the request has reached the backend would test a different case. The task
    // is awaited only after the release, since it cannot finish while its request is held.
    ASSERT_TRUE(backend.waitForHeld(1));

    authState().logout();
    backend.releaseHeld();
    const auto error = failureOf(std::move(running));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error)) << "the result belongs to somebody else now";
    EXPECT_TRUE(announced.isEmpty()) << "the sign-out spoke for itself";
    EXPECT_EQ(historyRequests(), 1);
}

TEST_F(SessionGuardCalls, AFailureAfterTheIdentityChangedIsDroppedAndNothingIsRetried)
{
    signIn();
    // Unlike the test before, the held call ends in a refusal. With the user still signed in that
    // would bring a refresh and a second attempt; after the sign-out it must bring neither.
    notes->setTokenCheck([](const QString &) { return false; });
    backend.injectFault("GET", NotesApiContract::notesPath() + QStringLiteral("/{noteId}/history"),
                        ContractFault::hold());
    auto running = guarded(historyCall());
    ASSERT_TRUE(backend.waitForHeld(1));

    authState().logout();
    backend.releaseHeld();
    const auto error = failureOf(std::move(running));

    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_EQ(tokensSeen.size(), 1);
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_TRUE(announced.isEmpty());
}

// While a persona switch moves the session, no token can be had (a refresh
// commits nothing until it ends): a call refused then fails, and the
// switch, not the call, decides whether the session goes on.
TEST_F(SessionGuardCalls, ACallRefusedWhileThePersonaSwitchesFailsWithoutSigningOut)
{
    signIn();
    notes->setTokenCheck([](const QString &) { return false; });
    IdentityRegistry &identity = *container->read(identityRegistryProvider);
    const qint64 transition = identity.beginIdentityTransition();

    // Runs wholly inside the transition. The transition ends before settle(), so a sign-out that
    // had merely been waiting for it would still show up in the checks below.
    const auto error = failureOf(guarded(historyCall()));
    identity.endIdentityTransition(transition);
    settle();

    // The exception alone does not prove a sign-out: here the caller gets it while the session
    // stays alive.
    EXPECT_TRUE(failedWith<SessionExpiredException>(error));
    EXPECT_TRUE(AuthService::isAuthenticated());
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
}

} // namespace
} // namespace np::test
