// The coding controller over a real draft controller, against the stateful
// workspace contract through the session gateway, with its retries and
// background reads on the manual clock.

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_controller.h"
#include "foundation/spawn.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/workspace_contract.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kDraft = QStringLiteral("cn-ambient-draft");
// The fault helpers take this templated form with {noteId}, while the recorded requests are
// counted by the concrete kDraft paths below. Passing one kind where the other belongs would match
// nothing.
const QString kCodingRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/coding");
const QString kOperationsRoute = kCodingRoute + QStringLiteral("/operations");
// Spells out the id held in kDraft, so the two literals have to change together.
const QString kDraftCoding = QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/coding");
const QString kDraftOperations = kDraftCoding + QStringLiteral("/operations");

// Stacks a real draft controller and a coding controller on one session gateway. A test calls
// open() or openSettled(), injects faults, then moves the manual clock through the helpers, which
// also wait for the replies that the passing time sets off. Requests are counted from the
// backend's log, which keeps growing during a test, so tests compare against a count taken
// beforehand.
class CodingController : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so this override has to stop
        // by itself before it installs the workspace and signs in.
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
    }

    void TearDown() override
    {
        // Both pointers are null where SetUp() was skipped or the test never opened the note. The
        // coding controller goes first, here and in the resets below, because it was built on a
        // plain pointer to the draft controller.
        if (coding)
            coding->dispose();
        if (draftController)
            draftController->dispose();
        // Lets go of replies still held, such as the save in UnsavedEditsHoldBackgroundReads,
        // after both controllers are disposed but while the objects still exist.
        backend.releaseHeld();
        coding.reset();
        draftController.reset();
        WorkspaceGatewayTest::TearDown();
    }

    // The note opened as the route opens it: the draft loaded, the coding
    // controller following it.
    CanonicalCodingController &open()
    {
        auto gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QStringLiteral("patient-1"), QStringLiteral("enc-1"),
            QStringLiteral("org-demo"));
        // A second open() replaces the old draft controller before the old coding controller that
        // points to it, so a test that reopens the note disposes both first.
        draftController = std::make_unique<CanonicalDraftController>(gateway, kDraft);
        // Built before the draft is loaded, so that it is there to follow the load. No coding read
        // is requested here explicitly; it results from the draft arriving.
        coding = std::make_unique<CanonicalCodingController>(draftController.get(), gateway);
        runTask(draftController->load());
        waitForCoding();
        return *coding;
    }

    void waitForCoding()
    {
        // Does not move the clock. A controller in a retry wait still reports busy, so calling
        // this during one would spin in vain and fail the test; advanceRetry() is for that case.
        EXPECT_TRUE(spinUntil([this] { return !coding->isBusy() && !draftController->isBusy(); }));
        settle();
    }

    // Meant to be called once per interval: each poll is answered before the next one falls due,
    // which lets tests equate ticks with possible reads.
    void advanceFor(std::chrono::milliseconds duration)
    {
        advance(duration);
        waitForCoding();
    }

    // Time passes over a retry wait; then the attempt it let go has been
    // answered (the controller stays busy and says nothing until then).
    void advanceRetry(std::chrono::milliseconds duration)
    {
        // Sampled before the clock moves, since the advance itself can end the wait. Where the
        // operation has already ended, as after a 422, no change is coming and waiting for one
        // would fail.
        const bool waiting = coding->state() == CodingWorkspaceState::retrying;
        // Attached before the advance so that a change signalled during it is counted too.
        QSignalSpy told(coding.get(), &CanonicalCodingController::changed);
        advance(duration);
        if (waiting) {
            EXPECT_TRUE(spinUntil([&told] { return told.count() > 0; }));
        }
        // Does not wait for idle, because a second 503 leads straight into the next retry wait,
        // where the controller is busy again.
        settle();
    }

    QList<ContractRequest> operations() const { return workspaceRequestsTo("POST", kDraftOperations); }
    int codingReads() const { return static_cast<int>(workspaceRequestsTo("GET", kDraftCoding).size()); }

    void injectCoding(const QByteArray &method, const QString &route, int status, int times)
    {
        ContractFault fault = ContractFault::of(ContractFault::Kind::Reply);
        // The number of matching requests that get the error; later ones reach the contract again.
        // With 503 and times 1, the first attempt fails and its retry succeeds.
        fault.times = times;
        fault.reply = ContractReply::error(status, "CODING_FAULT", "Injected.");
        backend.injectFault(method, route, fault);
    }

    // Opens the note and lets the automatic assessment run out, so the record
    // is settled and the clinician can act on it.
    CanonicalCodingController &openSettled()
    {
        CanonicalCodingController &controller = open();
        // Runs one interval more than the number of reads the contract needs to finish an
        // assessment, so the loop ends with polling already over.
        for (int read = 0; read < WorkspaceContract::kAssessmentReads + 1; ++read)
            advanceFor(CanonicalCodingController::pollInterval);
        EXPECT_FALSE(controller.workspace()->hasActiveAssessments());
        return controller;
    }

    // A family that the settled record can take a catalog pick for.
    void pickAnyCode()
    {
        CodingCatalogEntry entry;
        entry.family = CodeFamily::icd10cm;
        entry.code = QStringLiteral("J06.9");
        // Not awaited: a transient failure waits for its retry on the manual clock.
        spawn(coding->selectCatalog(CodeFamily::icd10cm, QStringLiteral("manual-1"), entry));
        // Waits only for the save to leave the saving state, so the caller may find the controller
        // ready, retrying, failed, in conflict or closed. Waiting for idle would hang on a retry.
        EXPECT_TRUE(spinUntil([this] { return coding->state() != CodingWorkspaceState::saving; }));
        settle();
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::unique_ptr<CanonicalDraftController> draftController;
    // Declared after draftController, so that implicit destruction, which runs in reverse order,
    // also takes it first.
    std::unique_ptr<CanonicalCodingController> coding;
};

