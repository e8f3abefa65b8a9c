/*
 * Runs sign-out and account persona switches of CognitoAuthService against a scripted backend,
 * credential store and browser, then compares what is left in memory, in the store, in the pending
 * marker and in the list of requests sent. Tests with a session sign in first and bring in the
 * fault or canned answer afterwards, so that it hits the operation under test. Two parameterised
 * suites feed rows of a table through one test body. Services built on the same core share its
 * state, which is how a second service can finish a sign-out that an earlier one left pending.
 */
#include "app/auth/auth_exceptions.h"
#include "app/auth/token_storage_policy_exception.h"
#include "app/net/http_transport_exception.h"
#include "foundation/provider_container.h"
#include "tests/auth/service_fixture.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using SignOut = SignInServiceTest;
using PersonaSwitch = SignInServiceTest;

// Both paths are relative. requestsTo and bodiesTo take them as they stand, while injectFault and
// route need CognitoAuthContract::basePath() in front.
const QString kRevokePath = QStringLiteral("/session/revoke");
const QString kSwitchPath = QStringLiteral("/session/persona/switch");

TEST_F(SignOut, WithNothingStoredSendsNoRequestAndEndsUnmarked)
{
    CognitoAuthService service(core);
    runTask(service.logout());
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_EQ(marker().read(), std::nullopt);
    EXPECT_TRUE(browser->asked.isEmpty());
}

TEST_F(SignOut, ASessionIdWithoutItsRefreshTokenIsClearedLocally)
{
    // A revocation body carries both the session id and the refresh token, so with this half of
    // the pair the server cannot be asked. The sign-out must then finish locally and leave no
    // marker, or the device would stay blocked over a request it can never send.
    put(QStringLiteral("cognito_access_token"), QStringLiteral("access-1"));
    put(QStringLiteral("np_session_id"), QStringLiteral("nps_orphan"));
    CognitoAuthService service(core);
    EXPECT_NO_THROW(runTask(service.logout()));
    EXPECT_EQ(requestsTo("POST", kRevokePath), 0);
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_EQ(marker().read(), std::nullopt);
    // Signing in works again at once.
    EXPECT_TRUE(runTask(service.launchAuthUrl()));
}

TEST_F(SignOut, HostedPageOwedByAnEarlierSignOutIsOpenedWithOnlyItsTwoParameters)
{
    // The configured endpoint brings a query of its own. The page that is opened must not carry
    // that redirect_uri along, which the comparison of the query keys below proves.
    serveRuntimeConfig([this](Json &auth) {
        auth["logoutEndpoint"] =
            (backend.origin().toString() + QStringLiteral("/hosted/logout?redirect_uri=elsewhere"))
                .toStdString();
    });
    // The marker alone asks for the hosted page here: logout(false) does not request one, so the
    // page opens only because an earlier sign-out still owes it.
    marker().mark(true);
    CognitoAuthService service(core);
    runTask(service.logout(false));
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl page = browser->opened.first();
    EXPECT_EQ(page.path(), QStringLiteral("/hosted/logout"));
    EXPECT_EQ(queryKeys(page), (QStringList{QStringLiteral("client_id"), QStringLiteral("logout_uri")}));
    EXPECT_EQ(queryValue(page, QStringLiteral("client_id")), CognitoAuthContract::clientId());
    EXPECT_EQ(queryValue(page, QStringLiteral("logout_uri")),
              contract->apiBaseUrl() + QStringLiteral("/logout-success"));
    EXPECT_EQ(marker().read(), std::nullopt);

    // Without a return address in the document, the default derived from
    // its API base is used.
    serveRuntimeConfig([](Json &auth) { auth.erase("logoutRedirectUri"); });
    // The marker was cleared by the first sign-out, so nothing is owed any more and the page has
    // to be requested with true. Emptying the opened list lets the size check count this sign-out
    // alone.
    CognitoAuthService fresh(core);
    browser->opened.clear();
    runTask(fresh.logout(true));
    ASSERT_EQ(browser->opened.size(), 1);
    EXPECT_EQ(queryValue(browser->opened.first(), QStringLiteral("logout_uri")),
              contract->apiBaseUrl() + QStringLiteral("/logout-success"));
}

