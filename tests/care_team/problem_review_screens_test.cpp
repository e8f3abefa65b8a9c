/*
 * Opens the problem review list and detail screens offscreen and compares what they show with what
 * was asked of the loopback contracts. A test arranges the server's answer first, opens the screen
 * through the fixture, spins until the view model has finished loading, and then reads items by
 * object name alongside the request log. The two screen classes look up their view model under the
 * adopted page, so a page must be open before their helpers run. The deferral choices are also
 * tested without a screen, on a manual clock, and the final test walks the list's tab order.
 */
#include "app/care_team/problem_review_action_sheet.h"
#include "app/care_team/problem_review_queue_detail_view_model.h"
#include "app/care_team/problem_review_queue_list_view_model.h"
#include "tests/care_team/problem_review_screens_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML modules need these references: without them the linker may drop the
// plugins, and the pages' types would then be unknown to the engine when it loads them.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Both screens' tests rely on this item being in the review contract under the first patient. The
// list test also relies on it being the card at index 0.
const QString kFirstItem = QStringLiteral("prq-patient-1-1");

// --- The queue list -------------------------------------------------------------

class ProblemReviewListScreen : public ProblemReviewScreens {
protected:
    // Looked up again on each call because adopting a page changes screen. popPage() does not
    // clear screen, so after popping the adopted page another one has to be opened before this or
    // find() is used.
    ProblemReviewQueueListViewModel *model() const
    {
        return screen ? screen->findChild<ProblemReviewQueueListViewModel *>() : nullptr;
    }

    // Until the patients and the page are in.
    void openLoaded()
    {
        // A fatal assertion inside openList() returns from that helper alone and the code here
        // carries on, so the null check below is what stops the wait from dereferencing a missing
        // model.
        openList();
        ASSERT_NE(model(), nullptr);
        // Before loading begins both loading flags may still be false, which looks the same as
        // being done. Asking for a controller and for at least one /my-patients request rules that
        // out.
        ASSERT_TRUE(spinUntil([this] {
            return model()->controller() && requestsEndingWith(QStringLiteral("/my-patients")) > 0
                   && !model()->loadingPatients() && !model()->loadingQueue();
        }));
        settle();
    }

    // Searches from the newest request backwards and returns the query as sent, or an empty string
    // when the queue was never asked for. The index is signed, so an empty log starts at -1 and
    // skips the loop.
    QString lastQueueQuery() const
    {
        for (qsizetype i = backend.requests().size() - 1; i >= 0; --i) {
            const ContractRequest &request = backend.requests()[i];
            // Matching the end of the path leaves out longer paths below the queue, such as one
            // that goes on to name an item.
            if (request.path.endsWith(QLatin1String("/problem-review-queue")))
                return request.query.toString(QUrl::FullyEncoded);
        }
        return {};
    }
    int queueRequests() const { return requestsEndingWith(QStringLiteral("/problem-review-queue")); }

    // The next queue answer, its pagination replaced.
    void answerPaging(int total, int limit, int offset)
    {
        // The contract still makes the reply and its items stay as they were; the pagination
        // object alone is swapped. The numbers are captured by value because the lambda runs after
        // this method has returned, and once() leaves later queue requests untouched.
        backend.injectFault(
            "GET", queuePattern(),
            ContractFault::rewritten([=](ContractReply &reply) {
                Json body = Json::parse(reply.body.toStdString());
                body["data"]["pagination"] = {{"total", total}, {"limit", limit}, {"offset", offset}};
                reply.body = QByteArray::fromStdString(body.dump());
            }).once());
    }

    // Sets off the control's own userToggle, so the page's handler runs as it would for a person.
    // The settle() before the wait lets the new load begin; otherwise loadingQueue() could still
    // be false from before and the wait would end too early.
    void toggle(const QString &name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "userToggle"));
        settle();
        ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
        settle();
    }
};

// Opens the list once per combination of flag and persona and expects the gate's text in place of
// the list and its refresh button.
TEST_F(ProblemReviewListScreen, ShutGatesShowWhyAndAskNothing)
{
    struct GateCase {
        const char *name;
        bool pilot;
        AccountPersona persona;
        const char *title;
        const char *message;
    };
    // The second row shuts both gates and expects the pilot's text, which fixes the order: the
    // flag is reported ahead of the role.
    const GateCase cases[] = {
        {"pilot off", false, AccountPersona::hcp, "Pilot disabled",
         "Problem Review Queue frontend pilot is not enabled for this account."},
        {"pilot off, not clinical", false, AccountPersona::patient, "Pilot disabled",
         "Problem Review Queue frontend pilot is not enabled for this account."},
        {"not clinical", true, AccountPersona::pending, "Access restricted",
         "This pilot is available to clinician roles only."},
        {"patient", true, AccountPersona::patient, "Access restricted",
         "This pilot is available to clinician roles only."},
    };
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        setPersona(c.persona);
        setPilot(c.pilot);
        openList();
        EXPECT_TRUE(shown(QStringLiteral("problemReviewQueueGate")));
        EXPECT_EQ(text(QStringLiteral("problemReviewQueueGateTitle")), QString::fromUtf8(c.title));
        EXPECT_EQ(text(QStringLiteral("problemReviewQueueGateMessage")), QString::fromUtf8(c.message));
        EXPECT_FALSE(shown(QStringLiteral("problemReviewQueueRefresh")));
        EXPECT_FALSE(shown(QStringLiteral("problemReviewQueueList")));
        // With no controller behind the page there is nothing that could load, which is why the
        // request counts after the loop stay at zero.
        EXPECT_EQ(model()->controller(), nullptr);
        if (QString::fromUtf8(c.name) == QLatin1String("not clinical"))
            keepInFourThemes(appearance, QStringLiteral("problem-review-list-restricted"),
                             [this] { return draw(); });
        // The page has to go before the next case changes the persona and the flag, or it would
        // still be watching while they change and could add requests of its own.
        popPage();
    }
    // Checked after the loop, so a request sent in one of the four cases fails the test even if
    // that page looked right.
    EXPECT_EQ(reviewRequestCount(), 0);
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/my-patients")), 0);
}

