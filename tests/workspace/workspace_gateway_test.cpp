/*
 * Runs the session gateway against the contract backend and checks which answers it lets through,
 * which it refuses and when it sends nothing at all. Each test signs in, builds a gateway and
 * edits the documents or faults the backend answers with. Failures are reduced to a
 * WorkspaceOutcome: a status with its code when an answer was refused, or superseded when the call
 * no longer belongs to its clinician, its gateway or its note context. Request counts are compared
 * alongside, since several rules are about what must not be sent. The gateway learns its
 * organisation and drops its initial binding on the first good load, so the order of calls within
 * a test matters.
 */
#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/coding_operation.h"
#include "app/workspace/draft_operation.h"

#include <gtest/gtest.h>

#include <functional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Gateway = WorkspaceGatewayTest;

// Turns tasks with different result types into one type, so that a table can hold them in a single
// std::function signature. An exception still passes through the co_await, which is what the tests
// look at. The task is taken by value so that it lives in this coroutine's frame until it
// finishes.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// The extra pair of braces around path and text makes "edits" an array with one object; without it
// the JSON library would build a plain object.
const Json kEdit{{"type", "edit"}, {"edits", {{{"path", "sections.assessment"}, {"text", "Viral."}}}}};

// A 401 leads to one refresh and one repeat of the call. The first half lets the repeat succeed,
// the second refuses it as well.
TEST_F(Gateway, ARefusedTokenIsRefreshedOnceAndTheSameOperationSentAgain)
{
    signInClinician();
    const auto gateway = makeGateway();
    const QString stale = currentToken();
    // Refuses this one token, so the token that comes from the refresh is accepted.
    refusedTokens.insert(stale);
    // Built once and reused by the gateway for both attempts. The server can recognise a repeat
    // only if the id and the body stay the same.
    const CanonicalDraftOperation operation(draftRecord(), kEdit);

    const CanonicalDraftWorkspace saved = runTask(gateway->apply(kNote, operation, published()));

    EXPECT_EQ(saved.noteId(), kNote);
    const auto patches = workspaceRequestsTo("PATCH", kWorkspacePath);
    // Has to stop the test on a mismatch, as the lines below index both entries.
    ASSERT_EQ(patches.size(), 2);
    EXPECT_EQ(patches[0].bearerToken(), stale);
    EXPECT_EQ(patches[1].bearerToken(), currentToken()) << "the retry carries the refreshed token";
    EXPECT_NE(patches[1].bearerToken(), stale);
    EXPECT_EQ(patches[1].body, patches[0].body) << "the identical operation, same id and body";
    EXPECT_EQ(patches[0].body, operation.body());
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(gateway->isClosed()) << "the per-call clients never close the gateway's own";

    // Refused again after the refresh: the guard ends the session.
    refuseEveryToken = true;
    // From here even a fresh token is refused. The call sends its PATCH, refreshes, sends it once
    // more and gives up: two more patches and one more refresh, which brings the refresh total to
    // 2.
    const auto patchesBefore = workspaceRequestsTo("PATCH", kWorkspacePath).size();
    const auto outcome = WorkspaceOutcome::of(failureOf(gateway->apply(kNote, operation, published())));
    EXPECT_EQ(outcome.status, 401);
    // The backend's 401 carries the code UNAUTHORIZED, yet callers see the status without a code.
    EXPECT_EQ(outcome.code, std::nullopt);
    EXPECT_EQ(workspaceRequestsTo("PATCH", kWorkspacePath).size(), patchesBefore + 2);
    EXPECT_EQ(refreshRequests(), 2);
    // Lets pending work finish before the announcements are read, since the failed call can return
    // ahead of them.
    settle();
    EXPECT_EQ(announced, QStringList{kSessionExpired});
}

