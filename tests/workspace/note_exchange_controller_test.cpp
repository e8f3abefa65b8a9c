// The exchange controller of a signed note against the stateful workspace
// contract through the session gateway of a signed-in clinician, with its
// polling on the manual clock.

#include "tests/workspace/exchange_fixture.h"

#include "app/net/api_client.h"
#include "foundation/spawn.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Controller = CanonicalNoteExchangeController;
using NoteExchange = ExchangeTest;

// Two ready channels end the series after a single read, and three further intervals on the manual
// clock show that no poll was left behind.
TEST_F(NoteExchange, ReadyDocumentsAreReadOnceAndNotPolled)
{
    Controller &controller = open(kSigned);
    ASSERT_TRUE(controller.isCurrent());
    EXPECT_FALSE(controller.status().has_value()) << "nothing is read before the first refresh";

    runTask(controller.refresh());

    ASSERT_TRUE(controller.status().has_value());
    EXPECT_EQ(state(CanonicalExportFormat::fhir), CanonicalExchangeState::ready);
    EXPECT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::ready);
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_FALSE(controller.isPollScheduled());
    EXPECT_FALSE(controller.isBusy());
    advance(Controller::pollInterval * 3);
    EXPECT_EQ(contract->exchangeReads(kSigned), 1);
}

TEST_F(NoteExchange, PreparingDocumentsArePolledTwelveTimesFiveSecondsApartThenStall)
{
    signFresh();
    Controller &controller = open(kFresh);
    // The first read finds the documents still being prepared, which is what makes the controller
    // plan another one.
    runTask(controller.refresh());
    EXPECT_EQ(state(CanonicalExportFormat::fhir), CanonicalExchangeState::preparing);
    EXPECT_TRUE(controller.isPollScheduled());

    // Each read is planned five seconds after the previous one finished.
    for (int read = 2; read <= Controller::maxReads; ++read) {
        // Stopping one millisecond short shows that the read is not early, and the next
        // millisecond makes it due. For read 2 the contract has counted 1 before that step and 2
        // after it.
        advance(Controller::pollInterval - 1ms);
        EXPECT_EQ(contract->exchangeReads(kFresh), read - 1) << "read " << read << " came early";
        advance(1ms);
        // The read must finish before the clock moves again, since the next one is planned only
        // from its end.
        waitIdle();
        EXPECT_EQ(contract->exchangeReads(kFresh), read);
        EXPECT_EQ(controller.reads(), read);
    }
    // The series stalls because its last permitted read still found documents in preparation. The
    // last status is kept and only the message changes.
    EXPECT_TRUE(controller.isStalled());
    EXPECT_FALSE(controller.isPollScheduled());
    EXPECT_EQ(controller.message(), Controller::kStalled);
    EXPECT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::preparing) << "the status stays";
    advance(Controller::pollInterval * 4);
    EXPECT_EQ(contract->exchangeReads(kFresh), Controller::maxReads);

    // "Check status" starts a new series; the documents are ready meanwhile.
    runTask(controller.refresh());
    EXPECT_FALSE(controller.isStalled());
    // The controller counts reads per series and starts again at 1, while the contract keeps
    // counting across both series.
    EXPECT_EQ(controller.reads(), 1);
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_TRUE(controller.isPollScheduled());
    ASSERT_TRUE(contract->releaseExchange(kFresh));
    advance(Controller::pollInterval);
    waitIdle();
    EXPECT_EQ(state(CanonicalExportFormat::fhir), CanonicalExchangeState::ready);
    EXPECT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::ready);
    EXPECT_FALSE(controller.isPollScheduled());
    // The sum is the full first series, the refresh that opened the second one, and the single
    // poll that found the documents ready.
    EXPECT_EQ(contract->exchangeReads(kFresh), Controller::maxReads + 2);
}

