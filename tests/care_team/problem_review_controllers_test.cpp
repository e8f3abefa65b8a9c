/*
 * Checks how clinicians page through, filter and act on queued review items, with the real
 * controllers talking to a scripted backend. A controller sends a request, the backend answers,
 * and the tests read both the resulting state and the recorded request. Faults and undeployed
 * routes are set up before the call they should affect, and held answers are released only after a
 * newer request or a disposal has overtaken them. The paging sums are tested on a bare state
 * object without a backend, and the role gate is driven by persona switches.
 */
#include "app/account/user_role_notifier.h"
#include "app/care_team/problem_review_queue_controllers.h"
#include "tests/care_team/problem_review_fixture.h"

#include <QObject>

#include <algorithm>

namespace np::test {
namespace {

// The tests also use this id as a path suffix and inside the idempotency key. The item starts out
// pending, not deferred and at version 1, which the version checks below count from.
const QString kItem = QStringLiteral("prq-patient-1-1");

// --- Page arithmetic ----------------------------------------------------------

struct PageCase {
    // A count of items, not of pages. It need not be a multiple of the limit, since the server may
    // report any position.
    int offset;
    // Held as the server reported it, so 0 and negative values are legal inputs here.
    int limit;
    // May be 0 or negative; both still have to give one page, so that the page display never reads
    // "1 of 0".
    int total;
    int page;
    int pages;
    bool previous;
    bool next;
};

class QueuePaging : public ::testing::TestWithParam<PageCase> {};

TEST_P(QueuePaging, PagesFollowTheServersPositionAndALimitBelowOneCountsAs25)
{
    // The limit is stored raw and the four getters are expected to substitute 25 themselves, so a
    // getter that used the field directly would divide by zero on the row with limit 0.
    const PageCase &c = GetParam();
    ProblemReviewQueueListState state;
    state.offset = c.offset;
    state.limit = c.limit;
    state.total = c.total;
    EXPECT_EQ(state.currentPage(), c.page);
    EXPECT_EQ(state.pageCount(), c.pages);
    EXPECT_EQ(state.canGoPrevious(), c.previous);
    EXPECT_EQ(state.canGoNext(), c.next);
}

// With offset 10 and limit 25 the page is 10 / 25 + 1 = 1, yet going back is allowed because the
// offset is above 0. Going on depends on offset plus limit: 10 + 25 = 35 is below a total of 40
// but not below 30, so the second of these rows has two pages and still no next one. Limit -4
// counts as 25, so offset 25 of 60 is page 2 of 3.
INSTANTIATE_TEST_SUITE_P(
    Edges, QueuePaging,
    ::testing::Values(PageCase{0, 25, 25, 1, 1, false, false}, PageCase{25, 25, 26, 2, 2, true, false},
                      PageCase{0, 25, 26, 1, 2, false, true}, PageCase{50, 25, 60, 3, 3, true, false},
                      PageCase{0, 25, 0, 1, 1, false, false}, PageCase{10, 25, 40, 1, 2, true, true},
                      PageCase{10, 25, 30, 1, 2, true, false}, PageCase{0, 0, 60, 1, 3, false, true},
                      PageCase{25, -4, 60, 2, 3, true, true}, PageCase{0, 100, -1, 1, 1, false, false}));

// --- The list controller against the contract ------------------------------------

class ProblemReviewListController : public ProblemReviewFixture {
protected:
    void SetUp() override
    {
        ProblemReviewFixture::SetUp();
        // Built after the base SetUp because it takes the container the fixture provides. The
        // tests drive this instance through explicit calls, apart from any controller a provider
        // creates.
        list = std::make_unique<ProblemReviewQueueListController>(container());
    }

    void TearDown() override
    {
        // The controller goes before the fixture is torn down, so it does not outlive the
        // container it was built on.
        list.reset();
        ProblemReviewFixture::TearDown();
    }

    const ProblemReviewQueueListState &state() const { return list->state(); }