// A 403 takes another path than a 401: no refresh, no repeat and no logout. The demand for legal
// acceptance is announced, and the caller still gets the server's status and code.
TEST_F(Gateway, ALegalAcceptanceDemandReachesTheGuardAndEndsAs403WithItsCode)
{
    signInClinician();
    const auto gateway = makeGateway();
    backend.injectFault(
        "GET", kWorkspacePath,
        ContractFault::answer(ContractReply::error(403, "LEGAL_ACCEPTANCE_REQUIRED", "Accept the terms"))
            .once());

    const auto outcome = WorkspaceOutcome::of(failureOf(gateway->load(kNote, published())));

    EXPECT_EQ(outcome.status, 403);
    EXPECT_EQ(outcome.code, QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED"));
    EXPECT_EQ(announced, QStringList{kLegalAcceptanceRecorded});
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_TRUE(authState().state().isAuthenticated()) << "a denial is not the end of the session";

    // Any other refusal passes with its own status and code, announcing nothing.
    backend.injectFault("GET", kWorkspacePath,
                        ContractFault::answer(ContractReply::error(404, "NOTE_NOT_FOUND", "Gone")).once());
    const auto missing = WorkspaceOutcome::of(failureOf(gateway->load(kNote, published())));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.code, QStringLiteral("NOTE_NOT_FOUND"));
    // The list still holds the single entry from the first half, so the 404 added nothing.
    EXPECT_EQ(announced, QStringList{kLegalAcceptanceRecorded});
}

// One gateway call together with the fault that keeps it waiting. The method and path must be
// those the call really requests, or the fault would not hit it and the call would finish before
// the interruption.
struct InterruptedCall {
    const char *name;
    QByteArray method;
    QString path;
    ContractFault fault;
    // Receives the fixture as well, because some calls need the draft or the snapshot the test
    // holds.
    std::function<QCoro::Task<void>(SessionCanonicalWorkspaceGateway &, WorkspaceGatewayTest &)> call;
};

// Built on first use inside a running test. The suite below is therefore instantiated with indexes
// into this list, not with the entries.
const std::vector<InterruptedCall> &interruptedCalls()
{
    static const std::vector<InterruptedCall> calls{
        {"load waiting for its answer", "GET", WorkspaceGatewayTest::kWorkspacePath, ContractFault::hold(),
         [](auto &gateway, auto &) {
             // The binding is read each time the call is made, so the second call after a logout
             // passes whatever is published then.
             return discard(gateway.load(WorkspaceGatewayTest::kNote, WorkspaceGatewayTest::published()));
         }},
        {"apply waiting for its answer", "PATCH", WorkspaceGatewayTest::kWorkspacePath, ContractFault::hold(),
         [](auto &gateway, auto &test) {
             return discard(gateway.apply(WorkspaceGatewayTest::kNote,
                                          CanonicalDraftOperation(test.draftRecord(), kEdit),
                                          WorkspaceGatewayTest::published()));
         }},
        {"coding record half read", "GET", WorkspaceGatewayTest::kCodingPath, ContractFault::stalledBody(100),
         [](auto &gateway, auto &) {
             // Here the answer has begun to arrive when the interruption comes, so the gateway has
             // to drop a partly read body and not just a missing reply.
             return discard(
                 gateway.loadCoding(WorkspaceGatewayTest::kNote, WorkspaceGatewayTest::published()));
         }},
        {"addendum targets waiting", "GET", WorkspaceGatewayTest::kTargetsPath, ContractFault::hold(),
         [](auto &gateway, auto &) {
             return discard(gateway.loadAddendumTargets(WorkspaceGatewayTest::kNote,
                                                        WorkspaceGatewayTest::published(), std::nullopt));
         }},
        {"export waiting for its answer", "POST", WorkspaceGatewayTest::kExportsPath, ContractFault::hold(),
         [](auto &gateway, auto &test) {
             return discard(gateway.exportNote(test.snapshot(), CanonicalExportFormat::preview,
                                               WorkspaceGatewayTest::published(),
                                               CanonicalExportCancellation()));
         }},
    };
    return calls;
}

// Parameters: the call, and whether the gateway is closed (else the
// clinician signs out) while the call waits.
class GatewayInterrupted : public WorkspaceGatewayTest,
                           public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