TEST_F(NoteExchange, ThreeTransientFailuresInARowStallAndASuccessBetweenResetsTheCount)
{
    Controller &controller = open(kSigned);
    const QString path = exchangePath(kSigned);
    // Fail, fail, succeed, fail, fail, fail.
    failExchangeWith(503, "SERVICE_UNAVAILABLE", path, 2);
    // The first failure comes from the refresh itself, the second from the poll it planned; the
    // third read gets through because only two faults were set.
    runTask(controller.refresh());
    EXPECT_EQ(controller.status(), std::nullopt);
    EXPECT_EQ(controller.message(), Controller::kUncheckedSaved);
    EXPECT_EQ(controller.transientFailures(), 1);
    EXPECT_TRUE(controller.isPollScheduled()) << "a transient failure is read again";
    advance(Controller::pollInterval);
    waitIdle();
    EXPECT_EQ(controller.transientFailures(), 2);
    EXPECT_EQ(controller.message(), Controller::kUncheckedSaved);
    advance(Controller::pollInterval);
    waitIdle();
    EXPECT_TRUE(controller.status().has_value());
    // Success clears the count, so the failures that follow are counted from zero.
    EXPECT_EQ(controller.transientFailures(), 0);
    EXPECT_FALSE(controller.isPollScheduled()) << "ready documents need no further read";

    failExchangeWith(500, "SERVER_ERROR", path, 3);
    runTask(controller.refresh());
    advance(Controller::pollInterval);
    waitIdle();
    // Two new failures still leave a poll planned. Had the two earlier ones been kept, the count
    // would be 4 and past the limit.
    EXPECT_TRUE(controller.isPollScheduled());
    EXPECT_FALSE(controller.isStalled());
    advance(Controller::pollInterval);
    waitIdle();
    // The third failure in a row reaches the limit, which stops the polling even though the single
    // error is of a kind that is retried.
    EXPECT_EQ(controller.transientFailures(), Controller::maxTransientFailures);
    EXPECT_TRUE(controller.isStalled());
    EXPECT_FALSE(controller.isPollScheduled());
    EXPECT_EQ(controller.message(), Controller::kStalled);
    // Six reads were attempted, but the five injected failures were answered before the contract
    // counted them.
    EXPECT_EQ(contract->exchangeReads(kSigned), 1) << "only one read reached the notes";
}

// How a failed read leaves the controller.
struct ReadFailure {
    // The HTTP status and the error code are injected together, as the answer to the first read.
    int status;
    const char *code;
    // False when the failure means that the controller no longer stands for the note's present
    // state.
    bool current;
    // True only for a failure that is worth reading again without the user asking.
    bool polls;
    // True when the failure also invalidates the session of the draft, not just this controller.
    bool sessionEnds;
};

TEST_F(NoteExchange, AFailedReadIsShownRetriedOrEndsTheController)
{
    // Four outcomes are covered: 422 and 404 leave a current controller that does not poll, 429 is
    // polled again, 409 ends only the controller, and 403 ends the draft session with it.
    const ReadFailure cases[] = {
        {422, "CANONICAL_EXPORT_RESPONSE_INVALID", true, false, false},
        {404, "CANONICAL_WORKSPACE_NOT_FOUND", true, false, false},
        {429, "RATE_LIMITED", true, true, false},
        {409, "CANONICAL_EXCHANGE_CHANGED", false, false, false},
        {403, "FORBIDDEN", false, false, true},
    };
    for (const ReadFailure &failure : cases) {
        SCOPED_TRACE(failure.status);
        Controller &controller = open(kSigned);
        // The spy is attached before the refresh so that it sees the change to busy as well as the
        // result.
        QSignalSpy notified(&controller, &Controller::changed);
        failExchangeWith(failure.status, failure.code, exchangePath(kSigned));

        runTask(controller.refresh());

        EXPECT_EQ(controller.isCurrent(), failure.current);
        EXPECT_EQ(controller.status(), std::nullopt);
        EXPECT_EQ(controller.isPollScheduled(), failure.polls);
        // One failure is no stall, even where nothing further is planned; stalling belongs to a
        // series that used up its limit.
        EXPECT_FALSE(controller.isStalled());
        // A controller that is still current tells the user that the check failed, while one that
        // has ended shows no message. So 422 gives kUncheckedSaved and 409 gives none.
        EXPECT_EQ(controller.message(),
                  failure.current ? std::optional(Controller::kUncheckedSaved) : std::nullopt);
        EXPECT_EQ(draft->isSessionInvalidated(), failure.sessionEnds);
        EXPECT_GE(notified.size(), 2) << "the start and the end are announced";
        // The controller was built on the draft, so it is disposed and released first. Faults are
        // cleared so that none is left over to answer the next case.
        exchange->dispose();
        backend.clearFaults();
        exchange.reset();
        draft->dispose();
        draft.reset();
    }
}

