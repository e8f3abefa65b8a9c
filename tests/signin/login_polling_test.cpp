// The sign-in screen's wait for the hosted sign-in: the polling schedule on
// the manual clock, the take-over of a ready session, and how each failure
// ends the flow, against the sign-in contract on loopback.

#include "platform/app_version_info.h"
#include "tests/signin/login_fixture.h"

#include "app/account/user_profile_notifier.h"
#include "app/auth/auth_exceptions.h"
#include "app/net/http_transport_exception.h"
#include "app/signin/sign_in_polling.h"
#include "foundation/format_exception.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>

#include <nlohmann/json.hpp>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// The test advances the clock one second at a time and notes each second at which the count of
// status requests grows. The measured list is then compared with a schedule written out by hand,
// so neither the gaps nor the final give-up are taken from the code under test.
TEST_F(LoginPollingTest, PendingSessionIsPolledOnScheduleAndGivenUpAfterFifteenMinutes)
{
    // statusPolls() builds its request path from this field, so it has to name the session before
    // any count is taken.
    polled = startSignIn();
    EXPECT_EQ(viewModel->statusText(), QStringLiteral("Please complete sign-in in your browser..."));
    EXPECT_TRUE(viewModel->instructionsOpen());

    // The gaps widen in three steps: 2 seconds up to second 28 (14 polls), 5 seconds from 33 to
    // 118 (18 polls), and 10 seconds from 128 to 898 (78 polls). That makes 110 polls in the
    // quarter of an hour.
    QList<int> expected;
    for (int second = 2; second <= 28; second += 2)
        expected << second;
    // A new gap is counted from the last poll, not from a round boundary: after the poll at 28
    // comes 28 + 5 = 33, and after the one at 118 comes 118 + 10 = 128.
    for (int second = 33; second < 120; second += 5)
        expected << second;
    for (int second = 128; second < 900; second += 10)
        expected << second;

    QList<int> polledAt;
    int seen = 0;
    for (int second = 1; second <= 900; ++second) {
        // One second per call, because tick() waits for a running poll to end before it returns. A
        // poll is therefore counted in the second in which it was sent.
        tick(1);
        if (const int now = statusPolls(); now != seen) {
            // A jump by two would still add just one entry to the list, so two polls within the
            // same second have to be caught here.
            EXPECT_EQ(now, seen + 1) << "two polls in one second at " << second;
            polledAt << second;
            seen = now;
        }
        // The waiting text is checked on both sides of its change, at 89 and at 90 seconds, which
        // pins the change to exactly that second.
        if (second == 89) {
            EXPECT_EQ(viewModel->statusText(), QStringLiteral("Please complete sign-in in your browser..."));
        }
        if (second == 90) {
            EXPECT_EQ(
                viewModel->statusText(),
                QStringLiteral("Still waiting on the browser. If you are setting up an authenticator app, "
                               "finish there and this will continue automatically."));
        }
    }
    // Comparing the whole lists catches a missing, an extra and a shifted poll alike. The last
    // poll is due at 898, and second 900 ends the flow without another one.
    EXPECT_EQ(polledAt, expected);
    EXPECT_EQ(viewModel->errorText(),
              QStringLiteral("We stopped waiting for the browser sign-in. If you finished setting up your "
                             "authenticator app, sign in again and enter a code from it."));
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->instructionsOpen());
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    // Thirty seconds are three times the longest gap of the schedule, so a timer left running
    // would show up as further polls.
    tick(30);
    EXPECT_EQ(statusPolls(), seen) << "polling went on after the flow ended";
}

TEST_F(LoginPollingTest, SlowPollDelaysTheNextInsteadOfOverlapping)
{
    // The first poll is kept waiting well past several polling gaps. The flow must leave it alone
    // and send no second request beside it, then catch up as soon as it has ended.
    polled = startSignIn();
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + polled,
                        ContractFault::hold().once());
    // The clock is moved directly because tick() waits until no poll is in flight, which cannot
    // happen while the backend holds the answer.
    m_clock.advance(2s);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // These steps take the clock from second 2 to second 22, far beyond the two-second gap but
    // short of second 32, when a request sent at second 2 would run out. Events are processed
    // after each step so that a wrongly started poll has its chance to be sent.
    for (int second = 0; second < 20; ++second) {
        m_clock.advance(1s);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(statusPolls(), 1);
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->pollInFlight(); }));
    // The last poll left at second 2 and the clock now moves to 23, so the next one is long
    // overdue and needs no further waiting.
    tick(1);
    // The poll may still be on its way to the loopback server.
    EXPECT_TRUE(spinUntil([this] { return statusPolls() == 2; }))
        << statusPolls() << " polls: the tick after a slow poll polls again at once";
}

TEST_F(LoginPollingTest, UnansweredPollRunsOutAndPollingGoesOnUntilTheSignInCompletes)
{
    // Two deadlines matter here, one for connecting and one for the whole request, and both run on
    // the manual clock. The test lets the first go away before it spends the second.
    polled = startSignIn();
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + polled,
                        ContractFault::hold().once());
    // Taken before the clock moves, while no poll is running yet. Read any later, the number would
    // already include timers of the request and could not serve as the mark to wait for.
    const std::size_t timersBeforeThePoll = m_clock.activeTimerCount();
    m_clock.advance(2s);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The client stops its connection deadline once it sees the request go
    // out, which a loaded machine may tell it only after the backend holds it;
    // until then, manual seconds would run that deadline out instead.
    // The poll's tick is spent and its request deadline runs: as many timers
    // as before, once the connection deadline is gone.
    ASSERT_TRUE(spinUntil([&] { return m_clock.activeTimerCount() == timersBeforeThePoll; }));
    // The browser finishes while the backend sits on the poll.
    const auto session = contract->completeSignIn(polled, Account::clinician);

    // Sent at second 2, it runs out at second 32.
    for (int second = 3; second < 32; ++second) {
        // The loop makes 29 steps, from second 3 to second 31, and so stops one second short of
        // the request deadline.
        m_clock.advance(1s);
        QCoreApplication::processEvents();
    }
    // Checked one second before the deadline: a shorter limit on the request would already have
    // ended the poll here.
    EXPECT_TRUE(viewModel->pollInFlight());
    EXPECT_EQ(statusPolls(), 1);
    // This step reaches second 32, which is 2 + 30, and the request gives up although the backend
    // still holds it.
    m_clock.advance(1s);
    ASSERT_TRUE(spinUntil([this] { return !viewModel->pollInFlight(); }));
    backend.releaseHeld(); // too late for a poll that has given up
    EXPECT_TRUE(viewModel->waitingForBrowser()) << "a poll that ran out does not end the flow";
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_TRUE(diagnostics->events.isEmpty());
    EXPECT_FALSE(signedIn());

    // The sign-in was completed while the first poll was stuck, so this second request is the one
    // that finds the session ready and finishes the flow.
    tick(1);
    settleFlow();
    EXPECT_EQ(statusPolls(), 2) << "the next tick polls again";
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
}