// Whatever the server then answers, a call outlived by its clinician or its
// gateway ends as superseded, and a later call sends nothing.
TEST_P(GatewayInterrupted, EndsAsSupersededWhateverTheServerAnswers)
{
    const auto &[index, closing] = GetParam();
    const InterruptedCall &c = interruptedCalls()[index];
    signInClinician();
    // The organisation is given up front because coding, addendum targets and exports are
    // superseded without it, and the call would then end before it reached the backend.
    const auto gateway = makeGateway(QString(kOrganization));
    backend.injectFault(c.method, c.path, c.fault.once());
    // Signing in has already sent requests, so the wait below looks for growth over this count and
    // not for a first request.
    const auto before = backend.requests().size();
    // A QCoro task starts running when it is created, so the request goes out while the test spins
    // the event loop, before anything awaits the result.
    auto call = c.call(*gateway, *this);
    // Not settled: a held request keeps the fixture's settling busy.
    ASSERT_TRUE(spinUntil([&] { return backend.requests().size() > before; }));
    if (closing) {
        // Closing twice must be harmless.
        gateway->close();
        gateway->close();
        EXPECT_TRUE(gateway->isClosed());
    } else {
        authState().logout();
    }
    // The answer is released after the interruption, so it arrives for a call that has already
    // lost its owner or its gateway and must not turn the outcome into a success.
    backend.releaseHeld();
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(std::move(call))).superseded);
    EXPECT_EQ(refreshRequests(), 0) << "nothing was refreshed for a call that ended";

    const auto sent = backend.requests().size();
    // The fault was set for one request, so the backend would answer this one normally. Superseded
    // with an unchanged request count means the gateway stopped it itself.
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(c.call(*gateway, *this))).superseded);
    EXPECT_EQ(backend.requests().size(), sent) << "the identity check comes before any request";
}

// Combines indexes 0 to 4 with both ways of interrupting, which gives ten tests. The end of the
// range has to follow the number of entries in interruptedCalls(): too small skips entries, too
// large reads past the list.
INSTANTIATE_TEST_SUITE_P(Calls, GatewayInterrupted,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 5), ::testing::Bool()),
                         [](const auto &info) {
                             // Index 0 with closing gives "call0Closed", index 4 without it
                             // "call4SignedOut".
                             return "call" + std::to_string(std::get<0>(info.param))
                                    + (std::get<1>(info.param) ? "Closed" : "SignedOut");
                         });

TEST_F(Gateway, TheOrganisationComesFromTheFirstDraftAndIsComparedFromThenOn)
{
    signInClinician();
    // Without an organisation the gateway has nothing to compare with until a draft supplies it.
    const auto gateway = makeGateway(std::nullopt);

    // Coding, addendum targets and exports need the organisation first.
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(gateway->loadCoding(kNote, published()))).superseded);
    EXPECT_TRUE(
        WorkspaceOutcome::of(failureOf(gateway->loadAddendumTargets(kNote, published(), std::nullopt)))
            .superseded);
    EXPECT_TRUE(
        WorkspaceOutcome::of(failureOf(gateway->exportNote(snapshot(), CanonicalExportFormat::preview,
                                                           published(), CanonicalExportCancellation())))
            .superseded);
    EXPECT_EQ(workspaceRequests(), 0) << "none of them sent anything";

    // A failed load adopts nothing.
    backend.injectFault("GET", kWorkspacePath, ContractFault::status(500).once());
    // The fault applies once, so the next load of the same gateway succeeds and is the one that
    // fixes the organisation.
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(gateway->load(kNote, published()))).status, 500);
    EXPECT_EQ(gateway->organizationId(), std::nullopt);

    EXPECT_EQ(runTask(gateway->load(kNote, published())).organizationId(), kOrganization);
    EXPECT_EQ(gateway->organizationId(), kOrganization);
    // The same three calls that were superseded above now go through, and the adopted organisation
    // is the only thing that changed in between.
    EXPECT_EQ(runTask(gateway->loadCoding(kNote, published())).tenantId, kOrganization);
    EXPECT_EQ(runTask(gateway->loadAddendumTargets(kNote, published(), std::nullopt)).notes().size(), 2);
    auto preview = runTask(gateway->exportNote(snapshot(), CanonicalExportFormat::preview, published(),
                                               CanonicalExportCancellation()));
    EXPECT_EQ(preview.bytes(), previewBytes);
    preview.dispose();

    // Later drafts must belong to the adopted organisation.
    draft["organizationId"] = "org-2";
    // The server answers 200 with a draft of org-2; the 403 is the gateway's own verdict on that
    // answer.
    const auto moved = WorkspaceOutcome::of(failureOf(gateway->load(kNote, published())));
    EXPECT_EQ(moved.status, 403);
    EXPECT_EQ(moved.code, QStringLiteral("CANONICAL_WORKSPACE_CONTEXT_CHANGED"));
    // A refused draft must not replace the adopted organisation, or the next load of org-2 would
    // pass.
    EXPECT_EQ(gateway->organizationId(), kOrganization);
}

