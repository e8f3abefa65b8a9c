/*
 * Drives an ambient operation controller through polling, retry, recovery and closing, against a
 * scripted backend and a clock the tests move by hand. Each test sets the path the operation will
 * follow, makes a controller, starts or resumes the operation, then advances time and compares the
 * controller's state with the requests the backend received. Exact request counts matter as much
 * as states, because they show that nothing extra was sent. A fault has to be injected before the
 * step that triggers the request it should hit.
 */
#include "tests/ambient/ambient_controller_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using AmbientOperationControl = AmbientControllerTest;
using State = AmbientProcessingState;

TEST_F(AmbientOperationControl, AnOperationIsPolledEveryFiveSecondsUntilItsDraftIsReady)
{
    ambient->setPath(kAmbientEncounter, path(2));
    AmbientOperationController &control = makeOperations();
    control.start(generationRequest());
    // Checked before idle(), while the start request is still unanswered; the reply then moves the
    // state on to processing.
    EXPECT_EQ(control.state(), State::communicating);
    EXPECT_TRUE(control.isBusy());
    // A different operation id, so the single POST counted below shows that the second start was
    // ignored because the controller was busy, not because the request was a duplicate.
    control.start(generationRequest(QStringLiteral("op-ambient-000002")));
    idle();
    EXPECT_EQ(requestsTo("POST", kOperations).size(), 1) << "a start while not idle does nothing";
    EXPECT_EQ(control.state(), State::processing);
    ASSERT_TRUE(control.operation());
    EXPECT_EQ(control.operation()->status(), AmbientOperationStatus::queued);

    // The two steps pin the interval from both sides: no read at 4999 ms, the first at exactly
    // 5000 ms. With path(2) the reads at 5 s and 10 s leave the operation unfinished and the one
    // at 15 s finds it ready.
    step(4999ms);
    EXPECT_EQ(readsOf(kOperationId), 0);
    step(1ms);
    EXPECT_EQ(readsOf(kOperationId), 1);
    EXPECT_EQ(control.state(), State::processing);
    step(5s);
    EXPECT_EQ(readsOf(kOperationId), 2);
    step(5s);
    EXPECT_EQ(readsOf(kOperationId), 3);
    EXPECT_EQ(control.state(), State::ready);
    ASSERT_TRUE(control.operation() && control.operation()->noteId());
    EXPECT_TRUE(demo.workspace->draft(*control.operation()->noteId()));
    EXPECT_FALSE(control.isBusy());

    step(60s);
    EXPECT_EQ(readsOf(kOperationId), 3) << "a ready operation is not polled";
    EXPECT_EQ(processingStates.first(), QStringLiteral("communicating"));
    EXPECT_EQ(processingStates.last(), QStringLiteral("ready"));
}

TEST_F(AmbientOperationControl, TransientFailuresAreRetriedAfterOneThenThreeSecondsThenNeedAConnection)
{
    ambient->setPath(kAmbientEncounter, path(10));
    serverOperation(kOperationId);
    AmbientOperationController &again = makeOperations();
    // resume() reads the operation at once instead of waiting for the first interval. That read
    // counts, so the failing poll five seconds later is read 2.
    again.resume(kOperationId);
    idle();
    ASSERT_EQ(again.state(), State::processing);

    // Without once() this fault stays until clearFaults(), so the poll and both retries fail: read
    // 2 at 5 s, read 3 one second later, read 4 three seconds after that. The third failure in a
    // row leaves no delay to use and the state becomes connectionRequired.
    backend.injectFault("GET", kOperation, ContractFault::status(503));
    step(5s);
    EXPECT_EQ(again.state(), State::reconnecting);
    EXPECT_EQ(readsOf(kOperationId), 2);
    step(999ms);
    EXPECT_EQ(readsOf(kOperationId), 2);
    step(1ms);
    EXPECT_EQ(readsOf(kOperationId), 3);
    EXPECT_EQ(again.state(), State::reconnecting);
    step(2999ms);
    EXPECT_EQ(readsOf(kOperationId), 3);
    step(1ms);
    EXPECT_EQ(readsOf(kOperationId), 4);
    EXPECT_EQ(again.state(), State::connectionRequired);
    EXPECT_TRUE(again.canReconnect());
    ASSERT_TRUE(again.failure());
    EXPECT_EQ(again.failure()->status(), 503);
    step(60s);
    EXPECT_EQ(readsOf(kOperationId), 4) << "nothing is scheduled once the retries are spent";

    // One accepted reply gives the next failures their full allowance again.
    backend.clearFaults();
    again.reconnect();
    idle();
    EXPECT_EQ(again.state(), State::processing);
    EXPECT_FALSE(again.failure());
    // Two failures are spent here, the poll and the one-second retry, before the three-second
    // retry succeeds. If that success did not reset the count, the next failed poll would be the
    // third and end in connectionRequired instead of reconnecting.
    backend.injectFault("GET", kOperation, ContractFault::status(503));
    step(5s);
    step(1s);
    EXPECT_EQ(again.state(), State::reconnecting);
    backend.clearFaults();
    step(3s);
    EXPECT_EQ(again.state(), State::processing);
    backend.injectFault("GET", kOperation, ContractFault::status(503));
    step(5s);
    step(1s);
    EXPECT_EQ(again.state(), State::reconnecting) << "the accepted reply reset the count";
}