// Covered documents are confirmed to diagnostics for the identity just
// signed in; the sign-in counts as a success there only when diagnostics
// took the confirmation.
TEST_F(LoginPollingTest, ReadySessionIsTakenOverAndLandsByTheLegalCheck)
{
    // The four outcomes differ in two ways: where the user lands and what diagnostics hears. Only
    // documents that are known not to be covered lead to the consent page. A status that cannot be
    // fetched lets the user through to the home page, but with no confirmation and no success
    // event.
    enum class Legal { covered, coveredNotConfirmed, notCovered, unreachable };
    const struct {
        const char *what;
        Legal legal;
        QString route;
    } cases[] = {{"covered", Legal::covered, QStringLiteral("/home")},
                 {"covered, refused by diagnostics", Legal::coveredNotConfirmed, QStringLiteral("/home")},
                 {"not covered", Legal::notCovered, QStringLiteral("/legal-consent")},
                 {"status unreachable", Legal::unreachable, QStringLiteral("/home")}};
    // One legal contract serves every case, so coverage is set anew for the account of each
    // sign-in.
    auto legal = installLegalContract(backend);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing comes before the new fault is set. The dropped connection is injected without
        // once() and would otherwise stay in force for whatever follows it.
        backend.clearFaults();
        if (c.legal == Legal::unreachable)
            backend.injectFault("GET", LegalContract::statusPath(), ContractFault::dropConnection());
        // An earlier case leaves the navigator on another page. Going back to the sign-in page
        // with an emptied stack gives each case the same start, which the later check for a single
        // route relies on.
        spawn(navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll()));
        // The recorder keeps what it heard in earlier cases, so its lists are emptied before the
        // exact comparisons below.
        diagnostics->events.clear();
        diagnostics->confirmed.clear();
        diagnostics->confirms = c.legal != Legal::coveredNotConfirmed;
        polled = startSignIn();
        // The browser side is finished before the clock moves, so the very first poll, at second
        // 2, already finds the session ready.
        const auto session = contract->completeSignIn(polled, Account::clinician);
        // The legal contract keys coverage by account, and the account is derived from the access
        // token. Coverage can therefore be set only after the sign-in was completed, and must be
        // in place before the poll triggers the legal check.
        const QString account = LegalContract::accountOf(session.accessTokens.last());
        const bool covered = c.legal == Legal::covered || c.legal == Legal::coveredNotConfirmed;
        if (covered)
            legal->setCovered(account);
        else
            legal->setCoverage(account, {});
        tick(2);
        settleFlow();

        EXPECT_TRUE(signedIn());
        EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
        EXPECT_EQ(navigator->currentRouteName(), c.route);
        EXPECT_EQ(navigator->routes().size(), 1u) << "the sign-in page stays behind the new route";
        EXPECT_FALSE(viewModel->busy());
        EXPECT_EQ(viewModel->statusText(), QString());
        EXPECT_EQ(viewModel->errorText(), QString());
        EXPECT_FALSE(viewModel->waitingForBrowser());
        EXPECT_FALSE(viewModel->instructionsOpen());
        EXPECT_EQ(core->pendingAuthState(), std::nullopt);
        // Diagnostics is asked in both covered cases, the refused one included, and is given the
        // generation of the identity that is signed in now. In the other two cases it must not be
        // asked at all.
        EXPECT_EQ(diagnostics->confirmed,
                  covered ? QList<qint64>{AuthService::identityGeneration()} : QList<qint64>{});
        // The refused confirmation has to leave this list empty even though the sign-in itself
        // went through and the user is on the home page.
        EXPECT_EQ(diagnostics->events,
                  c.legal == Legal::covered
                      ? QStringList{QStringLiteral("sign_in/succeeded/complete/none/none")}
                      : QStringList{});
        // The count is taken after the sign-in has landed, so the ten seconds that follow show
        // whether the schedule really stopped with it.
        const int polls = statusPolls();
        tick(10);
        EXPECT_EQ(statusPolls(), polls);

        // Both the stored session and the state the app reads are signed out. Without this the
        // next case would start with the previous user, and its signedIn() check would prove
        // nothing.
        runTask(CognitoAuthService(core).logout(false));
        container->read(authStateProvider)->logout();
        settle();
    }
}

// One way for a status poll to fail, together with the event it should leave in diagnostics.
struct PollFailureCase {
    const char *name;
    // The last argument is the state of the session being polled. It is part of the request path,
    // so a fault can be aimed at exactly that session.
    std::function<void(ContractBackend &, CognitoAuthContract &, const QString &)> arrange;
    QString expectedEvent; // empty: nothing recorded
};

class LoginPollingFailureTest : public LoginPollingTest,
                                public ::testing::WithParamInterface<PollFailureCase> {};

// The same end is expected of every failure: the flow is over, the pending session is dropped and
// the error stands in place of the status text. Only the recorded event varies between the cases.
TEST_P(LoginPollingFailureTest, FailureEndsTheFlowWithTheSanitisedError)
{
    polled = startSignIn();
    // Arranging has to follow startSignIn(), because the session's state does not exist before
    // that, and precede the tick that sends the first poll.
    GetParam().arrange(backend, *contract, polled);
    tick(2);
    settleFlow();

    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->instructionsOpen());
    // Only the common opening is compared, since the rest of the sentence may differ with the kind
    // of failure.
    EXPECT_TRUE(viewModel->errorText().startsWith(QStringLiteral("Sign-in session error. ")))
        << viewModel->errorText().toStdString();
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0) << "no session existed to revoke";
    // The whole list is compared, so a failure that is recorded twice, or one recorded for a
    // rejected or unknown session, makes the test fail.
    EXPECT_EQ(diagnostics->events,
              GetParam().expectedEvent.isEmpty() ? QStringList{} : QStringList{GetParam().expectedEvent});
    const int polls = statusPolls();
    tick(20);
    EXPECT_EQ(statusPolls(), polls) << "a failed flow went on polling";
}

// A sign-in that was cancelled or has expired is an ordinary ending and leaves no event. The other
// four are faults of the service, the connection or the answer, and each is recorded under its own
// class.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginPollingFailureTest,
    ::testing::Values(
        PollFailureCase{"Rejected",
                        [](ContractBackend &, CognitoAuthContract &contract, const QString &state) {
                            contract.cancelSignIn(state);
                        },
                        {}},
        PollFailureCase{"Unknown",
                        [](ContractBackend &, CognitoAuthContract &contract, const QString &state) {
                            contract.expireSignIn(state);
                        },
                        {}},
        PollFailureCase{"ServerUnavailable",
                        [](ContractBackend &backend, CognitoAuthContract &, const QString &state) {
                            // Injected without once(), so a retry would meet the same 503 and
                            // could not hide the failure.
                            backend.injectFault(
                                "GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + state,
                                ContractFault::status(503, R"({"message":"down"})"));
                        },
                        QStringLiteral("sign_in/failed/polling/server/server_rejected")},
        PollFailureCase{"ReadyWithoutAccessToken",
                        [](ContractBackend &backend, CognitoAuthContract &, const QString &state) {
                            // The answer is well-formed JSON and says "ready", but its access
                            // token is empty. It must be treated as a failure and not as a
                            // sign-in, and it is classed as unexpected rather than as an invalid
                            // response.
                            backend.injectFault(
                                "GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + state,
                                ContractFault::answer(ContractReply::json(
                                    200,
                                    {{"status", "ready"}, {"access_token", ""}, {"refresh_token", "r"}})));
                        },
                        QStringLiteral("sign_in/failed/polling/unexpected/handled_error")},
        PollFailureCase{"ConnectionDropped",
                        [](ContractBackend &backend, CognitoAuthContract &, const QString &state) {
                            backend.injectFault(
                                "GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + state,
                                ContractFault::dropConnection());
                        },
                        QStringLiteral("sign_in/failed/polling/transport/transport_unavailable")},
        PollFailureCase{"MalformedAnswer",
                        [](ContractBackend &backend, CognitoAuthContract &, const QString &state) {
                            // The body breaks off after the colon while the content type still
                            // promises JSON, so the failure arises in parsing and is classed as an
                            // invalid response.
                            backend.injectFault(
                                "GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + state,
                                ContractFault::answer(
                                    ContractReply::text(200, "{\"status\":", "application/json")));
                        },
                        QStringLiteral("sign_in/failed/polling/invalid_response/handled_error")}),
    [](const ::testing::TestParamInfo<PollFailureCase> &info) { return std::string(info.param.name); });

