/*
 * Drives the clinician enrollment controller through its setup phases with a fake API, a fake
 * session and a clock moved by hand. A test makes a controller, initialises it, answers the
 * request that is waiting and reads the phase at once, because an answer resumes the controller's
 * coroutine on the spot. Timed retries happen only when the clock is advanced, so delays are
 * checked to the millisecond without real waiting. The fixture also counts errors that reach the
 * unhandled error handler, and a test fails if there was one.
 */
#include "app/clinician/clinician_enrollment_controller.h"
#include "app/clinician/clinician_enrollment_service.h"
#include "app/clinician/clinician_enrollment_session.h"
#include "foundation/manual_clock.h"
#include "foundation/one_shot.h"
#include "foundation/spawn.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Phase = ClinicianSetupPhase;
using Status = ClinicianEnrollmentStatus;
using Action = ClinicianEnrollmentAction;
using Kind = ClinicianEnrollmentFailureKind;

// Builds a server state whose parts agree. The workspace is ready only with status ready and no
// next action, and retry is offered only for retryRequired. Details and workspace kind exist in
// each status but detailsRequired, where nothing has been registered yet.
ClinicianEnrollment state(Status status, std::optional<Action> next, std::optional<qint64> version)
{
    ClinicianEnrollment enrollment;
    enrollment.status = status;
    enrollment.nextAction = next;
    enrollment.version = version;
    enrollment.clinicalWorkspaceReady = status == Status::ready && !next;
    enrollment.canRetry = status == Status::retryRequired;
    if (status != Status::detailsRequired) {
        enrollment.details =
            ClinicianProfessionalDetails{QStringLiteral("Avery Quinn"), QStringLiteral("PHYSICIAN"),
                                         std::nullopt, std::nullopt, std::nullopt};
        enrollment.workspaceKind = QStringLiteral("private");
    }
    return enrollment;
}

// One call the controller made, answered when the test says so.
struct PendingCall {
    QString name;
    // Completing this wakes the waiting call, which then looks at error first and at result
    // otherwise. One of the two must therefore be set before it completes.
    OneShot answered;
    std::optional<ClinicianEnrollment> result;
    std::exception_ptr error;

    void answer(ClinicianEnrollment enrollment)
    {
        // Stored before complete(), since the waiting coroutine runs on inside that call and reads
        // the result there.
        result = std::move(enrollment);
        answered.complete();
    }
    // Makes a failure that has only a kind; a test that needs a required step sets error itself.
    void fail(Kind kind)
    {
        error = std::make_exception_ptr(ClinicianEnrollmentFailure(kind));
        answered.complete();
    }
};

// Calls wait for the test, unless a responder answers them at once (as a
// server that always says the same thing would).
class FakeApi : public ClinicianEnrollmentApi {
public:
    using Responder = std::function<ClinicianEnrollment(const QString &call)>;

    QCoro::Task<ClinicianEnrollment> get() override { return call(QStringLiteral("get")); }
    QCoro::Task<ClinicianEnrollment> registerDetails(ClinicianProfessionalDetails details) override
    {
        // Recorded before the call starts to wait, so a test can read the details while the
        // request is still open.
        registered.push_back(details);
        return call(QStringLiteral("register"));
    }
    QCoro::Task<ClinicianEnrollment> resume() override { return call(QStringLiteral("resume")); }
    QCoro::Task<ClinicianEnrollment> retry() override { return call(QStringLiteral("retry")); }

    // Counts calls from the moment they are made, whether answered or not.
    int count(const QString &name) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto &c) { return c->name == name; }));
    }
    // Needs at least one call; back() on an empty deque is undefined.
    PendingCall &last() { return *calls.back(); }
    QStringList names() const
    {
        QStringList all;
        for (const auto &c : calls)
            all << c->name;
        return all;
    }

    // In the order made, and never cleared: tests begin again by replacing the whole FakeApi.
    std::deque<std::shared_ptr<PendingCall>> calls;
    std::vector<ClinicianProfessionalDetails> registered;
    // When empty, calls wait for answer() or fail().
    Responder responder;