// The status codes fall into two groups. After 408, 429, 500 or 503, as after a dropped
// connection, the sign-out stays pending and is tried again later; 400, 401, 403 and 404 count as
// a final answer and let it complete.
enum class Fault {
    RevocationDropped,
    Revocation500,
    Revocation503,
    Revocation429,
    Revocation408,
    Revocation400,
    Revocation401,
    Revocation403,
    Revocation404,
    StoreCannotBeCleared,
    StoreCannotBeRead,
    BrowserCannotOpen,
};

// One row of the fault table. The hosted flag is the argument given to logout, and completes
// chooses which half of the test body checks the result.
struct SignOutCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits and underscores, as GoogleTest demands.
    const char *name;
    Fault fault;
    bool hosted;
    bool completes;
    const char *failureText; // part of the failure's text when it does not complete
};

class SignOutFaults : public SignInServiceTest, public ::testing::WithParamInterface<SignOutCase> {
protected:
    // Sets up a single fault. The network faults are spent by the first matching revocation, while
    // the store and browser faults stay in force until repair() is called.
    void arrange(Fault fault)
    {
        const QString revoke = CognitoAuthContract::basePath() + kRevokePath;
        // The word "refused" comes back in the expected text of the status500 row, "Session
        // revocation failed: 500 - refused", which shows that the server's message reaches the
        // caller.
        const auto status = [&](int code) {
            backend.injectFault(
                "POST", revoke,
                ContractFault::answer(ContractReply::json(code, {{"error", {{"message", "refused"}}}}))
                    .once());
        };
        switch (fault) {
        case Fault::RevocationDropped:
            backend.injectFault("POST", revoke, ContractFault::dropConnection().once());
            break;
        case Fault::Revocation500:
            return status(500);
        case Fault::Revocation503:
            return status(503);
        case Fault::Revocation429:
            return status(429);
        case Fault::Revocation408:
            return status(408);
        case Fault::Revocation400:
            return status(400);
        case Fault::Revocation401:
            return status(401);
        case Fault::Revocation403:
            return status(403);
        case Fault::Revocation404:
            return status(404);
        case Fault::StoreCannotBeCleared:
            // The predicate gets the operation and the key as one text and matches this call
            // alone. The access token is the first entry that a full clear removes, so the clear
            // fails right at its start.
            store->failWhen = [](const QString &call) {
                return call == QStringLiteral("remove cognito_access_token");
            };
            break;
        case Fault::StoreCannotBeRead:
            // The refresh token is part of the revocation body, so this failure strikes while the
            // sign-out is still collecting what it has to send.
            store->failWhen = [](const QString &call) {
                return call == QStringLiteral("read cognito_refresh_token");
            };
            break;
        case Fault::BrowserCannotOpen:
            browser->opens = false;
            break;
        }
    }

    // Has to run before the second half of the test, where new services finish the sign-out and
    // sign in again and need a working backend, store and browser.
    void repair()
    {
        backend.clearFaults();
        store->failWhen = {};
        browser->opens = true;
    }
};