    int queueRequests() const
    {
        int count = 0;
        // Matching the end of the path counts queue pages for whichever patient, and leaves out
        // requests for a single item, whose path ends in the item's id.
        for (const ContractRequest &request : backend.requests())
            count += request.path.endsWith(QLatin1String("/problem-review-queue")) ? 1 : 0;
        return count;
    }

    // Compares the encoded query as sent, so a changed parameter order fails a test as much as a
    // changed value does.
    QString lastQuery() const { return lastReviewRequest().query.toString(QUrl::FullyEncoded); }

    QStringList patientIdsShown() const
    {
        QStringList ids;
        for (const ProblemReviewQueueItem &item : state().items)
            ids << item.patientId();
        // A full page of 25 items for one patient collapses to a single id, so comparing with a
        // one-element list proves both that items are shown and that no other patient's item is
        // among them.
        ids.removeDuplicates();
        return ids;
    }

    // The next queue answer says the server pages by `limit` from `offset`.
    void answerPaging(int limit, int offset, int total)
    {
        // Only the pagination block is replaced; the items stay as the backend produced them. The
        // values are captured by copy because the rewrite runs when the answer is made, after this
        // function has returned. It applies to one answer, so the page request that follows gets
        // the real pagination again.
        backend.injectFault(
            "GET", queuePattern(),
            ContractFault::rewritten([=](ContractReply &reply) {
                Json body = Json::parse(reply.body.toStdString());
                body["data"]["pagination"] = {{"total", total}, {"limit", limit}, {"offset", offset}};
                reply.body = QByteArray::fromStdString(body.dump());
            }).once());
    }