// An export belongs to the gateway's note context and to the caller's
// cancellation; otherwise nothing is sent, and a cancel ends a waiting one.
TEST_F(Gateway, AnExportOfAnotherContextOrACancelledOneIsSuperseded)
{
    signInClinician();
    const auto gateway = makeGateway();
    const auto exportOf = [&](const Json &workspace, CanonicalExportCancellation cancellation) {
        // Assembled field by field from JSON so that a single id can be altered while the draft on
        // the backend stays as it is.
        const CanonicalExportSnapshot shown(
            QString::fromStdString(workspace["noteId"]), QString::fromStdString(workspace["patientId"]),
            QString::fromStdString(workspace["encounterId"]),
            QString::fromStdString(workspace["organizationId"]), workspace["noteVersion"].get<qint64>(),
            QString::fromStdString(workspace["revisionId"]),
            QString::fromStdString(workspace["contentFingerprint"]),
            QString::fromStdString(workspace["status"]), QString::fromStdString(workspace["profileId"]),
            QString::fromStdString(workspace["profileVersion"]));
        return gateway->exportNote(shown, CanonicalExportFormat::preview, published(),
                                   std::move(cancellation));
    };
    // Each entry changes one id and leaves the others matching, so every comparison has to catch
    // its case alone.
    const struct {
        const char *key;
        const char *value;
    } others[] = {{"patientId", "patient-2"}, {"encounterId", "encounter-2"}, {"organizationId", "org-2"}};
    for (const auto &other : others) {
        SCOPED_TRACE(other.key);
        Json workspace = snapshotJson();
        workspace[other.key] = other.value;
        EXPECT_TRUE(
            WorkspaceOutcome::of(failureOf(exportOf(workspace, CanonicalExportCancellation()))).superseded);
    }
    CanonicalExportCancellation cancelled;
    // Cancelled before the call starts, so the gateway has to look at the cancellation before it
    // sends.
    cancelled.cancel();
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(exportOf(snapshotJson(), cancelled))).superseded);
    EXPECT_EQ(workspaceRequests(), 0) << "nothing was sent";

    backend.injectFault("POST", kExportsPath, ContractFault::hold().once());
    CanonicalExportCancellation cancellation;
    auto waiting = exportOf(snapshotJson(), cancellation);
    // Makes sure the request has reached the backend; an earlier cancel would only repeat the case
    // above.
    ASSERT_TRUE(backend.waitForHeld(1));
    // The export was given a copy, yet cancelling the original ends it, so copies share one state.
    cancellation.cancel();
    // Checked while the answer is still held, which shows that the cancel alone ends the call. The
    // release comes afterwards, because a held request would keep the fixture busy in the next
    // step.
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(std::move(waiting))).superseded);
    backend.releaseHeld();

    auto preview = runTask(exportOf(snapshotJson(), CanonicalExportCancellation()));
    EXPECT_EQ(preview.bytes(), previewBytes) << "the gateway still exports";
    preview.dispose();
}