// Two end states are allowed. Either the sign-out reports success, with nothing stored and no
// marker, or it reports its failure and leaves a marker that the next sign-in attempt settles. A
// reported success with a token left behind is what must never pass.
TEST_P(SignOutFaults, LeavesAConsistentStateAndNoTokenAfterReportedSuccess)
{
    const SignOutCase &c = GetParam();
    CognitoAuthService service(core);
    const auto session = signIn(service);
    // Leaves a pending auth state next to the signed-in session, so that the check for its absence
    // below has something to find if the sign-out forgets it.
    ASSERT_TRUE(runTask(service.launchAuthUrl())); // a sign-in attempt is under way too
    browser->opened.clear();
    // Comes after the sign-in, so that the fault meets the sign-out and not the preparation.
    arrange(c.fault);

    // The exception is kept instead of being judged in the handler, because the memory checks and
    // repair() have to run for both outcomes before the branches part.
    std::exception_ptr failure;
    try {
        runTask(service.logout(c.hosted));
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever happened: nobody is signed in in memory (which also ends every
    // decrypted export) and no sign-in attempt survives.
    EXPECT_EQ(AuthService::accessToken(), std::nullopt);
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    // The count has to return to zero even when logout ended by throwing.
    EXPECT_EQ(core->logoutsInFlight(), 0);
    repair();

    if (c.completes) {
        EXPECT_FALSE(failure) << "the sign-out must report success";
        EXPECT_TRUE(signedOutEverywhere());
        EXPECT_EQ(marker().read(), std::nullopt);
        // A hosted page the browser would not open is left for the user to
        // open by hand; it holds nothing back.
        EXPECT_EQ(core->unopenedSignOutAddress().has_value(),
                  c.hosted && c.fault == Fault::BrowserCannotOpen);
    } else {
        ASSERT_TRUE(failure) << "the sign-out must report its failure";
        // Throwing it again sorts the failure by type, since each type offers its text in a
        // different way. A type that is not listed here escapes and fails the test.
        try {
            std::rethrow_exception(failure);
        } catch (const AuthHttpException &error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.failureText)))
                << error.message().toStdString();
        } catch (const AuthFlowException &error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.failureText)))
                << error.message().toStdString();
        } catch (const TokenStoragePolicyException &error) {
            EXPECT_TRUE(error.toString().contains(QString::fromUtf8(c.failureText)));
        } catch (const HttpTransportException &) {
            // For this type the row's text serves as a tag and is not searched for in a message:
            // only a row that says "transport" may end here.
            EXPECT_STREQ(c.failureText, "transport");
        }
        // Still pending, with the hosted page still owed when it was.
        const auto pending = marker().read();
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(pending->logoutHostedUi, c.hosted);

        // Every commit is refused until the sign-out is finished...
        CognitoAuthService next(core);
        EXPECT_EQ(runTask(next.refreshTokens()), std::nullopt);
        // ...which the next sign-in attempt does instead of signing in.
        browser->opened.clear();
        EXPECT_FALSE(runTask(next.launchAuthUrl()));
        EXPECT_TRUE(signedOutEverywhere());
        EXPECT_EQ(marker().read(), std::nullopt);
        // Take status500, with hosted true and completes false: the marker keeps the flag,
        // launchAuthUrl returns false, and the one page opened is the hosted sign-out page, not a
        // sign-in page.
        if (c.hosted) {
            ASSERT_EQ(browser->opened.size(), 1);
            EXPECT_EQ(browser->opened.first().path(), QStringLiteral("/hosted/logout"));
        }
    }
    // The four exempt faults are made-up refusals that the client accepts as final, so the
    // server's own session need not be revoked. In the other rows either the first request or the
    // one sent by the later attempt must have revoked it.
    EXPECT_TRUE(contract->session(session.npSessionId)->revoked || c.fault == Fault::Revocation401
                || c.fault == Fault::Revocation400 || c.fault == Fault::Revocation403
                || c.fault == Fault::Revocation404);

    // And the device can sign in again.
    CognitoAuthService later(core);
    EXPECT_TRUE(runTask(later.launchAuthUrl()));
}