    std::unique_ptr<ProblemReviewQueueListController> list;
};

TEST_F(ProblemReviewListController, BootstrapSelectsTheFirstPatientAndLoadsTheFirstPage)
{
    const auto provided = watched(problemReviewQueueListControllerProvider);
    // Waits for both conditions: items alone could be seen while a load is still marked as
    // running, and an idle state alone could be seen before the first load has begun.
    ASSERT_TRUE(spinUntil([&] { return provided->state().hasItems() && !provided->state().isLoadingQueue; }));
    const ProblemReviewQueueListState &loaded = provided->state();
    EXPECT_EQ(loaded.patients.first().id, QStringLiteral("patient-1"));
    EXPECT_EQ(loaded.selectedPatientId, QStringLiteral("patient-1"));
    // The page is cut at the limit of 25 while the total reports all 30 matching items, which
    // leaves 5 for the second page.
    EXPECT_EQ(loaded.items.size(), 25);
    EXPECT_EQ(loaded.total, 30);
    EXPECT_FALSE(loaded.isLoadingPatients);
    EXPECT_EQ(lastQuery(),
              QStringLiteral("status=pending&includeDeferred=false&deferredOnly=false&limit=25&offset=0"));

    // A refresh of the patients selects the first one again.
    runTask(list->selectPatient(QStringLiteral("patient-2")));
    EXPECT_EQ(patientIdsShown(), QStringList{QStringLiteral("patient-2")});
    runTask(list->refreshPatients());
    EXPECT_EQ(state().selectedPatientId, QStringLiteral("patient-1"));
    EXPECT_EQ(patientIdsShown(), QStringList{QStringLiteral("patient-1")});
}

TEST_F(ProblemReviewListController, AClinicianWithoutPatientsGetsNoQueueRequest)
{
    // Every token now resolves to this clinician, so the patient list comes back empty whatever
    // the fixture signed in with. It must be set before the refresh, which is what asks for the
    // patients.
    patients->setTokenHolder([](const QString &) { return QStringLiteral("clinician-without-patients"); });
    runTask(list->refreshPatients());
    EXPECT_FALSE(state().hasPatients());
    EXPECT_FALSE(state().selectedPatientId);
    EXPECT_FALSE(state().hasItems());
    EXPECT_EQ(state().total, 0);
    EXPECT_EQ(queueRequests(), 0);

    // An explicit load has to check the selection too, not just the automatic one after the
    // patients arrive, because the queue path needs a patient id.
    runTask(list->loadQueue());
    EXPECT_EQ(queueRequests(), 0) << "nothing to ask without a selected patient";

    backend.injectFault("GET", QStringLiteral("/api/v2/patient-assignments/my-patients"),
                        ContractFault::status(500).once());
    // The failure must also end the loading flag, or the screen would go on showing a load that is
    // already over.
    runTask(list->refreshPatients());
    EXPECT_TRUE(state().hasError());
    EXPECT_TRUE(state().errorMessage->startsWith(QStringLiteral("Unable to load assigned patients")))
        << state().errorMessage->toStdString();
    EXPECT_FALSE(state().isLoadingPatients);
}

TEST_F(ProblemReviewListController, FiltersAreSentAsTheStateHoldsThem)
{
    runTask(list->refreshPatients());
    const int before = queueRequests();
    // Matching is exact: upper case is refused although "accepted" in lower case is valid, and
    // "deferred" is refused because deferral is chosen through its own two flags.
    for (const char *ignored : {"ACCEPTED", "deferred", ""})
        runTask(list->setStatus(QString::fromLatin1(ignored)));
    EXPECT_EQ(queueRequests(), before) << "a status outside the four changes nothing";
    EXPECT_EQ(state().selectedStatus, QStringLiteral("pending"));

    runTask(list->setStatus(QStringLiteral("accepted")));
    EXPECT_EQ(lastQuery(),
              QStringLiteral("status=accepted&includeDeferred=false&deferredOnly=false&limit=25&offset=0"));
    EXPECT_EQ(state().items.size(), 1);

    runTask(list->setStatus(QStringLiteral("pending")));
    // Both flags are turned on so that the later call can show they are independent: switching off
    // includeDeferred must not reset deferredOnly, and the query then carries false and true side
    // by side.
    runTask(list->setIncludeDeferred(true));
    runTask(list->setDeferredOnly(true));
    EXPECT_EQ(state().items.size(), 2);
    for (const ProblemReviewQueueItem &item : state().items)
        EXPECT_TRUE(item.isDeferred());
    runTask(list->setIncludeDeferred(false));
    EXPECT_TRUE(state().deferredOnly) << "turning deferred items off leaves deferred-only as it was";
    EXPECT_EQ(lastQuery(),
              QStringLiteral("status=pending&includeDeferred=false&deferredOnly=true&limit=25&offset=0"));
}

TEST_F(ProblemReviewListController, PagingMovesByThePageAndStopsAtItsEdges)
{
    runTask(list->refreshPatients());
    // Called on the first page, where it must not move the offset below 0; the next step would
    // otherwise not land on exactly 25.
    runTask(list->previousPage());
    runTask(list->nextPage());
    EXPECT_EQ(state().offset, 25);
    EXPECT_EQ(state().items.size(), 5);
    const int atEnd = queueRequests();
    // At offset 25 of 30 items, 25 + 25 = 50 is not below the total, so the call must return
    // without a request.
    runTask(list->nextPage());
    EXPECT_EQ(queueRequests(), atEnd) << "no page after the last";

    // A page size the server reports as 0 or below is read as 25, so paging
    // neither divides by it nor stands still.
    for (const int limit : {0, -3}) {
        answerPaging(limit, 0, 60);
        runTask(list->refreshQueue());
        // The state keeps the server's number unchanged, and the fallback to 25 is applied where
        // it is used. 60 items then give three pages, and the next request asks for limit 25 from
        // offset 0 + 25 = 25.
        EXPECT_EQ(state().limit, limit);
        EXPECT_EQ(state().pageCount(), 3);
        runTask(list->nextPage());
        EXPECT_EQ(
            lastQuery(),
            QStringLiteral("status=pending&includeDeferred=false&deferredOnly=false&limit=25&offset=25"));
    }

    // An offset that is not on a page boundary: one page back from 10 would be -15, so the request
    // must be clamped to offset 0.
    answerPaging(25, 10, 30);
    runTask(list->refreshQueue());
    runTask(list->previousPage());
    EXPECT_EQ(lastQuery(),
              QStringLiteral("status=pending&includeDeferred=false&deferredOnly=false&limit=25&offset=0"));
}

TEST_F(ProblemReviewListController, AMissingWorkflowEmptiesTheListAndOtherFailuresKeepIt)
{
    runTask(list->refreshPatients());
    ASSERT_TRUE(state().hasItems());

    // A server error says nothing about the items already shown, so they stay and the error is set
    // beside them.
    backend.injectFault("GET", queuePattern(), ContractFault::status(500).once());
    runTask(list->refreshQueue());
    EXPECT_EQ(state().items.size(), 25) << "a failed reload keeps what is shown";
    EXPECT_TRUE(state().hasError());
    EXPECT_TRUE(state().errorMessage->startsWith(QStringLiteral("Unable to load review queue")));
    EXPECT_FALSE(state().isLoadingQueue);

    // With the route gone there is no queue to show, so the old items are removed and the reason
    // is given as a capability message instead of an error. The two are separate fields, and a
    // later successful load has to clear the capability message.
    review->setDeployed(ProblemReviewContract::Route::queue, false);
    runTask(list->refreshQueue());
    EXPECT_FALSE(state().hasItems());
    EXPECT_EQ(state().total, 0);
    EXPECT_FALSE(state().hasError());
    EXPECT_EQ(state().capabilityMessage,
              QStringLiteral("Review workflow is currently unavailable in this environment."));

    review->setDeployed(ProblemReviewContract::Route::queue, true);
    runTask(list->refreshQueue());
    EXPECT_FALSE(state().hasCapabilityIssue());
    EXPECT_TRUE(state().hasItems());
}

TEST_F(ProblemReviewListController, ALateAnswerForAnotherPatientIsDropped)
{
    runTask(list->refreshPatients());
    // The hold matches patient-1's queue path only, so the request for patient-2 is answered at
    // once and overtakes it.
    backend.injectFault("GET", ProblemReviewContract::queuePath(QStringLiteral("patient-1")),
                        ContractFault::hold().once());
    // The task is kept instead of being run to its end, because its answer is held and waiting for
    // it here would block the test.
    QCoro::Task<void> earlier = list->refreshQueue();
    // The first request must have reached the backend before the patient changes; otherwise there
    // would be no late answer to drop.
    ASSERT_TRUE(backend.waitForHeld(1));
    runTask(list->selectPatient(QStringLiteral("patient-2")));
    ASSERT_EQ(patientIdsShown(), QStringList{QStringLiteral("patient-2")});

    backend.releaseHeld();
    // Runs the earlier load to completion, so the checks below see the state after it has handled
    // its answer and not merely before it arrived.
    runTask(std::move(earlier));
    EXPECT_EQ(state().selectedPatientId, QStringLiteral("patient-2"));
    EXPECT_EQ(patientIdsShown(), QStringList{QStringLiteral("patient-2")}) << "patient-1's page arrived last";
    EXPECT_EQ(state().total, 2);
    EXPECT_FALSE(state().isLoadingQueue);

    // The same for an older filter of the same patient.
    backend.injectFault("GET", queuePattern(), ContractFault::hold().once());
    QCoro::Task<void> pending = list->setStatus(QStringLiteral("rejected"));
    ASSERT_TRUE(backend.waitForHeld(1));
    runTask(list->setStatus(QStringLiteral("accepted")));
    backend.releaseHeld();
    runTask(std::move(pending));
    ASSERT_EQ(state().items.size(), 1);
    EXPECT_EQ(state().items.first().status(), QStringLiteral("accepted"));
}

// --- The detail controller ---------------------------------------------------

class ProblemReviewDetailController : public ProblemReviewFixture {
protected:
    std::unique_ptr<ProblemReviewQueueDetailController> make(const QString &id)
    {
        // Builds the controller outside a provider, so a test decides when load() runs and can
        // attach its recorder or faults first.
        return std::make_unique<ProblemReviewQueueDetailController>(container(),
                                                                    ProblemReviewQueueDetailArgs{id});
    }