// The first patient has 30 pending items: at 25 to a page that makes two pages, the first with 25
// cards and the second with the remaining 5.
TEST_F(ProblemReviewListScreen, FirstPageOfTheFirstPatientPagesForwardAndBack)
{
    openLoaded();
    EXPECT_FALSE(model()->patientNames().first().isEmpty());
    // Nothing was chosen by the test, so index 0 shows that the page picks the first patient by
    // itself once the patients are in.
    EXPECT_EQ(model()->selectedPatientIndex(), 0);
    EXPECT_EQ(model()->items()->count(), 25);
    EXPECT_EQ(text(QStringLiteral("problemReviewPageText")), QStringLiteral("Page 1 of 2"));
    EXPECT_FALSE(enabled(QStringLiteral("problemReviewPrevious")));
    EXPECT_TRUE(enabled(QStringLiteral("problemReviewNext")));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewScopeCard")));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewEmpty")));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewNoPatients")));

    // The first card as the clinician reads it.
    const Json first = *review->item(kFirstItem);
    // The expected texts come from the item stored in the contract rather than being written out,
    // so the sample data can change without touching these lines. They also confirm that this item
    // is the first card.
    const QString display = QString::fromStdString(first["payload_json"]["conditionPayload"]["display"]);
    EXPECT_EQ(text(QStringLiteral("problemReviewItem-0Title")), display);
    EXPECT_EQ(text(QStringLiteral("problemReviewItem-0Line0")),
              QStringLiteral("Code: ")
                  + QString::fromStdString(first["payload_json"]["conditionPayload"]["code"]));
    EXPECT_EQ(text(QStringLiteral("problemReviewItem-0StatusText")), QStringLiteral("PENDING"));
    EXPECT_EQ(text(QStringLiteral("problemReviewItem-0Reason")),
              QString::fromStdString(first["reason_codes"][0]));

    keepInFourThemes(appearance, QStringLiteral("problem-review-list"), [this] {
        // Every status colour reads on the card and on the pill's own tint.
        QObject *pill = find(QStringLiteral("problemReviewItem-0Status"));
        // The tones are set by hand because the first card has one status, while the contrast rule
        // has to hold for the colours of the other statuses as well.
        for (const char *tone : {"green", "red", "purple", "orange"}) {
            pill->setProperty("tone", QString::fromLatin1(tone));
            const QColor color = pill->property("toneColor").value<QColor>();
            const QColor card = theme->cardColor();
            // The pill's ground is its own tone at an alpha of 0.1, so nine tenths of the card
            // show through. Contrast needs the colour that ends up on screen, hence the tint is
            // laid over the card before it is measured.
            QColor tint = color;
            tint.setAlphaF(0.1f);
            EXPECT_GE(contrastRatio(color, card), kMinimumTextContrast) << tone;
            EXPECT_GE(contrastRatio(color, shownOver(tint, card)), kMinimumTextContrast) << tone;
        }
        // Set again so that the picture does not depend on which tone the loop happens to end
        // with.
        pill->setProperty("tone", QStringLiteral("orange"));
        return draw();
    });

    // A narrow window wraps the cards rather than cutting them.
    resize(360, 720);
    settle();
    keepScreenshot(draw(), QStringLiteral("problem-review-list-narrow"));
    // Back to the size given in SetUp(), so that the paging steps run in the same layout as the
    // first checks.
    resize(800, 1100);
    settle();

    click(QStringLiteral("problemReviewNext"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    settle();
    // The next offset is the old one plus the limit, 0 + 25 = 25. The whole string is compared, so
    // the order of the parameters and the filters at their starting values are checked too.
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=pending&includeDeferred=false&deferredOnly=false&limit=25&offset=25"));
    EXPECT_EQ(model()->items()->count(), 5);
    EXPECT_EQ(text(QStringLiteral("problemReviewPageText")), QStringLiteral("Page 2 of 2"));
    EXPECT_TRUE(enabled(QStringLiteral("problemReviewPrevious")));
    EXPECT_FALSE(enabled(QStringLiteral("problemReviewNext")));

    // Going back must restore the first page's text, which shows that the offset returned from 25
    // to 0 and that paging forward did not lose the total.
    click(QStringLiteral("problemReviewPrevious"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    EXPECT_EQ(text(QStringLiteral("problemReviewPageText")), QStringLiteral("Page 1 of 2"));
}

// Freezes the moment between asking for the patients and hearing back, which is otherwise too
// short to look at.
TEST_F(ProblemReviewListScreen, WhilePatientsFirstLoadTheScopeAndTheEmptyPendingQueueShowUnderProgress)
{
    ContractFault held = ContractFault::hold();
    // One answer is held and no more, so a later request for the patients would be answered
    // normally.
    held.times = 1;
    backend.injectFault("GET", QStringLiteral("/api/v2/patient-assignments/my-patients"), std::move(held));
    openList();
    // Waits for both ends: the server has the request and is holding it, and the model reports
    // that it is loading. Checking one end alone could look at the page too early.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1 && model()->loadingPatients(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("problemReviewPatientsProgress")));
    // The queue belongs to a patient, and none is known yet, so its own progress must not show
    // alongside that of the patients.
    EXPECT_FALSE(shown(QStringLiteral("problemReviewQueueProgress")));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewScopeCard")));
    EXPECT_TRUE(model()->patientNames().isEmpty());
    EXPECT_TRUE(shown(QStringLiteral("problemReviewEmpty")));
    EXPECT_EQ(text(QStringLiteral("problemReviewEmptyMessage")),
              QStringLiteral("No pending review items found for this patient and filter set."));
    // An empty list of names is not yet an answer. The text about missing assignments has to wait
    // until the server has really said that there are none.
    EXPECT_FALSE(shown(QStringLiteral("problemReviewNoPatients")));

    backend.releaseHeld();
    // The queue load follows the patients' answer, so loadingQueue() can be false before it
    // starts. Waiting for the 25 items as well makes sure that the load has happened.
    ASSERT_TRUE(spinUntil([this] { return model()->items()->count() == 25 && !model()->loadingQueue(); }));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("problemReviewPatientsProgress")));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewEmpty")));
}

// Feeds the page made-up pagination and checks the text and both buttons against it, whatever the
// number of items in the reply.
TEST_F(ProblemReviewListScreen, PageTextFollowsTheServerAndALimitBelowOneCountsAs25)
{
    struct PageCase {
        int total;
        int limit;
        int offset;
        const char *text;
        bool previous;
        bool next;
    };
    // The page is offset / limit + 1 and the page count is total / limit rounded up, at least 1.
    // So 60, 25, 50 gives page 3 of 3, and 26 items need a second page. With a limit of 0 or -5
    // the divisor becomes 25: an offset of 25 is then page 2, and 60 items still make 3 pages.
    const PageCase cases[] = {
        {60, 25, 50, "Page 3 of 3", true, false}, {0, 25, 0, "Page 1 of 1", false, false},
        {60, 0, 0, "Page 1 of 3", false, true},   {60, -5, 25, "Page 2 of 3", true, true},
        {26, 25, 0, "Page 1 of 2", false, true},
    };
    openLoaded();
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Must come before the refresh, because the rewritten answer goes to the next queue
        // request and is used up by it.
        answerPaging(c.total, c.limit, c.offset);
        click(QStringLiteral("problemReviewQueueRefresh"));
        ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
        settle();
        EXPECT_EQ(text(QStringLiteral("problemReviewPageText")), QString::fromUtf8(c.text));
        EXPECT_EQ(enabled(QStringLiteral("problemReviewPrevious")), c.previous);
        EXPECT_EQ(enabled(QStringLiteral("problemReviewNext")), c.next);
    }
    EXPECT_EQ(unhandled, 0);
}