private:
    // Takes the name by value because a coroutine can outlive its caller's string. The record is
    // shared by the deque and the coroutine frame, so it lasts as long as either needs it.
    QCoro::Task<ClinicianEnrollment> call(QString name)
    {
        auto pending = std::make_shared<PendingCall>();
        pending->name = name;
        // Listed before anything can answer, so last() and count() include the call that is
        // running.
        calls.push_back(pending);
        // With a responder the call never suspends. A chain of follow-up requests then runs to its
        // end inside the one controller method that began it, which is how the budget tests work
        // without moving the clock.
        if (responder) {
            const ClinicianEnrollment answer = responder(name);
            co_return answer;
        }
        co_await pending->answered.wait();
        if (pending->error)
            std::rethrow_exception(pending->error);
        const ClinicianEnrollment answer = *pending->result;
        co_return answer;
    }
};

// Does nothing to the identity on its own. A test that wants the switch to clinical mode to take
// effect changes identityCurrent through onOpen.
class FakeSession : public ClinicianEnrollmentSession {
public:
    QCoro::Task<> refresh() override
    {
        // Counted before the failure is thrown, so a refresh that fails is counted too.
        ++refreshes;
        if (refreshFailure)
            throw ClinicianEnrollmentFailure(*refreshFailure);
        co_return;
    }
    QCoro::Task<> openClinicalMode() override
    {
        ++opens;
        if (onOpen)
            onOpen();
        co_return;
    }

    int refreshes = 0;
    int opens = 0;
    // Stays in force for each later refresh until it is reset.
    std::optional<Kind> refreshFailure;
    std::function<void()> onOpen;
};

class EnrollmentController : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before a controller is made, so that its timers run on this clock.
        clock.makeCurrent();
        previousUnhandled = setUnhandledErrorHandler([this](std::exception_ptr) { ++unhandled; });
    }
    void TearDown() override
    {
        // The controller goes while the counting handler is still installed, so errors raised
        // during its destruction are seen too. The previous handler comes back last, because the
        // counting one captures this fixture.
        controller.reset();
        EXPECT_EQ(unhandled, 0) << "an error escaped the controller";
        setUnhandledErrorHandler(previousUnhandled);
    }

    // Uses the api and session held at this moment, so a test that wants a fresh FakeApi must
    // assign it before calling make. The controller from an earlier call is destroyed.
    ClinicianEnrollmentController &make(AccountPersona persona, bool hasClinicalHome = false)
    {
        ClinicianEnrollmentController::Dependencies deps{
            .api = api,
            .session = session,
            .hasClinicalHome = hasClinicalHome,
            .invalidations =
                [this](QObject *, std::function<void()> listener) {
                    // Keeps the listener so that a test can fire an invalidation by hand. The
                    // connection returned is empty, as no signal is involved.
                    invalidation = std::move(listener);
                    return QMetaObject::Connection();
                },
            .isCurrentIdentity = [this](const AuthIdentityBinding &) { return identityCurrent; },
            .persona = persona,
            .owner = AuthIdentityBinding(1, QStringLiteral("u"), QStringLiteral("s"),
                                         QStringLiteral("pending"), 1),
        };
        controller = std::make_unique<ClinicianEnrollmentController>(std::move(deps));
        return *controller;
    }

    // Initialises and answers the first status request.
    ClinicianEnrollmentController &started(AccountPersona persona, const ClinicianEnrollment &first,
                                           bool hasClinicalHome = false)
    {
        // Only for personas that ask the server: the request must already be waiting when
        // initialize() returns, or last() has nothing to give.
        make(persona, hasClinicalHome).initialize();
        EXPECT_EQ(controller->setupPhase(), Phase::checking);
        api->last().answer(first);
        return *controller;
    }

    ManualClock clock;
    std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::unique_ptr<ClinicianEnrollmentController> controller;
    // Belongs to the controller made last.
    std::function<void()> invalidation;
    // Read anew at each question the controller asks, so a test can change it in the middle of a
    // request.
    bool identityCurrent = true;
    int unhandled = 0;
    UnhandledErrorHandler previousUnhandled;
};