// A status answer the backend sent with members of the wrong types, or with
// nulls where none belong, cannot be read: the flow ends with the format
// error at the first such answer instead of taking it for "still pending"
// and polling on without a word. The answer is the contract's own for a
// completed (or, for the error's message, a cancelled) sign-in, bent on the
// way; a body that is no JSON object at all ends the same way.
struct BentStatusCase {
    const char *name;
    bool cancelled; // bends the error answer of a cancelled sign-in, else the ready one
    // Changes the parsed answer in place. It may also replace the whole value, as the cases that
    // turn the answer into a list, a text or null do.
    std::function<void(Json &)> bend;
    // When set, this takes the place of bend, which such cases leave empty.
    std::function<void(QByteArray &)> spoil = {}; // the body's bytes, when it is not JSON that is bent
};

// GoogleTest finds this overload by its name and uses it to print the parameter. Without it, a
// struct with no stream operator is shown as raw bytes.
void PrintTo(const BentStatusCase &c, std::ostream *out)
{
    *out << c.name;
}

class LoginPollingBentStatusTest : public LoginPollingTest,
                                   public ::testing::WithParamInterface<BentStatusCase> {};

TEST_P(LoginPollingBentStatusTest, UnreadableStatusEndsTheFlowWithTheFormatError)
{
    // The contract's real answer is produced first and damaged only on its way out. What arrives
    // is therefore right except for the one member named by the case, and that member alone can be
    // the reason for the failure.
    polled = startSignIn();
    if (GetParam().cancelled)
        contract->cancelSignIn(polled);
    else
        contract->completeSignIn(polled, Account::clinician);
    // Copied out here, as is spoil in the capture list, so that the handler owns what it calls
    // when the request comes in later.
    const auto bend = GetParam().bend;
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + polled,
                        ContractFault::rewritten([bend, spoil = GetParam().spoil](ContractReply &reply) {
                            // This branch has to return before the parsing below. The spoiled
                            // bytes need not be JSON any more, and calling the empty bend of these
                            // cases would throw.
                            if (spoil) {
                                spoil(reply.body);
                                return;
                            }
                            // The answer is parsed, changed and written back, so the result stays
                            // valid JSON and differs only in the types or values the case asks
                            // for.
                            Json answer = Json::parse(reply.body.toStdString());
                            bend(answer);
                            reply.body = QByteArray::fromStdString(answer.dump());
                        }));
    tick(2);
    settleFlow();

    // Exactly one request means that the first unreadable answer ended the flow. The fault would
    // spoil later answers too, so a flow that polled on would show here as a higher count.
    EXPECT_EQ(statusPolls(), 1);
    EXPECT_EQ(viewModel->errorText(),
              QStringLiteral("Sign-in session error. Invalid data format. Please try again."));
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_EQ(diagnostics->events,
              QStringList{QStringLiteral("sign_in/failed/polling/invalid_response/handled_error")});
    EXPECT_FALSE(signedIn());
    // Some cases bend only a secondary member and leave a good access token in the answer. Even
    // then nothing of it may reach the store.
    EXPECT_EQ(stored(QStringLiteral("cognito_access_token")), std::nullopt);
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
    tick(30);
    EXPECT_EQ(statusPolls(), 1) << "the flow went on polling";
}

// The cases cover the status, the tokens, the lifetime, the session data and the user, both at the
// top level and nested under "tokens". The oversized body only gains 1024 * 1024 spaces, which
// JSON permits after a value, so its size alone must make it unreadable.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginPollingBentStatusTest,
    ::testing::Values(
        BentStatusCase{"StatusAsNumber", false, [](Json &a) { a["status"] = 1; }},
        BentStatusCase{"StatusAsList", false, [](Json &a) { a["status"] = Json::array({"ready"}); }},
        BentStatusCase{"StatusAsObject", false, [](Json &a) { a["status"] = {{"value", "ready"}}; }},
        BentStatusCase{"StatusAsBoolean", false, [](Json &a) { a["status"] = true; }},
        BentStatusCase{"StatusNull", false, [](Json &a) { a["status"] = nullptr; }},
        BentStatusCase{"AnswerAsList", false, [](Json &a) { a = Json::array({a}); }},
        BentStatusCase{"AnswerAsText", false, [](Json &a) { a = "ready"; }},
        BentStatusCase{"AnswerNull", false, [](Json &a) { a = nullptr; }},
        BentStatusCase{"AccessTokenAsNumber", false, [](Json &a) { a["access_token"] = 12345; }},
        BentStatusCase{"AccessTokenAsList", false, [](Json &a) { a["access_token"] = Json::array({"t"}); }},
        BentStatusCase{"RefreshTokenAsObject", false, [](Json &a) { a["refresh_token"] = {{"token", "r"}}; }},
        BentStatusCase{"IdTokenAsBoolean", false, [](Json &a) { a["id_token"] = false; }},
        BentStatusCase{"TokenTypeAsNumber", false, [](Json &a) { a["token_type"] = 1; }},
        BentStatusCase{"LifetimeAsList", false, [](Json &a) { a["expires_in"] = Json::array({3600}); }},
        BentStatusCase{"LifetimeAsBoolean", false, [](Json &a) { a["expires_in"] = true; }},
        BentStatusCase{"SessionReferenceAsNumber", false, [](Json &a) { a["np_session_id"] = 7; }},
        BentStatusCase{"IssueTimeAsObject", false, [](Json &a) { a["session_issued_at"] = Json::object(); }},
        BentStatusCase{"UserAsText", false, [](Json &a) { a["user"] = "demo-clinician"; }},
        BentStatusCase{"UserAsList", false, [](Json &a) { a["user"] = Json::array({a["user"]}); }},
        BentStatusCase{"TokensAsList", false,
                       [](Json &a) {
                           // The token is copied into the nested list before the top-level member
                           // is erased. In the opposite order, reading the erased member would
                           // create it again as null.
                           a["tokens"] = Json::array({{{"accessToken", a["access_token"]}}});
                           a.erase("access_token");
                       }},
        BentStatusCase{"NestedAccessTokenAsNumber", false,
                       [](Json &a) {
                           // The good token at the top level is removed so that the nested number
                           // is the only access token left to read.
                           a["tokens"] = {{"accessToken", 99}};
                           a.erase("access_token");
                       }},
        BentStatusCase{"NestedLifetimeAsObject", false,
                       [](Json &a) { a["tokens"] = {{"expiresIn", Json::object()}}; }},
        BentStatusCase{"ErrorMessageAsNumber", true, [](Json &a) { a["message"] = 403; }},
        BentStatusCase{"ErrorMessageAsObject", true, [](Json &a) { a["message"] = {{"text", "no"}}; }},
        BentStatusCase{"BodyNotJson", false, {}, [](QByteArray &body) { body = "<html>ready</html>"; }},
        BentStatusCase{"BodyCutShort", false, {}, [](QByteArray &body) { body.truncate(body.size() / 2); }},
        BentStatusCase{"BodyEmpty", false, {}, [](QByteArray &body) { body.clear(); }},
        BentStatusCase{"BodyOversized", false, {},
                       [](QByteArray &body) { body.append(QByteArray(1024 * 1024, ' ')); }}),
    [](const ::testing::TestParamInfo<BentStatusCase> &info) { return std::string(info.param.name); });