// The "none" row is the run without an effective fault: the browser is set to fail, but with
// hosted false there is no page to open. The "browser" row repeats the fault with hosted true,
// where the sign-out still completes and the address is kept for the user.
INSTANTIATE_TEST_SUITE_P(
    Faults, SignOutFaults,
    ::testing::Values(
        SignOutCase{"none", Fault::BrowserCannotOpen, false, true, ""},
        SignOutCase{"dropped", Fault::RevocationDropped, false, false, "transport"},
        SignOutCase{"status500", Fault::Revocation500, true, false,
                    "Session revocation failed: 500 - refused"},
        SignOutCase{"status503", Fault::Revocation503, false, false, "Session revocation failed: 503"},
        SignOutCase{"status429", Fault::Revocation429, false, false, "Session revocation failed: 429"},
        SignOutCase{"status408", Fault::Revocation408, false, false, "Session revocation failed: 408"},
        SignOutCase{"status400", Fault::Revocation400, false, true, ""},
        SignOutCase{"status401", Fault::Revocation401, true, true, ""},
        SignOutCase{"status403", Fault::Revocation403, false, true, ""},
        SignOutCase{"status404", Fault::Revocation404, false, true, ""},
        SignOutCase{"storeClear", Fault::StoreCannotBeCleared, false, false,
                    "secure_storage_unavailable_release_fallback_forbidden"},
        SignOutCase{"storeRead", Fault::StoreCannotBeRead, true, false,
                    "secure_storage_unavailable_release_fallback_forbidden"},
        SignOutCase{"browser", Fault::BrowserCannotOpen, true, true, ""}),
    [](const ::testing::TestParamInfo<SignOutCase> &info) { return std::string(info.param.name); });

TEST_F(SignOut, ARevocationAlreadyRefusedByTheServerNoLongerLocksTheDeviceOut)
{
    // The server ended the session on its own (expired, revoked elsewhere).
    CognitoAuthService service(core);
    const auto session = signIn(service);
    // Ends the session on the server alone, so the client still holds its tokens and finds out
    // only through the answer to its revocation.
    contract->revokeSession(session.npSessionId);
    EXPECT_NO_THROW(runTask(service.logout(true)));
    // Exactly one request: the refusal is taken as final and not tried again.
    EXPECT_EQ(requestsTo("POST", kRevokePath), 1);
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_EQ(browser->opened.size(), 1);
    EXPECT_TRUE(runTask(service.launchAuthUrl()));
}

// --- Persona switch ---------------------------------------------------------------

Json personaAnswer(const QString &persona, int version, const QString &sessionId, bool changed,
                   bool cacheReset)
{
    // activeRole follows the persona, so a row changes just the fields that the rotation check is
    // about. In the JSON library's brace syntax a list of pairs that start with a string becomes
    // an object, while the two bare strings of availablePersonas become an array.
    return {{"success", true},
            {"data",
             {{"activePersona", persona.toStdString()},
              {"activeRole", persona.toStdString()},
              {"availablePersonas", {"admin", "hcp"}},
              {"personaVersion", version},
              {"npSessionId", sessionId.toStdString()},
              {"changed", changed},
              {"cacheResetRequired", cacheReset}}}};
}

// Returns a copy of the exception so that each test can check its fields. Other exception types
// pass through and fail the test.
AccountPersonaApiException switchFailure(CognitoAuthService &service, AccountPersona persona)
{
    try {
        runTask(service.switchAccountPersona(persona));
    } catch (const AccountPersonaApiException &error) {
        return error;
    }
    ADD_FAILURE() << "the switch must fail";
    // GoogleTest's fatal macros need a function returning void, so the failure is only recorded
    // above and a placeholder with status 0 lets the caller go on.
    return AccountPersonaApiException({}, 0, {}, false);
}

TEST_F(PersonaSwitch, ToTheActivePersonaReturnsTheStoredStateWithoutARequest)
{
    CognitoAuthService service(core);
    signInWithPersona(service, Account::administrator);
    // The administrator account starts out as admin, so the requested persona is the one already
    // active.
    const AccountPersonaState state = runTask(service.switchAccountPersona(AccountPersona::admin));
    EXPECT_EQ(state.activePersona, AccountPersona::admin);
    EXPECT_EQ(requestsTo("POST", kSwitchPath), 0);
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
}