// Follows the two boxes through on, on and off, checking at each step what is enabled and what the
// request says.
TEST_F(ProblemReviewListScreen, DeferredOnlyWaitsForDeferredItemsAndKeepsItsMark)
{
    openLoaded();
    // The second box depends on the first: while deferred items are left out, there is nothing for
    // it to narrow down.
    EXPECT_FALSE(enabled(QStringLiteral("problemReviewDeferredOnly")));

    toggle(QStringLiteral("problemReviewIncludeDeferred"));
    EXPECT_TRUE(enabled(QStringLiteral("problemReviewDeferredOnly")));
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=pending&includeDeferred=true&deferredOnly=false&limit=25&offset=0"));

    toggle(QStringLiteral("problemReviewDeferredOnly"));
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=pending&includeDeferred=true&deferredOnly=true&limit=25&offset=0"));
    // Two cards instead of the 25 from before show that the server applied the filter and that the
    // list took over the new, shorter answer.
    EXPECT_EQ(model()->items()->count(), 2) << "the two deferred items of the first patient";
    EXPECT_FALSE(text(QStringLiteral("problemReviewItem-0Line3")).isEmpty())
        << "a deferred item says until when";

    // Off again, the box is greyed out with its mark kept, and the request says both.
    toggle(QStringLiteral("problemReviewIncludeDeferred"));
    QObject *box = find(QStringLiteral("problemReviewDeferredOnly"));
    EXPECT_FALSE(box->property("enabled").toBool());
    EXPECT_TRUE(box->property("checked").toBool());
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=pending&includeDeferred=false&deferredOnly=true&limit=25&offset=0"));
    keepInFourThemes(appearance, QStringLiteral("problem-review-list-deferred-only"),
                     [this] { return draw(); });
}

// Changes the status and then the patient, and checks which choices carry over. The status stays
// with a new patient while the offset starts from 0 again.
TEST_F(ProblemReviewListScreen, StatusAndPatientChoicesLoadTheirQueue)
{
    openLoaded();
    click(QStringLiteral("problemReviewStatus-accepted"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    settle();
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=accepted&includeDeferred=false&deferredOnly=false&limit=25&offset=0"));
    EXPECT_TRUE(find(QStringLiteral("problemReviewStatus-accepted"))->property("selected").toBool());
    EXPECT_EQ(text(QStringLiteral("problemReviewItem-0StatusText")), QStringLiteral("ACCEPTED"));

    // The chosen chip again asks nothing.
    const int before = queueRequests();
    click(QStringLiteral("problemReviewStatus-accepted"));
    // click() settles before it returns, so a request set off by the second press would have had
    // its chance to be counted.
    EXPECT_EQ(queueRequests(), before);

    // Another patient: its own queue from the first page, the status kept.
    model()->choosePatient(1);
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    settle();
    EXPECT_EQ(model()->selectedPatientIndex(), 1);
    // The query does not name the patient, so the path is what proves that the queue now asked for
    // is the second patient's.
    EXPECT_TRUE(lastReviewRequest().path.contains(QStringLiteral("/patients/patient-2/")));
    EXPECT_EQ(lastQueueQuery(),
              QStringLiteral("status=accepted&includeDeferred=false&deferredOnly=false&limit=25&offset=0"));
    EXPECT_EQ(model()->items()->count(), 1);

    // A status with nothing in it says so, naming the status as stored.
    review->setItems(QStringLiteral("patient-2"), {});
    // The second patient's items were emptied just before this, so the chip loads a queue that
    // succeeds with nothing in it, not one that fails.
    click(QStringLiteral("problemReviewStatus-rejected"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("problemReviewEmpty")));
    EXPECT_EQ(text(QStringLiteral("problemReviewEmptyMessage")),
              QStringLiteral("No rejected review items found for this patient and filter set."));
    // An empty queue has no pages to move between, so the paging row goes away and the message
    // stands alone.
    EXPECT_FALSE(shown(QStringLiteral("problemReviewPagination")));
}

// With no patient to scope it, the queue cannot be asked for. The page's refresh button and the
// one in the message must therefore both go back to the patients.
TEST_F(ProblemReviewListScreen, WithoutAssignedPatientsBothRefreshesReloadThePatients)
{
    // Has to be set before the page opens, because the first request for the patients must already
    // be answered for this holder.
    patients->setTokenHolder([](const QString &) { return QStringLiteral("clinician-without-patients"); });
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("problemReviewNoPatients")));
    EXPECT_EQ(text(QStringLiteral("problemReviewNoPatientsTitle")), QStringLiteral("No assigned patients"));
    EXPECT_EQ(text(QStringLiteral("problemReviewNoPatientsMessage")),
              QStringLiteral("This pilot is patient-scoped. Assignments are required to continue."));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewScopeCard")));
    keepInFourThemes(appearance, QStringLiteral("problem-review-list-no-patients"),
                     [this] { return draw(); });

    const int before = requestsEndingWith(QStringLiteral("/my-patients"));
    click(QStringLiteral("problemReviewNoPatientsAction"));
    // The first reload is finished before the second button is pressed, so each press has to
    // account for a request of its own in the count of two below.
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingPatients(); }));
    click(QStringLiteral("problemReviewQueueRefresh"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingPatients(); }));
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/my-patients")), before + 2);
    // Covers the whole test: neither the first load nor the two reloads may send a queue request
    // without a patient.
    EXPECT_EQ(queueRequests(), 0);
}

// Tells two troubles apart. A failed reload keeps the cards under an error banner, while a
// workflow that is not deployed empties the queue and shows the capability banner.
TEST_F(ProblemReviewListScreen, BannersForAMissingWorkflowAndAFailedReload)
{
    openLoaded();
    // A failed reload keeps the page and offers to try again.
    answerNext("GET", queuePattern(), ContractReply::error(500, "INTERNAL", "Queue store unavailable"));
    click(QStringLiteral("problemReviewQueueRefresh"));
    // Waits for the error rather than for the end of loading, since loadingQueue() may still be
    // false from before the refresh.
    ASSERT_TRUE(spinUntil([this] { return model()->errorShown(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("problemReviewErrorBanner")));
    EXPECT_FALSE(text(QStringLiteral("problemReviewErrorText")).isEmpty());
    // The failed answer must not wipe what was loaded before, so the clinician keeps the 25 cards
    // while the banner is up.
    EXPECT_EQ(model()->items()->count(), 25);
    keepInFourThemes(appearance, QStringLiteral("problem-review-list-error"), [this] { return draw(); });
    // The error was queued for a single request, so this retry gets the contract's normal answer
    // and the banner has to go.
    click(QStringLiteral("problemReviewErrorRetry"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("problemReviewErrorBanner")));

    // No workflow here: the amber banner above the empty queue.
    review->setDeployed(ProblemReviewContract::Route::queue, false);
    // press() invokes the button's signal directly and does not ask whether it is visible, so this
    // works although the capability banner is not up yet.
    click(QStringLiteral("problemReviewCapabilityRetry"));
    click(QStringLiteral("problemReviewQueueRefresh"));
    ASSERT_TRUE(spinUntil([this] { return model()->capabilityShown() && !model()->loadingQueue(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("problemReviewCapabilityBanner")));
    EXPECT_EQ(text(QStringLiteral("problemReviewCapabilityText")),
              QStringLiteral("Review workflow is currently unavailable in this environment."));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewEmpty")));
    EXPECT_EQ(model()->items()->count(), 0);
    keepInFourThemes(appearance, QStringLiteral("problem-review-list-unavailable"),
                     [this] { return draw(); });

    review->setDeployed(ProblemReviewContract::Route::queue, true);
    click(QStringLiteral("problemReviewCapabilityRetry"));
    // The list is empty and idle before the retry takes effect, so the wait needs the 25 items as
    // well as the idle flag to know that the reload is over.
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue() && model()->items()->count() == 25; }));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("problemReviewCapabilityBanner")));
}