// What each kind of failure of a poll is recorded as, including those the
// contract backend cannot produce on demand (a time-out of the whole request).
TEST(PollingFailureClass, EachFailureGetsTheClassItsKindNames)
{
    // The failures are held as exception pointers, which lets one table carry unrelated exception
    // types. That is also the form in which pollingFailureClass() takes them.
    struct Case {
        const char *name;
        std::exception_ptr failure;
        const char *recorded; // "class/cause", or empty for none
    };
    // The status codes sit on both sides of the border: 499 is a refusal and leaves no record, 500
    // is a server failure. The persona exception follows the same split with 409 and 503. Of the
    // transport kinds only the time-out has a class of its own; the other three share "transport".
    const Case cases[] = {
        {"rejected session", std::make_exception_ptr(AuthSessionRejectedException(QStringLiteral("no"))), ""},
        {"unknown session", std::make_exception_ptr(AuthSessionUnavailableException()), ""},
        {"refused 404", std::make_exception_ptr(AuthHttpException(404, QStringLiteral("x"))), ""},
        {"refused 499", std::make_exception_ptr(AuthHttpException(499, QStringLiteral("x"))), ""},
        {"server 500", std::make_exception_ptr(AuthHttpException(500, QStringLiteral("x"))),
         "server/server_rejected"},
        {"persona 503",
         std::make_exception_ptr(
             AccountPersonaApiException(QStringLiteral("x"), 503, QStringLiteral("c"), false)),
         "server/server_rejected"},
        {"persona 409",
         std::make_exception_ptr(
             AccountPersonaApiException(QStringLiteral("x"), 409, QStringLiteral("c"), false)),
         ""},
        {"time-out", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::Timeout)),
         "timeout/transport_unavailable"},
        {"connection failed",
         std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::Network)),
         "transport/transport_unavailable"},
        {"request aborted",
         std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::Aborted)),
         "transport/transport_unavailable"},
        {"client closed",
         std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::ClientClosed)),
         "transport/transport_unavailable"},
        {"format", std::make_exception_ptr(FormatException(QStringLiteral("bad"))),
         "invalid_response/handled_error"},
        {"json", std::make_exception_ptr(nlohmann::json::parse_error::create(101, 1, "bad", nullptr)),
         "invalid_response/handled_error"},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), "unexpected/handled_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No class is a valid result and becomes an empty text here. Otherwise the two parts are
        // joined, so the pair "server" and "server_rejected" reads "server/server_rejected".
        const auto recorded = pollingFailureClass(c.failure);
        const QString text = recorded ? recorded->first + QLatin1Char('/') + recorded->second : QString();
        EXPECT_EQ(text.toStdString(), c.recorded);
    }
}

TEST_F(LoginPollingTest, FailureAfterStoringSignsOutLocallyAndOnTheServer)
{
    polled = startSignIn();
    contract->completeSignIn(polled, Account::clinician);
    // The failure is set after the sign-in has started and strikes one call only, the writing of
    // the access token. The poll itself succeeds, so the flow breaks while it is taking the
    // session over.
    store->failWhen = [](const QString &call) {
        return call == QStringLiteral("write cognito_access_token");
    };
    tick(2);
    settleFlow();

    // Half a sign-in must not remain: neither the app's state nor the token held in memory may
    // speak of a signed-in user once storing has failed.
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_TRUE(viewModel->errorText().startsWith(QStringLiteral("Sign-in session error. ")));
    EXPECT_FALSE(viewModel->busy());
}

TEST_F(LoginPollingTest, CancelStopsPollingAndALateResultChangesNothing)
{
    polled = startSignIn();
    // Kept for the comparison at the end: cancelling, and whatever happens after it, must not
    // count as the start of another flow.
    const qint64 flow = viewModel->flowGeneration();
    tick(2);
    EXPECT_EQ(statusPolls(), 1);

    // The effects are checked directly after the call, with no spinning of the event loop, so
    // cancelling has to take effect before it returns.
    viewModel->cancelHostedFlow();
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->instructionsOpen());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);

    // The session becomes ready only after the cancel. Had polling gone on, one of the next ten
    // seconds would have signed the user in.
    contract->completeSignIn(polled, Account::clinician);
    tick(10);
    settle();
    EXPECT_EQ(statusPolls(), 1);
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(viewModel->flowGeneration(), flow);
}

TEST_F(LoginPollingTest, CancelDuringAPollLetsItsLateAnswerGo)
{
    polled = startSignIn();
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + polled,
                        ContractFault::hold().once());
    // Advancing without tick() leaves the poll in flight, which is the moment this test needs for
    // the cancel.
    m_clock.advance(2s);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // The cancel comes before the release, so the answer can reach the flow only after it has
    // ended. The session is completed in between to make that answer worth taking, had anyone
    // still been listening.
    viewModel->cancelHostedFlow();
    contract->completeSignIn(polled, Account::clinician);
    backend.releaseHeld();
    settle();
    // The condition is never true, so this simply runs the event loop for 300 milliseconds. It
    // gives a late answer the time to arrive before its absence is checked.
    spinUntil([this] { return false; }, 300ms);
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_FALSE(viewModel->busy());
}

TEST_F(LoginPollingTest, RelaunchPollsOnlyTheNewSession)
{
    polled = startSignIn();
    const QString first = polled;
    viewModel->reopenHostedPage();
    // With value_or(first), a moment in which no session is pending counts as unchanged. The wait
    // thus ends only when a different session has been registered.
    ASSERT_TRUE(spinUntil([&] { return core->pendingAuthState().value_or(first) != first; }));
    // The first launch was flow 1 and opening the page again starts flow 2, which is how work
    // belonging to the old session can be told apart.
    ASSERT_TRUE(spinUntil([this] { return viewModel->flowGeneration() == 2; }));
    EXPECT_FALSE(viewModel->instructionsOpen()) << "the instructions do not open again";
    EXPECT_TRUE(viewModel->busy());
    polled = *core->pendingAuthState();

    // The abandoned session is the one completed. A flow still looking at it would end signed in,
    // whereas the new session stays pending.
    contract->completeSignIn(first, Account::clinician);
    // The schedule starts afresh with the new session: polls at seconds 2 and 4 make the two
    // counted below.
    tick(4);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/session/") + first), 0);
    EXPECT_EQ(statusPolls(), 2);
    EXPECT_FALSE(signedIn());
}

// The instructions were closed to open the page again, and the user stops
// waiting before that page has even opened: nothing is waited for any more,
// the session the late launch registers included, and nothing is reported.
TEST_F(LoginPollingTest, CancelWhileThePageOpensAgainDropsTheSessionItRegisters)
{
    polled = startSignIn();
    // Injected after the first launch has registered its session, so the hold catches the second
    // request to start one.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::hold().once());
    viewModel->reopenHostedPage();
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_FALSE(viewModel->instructionsOpen());
    // With the instructions closed, no dialog is left to cancel from, so the screen itself has to
    // offer a way to stop waiting.
    ASSERT_TRUE(viewModel->waitingCancelOffered());

    viewModel->cancelHostedFlow();
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->waitingCancelOffered());
    EXPECT_EQ(viewModel->statusText(), QString());

    // The launch could not be called back, so it now runs to its end and still opens the page. The
    // first opening belonged to startSignIn(), which makes this the second.
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return browser->opened.size() == 2; }));
    settle();
    // The late session cannot be read from the pending state, which has to stay empty. Its name is
    // taken from the address the browser was given.
    const QString late = queryValue(browser->opened.last(), QStringLiteral("state"));
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_EQ(navigator->snackBarText(), QString());
    EXPECT_TRUE(diagnostics->events.isEmpty());

    contract->completeSignIn(late, Account::clinician);
    tick(10);
    settle();
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/session/") + late), 0);
    // This counts polls of the first session, which polled still names. The clock did not move
    // before the cancel, so not even that one was ever asked about.
    EXPECT_EQ(statusPolls(), 0);
    EXPECT_FALSE(signedIn());
}