    // Every action message and action error the state showed, in order: the
    // reload after a submission clears them again at once, so a screen sees
    // each one only as the state changes.
    void recordMessages(ProblemReviewQueueDetailController &detail)
    {
        QObject::connect(
            &detail, &ProblemReviewQueueDetailController::stateChanged, &detail, [this, &detail] {
                const ProblemReviewQueueDetailState &state = detail.state();
                // Only a repeat of the latest entry is skipped, since several state changes can
                // carry the same message. The same text appearing again after a different one is
                // recorded again.
                if (state.actionMessage && (messages.isEmpty() || messages.last() != *state.actionMessage))
                    messages << *state.actionMessage;
                if (state.actionErrorMessage
                    && (messages.isEmpty() || messages.last() != *state.actionErrorMessage))
                    messages << *state.actionErrorMessage;
                // Recorded on every change, unlike the messages, so even a brief switch to loading
                // during a reload is caught.
                loadingSeen.push_back(state.isLoading);
            });
    }

    QStringList messages;
    std::vector<bool> loadingSeen;

    int requestsMatching(const QByteArray &method, const QString &suffix) const
    {
        int count = 0;
        // The path is matched by its end, so passing an item id counts loads of the item itself
        // but not its suggestions, whose path goes on after the id.
        for (const ContractRequest &request : backend.requests())
            count += request.method == method && request.path.endsWith(suffix) ? 1 : 0;
        return count;
    }
};

TEST_F(ProblemReviewDetailController, LoadsTheItemThenItsSuggestions)
{
    const auto detail =
        watched(problemReviewQueueDetailControllerProvider(ProblemReviewQueueDetailArgs{kItem}));
    // Read straight after the provider is watched: loading must already be set then, so no empty
    // state without a loading mark is shown first.
    EXPECT_TRUE(detail->state().isLoading);
    // The suggestions come last in the sequence, so once they are present the item has been loaded
    // as well.
    ASSERT_TRUE(spinUntil([&] { return detail->state().specificity.has_value(); }));
    const ProblemReviewQueueDetailState &state = detail->state();
    EXPECT_FALSE(state.isLoading);
    EXPECT_FALSE(state.isLoadingSpecificity);
    ASSERT_TRUE(state.detail);
    EXPECT_EQ(state.detail->queueItem.id(), kItem);
    EXPECT_TRUE(state.isActionable());
    EXPECT_FALSE(state.errorMessage);
    EXPECT_EQ(requestsMatching("GET", QStringLiteral("/specificity-suggestions")), 1);
}

TEST_F(ProblemReviewDetailController, ASubmissionSendsTheItemsVersionAndReloads)
{
    // The fixed clock makes the deferral date exact: 1 February 08:00 UTC plus 72 hours is 4
    // February 08:00, the text expected in the request.
    clock.setNow(QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
    const auto detail = make(kItem);
    runTask(detail->load());
    // Attached after the first load, whose loading phase is legitimate and would otherwise spoil
    // the check that the reload shows none.
    recordMessages(*detail);

    const QDateTime until = clock.now().addSecs(72 * 3600);
    runTask(detail->submitAction(QStringLiteral("defer"), until, QStringLiteral("  lab pending "),
                                 QStringLiteral("awaiting_external_records")));
    const Json sent = review->actionsReceived().last();
    EXPECT_EQ(sent.at("expectedVersion"), 1);
    EXPECT_EQ(sent.at("deferredUntil"), "2026-02-04T08:00:00.000Z");
    // The spaces around the note must survive: the controller sends the text as it was given.
    EXPECT_EQ(sent.at("note"), "  lab pending ");
    // Only the start of the key is compared, made of the action and the item id; the part after
    // the last dash is left open.
    EXPECT_TRUE(QString::fromStdString(sent.at("requestIdempotencyKey").get<std::string>())
                    .startsWith(QStringLiteral("np-ui-defer-") + kItem + u'-'));

    const ProblemReviewQueueDetailState &state = detail->state();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Review action submitted successfully.")});
    EXPECT_FALSE(state.isSubmittingAction);
    EXPECT_EQ(state.detail->queueItem.resolutionVersion(), 2) << "reloaded after the action";
    EXPECT_TRUE(state.detail->queueItem.isDeferred());
    EXPECT_EQ(std::count(loadingSeen.begin(), loadingSeen.end(), true), 0)
        << "the reload keeps the item on screen";

    // Accepted next, the item is no longer actionable and nothing more is sent.
    runTask(detail->submitAction(QStringLiteral("accept_recommendation")));
    EXPECT_FALSE(detail->state().isActionable());
    // Counted after the acceptance, so an unchanged number proves the rejection was stopped in the
    // controller before a request was made.
    const int posts = requestsMatching("POST", QStringLiteral("/actions"));
    runTask(
        detail->submitAction(QStringLiteral("reject"), std::nullopt, std::nullopt, QStringLiteral("other")));
    EXPECT_EQ(detail->state().actionErrorMessage,
              QStringLiteral("This review item is not actionable in its current state."));
    EXPECT_EQ(requestsMatching("POST", QStringLiteral("/actions")), posts);
}

TEST_F(ProblemReviewDetailController, AConflictReloadsAndAMissingActionRouteMakesTheItemReadOnly)
{
    const auto detail = make(kItem);
    runTask(detail->load());
    recordMessages(*detail);
    // Changes the item on the server after it was loaded, so the controller still holds version 1
    // when it submits and the server reports a conflict.
    review->touch(kItem);
    const int loads = requestsMatching("GET", kItem);
    runTask(detail->submitAction(QStringLiteral("accept_recommendation")));
    EXPECT_EQ(messages, QStringList{QStringLiteral(
                            "This item was updated by another reviewer. Latest data has been reloaded.")});
    // Exactly one reload: it brings in version 2, and the refused action is not sent again by
    // itself, so the user decides on the new data.
    EXPECT_EQ(requestsMatching("GET", kItem), loads + 1);
    EXPECT_EQ(detail->state().detail->queueItem.resolutionVersion(), 2);
    EXPECT_EQ(std::count(loadingSeen.begin(), loadingSeen.end(), true), 0);

    review->setDeployed(ProblemReviewContract::Route::actions, false);
    runTask(detail->submitAction(QStringLiteral("accept_recommendation")));
    EXPECT_TRUE(detail->state().actionsUnavailable);
    EXPECT_EQ(detail->state().actionErrorMessage,
              QStringLiteral("Review actions are currently unavailable in this environment."));
    detail->clearTransientMessages();
    EXPECT_FALSE(detail->state().actionErrorMessage);
    // The route is back before the refresh, so the flag that stays set can only come from the
    // controller's memory and not from a new failure.
    review->setDeployed(ProblemReviewContract::Route::actions, true);
    runTask(detail->refresh());
    EXPECT_TRUE(detail->state().actionsUnavailable) << "read-only for as long as the controller lives";
    EXPECT_FALSE(detail->state().isActionable());
    // Neither the conflicting submission nor the one to the missing route may have changed the
    // item on the server.
    EXPECT_EQ(review->item(kItem)->at("status"), "pending");
}

TEST_F(ProblemReviewDetailController, SuggestionFailuresAndAFailedFirstLoad)
{
    review->setDeployed(ProblemReviewContract::Route::specificity, false);
    const auto detail = make(kItem);
    runTask(detail->load());
    EXPECT_TRUE(detail->state().specificityUnavailable);
    EXPECT_FALSE(detail->state().actionErrorMessage) << "a missing suggestions route is no error";

    review->setDeployed(ProblemReviewContract::Route::specificity, true);
    // Suggestions can be asked for again without reloading the item, and a success has to clear
    // the unavailable mark.
    runTask(detail->loadSpecificity());
    ASSERT_TRUE(detail->state().specificity);
    EXPECT_FALSE(detail->state().specificityUnavailable);

    backend.injectFault("GET", specificityPattern(), ContractFault::status(500).once());
    runTask(detail->loadSpecificity());
    EXPECT_TRUE(detail->state().specificity) << "the previous suggestions stay";
    // The failure is reported as an action error because the item itself is loaded and usable;
    // errorMessage is for a failed item load.
    ASSERT_TRUE(detail->state().actionErrorMessage);
    EXPECT_TRUE(detail->state().actionErrorMessage->startsWith(
        QStringLiteral("Unable to load specificity suggestions")));

    const auto failing = make(QStringLiteral("prq-patient-2-1"));
    backend.injectFault("GET", detailPattern(), ContractFault::status(503).once());
    runTask(failing->load());
    EXPECT_FALSE(failing->state().detail);
    EXPECT_FALSE(failing->state().isLoading);
    ASSERT_TRUE(failing->state().errorMessage);
    EXPECT_TRUE(
        failing->state().errorMessage->startsWith(QStringLiteral("Unable to load queue item detail")));
    // Without a loaded item there is no version to send, so the submission must be refused locally
    // with its own message, and the POST count stays at 0.
    runTask(failing->submitAction(QStringLiteral("accept_recommendation")));
    EXPECT_EQ(failing->state().actionErrorMessage, QStringLiteral("Review item detail is unavailable."));
    EXPECT_EQ(requestsMatching("POST", QStringLiteral("/actions")), 0);

    // The 503 was meant for one request only, so this refresh succeeds and must also remove the
    // error of the first load.
    runTask(failing->refresh());
    EXPECT_TRUE(failing->state().detail);
    EXPECT_FALSE(failing->state().errorMessage);
}

TEST_F(ProblemReviewDetailController, AReleasedControllerLeavesItsLateAnswerAlone)
{
    // Holding the item's answer keeps the load unfinished while its controller is released.
    backend.injectFault("GET", detailPattern(), ContractFault::hold().once());
    subscriptions.push_back(
        container().watch(problemReviewQueueDetailControllerProvider(ProblemReviewQueueDetailArgs{kItem})));
    ASSERT_TRUE(backend.waitForHeld(1));
    // Dropping the subscription leaves nothing watching the provider. The existence check comes
    // after settle(), which gives the release time to take place.
    subscriptions.clear();
    settle();
    EXPECT_FALSE(
        container().exists(problemReviewQueueDetailControllerProvider(ProblemReviewQueueDetailArgs{kItem})));
    backend.releaseHeld();
    settle();
    // A live controller would ask for suggestions once the item arrived, so a count of 0 shows
    // that the released one did not carry on.
    EXPECT_EQ(requestsMatching("GET", QStringLiteral("/specificity-suggestions")), 0);
}

// --- The role gate -----------------------------------------------------------------

TEST_F(ProblemReviewListController, OnlyClinicalRolesPassTheGate)
{
    const auto gate = watched(problemReviewQueueClinicianRoleProvider);
    authState().completePersonaSwitch(personaState(AccountPersona::hcp));
    // Only the first switch is waited for; after the later ones the gate is read at once, so it
    // has to follow a persona change without delay.
    ASSERT_TRUE(spinUntil([&] { return gate->state(); }));
    authState().completePersonaSwitch(personaState(AccountPersona::patient));
    EXPECT_FALSE(gate->state());
    // A pending persona is treated like a patient: access is given only once a clinical role is
    // established.
    authState().completePersonaSwitch(personaState(AccountPersona::pending));
    EXPECT_FALSE(gate->state());
    authState().completePersonaSwitch(personaState(AccountPersona::admin));
    EXPECT_TRUE(gate->state()) << "an administrator works as hcp";
    // Signing out follows the admin step, where the gate was open, so the false below is a real
    // change and not a leftover value.
    signOut();
    EXPECT_FALSE(gate->state());
}

} // namespace
} // namespace np::test