TEST_F(CodingController, LoadsTheRecordOfTheDraftAndSynchronizesItOnce)
{
    CanonicalCodingController &controller = open();

    ASSERT_TRUE(controller.workspace());
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
    EXPECT_TRUE(controller.workspace()->matchesClinical(*draftController->workspace()));
    // A record never computed needs synchronizing; the date of service is
    // known, so it is sent on its own, exactly once.
    ASSERT_EQ(operations().size(), 1);
    EXPECT_EQ(bodyOf(operations().first())["action"], Json({{"type", "synchronize"}}));
    EXPECT_FALSE(controller.workspace()->requiresSynchronization);
    EXPECT_TRUE(controller.workspace()->hasActiveAssessments());

    // The same record read again sends nothing more.
    const int before = codingReads();
    runTask(controller.load());
    waitForCoding();
    EXPECT_EQ(operations().size(), 1);

    // The assessment runs for a few reads (this one included), 3 s apart,
    // then polling stops.
    for (int read = 0; read < WorkspaceContract::kAssessmentReads + 2; ++read)
        advanceFor(CanonicalCodingController::pollInterval);
    EXPECT_FALSE(controller.workspace()->hasActiveAssessments());
    // The explicit load() supplies one of these reads and polling the remaining kAssessmentReads -
    // 1, so three of the kAssessmentReads + 2 ticks must pass without a read.
    EXPECT_EQ(codingReads() - before, WorkspaceContract::kAssessmentReads);
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
    EXPECT_TRUE(controller.canChange());
}

TEST_F(CodingController, FollowsEachSavedRevisionOfTheDraft)
{
    CanonicalCodingController &controller = openSettled();
    const QString revision = controller.workspace()->masterRevisionId;
    const int reads = codingReads();

    draftController->edit(QStringLiteral("sections.subjective"), QStringLiteral("Cough for four days."));
    // Checked before the clock moves, so the autosave has not yet had a chance to clear the edit.
    EXPECT_FALSE(controller.canChange()) << "unsaved edits block coding";
    advanceFor(CanonicalDraftController::defaultAutosaveDelay);
    waitForCoding();

    ASSERT_TRUE(controller.workspace());
    EXPECT_NE(controller.workspace()->masterRevisionId, revision);
    EXPECT_TRUE(controller.workspace()->matchesClinical(*draftController->workspace()));
    EXPECT_GT(codingReads(), reads);
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
}

TEST_F(CodingController, UnsavedEditsHoldBackgroundReads)
{
    CanonicalCodingController &controller = open();
    // Without a running assessment no background read would be due, and the unchanged count below
    // would prove nothing.
    ASSERT_TRUE(controller.workspace()->hasActiveAssessments());
    const int reads = codingReads();

    // Held on the server, the save keeps the edit unsaved.
    backend.injectFault("PATCH", QStringLiteral("/api/v2/notes/{noteId}/workspace"), ContractFault::hold());
    draftController->edit(QStringLiteral("sections.subjective"), QStringLiteral("Cough for four days."));
    // Uses advance() and not advanceFor(), because the held save can keep the draft controller
    // busy and the wait for idle would then fail.
    advance(CanonicalCodingController::pollInterval * 3);
    settle();

    EXPECT_EQ(codingReads(), reads);
    EXPECT_FALSE(controller.canChange());
}