// The instructions dialog opened the page again, but no sign-in session
// could be started: the flow ends at once instead of polling the old one.
TEST_F(LoginPollingTest, RelaunchWhoseSessionCannotBeStartedEndsTheFlowAtOnce)
{
    polled = startSignIn();
    const QString first = polled;
    // Set once the first session exists, so only the relaunch meets the failure. The old session
    // would still be there to poll, and that is what makes this case different from a failed first
    // launch.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::status(500).once());
    diagnostics->events.clear();
    viewModel->reopenHostedPage();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));

    EXPECT_EQ(viewModel->errorText(),
              QStringLiteral("The sign-in session could not be started. Please try again."));
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->instructionsOpen());
    EXPECT_EQ(
        navigator->snackBarText(),
        QStringLiteral("Could not open the login page automatically. Copy and paste the URL manually."));
    EXPECT_EQ(diagnostics->events,
              QStringList{QStringLiteral("sign_in/failed/start/unexpected/handled_error")});
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    // Nothing is polled any more, the old session least of all.
    const int polls = statusPolls();
    // Ten seconds would hold five polls of the two-second schedule, enough to reveal a flow that
    // still runs.
    tick(10);
    EXPECT_EQ(statusPolls(), polls);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/session/") + first), 0);
    EXPECT_EQ(viewModel->errorText(),
              QStringLiteral("The sign-in session could not be started. Please try again."))
        << "no later, vaguer error replaces it";
}

// A browser that does not open is reported as an error, yet the flow goes on, because a session
// exists and its address can be opened by hand. Sign-in and sign-up take the same path, apart from
// the status text and the hint in the address.
TEST_F(LoginPollingTest, LaunchThatCannotOpenTheBrowserWaitsForTheAddressOpenedByHand)
{
    for (const bool signUp : {false, true}) {
        SCOPED_TRACE(signUp ? "sign-up" : "sign-in");
        diagnostics->events.clear();
        browser->asked.clear();
        browser->opens = false;
        if (signUp)
            viewModel->startProfessionalSignUp();
        else
            viewModel->startSignIn();
        // The wait ends for a running flow as well as for a failed one, and the next line tells
        // them apart. A launch that fails is thus reported at once with its error text instead of
        // after a time-out.
        ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser() || !viewModel->busy(); }));
        ASSERT_TRUE(viewModel->waitingForBrowser()) << viewModel->errorText().toStdString();
        polled = core->pendingAuthState().value_or(QString());

        EXPECT_TRUE(viewModel->busy());
        EXPECT_EQ(
            viewModel->errorText(),
            QStringLiteral("Failed to launch the sign-in flow. Copy the sign-in address into your browser."));
        EXPECT_EQ(viewModel->statusText(),
                  signUp ? QStringLiteral("Please complete account creation in your browser...")
                         : QStringLiteral("Please complete sign-in in your browser..."));
        EXPECT_TRUE(viewModel->launchAddressOpen());
        EXPECT_FALSE(viewModel->instructionsOpen()) << "the address dialog stands in for the instructions";
        ASSERT_EQ(browser->asked.size(), 1);
        // The address offered for copying has to be the very one the browser was asked to open.
        // Its state must also match the polled session, or a sign-in completed there would never
        // be noticed.
        EXPECT_EQ(QUrl(viewModel->launchAddress()), browser->asked.first());
        EXPECT_EQ(queryValue(QUrl(viewModel->launchAddress()), QStringLiteral("state")), polled);
        EXPECT_EQ(queryValue(QUrl(viewModel->launchAddress()), QStringLiteral("screen_hint")),
                  signUp ? QStringLiteral("signup") : QString());
        // The failed opening is recorded as a failed start even though the user may still complete
        // the sign-in.
        EXPECT_EQ(diagnostics->events,
                  QStringList{QStringLiteral("sign_in/failed/start/unexpected/handled_error")});

        if (!signUp) {
            // Closing the address dialog stops waiting, as cancelling does.
            viewModel->closeLaunchAddress();
            EXPECT_FALSE(viewModel->busy());
            EXPECT_FALSE(viewModel->waitingForBrowser());
            EXPECT_FALSE(viewModel->launchAddressOpen());
            EXPECT_EQ(core->pendingAuthState(), std::nullopt);
            // Each way out of the dialog is tried once: the sign-in pass ends by closing it, and
            // the sign-up pass goes on below to a completed sign-in.
            continue;
        }
        // The page opened by hand completes the sign-in as an opened one would.
        contract->completeSignIn(polled, Account::clinician);
        tick(2);
        settleFlow();
        EXPECT_TRUE(signedIn());
        EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/home"));
        EXPECT_FALSE(viewModel->launchAddressOpen());
        runTask(CognitoAuthService(core).logout(false));
        container->read(authStateProvider)->logout();
        settle();
    }
}

TEST_F(LoginPollingTest, LaunchThatFailsBeforeThereIsAnAddressEndsTheFlow)
{
    // Here the session itself cannot be registered, so there is no address to offer. The error
    // therefore asks the user to try again, not to copy anything, and the flow ends.
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/init"),
                        ContractFault::status(500).once());
    viewModel->startSignIn();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
    EXPECT_EQ(viewModel->errorText(), QStringLiteral("Failed to launch the sign-in flow. Please try again."));
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->launchAddressOpen());
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_EQ(diagnostics->events,
              QStringList{QStringLiteral("sign_in/failed/start/unexpected/handled_error")});
}

// A way to spoil the fetching of the settings, and the sentence the user should then read.
struct SettingsFailureCase {
    const char *name;
    std::function<void(ContractBackend &)> arrange;
    QString expectedError;
};

class LaunchSettingsFailureTest : public LoginPollingTest,
                                  public ::testing::WithParamInterface<SettingsFailureCase> {};

// The sign-in settings are fetched before the page opens: a service that
// cannot be reached for them is a connection problem to the user, any other
// failure of them is a failed launch.
TEST_P(LaunchSettingsFailureTest, SayWhyTheLaunchFailed)
{
    // Called before the launch, since the settings are fetched as soon as the sign-in starts.
    GetParam().arrange(backend);
    viewModel->startSignIn();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));

    EXPECT_EQ(viewModel->errorText(), GetParam().expectedError);
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->instructionsOpen());
    // No attempt at the browser and no request to start a session: a launch without settings has
    // to stop before either of them.
    EXPECT_TRUE(browser->attempts.isEmpty());
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/init")), 0);
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    // Diagnostics records the same event in every case; the difference between a network problem
    // and any other failure appears only in the text for the user.
    EXPECT_EQ(diagnostics->events,
              QStringList{QStringLiteral("sign_in/failed/start/unexpected/handled_error")});
}

// The dividing line is whether an answer came back. A refused or dropped connection gives the
// network sentence, while an error status or an unreadable body gives the launch sentence.
const QString kNetworkSentence = QStringLiteral("Network error. Please check your connection and try again.");
const QString kLaunchFailedSentence = QStringLiteral("Failed to launch the sign-in flow. Please try again.");