TEST_F(Gateway, TheFirstLoadMustBeTheDraftTheOpenerExpected)
{
    signInClinician();
    // Matches the draft the backend serves: note version 3 and revision rev-3. A case below is
    // refused because of the one field it changes.
    const CanonicalWorkspaceInitialBinding expected{QStringLiteral("progress_note"), QStringLiteral("1"), 3,
                                                    QStringLiteral("rev-3")};
    struct Case {
        const char *name;
        CanonicalWorkspaceInitialBinding binding;
    };
    // Copies the expected binding and applies one change to the copy, so the cases stay
    // independent of each other.
    const auto changed = [&](auto change) {
        CanonicalWorkspaceInitialBinding binding = expected;
        change(binding);
        return binding;
    };
    // The first two bindings could match no real draft; they are refused with the same 409 as a
    // plain mismatch.
    const Case refused[] = {
        {"note version 0", changed([](auto &b) { b.noteVersion = 0; })},
        {"blank revision", changed([](auto &b) { b.revisionId = QStringLiteral("  "); })},
        {"another revision", changed([](auto &b) { b.revisionId = QStringLiteral("rev-2"); })},
        {"another note version", changed([](auto &b) { b.noteVersion = 4; })},
        {"another profile version", changed([](auto &b) { b.profileVersion = QStringLiteral("2"); })},
        {"another note type", changed([](auto &b) { b.noteTypeKey = QStringLiteral("consult_note"); })},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const auto gateway = makeGateway(std::nullopt, c.binding);
        // The second attempt must fail like the first. If a mismatch used up the binding, simply
        // loading again would open the wrong draft.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto outcome = WorkspaceOutcome::of(failureOf(gateway->load(kNote, published())));
            EXPECT_EQ(outcome.status, 409);
            EXPECT_EQ(outcome.code, QStringLiteral("CANONICAL_WORKSPACE_INITIAL_BINDING_MISMATCH"));
            EXPECT_EQ(gateway->initialBinding(), c.binding) << "kept for the next first load";
            EXPECT_EQ(gateway->organizationId(), std::nullopt) << "a refused draft fixes nothing";
        }
    }

    const auto gateway = makeGateway(std::nullopt, expected);
    // An apply is not a first load: it is never checked.
    EXPECT_EQ(runTask(gateway->apply(kNote, CanonicalDraftOperation(draftRecord(), kEdit), published()))
                  .noteVersion(),
              3);
    // The apply returned a matching draft but left the binding in place, so the next load is still
    // checked.
    EXPECT_EQ(gateway->initialBinding(), expected);
    EXPECT_EQ(runTask(gateway->load(kNote, published())).revisionId(), QStringLiteral("rev-3"));
    EXPECT_EQ(gateway->initialBinding(), std::nullopt) << "verified once, then forgotten";
    // Version 4 would fail against the expected 3, so this load passes only because the binding
    // was dropped.
    draft["noteVersion"] = 4;
    EXPECT_EQ(runTask(gateway->load(kNote, published())).noteVersion(), 4) << "later loads are not checked";
}