// The first request and three timed ones make four failures; the fourth finds no delay left and
// ends in retry.
TEST_F(EnrollmentController, TemporaryFailuresAreRetriedAfterTwoFourAndSixSecondsThenLeftToTheUser)
{
    make(AccountPersona::pending).initialize();
    api->last().fail(Kind::temporary);
    for (const auto delay : {2s, 4s, 6s}) {
        SCOPED_TRACE(delay.count());
        EXPECT_EQ(controller->setupPhase(), Phase::interrupted);
        EXPECT_FALSE(controller->busy());
        const int before = int(api->calls.size());
        // One millisecond short of the delay nothing may be sent, and the next millisecond must
        // send exactly one request.
        clock.advance(delay - 1ms);
        EXPECT_EQ(int(api->calls.size()), before);
        clock.advance(1ms);
        ASSERT_EQ(int(api->calls.size()), before + 1);
        EXPECT_EQ(api->last().name, QStringLiteral("get"));
        api->last().fail(Kind::temporary);
    }
    EXPECT_EQ(controller->setupPhase(), Phase::retry);
    EXPECT_EQ(clock.activeTimerCount(), 0u);

    // One success in between starts the count again.
    controller->retry();
    api->last().answer(state(Status::preparing, Action::wait, 1));
    EXPECT_EQ(controller->setupPhase(), Phase::preparing);
    // The wait of fifteen seconds ends in a resume, and that is the request that fails here.
    clock.advance(15s);
    api->last().fail(Kind::temporary);
    EXPECT_EQ(controller->setupPhase(), Phase::interrupted);
    // Two seconds again and not a move straight to retry, so the success did reset the count. The
    // follow-up asks for the status and does not repeat the resume.
    clock.advance(2s);
    EXPECT_EQ(api->last().name, QStringLiteral("get"));
}

// Twenty-four timers of fifteen seconds come to six minutes of waiting before the user has to act.
TEST_F(EnrollmentController, AWaitingServerIsAskedAgainEveryFifteenSecondsForTwentyFourTimersPerAction)
{
    api->responder = [](const QString &) { return state(Status::preparing, Action::wait, 1); };
    make(AccountPersona::pending).initialize();
    for (int timer = 1; timer <= 24; ++timer) {
        EXPECT_EQ(controller->setupPhase(), Phase::preparing);
        clock.advance(15s - 1ms);
        EXPECT_EQ(api->count(QStringLiteral("resume")), timer - 1);
        clock.advance(1ms);
        EXPECT_EQ(api->count(QStringLiteral("resume")), timer);
    }
    EXPECT_EQ(controller->setupPhase(), Phase::retry) << "the 25th timer is not started";
    // A long stretch with no further call shows that no timer was left running.
    clock.advance(1h);
    EXPECT_EQ(api->count(QStringLiteral("resume")), 24);

    // Asking again is a new budget.
    controller->checkStatus();
    // checkStatus() sends a status request first; the 25th resume comes from the timer that its
    // answer starts.
    clock.advance(15s);
    EXPECT_EQ(api->count(QStringLiteral("resume")), 25);
}