TEST_F(PersonaSwitch, RefusedBeforeAnyRequestForPendingOrAnUnavailablePersona)
{
    CognitoAuthService service(core);
    signInWithPersona(service, Account::clinician);
    // An equal number after the refusal shows more than isIdentityTransitionActive() could, which
    // would also be false once a transition had been opened and closed again.
    const qint64 transitions = AuthService::identityTransitionSequence();
    auto error = switchFailure(service, AccountPersona::pending);
    EXPECT_EQ(error.statusCode(), 400);
    EXPECT_EQ(error.code(), QStringLiteral("account_persona_invalid"));
    EXPECT_EQ(error.message(), QStringLiteral("The requested account mode is not available."));
    EXPECT_EQ(AuthService::identityTransitionSequence(), transitions); // no transition was opened

    error = switchFailure(service, AccountPersona::patient);
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_EQ(error.code(), QStringLiteral("account_persona_not_eligible"));
    EXPECT_FALSE(error.reauthRequired());
    EXPECT_EQ(requestsTo("POST", kSwitchPath), 0);
    // A switch refused locally costs the user nothing: the session stays signed in.
    EXPECT_TRUE(AuthService::accessToken().has_value());
}

TEST_F(PersonaSwitch, ARotatedSessionIsStoredAndBound)
{
    CognitoAuthService service(core);
    const auto session = signInWithPersona(service, Account::administrator);
    const AccountPersonaState state = runTask(service.switchAccountPersona(AccountPersona::hcp));
    // The contract still finds the session by its old id, and the record it returns carries the id
    // that is valid now.
    const QString rotated = contract->session(session.npSessionId)->npSessionId;
    // Without a new id the comparisons below would also pass for a client that kept the old one.
    ASSERT_NE(rotated, session.npSessionId);
    EXPECT_EQ(state.activePersona, AccountPersona::hcp);
    // The version is 1 after sign-in, and a switch raises it by exactly one.
    EXPECT_EQ(state.personaVersion, 2);
    EXPECT_EQ(state.npSessionId, rotated);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("hcp"));
    EXPECT_EQ(AuthService::personaVersion(), 2);
    EXPECT_EQ(AuthService::sessionId(), rotated);
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
    EXPECT_EQ(runTask(service.getSessionId()), rotated);
    const Json sent = bodiesTo(kSwitchPath).value(0);
    // The request names the session as it was before the switch. Whole objects are compared, so an
    // additional field would fail too.
    EXPECT_EQ(sent, (Json{{"persona", "hcp"}, {"np_session_id", session.npSessionId.toStdString()}}));
}

// A switch to hcp counts as proven when the answer names hcp, raises the version by one, brings a
// new session id, and sets both changed and cacheReset. Each row breaks one of these conditions
// and keeps the others.
struct RotationCase {
    const char *name;
    const char *persona;
    // Added to version 1 from the sign-in: a step of 1 gives the expected 2, a step of 2 gives 3,
    // and a step of 0 leaves 1.
    int versionStep;
    bool sameSession;
    bool changed;
    bool cacheReset;
};

class PersonaRotation : public SignInServiceTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(PersonaRotation, AnUnprovenRotationRevokesTheNewSessionAndClearsEverything)
{
    const RotationCase &c = GetParam();
    CognitoAuthService service(core);
    const auto session = signInWithPersona(service, Account::administrator);
    const QString answeredSession = c.sameSession ? session.npSessionId : QStringLiteral("nps_answered");
    const Json answer = personaAnswer(QString::fromUtf8(c.persona), 1 + c.versionStep, answeredSession,
                                      c.changed, c.cacheReset);
    backend.route("POST", CognitoAuthContract::basePath() + kSwitchPath,
                  [answer](const ContractRequest &) { return ContractReply::json(200, answer); });