// Starts from the second page on purpose: a return that reset the list would ask for offset 0 and
// differ from the query kept here.
TEST_F(ProblemReviewListScreen, ComingBackFromAnItemReloadsThePageWithItsFilters)
{
    openLoaded();
    click(QStringLiteral("problemReviewNext"));
    ASSERT_TRUE(spinUntil([this] { return !model()->loadingQueue(); }));
    const int before = queueRequests();
    const QString query = lastQueueQuery();

    // The page itself navigates here, without openDetail(). The detail is therefore never adopted,
    // and screen, find() and model() still mean the list underneath.
    click(QStringLiteral("problemReviewItem-0Button"));
    ASSERT_EQ(navigator->currentRouteName(), QString(route::problemReviewQueueDetail));
    QQuickItem *detail = navigator->pageItems().last();
    const QString opened = detail->property("queueItemId").toString();
    EXPECT_EQ(opened, model()->items()->itemIdAt(0));
    EXPECT_EQ(queueRequests(), before) << "nothing reloads while the item is open";

    popPage();
    // Waits for exactly one more request. A second reload arriving before the wait ends would
    // overshoot the count and let it time out.
    ASSERT_TRUE(spinUntil([&] { return queueRequests() == before + 1 && !model()->loadingQueue(); }));
    EXPECT_EQ(lastQueueQuery(), query);
}

// --- The item detail ------------------------------------------------------------------

class ProblemReviewDetailScreen : public ProblemReviewScreens {
protected:
    // As on the list, null until a page is adopted, and a different object after each
    // openDetail().
    ProblemReviewQueueDetailViewModel *model() const
    {
        return screen ? screen->findChild<ProblemReviewQueueDetailViewModel *>() : nullptr;
    }

    // For an item expected to become idle with a controller behind it. Tests of a shut gate, a
    // blank id or a failed first load call openDetail() instead and check for themselves.
    void openLoaded(const QString &itemId)
    {
        openDetail(itemId);
        ASSERT_NE(model(), nullptr);
        ASSERT_TRUE(spinUntil([this] { return idle(); }));
        settle();
    }

    // A missing controller counts as not idle, so a wait cannot end before the page is wired up.
    // The item, its suggestions and a submitted action are tracked separately, and all three must
    // be at rest. model() must not be null here.
    bool idle() const
    {
        const auto *controller = model()->controller();
        return controller && !controller->state().isLoading && !controller->state().isLoadingSpecificity
               && !controller->state().isSubmittingAction;
    }

    void waitIdle()
    {
        ASSERT_TRUE(spinUntil([this] { return idle(); }));
        settle();
    }

    // A reload after an action or a refresh shows no progress of its own:
    // it is over once it has asked for the suggestions again.
    int suggestionRequests() const { return requestsEndingWith(QStringLiteral("/specificity-suggestions")); }
    // Take the count before the step that causes the reload. If it was 1, the wait ends at 2 or
    // more once the page is idle; a count read afterwards could already include the reload, and
    // the wait would then run out.
    void waitReloaded(int suggestionsBefore)
    {
        ASSERT_TRUE(spinUntil([&] { return suggestionRequests() > suggestionsBefore && idle(); }));
        settle();
    }

    // Reads the items named prefix0, prefix1 and so on. A missing one comes back from text() as a
    // "<missing ...>" entry, so a comparison fails with the name of the absent line instead of a
    // shorter list.
    QStringList lines(const char *prefix, int count) const
    {
        QStringList shown;
        for (int i = 0; i < count; ++i)
            shown << text(QString::fromLatin1(prefix) + QString::number(i));
        return shown;
    }

    // The action sheet opened from the page, then one of its tiles.
    void openSheet()
    {
        click(QStringLiteral("problemReviewOpenActions"));
        // Opening is not finished when the click returns, so the sheet is waited for before its
        // name is read.
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        ASSERT_EQ(dialog()->objectName(), QStringLiteral("problemReviewActionSheet"));
        settle();
        // Accepting acts at once, so the keyboard starts on "Close".
        EXPECT_EQ(window->activeFocusItem(), findNamed(dialog(), QStringLiteral("problemReviewSheetClose")));
    }
    // Looks in the topmost dialog, so the sheet must be on top. Tiles that need a reason put a
    // second dialog over it, whereas accepting closes the sheet and submits.
    void chooseTile(const char *actionType)
    {
        clickInDialog(QStringLiteral("problemReviewAction-") + QLatin1String(actionType));
    }

    // A detail document of our own, for the lines it must produce.
    static Json detailDocument(Json item, Json history, Json runContext)
    {
        Json data = {{"queueItem", std::move(item)}, {"actionHistory", std::move(history)}};
        // A null run context leaves the key out of the document altogether, which is how the tests
        // describe an item without a run.
        if (!runContext.is_null())
            data["runContext"] = std::move(runContext);
        return {{"success", true}, {"data", data}};
    }
};

// The detail page has the same two gates as the list and, behind them, a third reason not to ask:
// an item id that is blank.
TEST_F(ProblemReviewDetailScreen, ShutGatesShowWhyAndAskNothing)
{
    setPilot(false);
    openDetail(kFirstItem);
    EXPECT_EQ(text(QStringLiteral("problemReviewDetailInfoTitle")), QStringLiteral("Pilot disabled"));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewDetailInfoAction")));
    popPage();

    setPilot(true);
    setPersona(AccountPersona::patient);
    openDetail(kFirstItem);
    EXPECT_EQ(text(QStringLiteral("problemReviewDetailInfoTitle")), QStringLiteral("Access restricted"));
    EXPECT_EQ(text(QStringLiteral("problemReviewDetailInfoMessage")),
              QStringLiteral("This pilot is available to clinician roles only."));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewDetailRefresh")));
    popPage();

    // Open, but opened without an item: nothing to ask for.
    setPersona(AccountPersona::hcp);
    // Two spaces are not an id. Both gates are open at this point, so the text below can come from
    // the blank id alone.
    openDetail(QStringLiteral("  "));
    EXPECT_EQ(text(QStringLiteral("problemReviewDetailInfoTitle")),
              QStringLiteral("Unable to load review item"));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewDetailLoading")));
    // Counts over the three openings, so none of them may have sent a review request.
    EXPECT_EQ(reviewRequestCount(), 0);
}