INSTANTIATE_TEST_SUITE_P(
    Settings, LaunchSettingsFailureTest,
    ::testing::Values(SettingsFailureCase{"ServerUnreachable",
                                          [](ContractBackend &) {
                                              // A loopback port nobody listens on any more.
                                              QTcpServer probe;
                                              // Port 0 lets the system choose a free port.
                                              // Listening on it for a moment yields a number that
                                              // is known to be local and, after closing, has
                                              // nobody behind it.
                                              ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
                                              // Read before close(), because a QTcpServer that no
                                              // longer listens reports port 0.
                                              const quint16 port = probe.serverPort();
                                              probe.close();
                                              AppConfig::setApiOriginForTesting(
                                                  QStringLiteral("https://127.0.0.1:%1").arg(port));
                                          },
                                          kNetworkSentence},
                      SettingsFailureCase{"ConnectionDropped",
                                          [](ContractBackend &backend) {
                                              backend.injectFault("GET",
                                                                  CognitoAuthContract::basePath()
                                                                      + QStringLiteral("/runtime-config"),
                                                                  ContractFault::dropConnection());
                                          },
                                          kNetworkSentence},
                      SettingsFailureCase{"SettingsUnavailable",
                                          [](ContractBackend &backend) {
                                              // The service was reached and did answer, if only
                                              // with a 503, so the user is not told to check the
                                              // connection.
                                              backend.injectFault("GET",
                                                                  CognitoAuthContract::basePath()
                                                                      + QStringLiteral("/runtime-config"),
                                                                  ContractFault::status(503));
                                          },
                                          kLaunchFailedSentence},
                      SettingsFailureCase{"SettingsMalformed",
                                          [](ContractBackend &backend) {
                                              backend.injectFault("GET",
                                                                  CognitoAuthContract::basePath()
                                                                      + QStringLiteral("/runtime-config"),
                                                                  ContractFault::malformedBody());
                                          },
                                          kLaunchFailedSentence}),
    [](const ::testing::TestParamInfo<SettingsFailureCase> &info) { return std::string(info.param.name); });

TEST_F(LoginPollingTest, RelaunchThatCannotOpenTheBrowserShowsTheAddressAndPollsTheNewSession)
{
    polled = startSignIn();
    const QString first = polled;
    // Changed only after startSignIn(), so the first page opens normally and the trouble begins
    // with the relaunch.
    browser->opens = false;
    browser->asked.clear();
    viewModel->reopenHostedPage();
    ASSERT_TRUE(spinUntil([this] { return viewModel->launchAddressOpen(); }));
    EXPECT_EQ(
        navigator->snackBarText(),
        QStringLiteral("Could not open the login page automatically. Copy and paste the URL manually."));
    polled = core->pendingAuthState().value_or(QString());
    EXPECT_NE(polled, first);
    ASSERT_EQ(browser->asked.size(), 1);
    EXPECT_EQ(QUrl(viewModel->launchAddress()), browser->asked.first());
    EXPECT_EQ(viewModel->flowGeneration(), 2);
    EXPECT_TRUE(viewModel->busy());

    // In three seconds the new session is polled once, at second 2; the next poll would be due at
    // 4.
    tick(3);
    EXPECT_EQ(statusPolls(), 1);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/session/") + first), 0);
    EXPECT_FALSE(navigator->snackBarText().isEmpty());
    // This is the fourth second since the message appeared. It was still there after three, so the
    // two checks together fix how long it is shown.
    tick(1);
    EXPECT_EQ(navigator->snackBarText(), QString()) << "the snack bar outlived its four seconds";
    viewModel->closeLaunchAddress();
    EXPECT_FALSE(viewModel->busy());
}
} // namespace
} // namespace np::test