TEST_F(AmbientOperationControl, RefusalsCloseOrStopTheOperationByTheirStatus)
{
    struct Case {
        const char *name;
        int status;
        State state;
        bool gatewayOpen;
    };
    const Case cases[] = {
        {"not found", 404, State::closed, false},
        {"conflict", 409, State::needsAttention, true},
        {"unprocessable", 422, State::needsAttention, true},
    };
    ambient->setPath(kAmbientEncounter, path(10));
    serverOperation(kOperationId);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for every case because the 404 case ends with the gateway no longer current,
        // while the cases after it expect a current one.
        recordingGateway();
        AmbientOperationController &control = makeOperations();
        control.resume(kOperationId);
        idle();
        ASSERT_EQ(control.state(), State::processing);
        // These statuses are not retried like a 503: a single refusal settles the state. once()
        // leaves later reads unharmed, so the saved work check below can succeed.
        backend.injectFault("GET", kOperation, ContractFault::status(c.status).once());
        step(5s);
        EXPECT_EQ(control.state(), c.state);
        EXPECT_EQ(real->isCurrent(), c.gatewayOpen);
        EXPECT_FALSE(control.canRecover()) << "a failed call is not the server's stop";
        EXPECT_EQ(control.canCheckSavedWork(), c.gatewayOpen);
        step(60s);
        if (!c.gatewayOpen) {
            EXPECT_FALSE(control.operation());
            continue;
        }
        // Reads add up across the cases, so the check compares against a count taken just before
        // the call rather than a fixed number.
        const auto reads = readsOf(kOperationId);
        control.checkSavedWork();
        idle();
        EXPECT_EQ(readsOf(kOperationId), reads + 1);
        EXPECT_EQ(control.state(), State::processing);
    }
}

TEST_F(AmbientOperationControl, AStoppedOperationIsRecoveredOnceANewResultIsAccepted)
{
    // With path(0, ...) the very first poll reports the operation as stopped with this error code.
    ambient->setPath(kAmbientEncounter, path(0, QStringLiteral("AMBIENT_GENERATION_INTERRUPTED")));
    AmbientOperationController &control = makeOperations();
    control.start(generationRequest());
    idle();
    step(5s);
    ASSERT_EQ(control.state(), State::needsAttention);
    ASSERT_TRUE(control.canRecover());
    EXPECT_TRUE(control.canCheckSavedWork());

    // For this error code recover() needs true as its argument. The refusal is thrown to the
    // caller before any request goes out, and the controller can still recover afterwards.
    try {
        control.recover(false);
        ADD_FAILURE() << "a new result must be accepted first";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "This recovery needs the current saved state and clinical action");
    }
    EXPECT_TRUE(requestsTo("POST", kRetry).isEmpty());

    // The first recovery call fails on the way: the automatic retry sends
    // the same recovery id.
    backend.injectFault("POST", kRetry, ContractFault::status(503).once());
    control.recover(true);
    idle();
    EXPECT_EQ(control.state(), State::reconnecting);
    step(1s);
    const auto retries = requestsTo("POST", kRetry);
    ASSERT_EQ(retries.size(), 2);
    EXPECT_EQ(bodyOf(retries[0]).at("recoveryId"), bodyOf(retries[1]).at("recoveryId"));
    EXPECT_EQ(control.state(), State::processing);
    ASSERT_TRUE(control.operation());
    // Two POSTs were sent but the revision rose only from 0 to 1, so they counted as one recovery.
    EXPECT_EQ(control.operation()->recoveryRevision(), 1);
    step(5s);
    EXPECT_EQ(control.state(), State::ready);
}