TEST_F(Gateway, ResultsOfAnotherPatientEncounterOrOrganisationAreRefused)
{
    signInClinician();
    struct Case {
        const char *name;
        // Gateway is the alias of the fixture here, not the gateway under test: a change edits the
        // documents the backend will serve.
        std::function<void(Gateway &)> change;
        std::function<QCoro::Task<void>(SessionCanonicalWorkspaceGateway &)> call;
    };
    const auto load = [](SessionCanonicalWorkspaceGateway &gateway) {
        return discard(gateway.load(kNote, published()));
    };
    const auto loadCoding = [](SessionCanonicalWorkspaceGateway &gateway) {
        return discard(gateway.loadCoding(kNote, published()));
    };
    const auto loadTargets = [](SessionCanonicalWorkspaceGateway &gateway) {
        return discard(gateway.loadAddendumTargets(kNote, published(), std::nullopt));
    };
    const Case cases[] = {
        {"draft of another patient", [](Gateway &t) { t.draft["patientId"] = "patient-2"; }, load},
        {"draft of another encounter", [](Gateway &t) { t.draft["encounterId"] = "encounter-2"; }, load},
        {"draft of another organisation", [](Gateway &t) { t.draft["organizationId"] = "org-2"; }, load},
        {"coding of another patient", [](Gateway &t) { t.codingOf("patientId", "patient-2"); }, loadCoding},
        {"coding of another encounter", [](Gateway &t) { t.codingOf("encounterId", "encounter-2"); },
         loadCoding},
        {"coding of another tenant", [](Gateway &t) { t.codingOf("tenantId", "org-2"); }, loadCoding},
        {"targets of another patient", [](Gateway &t) { t.targets["patientId"] = "patient-2"; }, loadTargets},
        {"targets of another organisation", [](Gateway &t) { t.targets["organizationId"] = "org-2"; },
         loadTargets},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The documents are shared by all cases, so they are saved before the change and put back
        // before the second call.
        const Json draftBefore = draft;
        const Json codingBefore = coding;
        const Json targetsBefore = targets;
        c.change(*this);
        // Built with an organisation, so even a first load is compared with it and a foreign one
        // is refused instead of adopted.
        const auto gateway = makeGateway();
        const auto outcome = WorkspaceOutcome::of(failureOf(c.call(*gateway)));
        EXPECT_EQ(outcome.status, 403);
        EXPECT_EQ(outcome.code, QStringLiteral("CANONICAL_WORKSPACE_CONTEXT_CHANGED"));
        draft = draftBefore;
        coding = codingBefore;
        targets = targetsBefore;
        // Repeats the call on the same gateway with the restored documents: refusing an answer
        // must neither close it nor alter its context.
        EXPECT_NO_THROW(runTask(c.call(*gateway))) << "the gateway still works";
    }

    // A search is asked with a record of the gateway's own note context, or not at all.
    const auto gateway = makeGateway();
    // The record belongs to patient-2 while the gateway was made for patient-1. The mismatch is in
    // what the caller passes in and not in an answer, so the result is superseded with no request,
    // not a 403.
    codingOf("patientId", "patient-2");
    const Json other = coding;
    const int sent = backend.requests().size();
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(gateway->searchCoding(
                                         CanonicalCodingWorkspace::fromJson(other), CodeFamily::icd10cm,
                                         QStringLiteral("cough"), published())))
                    .superseded);
    EXPECT_EQ(backend.requests().size(), sent);
}

TEST_F(Gateway, ACodingReplyMustBeTheDirectSuccessorOfTheOperation)
{
    signInClinician();
    const auto gateway = makeGateway();
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(coding);
    // The operation is based on coding version 3 and carries a fixed id, so the reply below can
    // name it.
    const CanonicalCodingOperation operation(Json{{"type", "synchronize"}}, record,
                                             QStringLiteral("operation-4"));

    // The valid answer is one version on, 3 to 4, carries the operation's id and reports the new
    // revision as the applied one.
    Json successor = coding;
    successor["coding"]["version"] = 4;
    successor["coding"]["revisionId"] = "coding-revision-4";
    successor["coding"]["operationId"] = "operation-4";
    successor["replay"] = false;
    successor["appliedRevisionId"] = "coding-revision-4";

    codingReply = successor;
    EXPECT_EQ(runTask(gateway->applyCoding(kNote, operation, published())).codingVersion, 4);
    EXPECT_EQ(workspaceRequestsTo("POST", kOperationsPath).last().body, operation.body().toUtf8());

    // Two versions on, or the same version again: not the answer to this operation.
    for (const int version : {5, 3}) {
        SCOPED_TRACE(version);
        // Starts again from the valid reply, so the version is the one thing wrong in each round:
        // 5 skips a step, 3 makes none.
        codingReply = successor;
        codingReply["coding"]["version"] = version;
        const auto outcome =
            WorkspaceOutcome::of(failureOf(gateway->applyCoding(kNote, operation, published())));
        // The backend answered 200; the gateway reports a reply it cannot accept as 503 with a
        // code of its own.
        EXPECT_EQ(outcome.status, 503);
        EXPECT_EQ(outcome.code, QStringLiteral("CANONICAL_CODING_RESPONSE_INVALID"));
    }
}

} // namespace
} // namespace np::test