// Uses one made-up item that fills the cards' lines, including values that need care: markup in a
// name, an unknown code, a missing actor and an empty reason.
TEST_F(ProblemReviewDetailScreen, CardsSayWhatTheItemRunAndHistoryHold)
{
    const QDateTime created(QDate(2026, 2, 3), QTime(4, 5), Qt::UTC);
    const QDateTime until(QDate(2026, 2, 10), QTime(16, 30), Qt::UTC);
    // deferred_until is set although isDeferred is false and the item is accepted. The summary is
    // still expected to show the date and the reason, so those lines follow the stored values and
    // not the flag.
    const Json item = {
        {"id", "prq-own-1"},
        {"patient_id", "patient-7"},
        {"encounter_id", "enc-9"},
        {"status", "accepted"},
        {"severity", "high"},
        {"reason_codes", {"insufficient_evidence", "custom_code"}},
        {"payload_json", {{"conditionPayload", {{"code", "I10"}, {"display", "<b>Hypertension</b>"}}}}},
        {"deferred_until", until.toString(Qt::ISODate).toStdString()},
        {"defer_reason_code", "awaiting_external_records"},
        {"resolution_version", 4},
        {"created_at", created.toString(Qt::ISODate).toStdString()},
        {"isDeferred", false}};
    // The second entry has neither a role nor a reason, so its line must read "By: unknown" and
    // end after the time, with no empty reason part.
    const Json history = {
        {{"action_type", "accept_and_commit"},
         {"actor_role", "physician"},
         {"reason_code", "duplicate_in_chart"},
         {"created_at", created.toString(Qt::ISODate).toStdString()}},
        {{"action_type", "defer"}, {"created_at", created.toString(Qt::ISODate).toStdString()}}};
    // The empty string among the reason codes must vanish instead of leaving a gap: "a", "", "b"
    // is expected as "a, b".
    const Json run = {{"runId", "run-9"},
                      {"status", "completed"},
                      {"pipelineVersion", "2.4.1"},
                      {"createdAt", created.toString(Qt::ISODate).toStdString()},
                      {"decision", {{"disposition", "recommend_add"}, {"reasonCodes", {"a", "", "b"}}}}};
    answerNext("GET", detailPattern(), ContractReply::json(200, detailDocument(item, history, run)));
    openLoaded(QStringLiteral("prq-own-1"));

    // The expected times go through the same formatter as the page, so these checks are about
    // which instant is shown and not about how a date is written.
    const QString at = formatProblemReviewDateTime(created);
    EXPECT_EQ(text(QStringLiteral("problemReviewSummaryLabel")), QStringLiteral("<b>Hypertension</b>"));
    // The name arrives from the server with tags in it. Plain text keeps them as visible
    // characters; another format could turn them into bold type.
    EXPECT_EQ(find(QStringLiteral("problemReviewSummaryLabel"))->property("textFormat").toInt(),
              int(Qt::PlainText));
    EXPECT_EQ(text(QStringLiteral("problemReviewStatusBadgeText")), QStringLiteral("ACCEPTED"));
    EXPECT_EQ(lines("problemReviewSummaryLine", 8),
              (QStringList{QStringLiteral("Code: I10"), QStringLiteral("Severity: high"),
                           QStringLiteral("Patient ID: patient-7"), QStringLiteral("Encounter: enc-9"),
                           QStringLiteral("Version: 4"), QStringLiteral("Created: ") + at,
                           QStringLiteral("Deferred until: ") + formatProblemReviewDateTime(until),
                           QStringLiteral("Defer reason: Awaiting external records")}));
    // A known code gets a readable label. An unknown one is shown as it came, so a new code from
    // the server is not lost.
    EXPECT_EQ(model()->reasonLabels(),
              (QStringList{QStringLiteral("Insufficient evidence"), QStringLiteral("custom_code")}));

    // No longer pending: no actions.
    EXPECT_EQ(text(QStringLiteral("problemReviewClosed")),
              QStringLiteral("Item is accepted and no longer actionable."));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewOpenActions")));

    EXPECT_EQ(lines("problemReviewRunLine", 6),
              (QStringList{QStringLiteral("Run ID: run-9"), QStringLiteral("Status: completed"),
                           QStringLiteral("Pipeline version: 2.4.1"), QStringLiteral("Created: ") + at,
                           QStringLiteral("Decision disposition: recommend_add"),
                           QStringLiteral("Decision reasons: a, b")}));
    EXPECT_EQ(text(QStringLiteral("problemReviewHistory-0Title")),
              QStringLiteral("Accept & Commit to Chart"));
    EXPECT_EQ(text(QStringLiteral("problemReviewHistory-0Subtitle")),
              QStringLiteral("By: physician • At: %1 • Reason: Duplicate in chart").arg(at));
    EXPECT_EQ(text(QStringLiteral("problemReviewHistory-1Title")), QStringLiteral("Defer Review"));
    EXPECT_EQ(text(QStringLiteral("problemReviewHistory-1Subtitle")),
              QStringLiteral("By: unknown • At: %1").arg(at));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewHistoryEmpty")));
    keepInFourThemes(appearance, QStringLiteral("problem-review-detail-accepted"), [this] { return draw(); });
    resize(360, 720);
    settle();
    keepScreenshot(draw(), QStringLiteral("problem-review-detail-narrow"));
}

TEST_F(ProblemReviewDetailScreen, PendingItemOffersActionsAndAnItemWithoutRunOrHistorySaysSo)
{
    Json item = *review->item(kFirstItem);
    // Passes an empty history and a null run, so this document has no runContext key at all and an
    // actionHistory with nothing in it.
    answerNext("GET", detailPattern(), ContractReply::json(200, detailDocument(item, Json::array(), Json())));
    openLoaded(kFirstItem);
    EXPECT_TRUE(shown(QStringLiteral("problemReviewOpenActions")));
    EXPECT_EQ(text(QStringLiteral("problemReviewOpenActions")), QStringLiteral("Open Review Actions"));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewAudited")));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewRunContext")));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewHistoryEmpty")));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewDetailRefresh")));
    keepInFourThemes(appearance, QStringLiteral("problem-review-detail-pending"), [this] { return draw(); });
}