    const auto error = switchFailure(service, AccountPersona::hcp);
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.code(), QStringLiteral("account_persona_rotation_invalid"));
    EXPECT_EQ(error.message(),
              QStringLiteral("The account mode change could not be verified. Sign in again."));
    EXPECT_TRUE(error.reauthRequired());
    const auto revocations = bodiesTo(kRevokePath);
    ASSERT_EQ(revocations.size(), 1);
    // The revocation is aimed at the session id from the answer, since that is the one the server
    // may have just made valid. It goes out with the refresh token from the sign-in, as the answer
    // carries none.
    EXPECT_EQ(revocations.first()["np_session_id"], answeredSession.toStdString());
    EXPECT_EQ(revocations.first()["refresh_token"], session.refreshToken.toStdString());
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
}

INSTANTIATE_TEST_SUITE_P(Answers, PersonaRotation,
                         ::testing::Values(RotationCase{"versionGrewByTwo", "hcp", 2, false, true, true},
                                           RotationCase{"versionUnchanged", "hcp", 0, false, true, true},
                                           RotationCase{"sessionUnchanged", "hcp", 1, true, true, true},
                                           RotationCase{"notChanged", "hcp", 1, false, false, true},
                                           RotationCase{"noCacheReset", "hcp", 1, false, true, false},
                                           RotationCase{"otherPersona", "admin", 1, false, true, true}),
                         [](const ::testing::TestParamInfo<RotationCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(PersonaSwitch, AnUnknownOutcomeClearsEverythingWithoutRevoking)
{
    struct OutcomeCase {
        const char *name;
        ContractFault fault;
    };
    // In both cases the client cannot tell whether the server switched. The second answer has
    // status 200, but its success is the text "true" instead of a boolean and its data is empty.
    const std::vector<OutcomeCase> cases{
        {"connection dropped", ContractFault::dropConnection().once()},
        {"unverifiable answer",
         ContractFault::answer(ContractReply::json(200, {{"success", "true"}, {"data", Json::object()}}))
             .once()},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(c.name);
        CognitoAuthService service(core);
        // The previous pass ended with everything cleared, so each pass needs a sign-in of its
        // own.
        signInWithPersona(service, Account::administrator);
        // Taken before the switch because the backend is shared by both passes. An equal count
        // afterwards means that no revocation was sent: without a readable answer there is no new
        // session id to aim it at.
        const int revocations = requestsTo("POST", kRevokePath);
        backend.injectFault("POST", CognitoAuthContract::basePath() + kSwitchPath, c.fault);
        const auto error = switchFailure(service, AccountPersona::hcp);
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_EQ(error.code(), QStringLiteral("account_persona_switch_outcome_unknown"));
        EXPECT_TRUE(error.reauthRequired());
        EXPECT_EQ(requestsTo("POST", kRevokePath), revocations);
        EXPECT_TRUE(signedOutEverywhere());
        EXPECT_EQ(core->pendingAuthState(), std::nullopt);
        backend.clearFaults();
    }
}

TEST_F(PersonaSwitch, AServerRefusalIsPassedOnUntouched)
{
    CognitoAuthService service(core);
    signInWithPersona(service, Account::administrator);
    // A clear refusal, unlike an unknown outcome, leaves the old session in force. Stored keys and
    // access token are noted here to prove that the switch touched neither.
    const QStringList before = storedKeys();
    const auto accessToken = AuthService::accessToken();
    backend.injectFault(
        "POST", CognitoAuthContract::basePath() + kSwitchPath,
        ContractFault::answer(ContractReply::json(403, {{"code", "account_persona_policy_denied"},
                                                        {"message", "Not during an audit."}}))
            .once());
    const auto error = switchFailure(service, AccountPersona::hcp);
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_EQ(error.code(), QStringLiteral("account_persona_policy_denied"));
    EXPECT_EQ(error.message(), QStringLiteral("Not during an audit."));
    EXPECT_FALSE(error.reauthRequired());
    EXPECT_EQ(storedKeys(), before);
    EXPECT_EQ(AuthService::accessToken(), accessToken);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("admin"));
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
    EXPECT_EQ(requestsTo("POST", kRevokePath), 0);
}

TEST_F(PersonaSwitch, ASignOutDuringTheSwitchMakesItFailClosedAndThenCompletes)
{
    CognitoAuthService service(core);
    const auto session = signInWithPersona(service, Account::administrator);
    // Holding the answer keeps the switch open for as long as the test needs, which makes the
    // overlap with the sign-out certain instead of a matter of timing.
    backend.injectFault("POST", CognitoAuthContract::basePath() + kSwitchPath, ContractFault::hold().once());
    auto switching = service.switchAccountPersona(AccountPersona::hcp);
    // The sign-out may start only once the switch request has arrived at the server; otherwise it
    // could overtake the request and no rotation would take place.
    ASSERT_TRUE(backend.waitForHeld(1));
    // Started but not awaited, so the next check sees what logout does before any held answer is
    // released.
    auto signOut = service.logout();
    EXPECT_EQ(AuthService::accessToken(), std::nullopt); // gone from memory at once
    // Has to come before either task is awaited, since the switch cannot end while its answer is
    // held.
    backend.releaseHeld();

    try {
        runTask(std::move(switching));
        ADD_FAILURE() << "the overtaken switch must fail";
    } catch (const AccountPersonaApiException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("account_persona_switch_superseded"));
        EXPECT_EQ(error.message(),
                  QStringLiteral("The account mode change was superseded. Sign in again before continuing."));
        EXPECT_TRUE(error.reauthRequired());
    }
    EXPECT_NO_THROW(runTask(std::move(signOut)));
    // The session the server created for the switch was revoked.
    const QString rotated = contract->session(session.npSessionId)->npSessionId;
    const auto revocations = bodiesTo(kRevokePath);
    // The switch and the sign-out send one revocation between them, and it names the rotated id,
    // not the one that was current when logout was called.
    ASSERT_EQ(revocations.size(), 1);
    EXPECT_EQ(revocations.first()["np_session_id"], rotated.toStdString());
    EXPECT_TRUE(contract->session(rotated)->revoked);
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_EQ(marker().read(), std::nullopt);
}