TEST_F(NoteExchange, UnauthorizedReadEndsTheDraftSession)
{
    Controller &controller = open(kSigned);
    failExchangeWith(401, "UNAUTHORIZED", exchangePath(kSigned), -1);

    runTask(controller.refresh());

    // The refused read reaches the controller by way of the draft: the session is invalidated, the
    // controller ends with it, and neither a message nor a poll remains.
    EXPECT_TRUE(draft->isSessionInvalidated());
    EXPECT_TRUE(controller.isInvalidated());
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_FALSE(controller.isPollScheduled());
}

// How a refused retry is followed up.
struct RetryOutcome {
    std::optional<int> status; // none: the retry is queued
    const char *code;
    // Whether one status read follows the retry, which shows in the contract's read count.
    bool readsAgain;
    // Whether the controller still stands for the note after the retry was answered.
    bool current;
};

TEST_F(NoteExchange, ARetryIsFollowedByAReadUnlessTheNoteMovedOn)
{
    // The code decides and not the status alone: both 409 answers refuse the retry, but a changed
    // exchange is read again while a changed workspace ends the controller. The same
    // CANONICAL_EXCHANGE_CHANGED that ends the controller on a read is here only a reason to read
    // anew.
    const RetryOutcome cases[] = {
        {std::nullopt, "", true, true},           {409, "CANONICAL_EXCHANGE_CHANGED", true, true},
        {503, "SERVICE_UNAVAILABLE", true, true}, {409, "CANONICAL_EXPORT_WORKSPACE_CHANGED", false, false},
        {401, "UNAUTHORIZED", false, false},
    };
    for (const RetryOutcome &outcome : cases) {
        SCOPED_TRACE(outcome.code);
        // The C-CDA job fails once: the channel offers its retry.
        ASSERT_TRUE(contract->failNextExchange(kSigned, QStringLiteral("ccda")));
        // Releasing lets both jobs finish, so FHIR becomes ready and the C-CDA job runs into its
        // planned failure.
        ASSERT_TRUE(contract->releaseExchange(kSigned));
        Controller &controller = open(kSigned);
        runTask(controller.refresh());
        ASSERT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::retryAvailable);
        EXPECT_EQ(state(CanonicalExportFormat::fhir), CanonicalExchangeState::ready);
        // Taken after the first refresh, so that any difference later is due to the retry alone.
        const int readsBefore = contract->exchangeReads(kSigned);
        // The fault sits on the retry path only; the status read that follows still reaches the
        // contract.
        if (outcome.status)
            failExchangeWith(*outcome.status, outcome.code, exchangePath(kSigned, QStringLiteral("/retry")),
                             -1);

        runTask(controller.retry(CanonicalExportFormat::ccda));

        EXPECT_EQ(contract->exchangeReads(kSigned), readsBefore + (outcome.readsAgain ? 1 : 0));
        EXPECT_EQ(controller.isCurrent(), outcome.current);
        EXPECT_FALSE(controller.isBusy());
        // A queued retry puts the channel back to preparing on both sides, and polling resumes to
        // watch it finish.
        if (!outcome.status) {
            EXPECT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::preparing);
            EXPECT_TRUE(controller.isPollScheduled());
            EXPECT_EQ(contract->exchangeState(kSigned, QStringLiteral("ccda")), QStringLiteral("preparing"));
        }
        exchange->dispose();
        backend.clearFaults();
        exchange.reset();
        draft->dispose();
        draft.reset();
        settle();
    }
}

TEST_F(NoteExchange, ARetryNeedsAFailedJobOfAnExchangeFormat)
{
    Controller &controller = open(kSigned);
    runTask(controller.refresh());
    const int reads = contract->exchangeReads(kSigned);

    runTask(controller.retry(CanonicalExportFormat::fhir)); // ready: no job to retry
    runTask(controller.retry(CanonicalExportFormat::pdf));

    // Neither call may send anything: the FHIR channel has no failed job to name, and PDF has no
    // exchange channel at all. The unchanged read count shows that no status read followed either.
    EXPECT_TRUE(workspaceRequestsTo("POST", exchangePath(kSigned, QStringLiteral("/retry"))).isEmpty());
    EXPECT_EQ(contract->exchangeReads(kSigned), reads);
    EXPECT_TRUE(controller.isCurrent());
}