// Opens the item afresh for each kind of answer, then once more with the suggestions route not
// deployed.
TEST_F(ProblemReviewDetailScreen, SpecificityPanelShowsEachKindOfAnswer)
{
    struct SpecificityCase {
        const char *name;
        Json data;
        const char *fallback; // "" when none shown
        int suggestions;
        const char *none; // "" when not shown
    };
    const Json suggestion = {{"title", "Type 2 diabetes with hyperglycemia"},
                             {"recommendation", "Specify glycaemic control"},
                             {"confidence", "high"},
                             {"clarificationDimensions", {"control", "complications"}},
                             {"evidence", {{"factRefs", {"fact-1", "", "fact-2"}}}}};
    // The second row has a blank reason and no fallbackReason, so both default texts appear. The
    // third gives the flag as the string "1", which counts as true, and a reason whose outer
    // spaces are trimmed. Both are answers without a suggestion, not errors.
    const SpecificityCase cases[] = {
        {"suggestions", {{"result", {{"outcome", "recommend"}, {"suggestions", {suggestion}}}}}, "", 1, ""},
        {"fallback without reason or suggestion",
         {{"fallbackToDeterministic", true}, {"result", {{"outcome", "no_recommendation"}, {"reason", " "}}}},
         "Deterministic fallback applied: unknown",
         0,
         "No additional specificity recommendation available."},
        {"no recommendation with a reason",
         {{"fallbackToDeterministic", "1"},
          {"fallbackReason", "model_timeout"},
          {"result", {{"reason", " Already specific "}}}},
         "Deterministic fallback applied: model_timeout",
         0,
         "Already specific"},
    };
    for (const SpecificityCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the page opens, because the suggestions are requested during openLoaded()
        // and not at a later press.
        answerNext("GET", specificityPattern(),
                   ContractReply::json(200, {{"success", true}, {"data", c.data}}));
        openLoaded(kFirstItem);
        EXPECT_EQ(model()->specificityMode(), QStringLiteral("loaded"));
        EXPECT_EQ(shown(QStringLiteral("specificityFallback")), std::strlen(c.fallback) > 0);
        if (std::strlen(c.fallback) > 0) {
            EXPECT_EQ(text(QStringLiteral("specificityFallback")), QString::fromUtf8(c.fallback));
        }
        EXPECT_EQ(model()->suggestions().size(), c.suggestions);
        EXPECT_EQ(shown(QStringLiteral("specificityNone")), std::strlen(c.none) > 0);
        if (std::strlen(c.none) > 0) {
            EXPECT_EQ(text(QStringLiteral("specificityNone")), QString::fromUtf8(c.none));
        }
        if (c.suggestions > 0) {
            EXPECT_EQ(text(QStringLiteral("specificitySuggestion-0Title")),
                      QStringLiteral("Type 2 diabetes with hyperglycemia"));
            // The empty fact reference in the sample is dropped, so three entries with a blank in
            // the middle read "fact-1, fact-2".
            EXPECT_EQ(lines("specificitySuggestion-0Line", 3),
                      (QStringList{QStringLiteral("Clarify: control, complications"),
                                   QStringLiteral("Evidence: fact-1, fact-2"),
                                   QStringLiteral("Confidence: high")}));
            keepInFourThemes(appearance, QStringLiteral("problem-review-detail-suggestions"), [this] {
                // Scrolls down by 300 so that the picture takes in the lower part of the page. If
                // the scroll area is not found, the page is drawn from wherever it stands.
                auto *scroll = qobject_cast<QQuickItem *>(find(QStringLiteral("problemReviewDetailScroll")));
                QObject *flickable = scroll ? scroll->property("flickable").value<QObject *>() : nullptr;
                if (flickable)
                    flickable->setProperty("contentY", 300);
                return draw();
            });
        }
        popPage();
    }

    // Not deployed: said so, without an error, and nothing to load.
    review->setDeployed(ProblemReviewContract::Route::specificity, false);
    openLoaded(kFirstItem);
    EXPECT_EQ(text(QStringLiteral("specificityUnavailable")),
              QStringLiteral("Specificity suggestions are unavailable in this environment."));
    EXPECT_TRUE(shown(QStringLiteral("specificityUnavailable")));
    EXPECT_FALSE(shown(QStringLiteral("specificityLoad")));
    // The log of snack bars covers the whole test, so neither the fallbacks above nor the missing
    // route may have raised a message.
    EXPECT_TRUE(snackBars.isEmpty()) << snackBars.join(u'|').toStdString();
}

TEST_F(ProblemReviewDetailScreen, FailedFirstLoadRetriesWithoutProgress)
{
    answerNext("GET", detailPattern(), ContractReply::error(500, "INTERNAL", "Detail store unavailable"));
    // openLoaded() is not used here because the first answer is an error; the wait that follows is
    // for the failed phase instead.
    openDetail(kFirstItem);
    ASSERT_TRUE(spinUntil([this] { return model()->phase() == QLatin1String("failed"); }));
    settle();
    EXPECT_EQ(text(QStringLiteral("problemReviewDetailInfoTitle")),
              QStringLiteral("Unable to load review item"));
    EXPECT_FALSE(text(QStringLiteral("problemReviewDetailInfoMessage")).isEmpty());
    keepInFourThemes(appearance, QStringLiteral("problem-review-detail-failed"), [this] { return draw(); });

    // Listens to the model's changes rather than polling, because a short loading phase could come
    // and go between two looks at it.
    bool progressSeen = false;
    QObject::connect(model(), &ProblemReviewQueueDetailViewModel::changed, model(),
                     [&] { progressSeen = progressSeen || model()->phase() == QLatin1String("loading"); });
    click(QStringLiteral("problemReviewDetailInfoAction"));
    // Zero means the wait ends at the first suggestions request on record, once the page is idle.
    // The retry has to reach that point for the test to go on.
    waitReloaded(0);
    EXPECT_EQ(model()->phase(), QStringLiteral("loaded"));
    EXPECT_FALSE(progressSeen);
    EXPECT_TRUE(shown(QStringLiteral("problemReviewSummary")));
}