TEST_F(PersonaSwitch, AStateThatCannotBeStoredFailsClosed)
{
    CognitoAuthService service(core);
    const auto session = signInWithPersona(service, Account::administrator);
    // Only the write of the new persona state fails. By then the server has already rotated the
    // session, so going back to the old one is not possible.
    store->failWhen = [](const QString &call) {
        return call == QStringLiteral("write np_account_persona_state");
    };
    const auto error = switchFailure(service, AccountPersona::hcp);
    EXPECT_EQ(error.code(), QStringLiteral("account_persona_persistence_failed"));
    EXPECT_EQ(error.message(),
              QStringLiteral("Account mode changed, but secure storage failed. Sign in again."));
    EXPECT_TRUE(error.reauthRequired());
    // The store could no longer be read after the failed write, yet the new
    // session was revoked, and nothing of the session is left locally.
    const QString rotated = contract->session(session.npSessionId)->npSessionId;
    // Proves that the server really carried out the switch, so the revocation checked next
    // concerns the new session and not the one from the sign-in.
    ASSERT_NE(rotated, session.npSessionId);
    EXPECT_TRUE(contract->session(rotated)->revoked);
    EXPECT_TRUE(signedOutEverywhere());

    // The caller then signs out because re-authentication is required.
    store->failWhen = {};
    CognitoAuthService signOut(core);
    runTask(signOut.logout());
    EXPECT_TRUE(signedOutEverywhere());
    EXPECT_EQ(marker().read(), std::nullopt);
}

} // namespace
} // namespace np::test