// A controller is bound to one signed version. It checks that when it is built, so a refresh on a
// mismatch sends no request.
TEST_F(NoteExchange, AControllerOfAnotherVersionOrAnUnsignedNoteIsNeverCurrent)
{
    openDraft(kSigned);
    // Works on a copy of the contract's document, so the stored note keeps its own revision and
    // only the snapshot is out of date.
    Json older = *contract->draft(kSigned);
    older["revision"]["revisionId"] = "cn-signed-r0";
    const CanonicalDraftWorkspace previous = CanonicalDraftWorkspace::fromJson(older);
    Controller stale(*draft, gateway, previous);
    EXPECT_TRUE(stale.isInvalidated());
    runTask(stale.refresh());
    EXPECT_EQ(stale.status(), std::nullopt);

    AdoptingDraftController &unsignedDraft = openDraft(kFresh);
    // The workspace is the draft's own current one here, so being unsigned is the only thing that
    // keeps the controller from being current.
    Controller unsignedNote(unsignedDraft, gateway, *unsignedDraft.workspace());
    EXPECT_FALSE(unsignedNote.isCurrent());
    runTask(unsignedNote.refresh());
    EXPECT_EQ(contract->exchangeReads(kSigned), 0);
    EXPECT_EQ(contract->exchangeReads(kFresh), 0);
}

TEST_F(NoteExchange, ANewVersionOfTheDraftCancelsTheRunningReadAndNothingLateIsShown)
{
    Controller &controller = open(kSigned);
    runTask(controller.refresh());
    // The held request stays unanswered until it is released, which keeps the second read running
    // while the draft changes.
    backend.injectFault("POST", exchangePath(kSigned), ContractFault::hold());
    // Spawned rather than run to its end, because waiting for the held answer here would block the
    // test.
    spawn(controller.refresh());
    // The request must have reached the backend first, or the new version would arrive before
    // there was a read to cancel.
    ASSERT_TRUE(backend.waitForHeld(1));
    ASSERT_TRUE(controller.isBusy());
    QSignalSpy notified(&controller, &Controller::changed);

    Json next = *contract->draft(kSigned);
    next["noteVersion"] = next["noteVersion"].get<int>() + 1;
    next["revision"]["revisionId"] = "cn-signed-r9";
    // Adopting the new version invalidates the controller within this call, as the checks below
    // run before the event loop turns. The status of the first refresh is dropped too, since it
    // describes the older version.
    draft->adoptWorkspace(CanonicalDraftWorkspace::fromJson(next));

    EXPECT_TRUE(controller.isInvalidated());
    EXPECT_EQ(controller.status(), std::nullopt);
    EXPECT_FALSE(controller.isPollScheduled());
    EXPECT_GE(notified.size(), 1);
    // The request was stopped by its token: the late answer finds no one.
    EXPECT_TRUE(spinUntil([&] { return !controller.isBusy(); }));
    // Released only after the controller is idle, so the answer arrives when the read has already
    // been given up.
    backend.releaseHeld();
    settle();
    EXPECT_EQ(controller.status(), std::nullopt);
    EXPECT_EQ(controller.message(), std::nullopt);
    // Counts requests sent and not reads served, so that even an unanswered one would show.
    const auto sent = workspaceRequestsTo("POST", exchangePath(kSigned)).size();
    runTask(controller.refresh());
    EXPECT_EQ(workspaceRequestsTo("POST", exchangePath(kSigned)).size(), sent)
        << "an invalidated controller reads nothing";
}

TEST_F(NoteExchange, SigningOutEndsTheControllerAndItsPolling)
{
    signFresh();
    Controller &controller = open(kFresh);
    runTask(controller.refresh());
    // A planned poll is needed here, otherwise its absence after the logout would prove nothing.
    ASSERT_TRUE(controller.isPollScheduled());

    authState().logout();
    settle();

    EXPECT_TRUE(controller.isInvalidated());
    EXPECT_FALSE(controller.isPollScheduled());
    EXPECT_EQ(controller.status(), std::nullopt);
    advance(Controller::pollInterval * 2);
    // The one read is the refresh before the logout; two more intervals add none.
    EXPECT_EQ(contract->exchangeReads(kFresh), 1);
}