TEST_F(CodingController, FailuresOfTheClinicianEndInItsState)
{
    struct Case {
        const char *name;
        int status;
        int times;
        CodingWorkspaceState state;
        // Whether the operation is still there for retry() to send after the failure.
        bool pendingKept;
        // Counts the requests sent, the first one included. With 503 three times, the pick sends
        // one, the 1 s wait a second and the 3 s wait a third, after which the controller gives
        // up.
        int attempts;
        bool sessionEnded;
    };
    const Case cases[] = {
        {"transient three times", 503, 3, CodingWorkspaceState::failed, true, 3, false},
        {"refused", 422, 1, CodingWorkspaceState::failed, false, 1, false},
        {"changed underneath", 409, 1, CodingWorkspaceState::conflict, false, 1, false},
        {"access withdrawn", 403, 1, CodingWorkspaceState::closed, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From the second case on, the previous pair is disposed before openSettled() replaces it;
        // in the first case both are null.
        if (coding)
            coding->dispose();
        if (draftController)
            draftController->dispose();
        backend.clearFaults();
        CanonicalCodingController &controller = openSettled();
        // The request log carries over from case to case, and opening the note may add to it, so
        // only the difference counts.
        const qsizetype before = operations().size();

        // Injected only after the note has settled, because a synchronize sent while opening goes
        // to the same route and would use up the fault.
        injectCoding("POST", kOperationsRoute, c.status, c.times);
        pickAnyCode();
        // For the answers that are not retried, both advances find no retry waiting and just let
        // time pass, which shows that no second attempt follows.
        advanceRetry(1s);
        advanceRetry(3s);

        EXPECT_EQ(controller.state(), c.state);
        EXPECT_EQ(controller.hasPendingOperation(), c.pendingKept);
        EXPECT_EQ(operations().size() - before, c.attempts);
        // Only the 403 reaches beyond coding: it ends the session of the draft controller as well.
        EXPECT_EQ(draftController->isSessionInvalidated(), c.sessionEnded);
        EXPECT_FALSE(controller.canChange());
    }
}

TEST_F(CodingController, ATransientFailureSendsTheSameOperationAgain)
{
    CanonicalCodingController &controller = openSettled();
    const qsizetype before = operations().size();

    injectCoding("POST", kOperationsRoute, 503, 1);
    pickAnyCode();
    EXPECT_EQ(controller.state(), CodingWorkspaceState::retrying);
    EXPECT_TRUE(controller.isBusy());
    advanceRetry(1s);

    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
    EXPECT_FALSE(controller.hasPendingOperation());
    // Drops the operations sent while the note was opened, leaving the failed attempt and its
    // repeat.
    const auto sent = operations().mid(before);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_EQ(bodyOf(sent[1])["action"]["type"], "catalog_selection");

    // After the attempts ran out, retry sends the very same body once more.
    injectCoding("POST", kOperationsRoute, 503, 3);
    pickAnyCode();
    advanceRetry(1s);
    advanceRetry(3s);
    ASSERT_EQ(controller.state(), CodingWorkspaceState::failed);
    const QByteArray failedBody = operations().last().body;
    // The pick and its two retries have used up the three injected faults, so this fourth request
    // is answered by the contract and clears the pending operation.
    runTask(controller.retry());
    waitForCoding();
    EXPECT_EQ(operations().last().body, failedBody);
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
    EXPECT_FALSE(controller.hasPendingOperation());
}

TEST_F(CodingController, ABackgroundReadKeepsTheRecordWhereTheClinicianLoadFails)
{
    CanonicalCodingController &controller = open();
    ASSERT_TRUE(controller.workspace()->hasActiveAssessments());
    // A copy, since the comparison after the failed poll needs the values as they were before it.
    const CanonicalCodingWorkspace held = *controller.workspace();

    injectCoding("GET", kCodingRoute, 503, 1);
    advanceFor(CanonicalCodingController::pollInterval);
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
    EXPECT_EQ(*controller.workspace(), held);

    // The first fault was spent on the poll, so the clinician's own load needs one of its own. The
    // same 503 that left the state ready there must now show as failed.
    injectCoding("GET", kCodingRoute, 503, 1);
    runTask(controller.load());
    waitForCoding();
    EXPECT_EQ(controller.state(), CodingWorkspaceState::failed);
}

TEST_F(CodingController, AForbiddenReadEndsTheWorkspace)
{
    CanonicalCodingController &controller = open();

    injectCoding("GET", kCodingRoute, 403, 1);
    // The note was opened without settling, so the assessment is still running and this tick sends
    // the read that meets the 403.
    advanceFor(CanonicalCodingController::pollInterval);

    EXPECT_EQ(controller.state(), CodingWorkspaceState::closed);
    EXPECT_FALSE(controller.workspace());
    EXPECT_TRUE(draftController->isSessionInvalidated());
    // Closed for good: the draft's later notifications do not revive it.
    runTask(controller.load());
    EXPECT_EQ(controller.state(), CodingWorkspaceState::closed);
}

TEST_F(CodingController, PollingStopsAfterSixtyBackgroundReads)
{
    CanonicalCodingController &controller = open();
    ASSERT_TRUE(controller.workspace()->hasActiveAssessments());
    // The assessment never finishes: every read answers the record as it is now.
    ContractFault fault = ContractFault::of(ContractFault::Kind::Reply);
    fault.reply = ContractReply::json(200, *contract->coding(kDraft));
    backend.injectFault("GET", kCodingRoute, fault);
    const int reads = codingReads();

    // Goes three ticks past the limit; those must send nothing, or the count below would exceed
    // pollLimit.
    for (int tick = 0; tick < CanonicalCodingController::pollLimit + 3; ++tick)
        advanceFor(CanonicalCodingController::pollInterval);

    EXPECT_EQ(codingReads() - reads, CanonicalCodingController::pollLimit);
    EXPECT_TRUE(controller.pollingExhausted());
    // Running out of polls is no failure: the record stays usable and only pollingExhausted()
    // tells of it.
    EXPECT_EQ(controller.state(), CodingWorkspaceState::ready);
}

TEST_F(CodingController, InvalidateCutsARetryWaitShort)
{
    CanonicalCodingController &controller = openSettled();
    const qsizetype before = operations().size();
    injectCoding("POST", kOperationsRoute, 503, 3);
    pickAnyCode();
    ASSERT_EQ(controller.state(), CodingWorkspaceState::retrying);

    controller.invalidate();
    EXPECT_EQ(controller.state(), CodingWorkspaceState::closed);
    EXPECT_FALSE(controller.isBusy());
    // Longer than the 1 s and 3 s retry waits together, so a retry that survived invalidate()
    // would show up as a second request.
    advanceFor(5s);
    EXPECT_EQ(operations().size() - before, 1);
    EXPECT_EQ(controller.state(), CodingWorkspaceState::closed);
}

TEST_F(CodingController, SearchesTheCatalogOnlyForARecordTheClinicianCanChange)
{
    CanonicalCodingController &controller = openSettled();

    const QList<CodingCatalogEntry> found =
        runTask(controller.search(CodeFamily::icd10cm, QStringLiteral("cough")));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().code, QStringLiteral("R05.9"));

    // Unsaved edits: the record may be about to change, so nothing is asked.
    const auto searches = [this] {
        return workspaceRequestsTo("POST", kDraftCoding + QStringLiteral("/catalog-search")).size();
    };
    const qsizetype asked = searches();
    draftController->edit(QStringLiteral("sections.subjective"), QStringLiteral("Cough for four days."));
    const auto blocked = failureOf(controller.search(CodeFamily::icd10cm, QStringLiteral("cough")));
    // The 409 is raised by the controller itself, as the unchanged number of catalog searches on
    // the next line shows.
    EXPECT_EQ(WorkspaceOutcome::of(blocked).status, 409);
    EXPECT_EQ(searches(), asked);
}