TEST_F(AmbientOperationControl, ARecoveryThatMeetsAChangedOperationReadsItInstead)
{
    ambient->setPath(kAmbientEncounter, path(0, QStringLiteral("AMBIENT_SAVE_UNAVAILABLE")));
    AmbientOperationController &control = makeOperations();
    control.start(generationRequest());
    idle();
    step(5s);
    ASSERT_TRUE(control.canRecover());

    // Someone else recovered it meanwhile, and it stopped again.
    Json moved = *ambient->operation(kOperationId);
    // The controller still holds revision 0, so its recovery request no longer matches the
    // server's copy. It answers the refusal with one read, adopts revision 1 and returns to
    // needsAttention without reporting a failure.
    moved["recoveryRevision"] = 1;
    ambient->putOperation(kAmbientEncounter, moved);
    const auto reads = readsOf(kOperationId);
    control.recover(false);
    idle();
    EXPECT_EQ(requestsTo("POST", kRetry).size(), 1);
    EXPECT_EQ(readsOf(kOperationId), reads + 1);
    EXPECT_EQ(control.state(), State::needsAttention);
    ASSERT_TRUE(control.operation());
    EXPECT_EQ(control.operation()->recoveryRevision(), 1);
    EXPECT_FALSE(control.failure());

    // The stale request was dropped: the next recovery expects revision 1.
    control.recover(false);
    idle();
    const auto sent = requestsTo("POST", kRetry);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(bodyOf(sent[1]).at("expectedRecoveryRevision"), 1);
    EXPECT_EQ(control.state(), State::processing);
}

TEST_F(AmbientOperationControl, RepliesThatGoBackOrAreCancelledAreNotTakenAsProgress)
{
    ambient->setPath(kAmbientEncounter, [] {
        auto made = path(0, QStringLiteral("AMBIENT_SAVE_UNAVAILABLE"));
        made.attentionAfterRetry = true;
        return made;
    }());
    AmbientOperationController &control = makeOperations();
    control.start(generationRequest());
    idle();
    step(5s);
    control.recover(false);
    idle();
    ASSERT_EQ(control.operation()->recoveryRevision(), 1);
    ASSERT_EQ(control.state(), State::processing);

    Json older = *ambient->operation(kOperationId);
    // The controller has already accepted revision 1, so a reply with revision 0 goes backwards.
    // It is handled as a transient 503 failure: the known operation is kept and a retry follows
    // after one second.
    older["recoveryRevision"] = 0;
    ambient->putOperation(kAmbientEncounter, older);
    step(5s);
    EXPECT_EQ(control.state(), State::reconnecting);
    ASSERT_TRUE(control.failure());
    EXPECT_EQ(control.failure()->status(), 503);
    EXPECT_EQ(control.failure()->code(), QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));
    EXPECT_EQ(control.operation()->recoveryRevision(), 1) << "the older reply was not kept";

    Json cancelled = *ambient->operation(kOperationId);
    // The stored copy was set back to 0 above; it must be 1 again or this reply would be rejected
    // as older too. The error code is one that allows recovery elsewhere, which leaves the
    // cancelled status as the reason canRecover() is false.
    cancelled["recoveryRevision"] = 1;
    cancelled["status"] = "cancelled";
    cancelled["errorCode"] = "AMBIENT_SAVE_UNAVAILABLE";
    ambient->putOperation(kAmbientEncounter, cancelled);
    step(1s);
    EXPECT_EQ(control.state(), State::needsAttention);
    EXPECT_FALSE(control.canRecover()) << "a cancelled operation cannot be retried";
    EXPECT_TRUE(control.canCheckSavedWork());
}

TEST_F(AmbientOperationControl, SigningOutDuringAPollClosesItOnceWithNothingLeftScheduled)
{
    ambient->setPath(kAmbientEncounter, path(10));
    AmbientOperationController &control = makeOperations();
    control.start(generationRequest());
    idle();
    backend.injectFault("GET", kOperation, ContractFault::hold().once());
    // The poll must be in flight when the user signs out, so the clock is advanced directly and
    // the test waits until the backend holds the request. Clearing the recorded states then leaves
    // only those that follow the sign-out.
    m_clock.advance(5s);
    ASSERT_TRUE(backend.waitForHeld(1));
    processingStates.clear();

    authState().logout();
    // Closing happens within logout() itself, before any event processing. The held reply is
    // released afterwards and must neither change the state nor schedule another poll, so the read
    // count stays at 1.
    EXPECT_EQ(control.state(), State::closed);
    EXPECT_FALSE(real->isCurrent());
    backend.releaseHeld();
    idle();
    step(60s);
    EXPECT_EQ(processingStates, QStringList{QStringLiteral("closed")});
    EXPECT_EQ(readsOf(kOperationId), 1);
    EXPECT_FALSE(control.operation());
    EXPECT_FALSE(control.canReconnect());

    control.resume(kOperationId);
    idle();
    EXPECT_EQ(control.state(), State::closed) << "closed is final";
}

} // namespace
} // namespace np::test