namespace np::test {
namespace {

// A launch that only finished a sign-out an earlier run left pending is no
// failure; the browser is mentioned only when it showed the sign-out page,
// and a page it would not open is offered to open by hand.
TEST_F(LoginPollingTest, LaunchThatOnlyFinishedAPendingSignOutIsNoFailure)
{
    // The first flag says whether the pending sign-out still owes the hosted page, the second
    // whether the browser will open it. Only a page that is owed and refused leads to an offered
    // address.
    struct Case {
        const char *name;
        bool hostedOwed;
        bool browserOpens;
        const char *status;
        bool addressOffered;
    };
    const Case cases[] = {
        {"no page owed", false, true, "The previous sign-out was finished. Press Sign In to continue.",
         false},
        {"page opened", true, true,
         "The previous sign-out was finished in your browser. Press Sign In to continue.", false},
        {"browser refused the page", true, false,
         "The previous sign-out was finished. Press Sign In to continue.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the mark an interrupted sign-out would have left. The next press of the sign-in
        // button then finishes that sign-out instead of starting a sign-in.
        marker().mark(c.hostedOwed);
        browser->opens = c.browserOpens;
        viewModel->startSignIn();
        ASSERT_TRUE(spinUntil([this] { return !viewModel->busy(); }));
        settle();
        // The mark is gone in the refused case too. Kept, it would turn each further press into
        // one more attempt at the same sign-out.
        EXPECT_EQ(marker().read(), std::nullopt) << "the owed sign-out was not finished";
        EXPECT_EQ(viewModel->errorText(), QString());
        EXPECT_EQ(viewModel->statusText(), QString::fromUtf8(c.status));
        EXPECT_FALSE(viewModel->launchAddressOpen());
        EXPECT_FALSE(viewModel->waitingForBrowser());
        // This address belongs to the sign-out page and has a dialog of its own, separate from the
        // launch address, which must stay closed here.
        EXPECT_EQ(viewModel->signOutAddressOpen(), c.addressOffered);
        if (c.addressOffered) {
            EXPECT_EQ(QUrl(viewModel->signOutAddress()).path(), QStringLiteral("/hosted/logout"));
            viewModel->closeSignOutAddress();
            EXPECT_FALSE(viewModel->signOutAddressOpen());
        }
        EXPECT_TRUE(diagnostics->events.isEmpty());
        // Restored for the sign-in after the loop, which would otherwise inherit the refusal of
        // the last case.
        browser->opens = true;
    }
    // Nothing blocks the next sign-in.
    polled = startSignIn();
    EXPECT_FALSE(polled.isEmpty());
    viewModel->cancelHostedFlow();
}

// An idle sign-out owed the hosted sign-out page and the browser would not
// open it: the device is not locked out. The sign-in screen offers the page's
// address, and the next "Sign In" signs in.
TEST_F(LoginPollingTest, AnOwedSignOutPageTheBrowserWouldNotOpenNeverBlocksSignIn)
{
    // A second service over the same core signs in and out without going through the view model.
    // The screen can learn of the refused page only from what the two share.
    CognitoAuthService other(core);
    signIn(other);
    browser->opens = false;
    runTask(other.logout(true)); // as the session manager's forced sign-out
    EXPECT_TRUE(signedOutEverywhere());
    // The sign-out counts as finished although its page never opened, so nothing is left over to
    // stand in the way of the next sign-in.
    EXPECT_EQ(marker().read(), std::nullopt);
    EXPECT_TRUE(viewModel->signOutAddressOpen()) << "the screen offers the address it could not open";

    browser->opens = true;
    polled = startSignIn();
    EXPECT_FALSE(polled.isEmpty());
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_FALSE(viewModel->signOutAddressOpen()) << "a new sign-in leaves the old page behind";
    viewModel->cancelHostedFlow();
}

TEST_F(LoginPollingTest, LimitedReportingChoiceIsOffOutsideTheScreensOwnUse)
{
    viewModel->setLimitedSignInChoice(true);
    EXPECT_TRUE(diagnostics->enabled);
    EXPECT_TRUE(viewModel->limitedReportingActive());

    polled = startSignIn();
    viewModel->cancelHostedFlow();
    // Cancelling ends the screen's use of the choice along with the flow, so the user has to turn
    // it on again for another attempt.
    EXPECT_FALSE(diagnostics->enabled) << "cancel left limited reporting on";

    startSignIn();
    // Asked for while a flow is running, the choice stays off, since it belongs to the time before
    // a sign-in starts.
    viewModel->setLimitedSignInChoice(true);
    EXPECT_FALSE(diagnostics->enabled) << "turned on while a flow runs";
    viewModel->cancelHostedFlow();

    // A refusal affects the message alone, and the next change that succeeds takes the message
    // away again.
    diagnostics->refuse = true;
    viewModel->setLimitedSignInChoice(true);
    EXPECT_EQ(viewModel->choiceMessage(),
              QStringLiteral("Limited reporting could not be enabled. Sign-in is still available."));
    diagnostics->refuse = false;

    viewModel->setLimitedSignInChoice(true);
    EXPECT_EQ(viewModel->choiceMessage(), QString());
    viewModel.reset();
    EXPECT_FALSE(diagnostics->enabled) << "the choice outlived the screen";
}

// What the user reads under the switch after a change: nothing when it took
// effect, else what did not happen; a change that throws counts as one that
// did not take effect.
TEST_F(LoginPollingTest, LimitedReportingChoiceSaysWhatDidNotTakeEffect)
{
    // There are two sentences for two directions: one for reporting that could not be turned on,
    // the other for reports that could not be cleared when turning it off.
    const QString enableFailed =
        QStringLiteral("Limited reporting could not be enabled. Sign-in is still available.");
    const QString clearFailed =
        QStringLiteral("Pending reports could not be cleared. Retry turning reporting off.");
    enum class Answer { takes, refuses, throws };
    const struct {
        const char *what;
        // The state before the change is set directly on the recorder. This allows turning off to
        // be tried with reporting on, whatever the case before it left behind.
        bool wasOn;
        Answer answer;
        bool turnOn;
        QString message;
        // A change that does not take effect leaves the old state, so a refused turning off must
        // still show the switch as on.
        bool onAfter;
    } cases[] = {
        {"on, taken", false, Answer::takes, true, QString(), true},
        {"on, refused", false, Answer::refuses, true, enableFailed, false},
        {"on, failing", false, Answer::throws, true, enableFailed, false},
        {"off, taken", true, Answer::takes, false, QString(), false},
        {"off, refused", true, Answer::refuses, false, clearFailed, true},
        {"off, failing", true, Answer::throws, false, clearFailed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        diagnostics->enabled = c.wasOn;
        diagnostics->refuse = c.answer == Answer::refuses;
        diagnostics->fail = c.answer == Answer::throws;
        diagnostics->asked.clear();
        viewModel->setLimitedSignInChoice(c.turnOn);
        settle();
        // Diagnostics is asked exactly once, with the wanted value; a refused or failing change is
        // not repeated on its own.
        EXPECT_EQ(diagnostics->asked, QList<bool>{c.turnOn});
        EXPECT_EQ(viewModel->choiceMessage(), c.message);
        EXPECT_EQ(viewModel->limitedReportingActive(), c.onAfter);
        EXPECT_FALSE(viewModel->savingChoice());
    }

    // A later change starts with no message of the last one.
    diagnostics->refuse = false;
    diagnostics->fail = false;
    // The last case left the message about reports not cleared. Holding the next change open shows
    // that the message goes when that change begins, not just when it succeeds.
    diagnostics->hold.emplace();
    viewModel->setLimitedSignInChoice(false);
    EXPECT_EQ(viewModel->choiceMessage(), QString());
    diagnostics->hold->complete();
    settle();
    EXPECT_EQ(viewModel->choiceMessage(), QString());
}

// One change is saved at a time: the switch's next change waits for the
// first to end, rather than racing it.
TEST_F(LoginPollingTest, LimitedReportingChoiceIsSavedOneAtATime)
{
    // With the hold in place the first change cannot finish, which keeps the view model in the
    // saving state while the switch is pressed again.
    diagnostics->hold.emplace();
    QSignalSpy changes(viewModel.get(), &LoginViewModel::changed);
    viewModel->setLimitedSignInChoice(true);
    EXPECT_TRUE(viewModel->savingChoice());
    EXPECT_FALSE(viewModel->limitedReportingActive()) << "shown on before it took effect";
    viewModel->setLimitedSignInChoice(false);
    viewModel->setLimitedSignInChoice(true);
    // Two more presses were made, yet diagnostics has heard only of the first, because a change is
    // still being saved.
    EXPECT_EQ(diagnostics->asked, QList<bool>{true});

    diagnostics->hold->complete();
    settle();
    EXPECT_FALSE(viewModel->savingChoice());
    EXPECT_TRUE(viewModel->limitedReportingActive());
    EXPECT_GE(changes.count(), 2);
}

// The limited choice never outlives the screen: leaving turns it off without
// waiting, whoever turned it on, and a choice still being turned on when the
// screen goes is turned off once it took.
TEST_F(LoginPollingTest, LeavingTheScreenTurnsTheChoiceOff)
{
    // The cases differ in how reporting came to be on, if at all, when the view model is
    // destroyed. For a choice still being turned on, one request to turn off is not enough, since
    // the late success could switch reporting on after it.
    enum class Before { ownChoice, turnedOnElsewhere, off, stillTurningOn };
    const struct {
        const char *what;
        Before before;
        // What diagnostics has been asked by the time the destructor returns, with the change
        // still held. The second list adds whatever follows once the hold is released.
        QList<bool> askedOnLeaving;
        QList<bool> askedInTheEnd;
    } cases[] = {
        {"turned on here", Before::ownChoice, {true, false}, {true, false}},
        {"on, but not by this screen", Before::turnedOnElsewhere, {false}, {false}},
        {"off", Before::off, {}, {}},
        // Turned off at once, and again once the late turning on took.
        {"turning on as the screen goes", Before::stillTurningOn, {true, false}, {true, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case destroys the view model, so every case after the first needs a new one
        // attached to the same container.
        if (!viewModel) {
            viewModel = std::make_unique<LoginViewModel>();
            viewModel->attach(*container);
        }
        diagnostics->asked.clear();
        diagnostics->enabled = c.before == Before::turnedOnElsewhere;
        // Made before the hold is set, so this change has fully taken effect when the screen goes.
        // The one further down is made under the hold and is still open at that point.
        if (c.before == Before::ownChoice)
            viewModel->setLimitedSignInChoice(true);
        // From here every change waits until the test lets it finish.
        diagnostics->hold.emplace();
        if (c.before == Before::stillTurningOn)
            viewModel->setLimitedSignInChoice(true);
        viewModel.reset();
        // Checked before the hold is released: the request to turn off must already have been
        // made, even though none of the pending changes can finish yet.
        EXPECT_EQ(diagnostics->asked, c.askedOnLeaving) << "leaving waited, or asked nothing";
        diagnostics->hold->complete();
        // The hold is taken away altogether so that the next case can turn its choice on without
        // waiting.
        diagnostics->hold.reset();
        settle();
        // For the choice still being turned on, the requests run true, then false on leaving, then
        // false again after the held change took, which gives the three entries expected.
        EXPECT_EQ(diagnostics->asked, c.askedInTheEnd);
        EXPECT_FALSE(diagnostics->enabled) << "the choice outlived the screen";
    }
}

} // namespace
} // namespace np::test

namespace np::test {
namespace {

const QString kContinuationKey = QStringLiteral("patient_registration_continuation_v1");

TEST_F(LoginPollingTest, PatientRegistrationAndClosureChooseTheFirstScreen)
{
    // The handler appends each activation body to this list, so the test can check both that a
    // request was made and what it said.
    QList<Json> activations;
    backend.route("POST", QStringLiteral("/api/v2/patient-registration/activate"),
                  [&activations](const ContractRequest &request) {
                      // Parsing with exceptions turned off yields a discarded value for a bad
                      // body. A faulty request then fails the comparison in the test and does not
                      // throw inside the handler.
                      activations << Json::parse(request.body.toStdString(), nullptr, false);
                      return ContractReply::json(200, {{"data", {{"status", "activation_pending"}}}});
                  });
    // The handler reads this variable by reference at each request, so assigning to it changes the
    // answer for the following case. Null stands for an account with no closure.
    Json closure = nullptr;
    backend.route("GET", QStringLiteral("/api/v2/patient-registration/closure"),
                  [&closure](const ContractRequest &) {
                      return ContractReply::json(200, {{"data", closure}});
                  });
    const Json closed = {{"closureRequestId", "c-1"},
                         {"closureState", "cooling_off"},
                         {"coolingOffUntil", "2026-02-01T00:00:00Z"}};
    Json preserved = closed;
    preserved["professionalAccessPreserved"] = true;

    // Two things decide the first page of a patient: a stored registration to be continued and a
    // closure reported by the service. A closure keeps the user out only when professional access
    // is not preserved, and in that case the persona is never asked for.
    const struct {
        const char *name;
        // What an earlier registration left in the store. In the unconfirmed case emailConfirmed
        // is the text "true" and not the boolean, which must not count as confirmed.
        std::optional<QString> continuation;
        Json closure;
        QString route;
        int personaRequests;
    } cases[] = {
        {"confirmed registration",
         QStringLiteral(R"({"eligibilityToken":" tok ","patientTermsVersion":"p1",)"
                        R"("privacyVersion":"v2","emailConfirmed":true})"),
         nullptr, QStringLiteral("/patient-activation"), 1},
        {"unconfirmed registration", QStringLiteral(R"({"eligibilityToken":"tok","emailConfirmed":"true"})"),
         nullptr, QStringLiteral("/home"), 1},
        {"closed patient account", std::nullopt, closed, QStringLiteral("/patient-account-closure"), 0},
        {"closed, professional access kept", std::nullopt, preserved, QStringLiteral("/home"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        activations.clear();
        closure = c.closure;
        // Stored before the sign-in, because the continuation is looked at when the session is
        // taken over.
        if (c.continuation)
            put(kContinuationKey, *c.continuation);
        spawn(navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll()));
        // Requests add up over the cases, so only the difference from this starting count belongs
        // to the current one.
        const int personaBefore = requestsTo("GET", QStringLiteral("/session/persona/current"));
        polled = startSignIn();
        contract->completeSignIn(polled, Account::patient);
        tick(2);
        settleFlow();

        EXPECT_TRUE(signedIn());
        EXPECT_EQ(navigator->currentRouteName(), c.route);
        EXPECT_EQ(requestsTo("GET", QStringLiteral("/session/persona/current")) - personaBefore,
                  c.personaRequests);
        if (c.route == QStringLiteral("/patient-activation")) {
            // A fatal check, because the next line reads the first entry and the list may be
            // empty.
            ASSERT_EQ(activations.size(), 1);
            // The stored token " tok " is sent without its spaces. The acceptance of the terms is
            // added to the request, while the emailConfirmed flag stays behind and only decides
            // whether to activate.
            EXPECT_EQ(activations[0], Json({{"eligibilityToken", "tok"},
                                            {"acceptedPatientTerms", true},
                                            {"patientTermsVersion", "p1"},
                                            {"privacyVersion", "v2"}}));
            // Once used, the registration must be gone from the store, or the next sign-in would
            // try to activate it again.
            EXPECT_EQ(stored(kContinuationKey), std::nullopt) << "the continuation was not cleared";
        } else {
            EXPECT_TRUE(activations.isEmpty());
        }

        runTask(CognitoAuthService(core).logout(false));
        container->read(authStateProvider)->logout();
        settle();
        // Removes what a case that did not activate may have left behind, so that it cannot steer
        // the next sign-in.
        runTask(PatientRegistrationContinuationStore(*services.secureStore).clear());
    }
}

} // namespace
} // namespace np::test

namespace np::test {
namespace {

// The home's way back from a profile it could not load leads here without a
// sign-out. The next sign-in asks for its own profile rather than keep the
// failure of the last one.
TEST_F(LoginPollingTest, SignInAfterAFailedProfileAsksForTheProfileAgain)
{
    const QString validatePath = CognitoAuthContract::basePath() + QStringLiteral("/validate");
    const auto validations = [&] { return requestsTo("GET", QStringLiteral("/validate")); };
    // The subscription is held until the test ends, so the profile has a listener during both
    // sign-ins.
    const ProviderSubscription profileWatch = container->watch(userProfileProvider);
    const auto profile = [this] { return container->read(userProfileProvider)->state(); };
    // Only the first request for the profile fails, so the second sign-in can succeed if, and only
    // if, it asks again.
    backend.injectFault("GET", validatePath, ContractFault::status(500).once());
    polled = startSignIn();
    contract->completeSignIn(polled, Account::clinician);
    tick(2);
    settleFlow();
    ASSERT_TRUE(signedIn());
    // A profile that fails to load does not undo the sign-in: the user stays signed in while the
    // profile holds an error.
    ASSERT_TRUE(spinUntil([&] { return profile().hasError(); }));
    EXPECT_EQ(validations(), 1);

    // The sign-in page is opened without signing out first, so the failed profile of the first
    // session is still in place when the second sign-in begins.
    spawn(navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll()));
    polled = startSignIn();
    const auto second = contract->completeSignIn(polled, Account::clinician);
    tick(2);
    settleFlow();
    ASSERT_TRUE(signedIn());
    EXPECT_EQ(AuthService::accessToken(), second.accessTokens.last());
    ASSERT_TRUE(spinUntil([&] { return !profile().isLoading(); }));
    settle();
    // One request per sign-in. A count of 1 would mean that the old failure was kept, and more
    // than 2 that the profile was fetched needlessly.
    EXPECT_EQ(validations(), 2);
    // The state has to hold data, and the data itself may still be no profile. Both are checked in
    // this order before the next line reads through the two levels.
    ASSERT_TRUE(profile().hasData() && profile().value()->has_value());
    EXPECT_EQ((*profile().value())->email, QStringLiteral("clinician@nolderparvex.test"));
}

TEST_F(LoginPollingTest, AnswerArrivingAfterTheIdentityChangedIsNotTakenOver)
{
    // The identity changes between sending the poll and receiving its answer. The answer is valid
    // in itself, but it was asked for under an identity that no longer holds, so it has to be
    // dropped.
    polled = startSignIn();
    contract->completeSignIn(polled, Account::clinician);
    backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/session/") + polled,
                        ContractFault::hold().once());
    m_clock.advance(2s);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // Someone else's sign-in lands while the answer is on its way.
    AuthService::setUserId(QStringLiteral("someone-else"));
    // Released only after the other user is in place, which makes the answer stale by the time it
    // arrives.
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->pollInFlight(); }));
    settle();

    EXPECT_EQ(AuthService::userId(), QStringLiteral("someone-else"));
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_EQ(stored(QStringLiteral("cognito_access_token")), std::nullopt) << "the stale answer was stored";
    // The flow gives way quietly: there is no error text, and no request to revoke a session is
    // sent.
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
}

} // namespace
} // namespace np::test

namespace np::test {
namespace {

class FixedVersionInfo : public AppVersionInfo {
public:
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("np"); }
    // The spaces around the number are deliberate input for the label, which has to trim them.
    QString version() const override { return QStringLiteral(" 2.4.0 "); }
    QString buildNumber() const override { return QStringLiteral("57"); }
};

TEST_F(LoginPollingTest, VersionLabelComesFromTheBuild)
{
    // This view model was attached during set-up, before the test supplied any version
    // information, and so shows the fallback text.
    EXPECT_EQ(viewModel->versionLabel(), QStringLiteral("Version unavailable"));
    services.versionInfo = std::make_unique<FixedVersionInfo>();
    LoginViewModel another;
    // A view model that is not yet attached has nowhere to read the version from, and its text
    // differs from the one for missing information.
    EXPECT_EQ(another.versionLabel(), QStringLiteral("Version loading...")) << "until it knows its container";
    another.attach(*container);
    // The trimmed version 2.4.0 and the build number 57 are joined by a plus sign, between a
    // leading "v" and the closing "Beta".
    EXPECT_EQ(another.versionLabel(), QStringLiteral("v2.4.0+57 Beta"));
    services.versionInfo.reset();
}

} // namespace
} // namespace np::test