// No clock is moved here: the responder answers at once, so without a budget initialize() would
// never return.
TEST_F(EnrollmentController, ImmediateResumesCountAgainstTheSameBudgetSoAnEndlessResumeStops)
{
    const struct {
        const char *name;
        AccountPersona persona;
        Action action;
    } cases[] = {
        {"automatic resume", AccountPersona::pending, Action::resume},
        {"finish setup in clinical mode", AccountPersona::hcp, Action::finishSetup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeApi>();
        const Action action = c.action;
        api->responder = [action](const QString &) { return state(Status::preparing, action, 3); };
        make(c.persona).initialize();
        // The first get is answered with a wish to resume, and so is each resume after it, until
        // the 24 allowed are spent.
        EXPECT_EQ(api->count(QStringLiteral("resume")), 24);
        EXPECT_EQ(controller->setupPhase(), Phase::retry);
        EXPECT_FALSE(controller->busy());

        controller->retry();
        // The resume that retry() itself sends is not charged to the new budget, so it adds 1 + 24
        // and the total is 49.
        EXPECT_EQ(api->count(QStringLiteral("resume")), 24 + 1 + 24) << "retry resumes, then a new budget";
        EXPECT_EQ(controller->setupPhase(), Phase::retry);
    }
}

// The wait is the time left until retryAt, held between zero and 300 seconds: 600 seconds ahead
// becomes 300, 40 stays 40, and five minutes ago becomes 0.
TEST_F(EnrollmentController, ADelayedResumeWaitsUntilRetryAtButNeverLongerThanFiveMinutes)
{
    const struct {
        const char *name;
        std::chrono::milliseconds ahead;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"ten minutes ahead", 10min, 300s},
        {"forty seconds ahead", 40s, 40s},
        {"in the past", -5min, 0ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeApi>();
        ClinicianEnrollment interrupted = state(Status::interrupted, Action::resumeAfterDelay, 2);
        // Reckoned from the manual clock, which keeps the time that earlier rows have advanced.
        interrupted.retryAt = clock.now().addMSecs(c.ahead.count());
        started(AccountPersona::pending, interrupted);
        EXPECT_EQ(controller->setupPhase(), Phase::interrupted);
        // Skipped for a time in the past, where a wait of zero leaves no moment before it to
        // check.
        if (c.wait > 0ms) {
            clock.advance(c.wait - 1ms);
            EXPECT_EQ(api->count(QStringLiteral("resume")), 0);
        }
        // Even a wait of zero goes through a timer, and advancing by 0 ms lets it fire.
        clock.advance(c.wait > 0ms ? 1ms : 0ms);
        EXPECT_EQ(api->count(QStringLiteral("resume")), 1);
    }
}

TEST_F(EnrollmentController, TheSessionIsRefreshedTwiceAtMostThenTheUserRetries)
{
    api->responder = [](const QString &) { return state(Status::preparing, Action::refreshSession, 1); };
    make(AccountPersona::pending).initialize();
    EXPECT_EQ(session->refreshes, 2);
    // One request from initialize() and one after each of the two refreshes. The third answer asks
    // for a refresh again and finds none left.
    EXPECT_EQ(api->count(QStringLiteral("get")), 3) << "each refresh is followed by a status request";
    EXPECT_EQ(controller->setupPhase(), Phase::retry);

    // A refresh that fails for good ends the session.
    api->responder = {};
    // Asking by hand allows two refreshes again, so the counter moves on from 2 to 3.
    controller->checkStatus();
    api->last().answer(state(Status::preparing, Action::refreshSession, 1));
    EXPECT_EQ(session->refreshes, 3);
    // Must be set before the answer, because the answer starts the next refresh at once.
    session->refreshFailure = Kind::session;
    api->last().answer(state(Status::preparing, Action::refreshSession, 1));
    EXPECT_EQ(session->refreshes, 4);
    EXPECT_EQ(controller->setupPhase(), Phase::signIn);
}

TEST_F(EnrollmentController, AStateMayNeverGoBackToAnOlderVersion)
{
    const struct {
        const char *name;
        std::optional<qint64> next;
        Phase phase;
    } cases[] = {
        {"same version", 5, Phase::review},
        {"newer version", 6, Phase::review},
        {"older version", 4, Phase::restricted},
        {"no version", std::nullopt, Phase::restricted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeApi>();
        // Version 5 is what the controller has seen; the next answer is measured against it.
        started(AccountPersona::pending, state(Status::reviewRequired, Action::awaitReview, 5));
        ASSERT_EQ(controller->setupPhase(), Phase::review);
        controller->checkStatus();
        ClinicianEnrollment next = state(Status::reviewRequired, Action::awaitReview, c.next);
        // The row without a version is sent as an account that has yet to give its details. Once a
        // version has been seen, losing it counts as going back, just as 4 after 5 does.
        if (!c.next) {
            next = state(Status::detailsRequired, Action::submitDetails, std::nullopt);
        }
        api->last().answer(next);
        EXPECT_EQ(controller->setupPhase(), c.phase);
    }
}

// The same server state can mean different things. Ready is the end of setup in clinical mode but
// a contradiction while pending, so it gives restricted there. With a clinical home, missing
// details or a review leave the user in existingClinical, while a workspace still in preparation
// gives retry and starts no timer, unlike the fifteen-second wait of a pending account.
TEST_F(EnrollmentController, PersonaAndClinicalHomeDecideWhatAStateMeans)
{
    const struct {
        const char *name;
        AccountPersona persona;
        bool home;
        ClinicianEnrollment state;
        Phase phase;
    } cases[] = {
        {"finish setup for a pending account", AccountPersona::pending, false,
         state(Status::preparing, Action::finishSetup, 1), Phase::restricted},
        {"select clinical mode in clinical mode", AccountPersona::hcp, false,
         state(Status::preparing, Action::selectHcp, 1), Phase::restricted},
        {"select clinical mode when pending", AccountPersona::pending, false,
         state(Status::preparing, Action::selectHcp, 1), Phase::chooseClinicalMode},
        {"ready in clinical mode", AccountPersona::hcp, false, state(Status::ready, std::nullopt, 2),
         Phase::ready},
        {"ready while pending", AccountPersona::pending, false, state(Status::ready, std::nullopt, 2),
         Phase::restricted},
        {"clinical home without a version", AccountPersona::hcp, true,
         state(Status::detailsRequired, Action::submitDetails, std::nullopt), Phase::existingClinical},
        {"clinical home under review", AccountPersona::hcp, true,
         state(Status::reviewRequired, Action::awaitReview, 3), Phase::existingClinical},
        {"clinical home, workspace being prepared", AccountPersona::hcp, true,
         state(Status::preparing, Action::wait, 3), Phase::retry},
        {"details wanted", AccountPersona::pending, false,
         state(Status::detailsRequired, Action::submitDetails, std::nullopt), Phase::details},
        {"a required step", AccountPersona::pending, false,
         state(Status::actionRequired, Action::completeRequiredStep, 2), Phase::requiredStep},
        {"restricted", AccountPersona::pending, false, state(Status::restricted, Action::contactSupport, 2),
         Phase::restricted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeApi>();
        started(c.persona, c.state, c.home);
        EXPECT_EQ(controller->setupPhase(), c.phase);
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(clock.activeTimerCount(), 0u) << "nothing waits on its own";
    }

    // Accounts that cannot set up never ask the server.
    for (const auto &[persona, phase] : {std::pair{AccountPersona::patient, Phase::patient},
                                         std::pair{AccountPersona::admin, Phase::restricted}}) {
        // A fresh fake, so an empty call list proves that this persona sent nothing.
        api = std::make_shared<FakeApi>();
        make(persona).initialize();
        EXPECT_EQ(controller->setupPhase(), phase);
        EXPECT_TRUE(api->calls.empty());
    }
}

TEST_F(EnrollmentController, AnInvalidationAfterTheIdentityChangedEndsSetupAndDropsALateAnswer)
{
    started(AccountPersona::pending, state(Status::preparing, Action::wait, 1));
    // Lets the timer fire so that a resume is open when the identity changes below.
    clock.advance(15s);
    ASSERT_EQ(api->last().name, QStringLiteral("resume"));
    EXPECT_TRUE(controller->busy());

    // The same identity: an invalidation of somebody else's changes nothing.
    invalidation();
    EXPECT_EQ(controller->setupPhase(), Phase::preparing);

    int notified = 0;
    QObject::connect(controller.get(), &ClinicianEnrollmentController::stateChanged, [&] { ++notified; });
    // Changed before the invalidation, since the listener checks the identity when it is called.
    identityCurrent = false;
    invalidation();
    // Phase, enrollment and busy change together under a single signal, so observers see no state
    // in between.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(controller->setupPhase(), Phase::signIn);
    EXPECT_FALSE(controller->hasEnrollment());
    EXPECT_FALSE(controller->busy());

    // Accepted, this answer would lead to chooseClinicalMode. It is dropped without even a signal.
    api->last().answer(state(Status::preparing, Action::selectHcp, 2));
    EXPECT_EQ(controller->setupPhase(), Phase::signIn);
    EXPECT_FALSE(controller->hasEnrollment());
    EXPECT_EQ(notified, 1);

    // Final: nothing more is asked.
    identityCurrent = true;
    controller->checkStatus();
    controller->retry();
    // Still only the first get and the resume: signing the same identity back in does not revive
    // this controller.
    EXPECT_EQ(api->calls.size(), 2u);
}

// A temporary failure leaves open whether the server took the details. The controller therefore
// asks for the status and does not register a second time, and it keeps its message until the
// details are sent again.
TEST_F(EnrollmentController, AnUnconfirmedRegistrationSaysSoUntilTheServerMovesOn)
{
    started(AccountPersona::pending, state(Status::detailsRequired, Action::submitDetails, std::nullopt));
    ASSERT_EQ(controller->setupPhase(), Phase::details);
    controller->submit(QVariantMap{{QStringLiteral("fullName"), QStringLiteral("Avery Quinn")},
                                   {QStringLiteral("designation"), QStringLiteral("Physician")}});
    ASSERT_EQ(api->last().name, QStringLiteral("register"));
    EXPECT_EQ(api->registered.back().fullName, QStringLiteral("Avery Quinn"));
    // The phase moves on as soon as the details are sent, before there is an answer.
    EXPECT_EQ(controller->setupPhase(), Phase::preparing);
    api->last().fail(Kind::temporary);
    EXPECT_EQ(controller->setupPhase(), Phase::interrupted);
    EXPECT_EQ(controller->errorMessageText(), ClinicianEnrollmentController::unconfirmedDetailsMessage);

    // The check after two seconds finds the details still wanted: the
    // message stays beside the form.
    clock.advance(2s);
    api->last().answer(state(Status::detailsRequired, Action::submitDetails, std::nullopt));
    EXPECT_EQ(controller->setupPhase(), Phase::details);
    EXPECT_EQ(controller->errorMessageText(), ClinicianEnrollmentController::unconfirmedDetailsMessage);

    // Submitting again clears it.
    controller->submit(QVariantMap{{QStringLiteral("fullName"), QStringLiteral("Avery Quinn")},
                                   {QStringLiteral("designation"), QStringLiteral("Physician")}});
    // Cleared by the act of submitting, while the new request is still open.
    EXPECT_TRUE(controller->errorMessageText().isEmpty());
    api->last().answer(state(Status::preparing, Action::selectHcp, 1));
    EXPECT_EQ(controller->setupPhase(), Phase::chooseClinicalMode);
    // From the state() helper, which gives this kind to each status except detailsRequired.
    EXPECT_EQ(controller->workspaceKind(), QStringLiteral("private"));
    EXPECT_EQ(controller->enrollmentVersion(), QVariant::fromValue(qint64(1)));
}

TEST_F(EnrollmentController, TheWorkspaceOpensOnlyWhenChosenAndAnUnchangedIdentityMeansTryAgain)
{
    started(AccountPersona::pending, state(Status::preparing, Action::wait, 1));
    // The phase is preparing here, so the call must not reach the session.
    controller->openWorkspace();
    EXPECT_EQ(session->opens, 0) << "only in chooseClinicalMode";

    controller->checkStatus();
    api->last().answer(state(Status::preparing, Action::selectHcp, 2));
    ASSERT_TRUE(controller->canOpen());
    // The fake session reports success but leaves identityCurrent true, which the controller takes
    // as a switch that had no effect.
    controller->openWorkspace();
    EXPECT_EQ(session->opens, 1);
    EXPECT_EQ(controller->setupPhase(), Phase::retry) << "the switch left the identity in place";

    // A switch that replaced the identity leaves the controller as it was.
    controller->checkStatus();
    api->last().answer(state(Status::preparing, Action::selectHcp, 2));
    // Runs inside openClinicalMode(), so the identity is already another one when the controller
    // goes on after the switch.
    session->onOpen = [this] { identityCurrent = false; };
    controller->openWorkspace();
    EXPECT_EQ(session->opens, 2);
    EXPECT_EQ(controller->setupPhase(), Phase::chooseClinicalMode);
    // Busy is left set: the controller changes nothing more once its identity is gone.
    EXPECT_TRUE(controller->busy());
}

TEST_F(EnrollmentController, RejectedAccountAccessEndsSetupAndDropsTheRunningRequest)
{
    const struct {
        Kind kind;
        Phase phase;
    } cases[] = {{Kind::session, Phase::signIn}, {Kind::restricted, Phase::restricted}};
    for (const auto &c : cases) {
        api = std::make_shared<FakeApi>();
        started(AccountPersona::pending, state(Status::detailsRequired, Action::submitDetails, std::nullopt));
        // A temporary failure says nothing about access, so the form stays as it is.
        controller->rejectAccountAccess(ClinicianEnrollmentFailure(Kind::temporary));
        EXPECT_EQ(controller->setupPhase(), Phase::details) << "only session or restricted";
        // Leaves a request open, so that the rejection has something to drop.
        controller->checkStatus();
        controller->rejectAccountAccess(ClinicianEnrollmentFailure(c.kind));
        EXPECT_EQ(controller->setupPhase(), c.phase);
        EXPECT_FALSE(controller->busy());
        // A late answer that would otherwise offer clinical mode must not undo the end of setup.
        api->last().answer(state(Status::preparing, Action::selectHcp, 1));
        EXPECT_EQ(controller->setupPhase(), c.phase);
    }
}

// A required step that means signing in leads to signIn instead of requiredStep, yet its name
// stays readable. An invalid answer is treated like restricted access.
TEST_F(EnrollmentController, FailuresBecomePhasesAndARequiredStepIsKept)
{
    const struct {
        ClinicianEnrollmentFailure failure;
        Phase phase;
        QString step;
    } cases[] = {
        {ClinicianEnrollmentFailure(Kind::session), Phase::signIn, {}},
        {ClinicianEnrollmentFailure(Kind::restricted), Phase::restricted, {}},
        {ClinicianEnrollmentFailure(Kind::invalid), Phase::restricted, {}},
        {ClinicianEnrollmentFailure(Kind::requiredStep, ClinicianEnrollmentRequiredStep::phone),
         Phase::requiredStep, QStringLiteral("phone")},
        {ClinicianEnrollmentFailure(Kind::requiredStep, ClinicianEnrollmentRequiredStep::signIn),
         Phase::signIn, QStringLiteral("sign_in")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step.toStdString());
        api = std::make_shared<FakeApi>();
        make(AccountPersona::pending).initialize();
        // Set by hand because fail() cannot carry a required step. As in fail(), the error comes
        // before complete().
        api->last().error = std::make_exception_ptr(c.failure);
        api->last().answered.complete();
        EXPECT_EQ(controller->setupPhase(), c.phase);
        EXPECT_EQ(controller->requiredStepName(), c.step);
        // Unlike a temporary failure, none of these is tried again by a timer.
        EXPECT_EQ(clock.activeTimerCount(), 0u);
    }
    // A request clears the step.
    controller->checkStatus();
    // Empty as soon as the request is sent, without waiting for its answer.
    EXPECT_TRUE(controller->requiredStepName().isEmpty());
}

} // namespace
} // namespace np::test