TEST_F(CodingController, ABillingReviewWaitsForARecordOfItsDraft)
{
    CanonicalCodingController &controller = openSettled();
    controller.requireBillingReviewFor(*draftController->workspace());
    EXPECT_FALSE(controller.billingReviewDraft()) << "the held record already is of that draft";

    // Copied before the edit, so it still describes the revision that the following autosave
    // replaces.
    const CanonicalDraftWorkspace earlier = *draftController->workspace();
    draftController->edit(QStringLiteral("sections.subjective"), QStringLiteral("Cough for four days."));
    advanceFor(CanonicalDraftController::defaultAutosaveDelay);
    // The held record now belongs to the newer revision, so it does not satisfy a review asked for
    // the earlier one and the mark stays set.
    controller.requireBillingReviewFor(earlier);
    ASSERT_TRUE(controller.billingReviewDraft());

    // The mark follows the draft and clears once a synchronized record of it lands.
    draftController->edit(QStringLiteral("sections.subjective"), QStringLiteral("Cough for five days."));
    advanceFor(CanonicalDraftController::defaultAutosaveDelay);
    waitForCoding();
    ASSERT_TRUE(controller.workspace());
    EXPECT_FALSE(controller.workspace()->requiresSynchronization);
    EXPECT_FALSE(controller.billingReviewDraft());
}

} // namespace
} // namespace np::test