// Follows a deferral from tile to server and back: the sheet, the dialog's choices, the body that
// is sent, the single message and the reloaded item.
TEST_F(ProblemReviewDetailScreen, DeferringThroughTheSheetSubmitsOnceAndSaysSoOnce)
{
    openLoaded(kFirstItem);
    // A copy, taken before the action raises the stored version. Later it serves both as the
    // version the request must name and as the one the reload must exceed.
    const Json before = *review->item(kFirstItem);
    openSheet();
    keepInFourThemes(appearance, QStringLiteral("problem-review-action-sheet"), [this] { return draw(); });
    chooseTile("defer");
    ASSERT_EQ(dialog()->objectName(), QStringLiteral("problemReviewActionDialog"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Defer Review"));
    auto *choice = dialog()->findChild<ProblemReviewActionDialogModel *>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->reasonLabels().first(), QStringLiteral("Awaiting clinician context"));
    EXPECT_EQ(choice->periodLabels(), (QStringList{QStringLiteral("24 hours"), QStringLiteral("72 hours"),
                                                   QStringLiteral("7 days")}));
    // Index 1 is "72 hours" in the list checked above, which is not the period the dialog starts
    // with, so the choice itself is being tested.
    choice->choosePeriod(1);
    findNamed(dialog(), QStringLiteral("problemReviewNote"))
        ->setProperty("text", QStringLiteral("  labs due  "));
    settle();
    keepInFourThemes(appearance, QStringLiteral("problem-review-defer-dialog"), [this] { return draw(); });

    // Time moves while the dialog is open: the instant is taken at "Submit".
    clock.advance(5min);
    // The manual clock moves when told to, so this is the same instant the dialog reads when
    // "Submit" is pressed, five minutes after it was opened.
    const QDateTime pressed = clock.now().toUTC();
    const int suggestions = suggestionRequests();
    clickInDialog(QStringLiteral("problemReviewDialogSubmit"));
    EXPECT_EQ(dialog(), nullptr) << "the sheet closes with the dialog's selection";
    waitReloaded(suggestions);

    ASSERT_EQ(review->actionsReceived().size(), 1);
    const Json body = review->actionsReceived().first();
    EXPECT_EQ(body["actionType"], "defer");
    EXPECT_EQ(body["reasonCode"], "awaiting_clinician_context");
    EXPECT_EQ(body["note"], "labs due");
    EXPECT_EQ(body["expectedVersion"], before["resolution_version"]);
    // Parsed with milliseconds so that the comparison below is exact: the press plus 72 * 3600 =
    // 259200 seconds.
    const QDateTime sent =
        QDateTime::fromString(QString::fromStdString(body["deferredUntil"]), Qt::ISODateWithMs);
    EXPECT_EQ(sent, pressed.addSecs(72 * 3600));
    // Equal instants can be written in different offsets, so the trailing Z is checked separately
    // to make sure that the text is sent in UTC.
    EXPECT_TRUE(QString::fromStdString(body["deferredUntil"]).endsWith(u'Z'));

    // Shown once, although the reload after it changed the state several times.
    EXPECT_EQ(snackBars, QStringList{QStringLiteral("Review action submitted successfully.")});
    EXPECT_FALSE(model()->controller()->state().actionMessage) << "cleared once shown";
    EXPECT_GT(model()->controller()->state().detail->queueItem.resolutionVersion(),
              before["resolution_version"].get<int>())
        << "the item was reloaded";
}

// Backs out in two steps, first from the dialog and then from the sheet, and checks where the
// keyboard lands after the first.
TEST_F(ProblemReviewDetailScreen, CancellingADialogReturnsToTheSheetAndDismissingSendsNothing)
{
    openLoaded(kFirstItem);
    openSheet();
    chooseTile("reject");
    ASSERT_EQ(dialog()->objectName(), QStringLiteral("problemReviewActionDialog"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Reject Recommendation"));
    // The period belongs to deferring. The same dialog serves the other actions, so for a
    // rejection the box is there but hidden.
    EXPECT_FALSE(
        findNamed(dialog(), QStringLiteral("problemReviewDeferPeriod"))->property("visible").toBool());
    EXPECT_EQ(window->activeFocusItem(), findNamed(dialog(), QStringLiteral("problemReviewReasonBox")))
        << "the dialog opens on its reason";
    keepInFourThemes(appearance, QStringLiteral("problem-review-reject-dialog"), [this] { return draw(); });
    clickInDialog(QStringLiteral("problemReviewDialogCancel"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->objectName(), QStringLiteral("problemReviewActionSheet"));
    // The keyboard is back on the tile that opened the dialog, not on "Accept".
    EXPECT_EQ(window->activeFocusItem(), findNamed(dialog(), QStringLiteral("problemReviewAction-reject")));

    // Escape on the sheet: nothing chosen, nothing sent.
    QMetaObject::invokeMethod(dialog(), "cancelRequested");
    settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(review->actionsReceived().isEmpty());
    // Also checked in the request log, so an attempt that reached the server without being
    // recorded as an action would still show up.
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/actions"), "POST"), 0);
}

// Accepting takes no further input, so the keys for reason, note and deferral must be absent from
// the body and not sent empty.
TEST_F(ProblemReviewDetailScreen, AcceptingSendsTheActionAlone)
{
    openLoaded(kFirstItem);
    openSheet();
    // Read before the tile is chosen, because choosing it submits at once and the reload can start
    // inside that call.
    const int suggestions = suggestionRequests();
    chooseTile("accept_recommendation");
    EXPECT_EQ(dialog(), nullptr);
    waitReloaded(suggestions);
    ASSERT_EQ(review->actionsReceived().size(), 1);
    const Json body = review->actionsReceived().first();
    EXPECT_EQ(body["actionType"], "accept_recommendation");
    EXPECT_FALSE(body.contains("reasonCode"));
    EXPECT_FALSE(body.contains("note"));
    EXPECT_FALSE(body.contains("deferredUntil"));
    // Accepted now: the page says so instead of offering actions.
    EXPECT_EQ(text(QStringLiteral("problemReviewClosed")),
              QStringLiteral("Item is accepted and no longer actionable."));
}

// Contrasts two refusals. A version conflict reloads the item and leaves it actionable, while a
// missing actions route makes the page read-only.
TEST_F(ProblemReviewDetailScreen, RefusedActionsMakeTheItemReadOnlyAndConflictsReload)
{
    openLoaded(kFirstItem);
    // Another reviewer got there first: said in red, and the item reloaded.
    review->touch(kFirstItem);
    // The server's item was changed just before this, but the page still holds the version it
    // loaded, so accepting now sends an outdated expectedVersion.
    openSheet();
    const int suggestions = suggestionRequests();
    chooseTile("accept_recommendation");
    waitReloaded(suggestions);
    EXPECT_EQ(snackBars,
              QStringList{QStringLiteral(
                  "error: This item was updated by another reviewer. Latest data has been reloaded.")});
    // Compared with the contract's current item, so it holds only if the reload brought in the
    // other reviewer's version.
    EXPECT_EQ(model()->controller()->state().detail->queueItem.resolutionVersion(),
              review->item(kFirstItem)->value("resolution_version", 0));
    EXPECT_EQ(model()->actionsMode(), QStringLiteral("actionable"));

    // No actions here: read-only for as long as the page is open.
    snackBars.clear();
    review->setDeployed(ProblemReviewContract::Route::actions, false);
    openSheet();
    chooseTile("accept_recommendation");
    // Waits for the mode to change rather than for a reload, since the refusal is expected to
    // switch the actions off.
    ASSERT_TRUE(
        spinUntil([this] { return model()->actionsMode() == QLatin1String("unavailable") && idle(); }));
    settle();
    EXPECT_EQ(snackBars, QStringList{QStringLiteral(
                             "error: Review actions are currently unavailable in this environment.")});
    EXPECT_EQ(text(QStringLiteral("problemReviewActionsUnavailable")),
              QStringLiteral("Review actions are currently unavailable. Item is read-only."));
    EXPECT_TRUE(shown(QStringLiteral("problemReviewActionsUnavailable")));
    EXPECT_FALSE(shown(QStringLiteral("problemReviewOpenActions")));
    // The route is back before the refresh, so a page that asked again would offer actions. It has
    // to stay read-only, which shows that the refusal outlasts a reload.
    review->setDeployed(ProblemReviewContract::Route::actions, true);
    const int beforeRefresh = suggestionRequests();
    click(QStringLiteral("problemReviewDetailRefresh"));
    waitReloaded(beforeRefresh);
    EXPECT_TRUE(shown(QStringLiteral("problemReviewActionsUnavailable")));
    keepInFourThemes(appearance, QStringLiteral("problem-review-detail-read-only"),
                     [this] { return draw(); });
}

// --- The dialogs' choices on the manual clock ---------------------------------------

struct DialogCase {
    // One row: what is chosen in the dialog, followed by what the selection must then hold.
    const char *actionType;
    // Position in the reason list of this action type. The lists differ: "other" is at 4 when
    // deferring and at 3 when superseding.
    int reason;
    int period; // -1: left as it starts
    const char *note;
    const char *reasonCode;
    // No value where the typed note is blank, since a note made up of spaces or newlines must
    // count as none and not as an empty text.
    std::optional<QString> expectedNote;
    // Set for deferrals alone; without a value the selection must carry no instant.
    std::optional<int> hours;
};

class ProblemReviewDialogChoice : public ::testing::TestWithParam<DialogCase> {};

// Works on the dialog's model directly, with no page or server, so the choices can be checked to
// the second.
TEST_P(ProblemReviewDialogChoice, SelectionTakesReasonTrimmedNoteAndTheInstantOfThePress)
{
    const DialogCase &c = GetParam();
    ManualClock clock;
    clock.makeCurrent();
    // The clock has an offset of one hour, so a missing conversion to UTC would show. 09:05 at
    // +01:00 is 08:05 UTC, and after the five minutes below a 24-hour deferral ends at 08:10 UTC
    // the next day.
    clock.setNow(QDateTime(QDate(2026, 3, 7), QTime(9, 5), Qt::OffsetFromUTC, 3600));
    ProblemReviewActionDialogModel dialog;
    dialog.setActionType(QString::fromLatin1(c.actionType));
    dialog.chooseReason(c.reason);
    dialog.chooseReason(99); // a cleared value changes nothing
    // A negative period leaves the dialog's starting choice alone; the first row of the table
    // expects that to be 24 hours.
    if (c.period >= 0)
        dialog.choosePeriod(c.period);
    clock.advance(5min);
    const ProblemReviewActionSelection chosen = dialog.selection(QString::fromUtf8(c.note));
    EXPECT_EQ(chosen.actionType(), QString::fromLatin1(c.actionType));
    EXPECT_EQ(chosen.reasonCode(), QString::fromLatin1(c.reasonCode));
    EXPECT_EQ(chosen.note(), c.expectedNote);
    if (c.hours) {
        ASSERT_TRUE(chosen.deferUntil());
        EXPECT_EQ(*chosen.deferUntil(), clock.now().addSecs(qint64(*c.hours) * 3600));
        // Comparing two QDateTime values compares instants and not how they are expressed, so the
        // UTC form needs its own check.
        EXPECT_EQ(chosen.deferUntil()->timeSpec(), Qt::UTC);
    } else {
        EXPECT_FALSE(chosen.deferUntil());
    }
    // The clock is a local of this test, so it must stop being the current one before it is
    // destroyed.
    Clock::setCurrent(nullptr);
}

// Periods 0, 1 and 2 stand for 24, 72 and 168 hours, the last being 7 * 24. Notes lose their outer
// whitespace but keep inner line breaks, as the superseding row shows.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, ProblemReviewDialogChoice,
    ::testing::Values(DialogCase{"defer", 0, -1, "", "awaiting_clinician_context", std::nullopt, 24},
                      DialogCase{"defer", 4, 2, "  see  ", "other", QStringLiteral("see"), 168},
                      DialogCase{"defer", 1, 1, "\n", "awaiting_external_records", std::nullopt, 72},
                      DialogCase{"reject", 2, -1, "   ", "duplicate_of_existing_condition", std::nullopt,
                                 std::nullopt},
                      DialogCase{"supersede", 3, -1, " merged\nmanually ", "other",
                                 QStringLiteral("merged\nmanually"), std::nullopt}));

} // namespace
} // namespace np::test

namespace np::test {
namespace {

class ProblemReviewListKeyboard : public ProblemReviewScreens {};

// Walks the focus chain from the back button, then scrolls the list down and up to check that
// recreated cards keep their order.
TEST_F(ProblemReviewListKeyboard, TabReadsThePageFromTheTop)
{
    openList();
    auto *model = screen->findChild<ProblemReviewQueueListViewModel *>();
    ASSERT_TRUE(spinUntil(
        [&] { return model->controller() && model->items()->count() == 25 && !model->loadingQueue(); }));
    settle();
    auto *start = qobject_cast<QQuickItem *>(find(QStringLiteral("problemReviewQueueBack")));
    ASSERT_NE(start, nullptr);
    QStringList visited;
    QQuickItem *item = start;
    // The walk ends when the chain comes round to its start. The limit of 80 steps is there so
    // that a chain which never does so cannot hang the test.
    for (int step = 0; step < 80; ++step) {
        item = item->nextItemInFocusChain(true);
        if (!item || item == start)
            break;
        // Items without an object name are passed over, since they could not be compared with the
        // expected order.
        if (!item->objectName().isEmpty())
            visited << item->objectName();
    }
    const auto at = [&](const char *name) { return visited.indexOf(QString::fromLatin1(name)); };
    SCOPED_TRACE(visited.join(u' ').toStdString());
    const QStringList expectedOrder{
        QStringLiteral("problemReviewQueueRefresh"),    QStringLiteral("problemReviewPatientBox"),
        QStringLiteral("problemReviewStatus-pending"),  QStringLiteral("problemReviewStatus-superseded"),
        QStringLiteral("problemReviewIncludeDeferred"), QStringLiteral("problemReviewItem-0Button"),
        QStringLiteral("problemReviewItem-1Button"),    QStringLiteral("problemReviewNext")};
    for (qsizetype i = 1; i < expectedOrder.size(); ++i) {
        // indexOf() gives -1 for a name that was not visited, which would pass as coming before
        // anything else. This check closes that gap, and the last name is covered because it must
        // lie beyond one that was found.
        EXPECT_GE(visited.indexOf(expectedOrder[i - 1]), 0) << expectedOrder[i - 1].toStdString();
        EXPECT_LT(visited.indexOf(expectedOrder[i - 1]), visited.indexOf(expectedOrder[i]))
            << expectedOrder[i].toStdString();
    }
    EXPECT_LT(at("problemReviewDeferredOnly"), 0) << "greyed out, it is no stop";

    // Items made later, scrolling back up, still fall in their places.
    auto *list = qobject_cast<QQuickItem *>(find(QStringLiteral("problemReviewQueueList")));
    // Going to the end and back can make the list drop its top cards and build them again, so they
    // may be added after lower ones. The order of the child items matters because the tab chain
    // follows it.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    settle();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    settle();
    QStringList items;
    for (QQuickItem *child : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (child->objectName().startsWith(QLatin1String("problemReviewItem-")))
            items << child->objectName();
    }
    QStringList sorted = items;
    // Sorts by the number after the dash, not by text, so that card 10 comes after card 2.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.section(u'-', 1).toInt() < b.section(u'-', 1).toInt();
    });
    EXPECT_EQ(items, sorted);
}

} // namespace
} // namespace np::test