TEST_F(NoteExchange, DisposingCancelsTheReadAndIsSilent)
{
    Controller &controller = open(kSigned);
    backend.injectFault("POST", exchangePath(kSigned), ContractFault::hold());
    spawn(controller.refresh());
    ASSERT_TRUE(backend.waitForHeld(1));
    // Attached after the read has started, so the zero below covers the disposal and the late
    // answer but not the start of the read.
    QSignalSpy notified(&controller, &Controller::changed);

    controller.dispose();
    // A second disposal must have no further effect.
    controller.dispose();
    backend.releaseHeld();
    settle();

    EXPECT_TRUE(controller.isDisposed());
    // Disposal ends the busy state as well, although the held read never delivered a result.
    EXPECT_FALSE(controller.isBusy());
    EXPECT_FALSE(controller.isCurrent());
    EXPECT_EQ(notified.size(), 0);
    // Invalidation is ignored after disposal, so the two end states stay distinct.
    controller.invalidate();
    EXPECT_FALSE(controller.isInvalidated()) << "nothing moves a disposed controller";
}

// What the end-to-end walk relies on: the exchange of a note observed and
// steered through the control routes.
TEST_F(NoteExchange, TheControlRoutesHoldReleaseAndChangeTheExchange)
{
    contract->installControlRoutes(backend);
    // Sends a control request directly through an ApiClient instead of the session gateway,
    // requires status 200 and returns the JSON body. An empty rest with GET observes the exchange,
    // and the POST routes steer it.
    const auto control = [this](const QByteArray &method, const QString &rest) {
        ApiRequest request;
        request.method = method;
        request.path = QStringLiteral("/contract-control/workspace/notes/") + kFresh
                       + QStringLiteral("/exchange") + rest;
        const HttpResponse response =
            runTask(ApiClient(backend.origin().toString()).send(request, std::nullopt));
        EXPECT_EQ(response.status, 200) << rest.toStdString();
        return Json::parse(response.body.constBegin(), response.body.constEnd());
    };
    // The hold comes before the signing, so that no read can bring the documents to ready in the
    // meantime.
    control("POST", QStringLiteral("/hold"));
    ASSERT_TRUE(contract->signElsewhere(kFresh));
    Controller &controller = open(kFresh);
    runTask(controller.refresh());
    advance(Controller::pollInterval);
    waitIdle();
    Json observed = control("GET", QString());
    EXPECT_EQ(observed["held"], true);
    // One read is the refresh and the other the poll after one interval.
    EXPECT_EQ(observed["reads"], 2);
    EXPECT_EQ(observed["channels"]["fhir"]["state"], "preparing") << "held however often it is read";
    // The countdown still has its starting value after two reads, so a held exchange does not use
    // up its reads.
    EXPECT_EQ(observed["channels"]["ccda"]["readsLeft"], WorkspaceContract::kExchangeReads);

    EXPECT_EQ(control("POST", QStringLiteral("/release"))["held"], false);
    // The poll planned before the release is the one that picks up the ready documents; no new
    // refresh is needed.
    advance(Controller::pollInterval);
    waitIdle();
    EXPECT_EQ(state(CanonicalExportFormat::fhir), CanonicalExchangeState::ready);
    EXPECT_EQ(state(CanonicalExportFormat::ccda), CanonicalExchangeState::ready);
    EXPECT_EQ(control("GET", QString())["channels"]["ccda"]["state"], "ready");

    // A changed document: the artifact read before no longer exports.
    const CanonicalExchangeArtifact before = *controller.status()->fhir().artifact();
    EXPECT_EQ(control("POST", QStringLiteral("/change"))["changed"], Json({"fhir", "ccda"}));
    // The export names the artifact the user last saw. The server has a newer one by now, so it
    // refuses with a conflict and does not deliver a different document.
    const auto refused = WorkspaceOutcome::of(
        failureOf(gateway->exportExchange(controller.snapshot(), CanonicalExportFormat::fhir, before,
                                          published(), CanonicalExportCancellation())));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.code, QStringLiteral("CANONICAL_EXCHANGE_CHANGED"));
    // Only a new read brings the changed artifact, with which the same export then succeeds.
    runTask(controller.refresh());
    const CanonicalExchangeArtifact after = *controller.status()->fhir().artifact();
    EXPECT_NE(after, before);
    CanonicalNoteExport exported =
        runTask(gateway->exportExchange(controller.snapshot(), CanonicalExportFormat::fhir, after,
                                        published(), CanonicalExportCancellation()));
    EXPECT_EQ(exported.format(), CanonicalExportFormat::fhir);
    // The caller holds the export and has to dispose of it when done.
    exported.dispose();
}

} // namespace
} // namespace np::test
