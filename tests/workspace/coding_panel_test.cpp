// The coding panel as a clinician meets it: offscreen, over a coding
// controller that follows a real draft controller against the stateful
// workspace contract through the session gateway, with background reads and
// retries on the manual clock. Where a test needs a record the demo note
// never reaches, it serves that record on the coding route itself.

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/coding_controller.h"
#include "app/workspace/coding_panel_model.h"
#include "app/workspace/coding_review_list_models.h"
#include "app/workspace/draft_controller.h"
#include "foundation/spawn.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"
#include "tests/support/run_task.h"
#include "tests/support/workspace_contract.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives a real coding controller and the panel built on it, then checks both what the screen
// shows and which action body is posted to the operations route. The first two tests call the
// label and filter functions directly; the others share a fixture in which opening the panel opens
// the controller first if none exists. A typical test copies the contract's record, changes it,
// serves it on the coding route, acts through a button or the panel's model, waits until both
// controllers are idle, and reads the last action sent. The served record is shared state: the
// route reads it at each request, so editing it in place changes what the next background read
// returns.
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kDraft = QStringLiteral("cn-ambient-draft");
// The pattern with {noteId} is for installing a handler on the fake backend, while the concrete
// paths below are for looking up the requests that arrived for this one note.
const QString kCodingRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/coding");
const QString kDraftCoding = QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/coding");
const QString kDraftOperations = kDraftCoding + QStringLiteral("/operations");
const QString kDraftSearch = kDraftCoding + QStringLiteral("/catalog-search");
// This has to be the field that the first evidence of candidate R05.9 points to, because the
// evidence test compares the dialog's title and body with this field's label and text.
const QString kSubjective = QStringLiteral("sections.subjective");

// Every way a list model can tell a view to change, counted together.
struct ModelSignals {
    // The spies connect here, so only signals emitted after construction count. Create the object
    // once the model has settled, just before the step under test.
    explicit ModelSignals(QAbstractItemModel *model)
        : reset(model, &QAbstractItemModel::modelReset)
        , changed(model, &QAbstractItemModel::dataChanged)
        , inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
    {
    }
    // Counts emissions, not rows: one dataChanged that spans several rows adds 1. A model that
    // resets itself with identical content still adds 1, which is how a needless rebuild is
    // caught.
    qsizetype total() const
    {
        return reset.count() + changed.count() + inserted.count() + removed.count() + moved.count();
    }
    QSignalSpy reset;
    QSignalSpy changed;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy moved;
};

class CodingPanel : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the demo workspace would be installed for a test that is not going to run.
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
    }

    void TearDown() override
    {
        // The screen goes first, so that no QML item is still bound to the controllers while they
        // are disposed of below.
        screen.close();
        // Both controllers stay null in a test that failed or was skipped before openController,
        // hence the checks.
        if (coding)
            coding->dispose();
        if (draftController)
            draftController->dispose();
        // Replies still held back are let go and settled while the disposed controllers still
        // exist, so whatever was waiting for them can finish before the objects are destroyed.
        backend.releaseHeld();
        settle();
        // The coding controller was built with a raw pointer to the draft controller, so it has to
        // be destroyed first.
        coding.reset();
        draftController.reset();
        WorkspaceGatewayTest::TearDown();
    }

    // The note opened as the route opens it, its assessments run out.
    CanonicalCodingController &openController()
    {
        auto gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QStringLiteral("patient-1"), QStringLiteral("enc-1"),
            QStringLiteral("org-demo"));
        // Both controllers work through the same gateway. The draft controller is owned by the
        // fixture and only lent to the coding controller, so replacing it while the other is alive
        // would leave a dangling pointer.
        draftController = std::make_unique<CanonicalDraftController>(gateway, kDraft);
        coding = std::make_unique<CanonicalCodingController>(draftController.get(), gateway);
        runTask(draftController->load());
        waitForCoding();
        // Passes one poll interval more than the contract's kAssessmentReads. Each interval goes
        // through advanceFor, so the read it triggers is finished before the clock moves again;
        // one big jump would not give the reads their turns.
        for (int read = 0; read < WorkspaceContract::kAssessmentReads + 1; ++read)
            advanceFor(CanonicalCodingController::pollInterval);
        // An EXPECT rather than an ASSERT, because a fatal assertion can only be used in a
        // function that returns void and this one returns a reference.
        EXPECT_TRUE(coding->canChange());
        return *coding;
    }

    // The panel over the controller, as the route or the billing review builds it.
    CanonicalCodingPanelModel &openPanel(bool emReview = false, bool enabled = true)
    {
        // Keeps an existing controller, so a test can serve a special record first and then open
        // the panel over it, or close the screen and open the other variant over the same
        // controller.
        if (!coding)
            openController();
        screen.open("CanonicalCodingPanel.qml",
                    {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(coding.get())},
                     {QStringLiteral("emReview"), emReview},
                     {QStringLiteral("enabled"), enabled}});
        screen.draw();
        return model();
    }

    // The panel over a record whose HCPCS assessment still waits, so the
    // controller reads it again every few seconds.
    CanonicalCodingPanelModel &openPolling()
    {
        // The controller is opened over the contract's own record first and the waiting record is
        // served afterwards. Had it waited from the start, the polls in openController would not
        // have brought it to rest.
        openController();
        Json document = record();
        document["assessments"]["hcpcs"]["waitingForPriorAttempt"] = true;
        serve(document);
        return openPanel();
    }

    // Looked up by object name on each call instead of being cached, since a test may close the
    // screen and open another panel, which has a model of its own.
    CanonicalCodingPanelModel &model() const
    {
        auto *found =
            qobject_cast<CanonicalCodingPanelModel *>(findNamed(screen.root.data(), "codingPanelModel"));
        EXPECT_NE(found, nullptr);
        return *found;
    }

    // Waits for both controllers because the coding controller follows the draft: with only one of
    // them idle, the other could still cause work. The final draw lets bindings and delegates
    // catch up before items are looked up by name.
    void waitForCoding()
    {
        EXPECT_TRUE(spinUntil([this] { return !coding->isBusy() && !draftController->isBusy(); }));
        settle();
        screen.draw();
    }
    // Time moves only here and through the fixture's manual clock, so a poll or an autosave falls
    // due exactly when a test says so. Afterwards everything it started has finished.
    void advanceFor(std::chrono::milliseconds duration)
    {
        advance(duration);
        waitForCoding();
    }

    // The record the contract holds now, to change and serve.
    Json record() const { return *contract->coding(kDraft); }

    // From now on the coding route answers `document`, read at once.
    void serve(Json document)
    {
        // Stored in the member first, because the handler below builds each reply from that member
        // when a request comes in and not from a copy taken now.
        served = std::move(document);
        // Only GET is replaced. Operations are still posted to their own route, so after a change
        // the next read returns the served record again, whatever became of the operation. Tests
        // that serve a record therefore check the action sent rather than the record that follows.
        backend.route("GET", kCodingRoute, answer([this] { return ContractReply::json(200, served); }));
        runTask(coding->load());
        waitForCoding();
        // These assertions stop only this helper and not the calling test, but the test is still
        // marked as failed with the message given here.
        ASSERT_EQ(coding->state(), CodingWorkspaceState::ready) << "the served record is read";
        ASSERT_EQ(coding->workspace()->codingRevisionId,
                  QString::fromStdString(served["coding"]["revisionId"].get<std::string>()));
    }

    // A record that must be synchronized. The controller synchronized this
    // very note version, source and references already, so it leaves it be.
    void serveStale(Json document)
    {
        document["requiresSynchronization"] = true;
        serve(std::move(document));
        ASSERT_TRUE(coding->workspace()->requiresSynchronization);
    }

    // In the order of arrival, so the last one is the newest. The list may already hold operations
    // the controller sent by itself while opening, which is why tests compare counts before and
    // after instead of expecting absolute numbers.
    QList<ContractRequest> operations() const { return workspaceRequestsTo("POST", kDraftOperations); }
    // Gives a null value when nothing was sent, so a comparison with an expected action fails
    // cleanly instead of reading the last element of an empty list.
    Json lastAction() const
    {
        const auto sent = operations();
        return sent.isEmpty() ? Json() : bodyOf(sent.last())["action"];
    }

    QQuickItem *find(const QString &name) const { return screen.find(name); }
    bool shown(const QString &name) const { return screen.shown(name); }
    // A missing item counts as not enabled, so expecting false proves little by itself; check
    // first that the same name was enabled. Qt's isEnabled also takes disabled ancestors into
    // account, so locking a container is seen here too.
    bool enabled(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isEnabled();
    }
    // Emits the control's clicked signal directly, with no mouse event, so the control may lie
    // outside the visible area. The signal would also fire on a hidden or disabled control, so
    // those two states are ruled out first.
    void click(const QString &name)
    {
        QQuickItem *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(control->isVisible()) << name.toStdString();
        ASSERT_TRUE(control->isEnabled()) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        // Only settles the event loop. When the click sends a request whose outcome matters, the
        // test has to call waitForCoding itself.
        settle();
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::unique_ptr<CanonicalDraftController> draftController;
    std::unique_ptr<CanonicalCodingController> coding;
    WorkspaceScreen screen;
    // Holds what the replaced coding route answers. It means something only after serve has run;
    // from then on a test may edit it in place and let a poll pick up the change without a load on
    // purpose.
    Json served;
};

// The review of one family as the record's reader makes it, after `change`.
CodingFamilyReview reviewOf(const std::function<void(Json &)> &change)
{
    // Begins with the helper's ICD-10-CM review, so each case states only what differs from it.
    // The case that changes nothing is the one with a candidate to review.
    Json review = testing::codingFamilyReviewJson("icd10cm");
    change(review);
    return CodingFamilyReview::fromJson(review);
}

// Closes the items only. The family carries a disposition of its own, which callers set
// separately, so the two can be made to agree or to differ. An empty item list is left as it is.
void closeItems(Json &review, const char *disposition)
{
    for (Json &item : review["items"])
        item["decision"]["disposition"] = disposition;
}

TEST(CodingReviewLabel, NamesWhereTheFamilyStands)
{
    // One row per label. Two rows share the status \"unavailable\" and differ only in the reason:
    // service_date_required asks for the date of service, while reference_missing gives the
    // general text.
    const struct {
        const char *name;
        std::function<void(Json &)> change;
        const char *label;
    } cases[] = {
        {"not applicable",
         [](Json &r) {
             r["disposition"] = "not_applicable";
             closeItems(r, "not_applicable");
         },
         "Not applicable — no further review"},
        {"rejected",
         [](Json &r) {
             r["disposition"] = "rejected";
             closeItems(r, "rejected");
         },
         "Suggestion rejected"},
        {"left blank",
         [](Json &r) {
             r["disposition"] = "leave_blank";
             closeItems(r, "leave_blank");
         },
         "Leave blank — no further review"},
        {"a candidate to review", [](Json &) {}, "Review supporting evidence"},
        {"accepted",
         [](Json &r) {
             // Acceptance needs more than the word: the decision also names what was selected. The
             // catalog entry is copied from the item's own first candidate, so the selection
             // matches something that was on offer.
             r["disposition"] = "accepted";
             Json &decision = r["items"][0]["decision"];
             decision["disposition"] = "accepted";
             decision["selection"] = {{"catalog", r["items"][0]["candidates"][0]["catalog"]},
                                      {"evidenceRefs", Json::array({"assessment.problem-1"})}};
         },
         "Accepted by you"},
        {"no date of service",
         [](Json &r) {
             r["assessment"] = {{"status", "unavailable"}, {"reason", "service_date_required"}};
             r["items"] = Json::array();
         },
         "Date of service needed"},
        {"unavailable",
         [](Json &r) {
             r["assessment"] = {{"status", "unavailable"}, {"reason", "reference_missing"}};
             r["items"] = Json::array();
         },
         "Coding suggestions unavailable"},
        {"failed",
         [](Json &r) {
             r["assessment"] = {{"status", "failed"}, {"reason", "temporary_failure"}};
             r["items"] = Json::array();
         },
         "Suggestions could not finish"},
        {"pending",
         [](Json &r) {
             r["assessment"]["status"] = "pending";
             r["items"] = Json::array();
         },
         "Coding in progress"},
        {"not requested",
         [](Json &r) {
             r["assessment"]["status"] = "not_requested";
             r["items"] = Json::array();
         },
         "Not assessed yet"},
        {"review later",
         [](Json &r) {
             // With the items gone, the family's own disposition decides: review_later reads
             // \"Review later\", while the last case, which empties the items and leaves the
             // disposition alone, reads \"Ready to review\".
             r["disposition"] = "review_later";
             r["items"] = Json::array();
         },
         "Review later"},
        {"nothing left", [](Json &r) { r["items"] = Json::array(); }, "Ready to review"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Not fatal, so one wrong label does not hide the rest; the trace above adds the case's
        // name to the failure.
        EXPECT_EQ(codingFamilyReviewLabel(reviewOf(c.change)).toStdString(), c.label);
    }
}

TEST(CodingReviewsShown, TheEmReviewShowsOnlyTheEmItemsOfCpt)
{
    Json document = testing::codingWorkspaceJson();
    Json &items = document["coding"]["families"]["cpt"]["items"];
    // The procedure stands between the two E/M items on purpose. The filter has to take the first
    // and third, skip the middle one and keep their order; simply cutting the list at one point
    // would fail.
    items = Json::array({testing::codingReviewItemJson("cpt", "cpt.office-em"),
                         testing::codingReviewItemJson("cpt", "cpt-procedure"),
                         testing::codingReviewItemJson("cpt", "cpt.emergency-em")});
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(document);

    const auto itemsOf = [](const CodingFamilyReview &review) {
        QStringList ids;
        for (const CodingReviewItem &item : review.items)
            ids << item.id;
        return ids;
    };
    const QList<CodingFamilyReview> em = codingReviewsShown(record, true);
    ASSERT_EQ(em.size(), 1);
    EXPECT_EQ(em[0].family, CodeFamily::cpt);
    EXPECT_EQ(itemsOf(em[0]),
              QStringList({QStringLiteral("cpt.office-em"), QStringLiteral("cpt.emergency-em")}));

    // The general list is the complement: five families remain, and CPT at index 1 has lost its
    // E/M items and keeps only cpt-procedure. The family's own disposition passes through
    // unchanged, so filtering items must not recompute it.
    const QList<CodingFamilyReview> general = codingReviewsShown(record, false);
    ASSERT_EQ(general.size(), 5);
    EXPECT_EQ(itemsOf(general[1]), QStringList({QStringLiteral("cpt-procedure")}));
    EXPECT_EQ(general[1].disposition, record.families[1].disposition);
}

TEST_F(CodingPanel, EachControllerMemberSendsItsAction)
{
    CanonicalCodingController &controller = openController();
    // A copy of the current context with only the date replaced. The expected action below holds
    // the whole context, so a controller that sent just the changed field would fail.
    CodingServiceContext context = controller.workspace()->serviceContext;
    context.serviceDate = QStringLiteral("2026-03-02");
    const QString item = QStringLiteral("icd10cm-1");
    const QString candidate = QStringLiteral("candidate-R05.9");
    // The first three rows show how decide shapes its body by what it is given. Item and candidate
    // make a list of selections that pairs their ids, an item alone makes a list of item ids, and
    // a family alone sends just the disposition.
    const struct {
        const char *name;
        std::function<QCoro::Task<void>()> call;
        // Json is an ordered type whose objects compare key by key in sequence, so the expected
        // keys have to be written in the order in which the controller sends them.
        Json action;
    } cases[] = {
        {"an item's candidate",
         [&] { return controller.decide(CodeFamily::icd10cm, QStringLiteral("accepted"), candidate, item); },
         {{"type", "clinician_decision"},
          {"family", "icd10cm"},
          {"decision",
           {{"disposition", "accepted"},
            {"selections", Json::array({{{"itemId", "icd10cm-1"}, {"candidateId", "candidate-R05.9"}}})}}}}},
        {"an item",
         [&] {
             return controller.decide(CodeFamily::icd10cm, QStringLiteral("rejected"), std::nullopt, item);
         },
         {{"type", "clinician_decision"},
          {"family", "icd10cm"},
          {"decision", {{"disposition", "rejected"}, {"itemIds", Json::array({"icd10cm-1"})}}}}},
        {"a whole family",
         [&] { return controller.decide(CodeFamily::snomedct, QStringLiteral("review_later")); },
         {{"type", "clinician_decision"},
          {"family", "snomedct"},
          {"decision", {{"disposition", "review_later"}}}}},
        {"reopening an item",
         [&] { return controller.reopen(CodeFamily::icd10cm, item); },
         {{"type", "reopened"}, {"family", "icd10cm"}, {"itemId", "icd10cm-1"}}},
        {"reopening a family",
         [&] { return controller.reopen(CodeFamily::snomedct); },
         {{"type", "reopened"}, {"family", "snomedct"}}},
        {"a new service context",
         [&] { return controller.changeContext(context); },
         {{"type", "service_context"}, {"context", context.toJson()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the contract made of the last one, the next starts from a record on screen.
        runTask(controller.load());
        waitForCoding();
        // If changes were blocked here the call could send nothing, and lastAction would still
        // return the previous case's action, giving a misleading failure.
        ASSERT_TRUE(controller.canChange());
        runTask(c.call());
        waitForCoding();
        EXPECT_EQ(lastAction(), c.action);
    }
}

TEST_F(CodingPanel, AnAssessmentIsRetriedOnlyWhereTheFamilyOffersIt)
{
    openController();
    // Opening the note may already have sent operations, so the count is taken now and the retry
    // is judged by the difference.
    const qsizetype before = operations().size();
    runTask(coding->retryAssessment(CodeFamily::icd10cm));
    EXPECT_EQ(operations().size(), before) << "nothing to retry";

    Json offered = record();
    // The record must offer the retry explicitly. Without this change the same call above sends
    // nothing, so the pair shows that the offer in the record decides, not the caller.
    offered["assessments"]["icd10cm"]["retryAvailable"] = true;
    offered["assessments"]["icd10cm"]["job"]["status"] = "needs_attention";
    serve(offered);
    CanonicalCodingPanelModel &panel = openPanel();
    // One entry for the one family that offers a retry. Each entry is a map whose text uses the
    // family's display name, while the button's object name uses its key.
    const QVariantList retries = panel.retryFamilies();
    ASSERT_EQ(retries.size(), 1);
    EXPECT_EQ(retries[0].toMap().value(QStringLiteral("text")).toString(),
              QStringLiteral("Retry ICD-10-CM suggestions"));
    click(QStringLiteral("coding-retry-icd10cm"));
    waitForCoding();
    EXPECT_EQ(lastAction(), Json({{"type", "assessment_retried"}, {"family", "icd10cm"}}));
}

TEST_F(CodingPanel, TheReviewListFollowsEachFamilysState)
{
    openController();
    Json document = record();
    Json &families = document["coding"]["families"];
    // ICD-10-CM rejected as a whole; CPT rejected too, but CPT is reviewed by item.
    for (const char *family : {"icd10cm", "cpt"}) {
        families[family]["disposition"] = "rejected";
        closeItems(families[family], "rejected");
    }
    serve(document);
    openPanel();

    // ICD-10-CM is closed as a whole: one reopen button for the family, no way to add a code and
    // no item rows at all. CPT has the same dispositions in the record and yet is shown item by
    // item below.
    EXPECT_EQ(screen.text(QStringLiteral("coding-family-icd10cmSubtitle")),
              QStringLiteral("Suggestion rejected"));
    EXPECT_TRUE(shown(QStringLiteral("coding-reopen-icd10cm")));
    EXPECT_FALSE(shown(QStringLiteral("coding-add-icd10cm")));
    EXPECT_EQ(model().families()->rowsOf(QStringLiteral("icd10cm"))->count(), 0);

    // CPT still lists its closed item: its reopening, never an acceptance.
    EXPECT_FALSE(shown(QStringLiteral("coding-reopen-cpt")));
    // Button names are made of the action, the family and the item id, so item cpt-2 of family cpt
    // gives coding-reopen-cpt-cpt-2.
    EXPECT_TRUE(shown(QStringLiteral("coding-reopen-cpt-cpt-2")));
    EXPECT_EQ(find(QStringLiteral("coding-accept-cpt-cpt-2-candidate-71046")), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("coding-add-cpt")));

    // An open family: each candidate with its evidence and acceptance, then the item's actions.
    EXPECT_TRUE(shown(QStringLiteral("coding-accept-snomedct-snomedct-1-candidate-49727002")));
    EXPECT_TRUE(shown(QStringLiteral("coding-correct-snomedct-snomedct-1")));
    EXPECT_TRUE(shown(QStringLiteral("coding-options-snomedct-snomedct-1")));
    EXPECT_TRUE(shown(QStringLiteral("coding-options-snomedct")));
    EXPECT_TRUE(
        shown(QStringLiteral("coding-row-snomedct-snomedct-1/candidate/candidate-49727002-evidence-1")));

    click(QStringLiteral("coding-reopen-icd10cm"));
    waitForCoding();
    // Reopening the whole family names no item. An itemId in this action would mean that only one
    // item was reopened.
    EXPECT_EQ(lastAction(), Json({{"type", "reopened"}, {"family", "icd10cm"}}));
}

// Every candidate's button reads "Accept this code"; a screen reader hears
// which code it accepts. An accepted code stands once, as the item's
// selection, while the other candidates stay on offer; a selection whose
// evidence changed offers its code again, to be confirmed anew.
TEST_F(CodingPanel, EachAcceptanceIsNamedByItsCodeAndAnAcceptedCodeStandsOnce)
{
    openPanel();
    const QString cough = QStringLiteral("coding-accept-icd10cm-icd10cm-1-candidate-R05.9");
    const QString infection = QStringLiteral("coding-accept-icd10cm-icd10cm-1-candidate-J06.9");
    ASSERT_TRUE(shown(cough));
    EXPECT_EQ(screen.text(cough), QStringLiteral("Accept this code"));
    EXPECT_EQ(accessibleName(find(cough)), QStringLiteral("Accept R05.9, Cough, unspecified"));
    EXPECT_EQ(accessibleName(find(infection)),
              QStringLiteral("Accept J06.9, Acute upper respiratory infection, unspecified"));

    // Counts the rows whose main text is exactly the given line. A code shown both as the
    // selection and as a candidate would give 2, so the expected 1 proves that it stands once.
    const auto listed = [this](const QString &line) {
        int count = 0;
        for (const CodingReviewRowsModel::Row &row :
             model().families()->rowsOf(QStringLiteral("icd10cm"))->rows())
            count += row.line == line ? 1 : 0;
        return count;
    };
    // Accepted from the keyboard: the button goes, and the keyboard goes to
    // the family's header, which says how the review now stands.
    screen.window.requestActivate();
    // Key events and active focus need an active window, and activation happens asynchronously, so
    // the test waits for it before giving the button the focus.
    ASSERT_TRUE(spinUntil([this] { return screen.window.isActive(); }));
    find(cough)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&screen.window, Qt::Key_Return);
    waitForCoding();
    EXPECT_EQ(lastAction()["decision"]["disposition"], "accepted");
    EXPECT_TRUE(shown(QStringLiteral("coding-row-icd10cm-icd10cm-1/selection")));
    EXPECT_EQ(listed(QStringLiteral("R05.9 · Cough, unspecified")), 1);
    EXPECT_FALSE(shown(cough)) << "the accepted code is offered for acceptance again";
    EXPECT_TRUE(shown(infection)) << "the other candidate is no longer offered";
    EXPECT_EQ(screen.window.activeFocusItem(), find(QStringLiteral("coding-family-icd10cmHeader")));

    // Taken from the contract after the acceptance, so it already holds the accepted decision.
    // Only the validity changes below; the disposition stays accepted, and still the code must be
    // offered again.
    Json document = record();
    for (Json &item : document["coding"]["families"]["icd10cm"]["items"])
        item["decision"]["validity"] = "needs_review";
    serve(document);
    EXPECT_EQ(screen.text(QStringLiteral("coding-family-icd10cmSubtitle")),
              QStringLiteral("Review supporting evidence"));
    EXPECT_TRUE(shown(cough)) << "a selection to review again cannot be confirmed";
}

TEST_F(CodingPanel, AnUnsavedDateLocksEveryActionButNotTheEvidence)
{
    CanonicalCodingPanelModel &panel = openPanel();
    const QStringList actions{QStringLiteral("coding-accept-snomedct-snomedct-1-candidate-49727002"),
                              QStringLiteral("coding-correct-snomedct-snomedct-1"),
                              QStringLiteral("coding-options-snomedct-snomedct-1"),
                              QStringLiteral("coding-options-snomedct"),
                              QStringLiteral("coding-add-snomedct")};
    const QString evidence =
        QStringLiteral("coding-row-snomedct-snomedct-1/candidate/candidate-49727002-evidence-1");
    // Every button has to be enabled before the edit. Otherwise a misspelt name would pass the
    // later check for disabled, since a missing item also counts as not enabled.
    for (const QString &name : actions)
        EXPECT_TRUE(enabled(name)) << name.toStdString();

    // One digit short of a full date. The lock comes from the field being edited and not from a
    // valid date, so half a date already holds the actions back.
    panel.editDate(QStringLiteral("2026-03-0"));
    screen.draw();
    EXPECT_TRUE(panel.reviewLocked());
    for (const QString &name : actions)
        EXPECT_FALSE(enabled(name)) << name.toStdString();
    // Reading evidence changes nothing, so it stays open. Saving the date must stay possible as
    // well, or the clinician could not get out of the locked state this way.
    EXPECT_TRUE(enabled(evidence));
    EXPECT_TRUE(enabled(QStringLiteral("codingSaveDate")));

    // A locked list sends nothing, whatever asks it.
    const qsizetype before = operations().size();
    // Called on the model directly, past the disabled buttons, so the lock must hold in the model
    // too. Settling first gives a wrongly sent request time to arrive before the counts are
    // compared.
    panel.decide(QStringLiteral("snomedct"), QStringLiteral("rejected"));
    panel.reopen(QStringLiteral("snomedct"));
    settle();
    EXPECT_EQ(operations().size(), before);
}

TEST_F(CodingPanel, TheDateOfServiceIsCheckedThenSent)
{
    CanonicalCodingPanelModel &panel = openPanel();
    EXPECT_EQ(panel.dateText().toStdString(), record()["source"]["serviceContext"]["serviceDate"]);
    EXPECT_EQ(panel.dateHelp(), QStringLiteral("Used for coding references for this visit."));
    EXPECT_FALSE(panel.saveDateEnabled());
    const qsizetype before = operations().size();

    // The text has the shape of a date, but 30 February does not exist, so a check of the pattern
    // alone would let it through. Nothing may be sent for it.
    panel.editDate(QStringLiteral(" 2025-02-30 "));
    runTask(panel.saveDateNow());
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("codingServiceDateError")),
              QStringLiteral("Enter a valid date as YYYY-MM-DD."));
    EXPECT_EQ(operations().size(), before);

    // A date the server confirms: the field is the record's again, no longer edited.
    panel.editDate(QStringLiteral("2026-01-06"));
    EXPECT_TRUE(panel.dateError().isEmpty()) << "typing clears the error";
    runTask(panel.saveDateNow());
    waitForCoding();
    EXPECT_EQ(lastAction()["type"], "service_context");
    EXPECT_EQ(lastAction()["context"]["serviceDate"], "2026-01-06");
    EXPECT_FALSE(panel.dateEdited());
    EXPECT_EQ(panel.dateText(), QStringLiteral("2026-01-06"));

    // An empty field sends no date at all, the rest of the context unchanged.
    const qsizetype sent = operations().size();
    // Clearing the field is a valid edit, not an error: the date goes out as null rather than as
    // an empty string.
    panel.editDate(QString());
    panel.saveDate();
    // saveDate starts the work without handing back a task to run, unlike saveDateNow, so the test
    // waits until a new operation arrives. Reading lastAction any sooner would return the action
    // for 2026-01-06.
    ASSERT_TRUE(spinUntil([&] { return operations().size() > sent; }));
    EXPECT_TRUE(lastAction()["context"]["serviceDate"].is_null());
    EXPECT_EQ(lastAction()["context"]["serviceFamily"],
              record()["source"]["serviceContext"]["serviceFamily"]);
}

TEST_F(CodingPanel, TheFieldFollowsANewSourceOnlyWhenNothingIsTyped)
{
    openController();
    CanonicalCodingPanelModel &panel = openPanel();
    Json document = record();
    // Another source: every fingerprint of it in the record moves along.
    const std::string before = document["source"]["sourceFingerprint"].get<std::string>();
    // The fingerprint appears in more than one place, so it is replaced in the serialized text and
    // parsed again. Changing a single field would leave a record that contradicts itself.
    std::string text = document.dump();
    // Each search resumes where the last replacement begins, so the loop ends only if the new hash
    // does not contain the old one.
    for (auto at = text.find(before); at != std::string::npos; at = text.find(before, at))
        text.replace(at, before.size(), testing::codingHashOf('e'));
    document = Json::parse(text);
    document["source"]["serviceContext"]["serviceDate"] = "2026-03-05";

    // Typed before the new record arrives. The served date is 2026-03-05, yet the field must keep
    // the unfinished 2026-04-0.
    panel.editDate(QStringLiteral("2026-04-0"));
    serve(document);
    EXPECT_EQ(panel.dateText(), QStringLiteral("2026-04-0")) << "typing is never overwritten";

    // Loading the current record on purpose forgets the typing.
    runTask(panel.loadCurrentNow());
    EXPECT_FALSE(panel.dateEdited());
    EXPECT_EQ(panel.dateText(), QStringLiteral("2026-03-05"));
}

TEST_F(CodingPanel, TheEmReviewShowsOnlyItsItems)
{
    openController();
    // The demo record's CPT family holds the office visit's E/M item and another procedure.
    const Json cpt = record()["coding"]["families"]["cpt"]["items"];
    // Fixes what the test relies on: one item for each variant of the panel. If the demo record
    // changes, the failure appears here and not as a puzzling missing button further down.
    ASSERT_EQ(cpt.size(), 2u);
    ASSERT_EQ(cpt[0]["id"], "cpt.office-em");
    ASSERT_EQ(cpt[1]["id"], "cpt-2");

    openPanel(true);
    EXPECT_EQ(screen.text(QStringLiteral("codingCardSubtitle")),
              QStringLiteral("Optional · Clinical signing can continue"));
    EXPECT_EQ(model().cardTitle(), QStringLiteral("E/M code review"));
    EXPECT_FALSE(shown(QStringLiteral("codingServiceDate")));
    // The E/M variant has a single tile and neither the date field nor a button for adding a code;
    // the item cpt-2 must not be created at all, not merely hidden.
    ASSERT_EQ(model().families()->count(), 1);
    EXPECT_EQ(model().families()->tiles()[0].title, QStringLiteral("E/M suggestions"));
    EXPECT_TRUE(shown(QStringLiteral("coding-correct-cpt-cpt.office-em")));
    EXPECT_EQ(find(QStringLiteral("coding-correct-cpt-cpt-2")), nullptr);
    EXPECT_FALSE(shown(QStringLiteral("coding-add-cpt")));

    // Only the screen is closed. The controller and its record stay, so the second panel shows the
    // other half of the very same data.
    screen.close();
    openPanel(false);
    EXPECT_EQ(model().families()->count(), 5);
    EXPECT_EQ(model().families()->tiles()[1].title, QStringLiteral("Other CPT codes"));
    EXPECT_TRUE(shown(QStringLiteral("coding-correct-cpt-cpt-2")));
    EXPECT_EQ(find(QStringLiteral("coding-correct-cpt-cpt.office-em")), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("coding-add-cpt")));
}

TEST_F(CodingPanel, TheCatalogSearchTakesTwoToTwoHundredCharacters)
{
    CanonicalCodingPanelModel &panel = openPanel();
    click(QStringLiteral("coding-correct-icd10cm-icd10cm-1"));
    CodingCatalogSearchModel *search = panel.catalog();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->title(), QStringLiteral("Select ICD-10-CM"));
    const auto searches = [this] { return workspaceRequestsTo("POST", kDraftSearch).size(); };

    // Four characters as typed, but one after trimming, which is below the minimum of two.
    // searchNow is then run despite canSearch being false, to show that it refuses by itself and
    // posts nothing.
    search->setQuery(QStringLiteral("  c "));
    EXPECT_FALSE(search->canSearch());
    runTask(search->searchNow());
    EXPECT_EQ(searches(), 0);

    // Text that is too long is cut rather than rejected: 201 characters go in and 200 remain.
    search->setQuery(QString(201, QLatin1Char('x')));
    EXPECT_EQ(search->query().size(), 200);

    search->setQuery(QStringLiteral("zzz-nothing"));
    runTask(search->searchNow());
    EXPECT_TRUE(search->showsNoResults());

    // The blanks are removed before sending, so the request carries \"upper\". That word occurs in
    // the description of J06.9, not in its code. The new result must also clear the earlier
    // message that nothing was found.
    search->setQuery(QStringLiteral(" upper "));
    runTask(search->searchNow());
    EXPECT_EQ(bodyOf(workspaceRequestsTo("POST", kDraftSearch).last())["query"], "upper");
    ASSERT_EQ(search->results()->count(), 1);
    EXPECT_EQ(search->results()->entries()[0].code, QStringLiteral("J06.9"));
    EXPECT_FALSE(search->showsNoResults());

    // A pick corrects the item it was opened for.
    search->choose(0);
    waitForCoding();
    EXPECT_EQ(panel.catalog(), nullptr);
    EXPECT_EQ(lastAction(), Json({{"type", "catalog_selection"},
                                  {"family", "icd10cm"},
                                  {"itemId", "icd10cm-1"},
                                  {"code", "J06.9"}}));
}

TEST_F(CodingPanel, AddingACodeGivesItAFreshItemId)
{
    CanonicalCodingPanelModel &panel = openPanel();
    click(QStringLiteral("coding-add-icd10cm"));
    ASSERT_NE(panel.catalog(), nullptr);
    panel.catalog()->setQuery(QStringLiteral("I10"));
    runTask(panel.catalog()->searchNow());
    panel.catalog()->choose(0);
    waitForCoding();
    const Json action = lastAction();
    EXPECT_EQ(action["type"], "catalog_selection");
    EXPECT_EQ(action["code"], "I10");
    const std::string itemId = action["itemId"].get<std::string>();
    // The id is not known beforehand, so only its length and its difference from the existing item
    // are checked. Reusing icd10cm-1 would replace that item instead of adding a code.
    EXPECT_EQ(itemId.size(), 32U);
    EXPECT_NE(itemId, "icd10cm-1");
}

TEST_F(CodingPanel, ASearchOfARecordThatNeedsSynchronizingFails)
{
    CanonicalCodingPanelModel &panel = openPolling();
    click(QStringLiteral("coding-correct-icd10cm-icd10cm-1"));
    ASSERT_NE(panel.catalog(), nullptr);

    // Read in the background, which leaves the dialog open. The controller
    // synchronized this very source already and sends nothing of its own.
    served["requiresSynchronization"] = true;
    advanceFor(CanonicalCodingController::pollInterval);
    ASSERT_TRUE(coding->workspace()->requiresSynchronization);

    const auto searches = workspaceRequestsTo("POST", kDraftSearch).size();
    panel.catalog()->setQuery(QStringLiteral("cough"));
    runTask(panel.catalog()->searchNow());
    screen.draw();
    // The failure has to end the search as well: a dialog left in the searching state would never
    // let the clinician try again. The unchanged count below shows that the search was refused
    // before any request was posted.
    EXPECT_TRUE(panel.catalog()->failed());
    EXPECT_FALSE(panel.catalog()->searching());
    EXPECT_EQ(workspaceRequestsTo("POST", kDraftSearch).size(), searches);
    // Asks the controller directly, because the dialog's model only tells that the search failed.
    // The error carries status 409, the one for a conflict.
    EXPECT_EQ(
        WorkspaceOutcome::of(failureOf(coding->search(CodeFamily::icd10cm, QStringLiteral("cough")))).status,
        409);
}

TEST_F(CodingPanel, TheCatalogClosesOnceWhenChangesBecomeImpossible)
{
    CanonicalCodingPanelModel &panel = openPanel();
    // Connected before the click, so the opening is counted as well: one signal to open and one to
    // close make the 2 expected below.
    QSignalSpy catalogs(&panel, &CanonicalCodingPanelModel::catalogChanged);
    click(QStringLiteral("coding-correct-icd10cm-icd10cm-1"));
    ASSERT_NE(panel.catalog(), nullptr);
    const qsizetype before = operations().size();

    // An unsaved edit of the note blocks coding changes, so the open dialog has to close at once,
    // before the autosave runs.
    draftController->edit(kSubjective, QStringLiteral("Cough for four days."));
    settle();
    EXPECT_EQ(panel.catalog(), nullptr);
    EXPECT_EQ(catalogs.count(), 2) << "opened, then closed once";
    // Lets the autosave and whatever follows it happen. The dialog is already gone, so this must
    // not announce a second closing.
    advanceFor(CanonicalDraftController::defaultAutosaveDelay);
    EXPECT_EQ(catalogs.count(), 2);
    // Looks only at operations sent since the dialog opened. Others may rightly follow from the
    // saved note, but a catalog selection must not be among them.
    for (qsizetype sent = before; sent < operations().size(); ++sent)
        EXPECT_NE(bodyOf(operations()[sent])["action"]["type"], "catalog_selection");
}

TEST_F(CodingPanel, APickOvertakenByAnotherRevisionIsDropped)
{
    // An assessment still running keeps the record read in the background,
    // which leaves the dialog open.
    CanonicalCodingPanelModel &panel = openPolling();
    ASSERT_TRUE(coding->workspace()->hasActiveAssessments());
    click(QStringLiteral("coding-add-icd10cm"));
    ASSERT_NE(panel.catalog(), nullptr);
    panel.catalog()->setQuery(QStringLiteral("cough"));
    runTask(panel.catalog()->searchNow());
    ASSERT_EQ(panel.catalog()->results()->count(), 1);

    // Makes the record look changed from somewhere else: another revision id and a version one
    // higher, with the families untouched. The results on screen were found under the earlier
    // revision.
    served["coding"]["revisionId"] = "coding-revision-elsewhere";
    served["coding"]["version"] = served["coding"]["version"].get<int>() + 1;
    advanceFor(CanonicalCodingController::pollInterval);
    ASSERT_EQ(coding->workspace()->codingRevisionId, QStringLiteral("coding-revision-elsewhere"));
    // The background read must not close the dialog. The refusal has to come from the pick itself,
    // which notices that the revision has moved on.
    ASSERT_NE(panel.catalog(), nullptr);

    const qsizetype before = operations().size();
    panel.catalog()->choose(0);
    settle();
    // The dialog closes without sending anything, so a code chosen against the old revision is
    // never written onto the new one.
    EXPECT_EQ(panel.catalog(), nullptr);
    EXPECT_EQ(operations().size(), before);
}

TEST_F(CodingPanel, ACatalogForAnUnavailableReferenceNeverOpens)
{
    openController();
    Json document = record();
    // One object serves both places that describe the reference. The family's assessment and its
    // availability are changed too, so the record tells the same story throughout.
    const Json unavailable = {
        {"family", "rxnorm"}, {"status", "unavailable"}, {"reason", "reference_missing"}};
    document["references"]["rxnorm"] = unavailable;
    document["coding"]["families"]["rxnorm"]["reference"] = unavailable;
    document["coding"]["families"]["rxnorm"]["assessment"] = {{"status", "unavailable"},
                                                              {"reason", "reference_missing"}};
    document["assessments"]["rxnorm"]["availability"] = "reference_unavailable";
    serve(document);
    CanonicalCodingPanelModel &panel = openPanel();
    panel.correct(QStringLiteral("rxnorm"));
    EXPECT_EQ(panel.catalog(), nullptr);
    // The same call for a family with a reference does open the dialog, which shows that the
    // refusal above was for rxnorm alone and not a panel that opens nothing.
    panel.correct(QStringLiteral("icd10cm"));
    EXPECT_NE(panel.catalog(), nullptr);
}

TEST_F(CodingPanel, EvidenceOutlivedByTheDraftSaysSo)
{
    CanonicalCodingPanelModel &panel = openPanel();
    click(QStringLiteral("coding-row-icd10cm-icd10cm-1/candidate/candidate-R05.9-evidence-1"));
    ASSERT_TRUE(panel.evidenceOpen());
    const CanonicalClinicalField *subjective = nullptr;
    for (const CanonicalClinicalField &field : draftController->workspace()->fields()) {
        if (field.path == kSubjective)
            subjective = &field;
    }
    ASSERT_NE(subjective, nullptr);
    // The dialog shows the label and text of the note's field, so these must be compared before
    // the edit below changes the draft.
    EXPECT_EQ(panel.evidenceTitle(), subjective->label);
    EXPECT_EQ(panel.evidenceBody(), subjective->text);

    draftController->edit(kSubjective, QStringLiteral("Cough for four days."));
    advanceFor(CanonicalDraftController::defaultAutosaveDelay);
    waitForCoding();
    // The dialog stays open and changes its words. Closing it without notice, or still showing the
    // old text as if it were current, would both mislead the reader.
    EXPECT_TRUE(panel.evidenceOpen());
    EXPECT_EQ(panel.evidenceTitle(), QStringLiteral("Coding evidence"));
    EXPECT_EQ(panel.evidenceBody(),
              QStringLiteral("This evidence is no longer available in this workspace."));
    panel.closeEvidence();
    EXPECT_FALSE(panel.evidenceOpen());
}

TEST_F(CodingPanel, AnUnchangedBackgroundReadRebuildsNothing)
{
    CanonicalCodingPanelModel &panel = openPolling();
    ASSERT_TRUE(coding->workspace()->hasActiveAssessments());

    CodingFamilyListModel *families = panel.families();
    ModelSignals tiles(families);
    // The spies cannot be copied or moved, so the vector keeps pointers. They follow the order of
    // the tiles, which lets rows[0] stand for ICD-10-CM further down.
    std::vector<std::unique_ptr<ModelSignals>> rows;
    for (const auto &tile : families->tiles())
        rows.push_back(std::make_unique<ModelSignals>(families->rowsOf(tile.family)));
    // A QPointer becomes null when its item is destroyed. A plain pointer could compare equal by
    // chance if a rebuilt item landed at the same address.
    const QPointer<QQuickItem> tile = find(QStringLiteral("coding-family-icd10cm"));
    const QPointer<QQuickItem> line =
        find(QStringLiteral("coding-row-icd10cm-icd10cm-1/candidate/candidate-R05.9"));
    ASSERT_TRUE(tile && line);
    const int reads = contract->codingReads(kDraft);
    const qsizetype served0 = workspaceRequestsTo("GET", kDraftCoding).size();

    for (int poll = 0; poll < 3; ++poll)
        advanceFor(CanonicalCodingController::pollInterval);

    // Proves that the polls really took place. Without it, the zero counts below would also pass
    // if nothing had been read at all.
    EXPECT_EQ(workspaceRequestsTo("GET", kDraftCoding).size(), served0 + 3) << "read three times";
    (void)reads;
    EXPECT_EQ(tiles.total(), 0);
    for (const auto &spy : rows)
        EXPECT_EQ(spy->total(), 0);
    EXPECT_EQ(find(QStringLiteral("coding-family-icd10cm")), tile.data());
    EXPECT_EQ(find(QStringLiteral("coding-row-icd10cm-icd10cm-1/candidate/candidate-R05.9")), line.data());

    // A changed candidate tells its own row and nothing else.
    served["coding"]["families"]["icd10cm"]["items"][0]["candidates"][0]["catalog"]["display"] = "Cough, dry";
    advanceFor(CanonicalCodingController::pollInterval);
    qsizetype told = 0;
    for (const auto &spy : rows)
        told += spy->total();
    // Summed over every family, so a signal from any other list would be noticed. The next line
    // shows that the single one is a dataChanged from ICD-10-CM, not a reset or a removal followed
    // by an insertion.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(rows[0]->changed.count(), 1);
    EXPECT_EQ(tiles.total(), 0);
    // Still the same item: the row took its new text in place, so focus and scroll position have
    // no reason to be lost.
    EXPECT_EQ(find(QStringLiteral("coding-row-icd10cm-icd10cm-1/candidate/candidate-R05.9")), line.data());
}

TEST_F(CodingPanel, StatusTextsFollowTheController)
{
    openController();
    Json document = record();
    // Two families are affected, and the message has to name both by their display names in one
    // sentence, leaving out those that still work.
    document["assessments"]["icd10cm"]["availability"] = "provider_unavailable";
    document["assessments"]["snomedct"]["availability"] = "provider_unavailable";
    serve(document);
    CanonicalCodingPanelModel &panel = openPanel();
    EXPECT_EQ(screen.text(QStringLiteral("codingProviderUnavailable")),
              QStringLiteral("Automatic suggestions are currently unavailable for ICD-10-CM, SNOMED CT."));
    EXPECT_EQ(panel.cardSubtitle(), QStringLiteral("Optional · Clinical signing can continue"));

    Json paused = record();
    // Every family is paused here, and one general message is expected in place of a list of
    // names.
    for (auto &[family, state] : paused["assessments"].items())
        state["availability"] = "paused";
    serve(paused);
    EXPECT_EQ(panel.pausedText(),
              QStringLiteral("Automatic coding suggestions are paused. Clinical signing remains available."));

    // The controller does not synchronize again by itself for a source it has already handled, so
    // the panel must offer the button. Until then the review list is hidden, since it would show
    // results for an outdated record.
    serveStale(record());
    EXPECT_TRUE(shown(QStringLiteral("codingRefresh")));
    EXPECT_TRUE(enabled(QStringLiteral("codingRefresh")));
    EXPECT_FALSE(shown(QStringLiteral("codingReviewPanel")));
    EXPECT_EQ(panel.dateHelp(), QStringLiteral("Used for coding references for this visit."));
    click(QStringLiteral("codingRefresh"));
    waitForCoding();
    EXPECT_EQ(lastAction(), Json({{"type", "synchronize"}}));

    // A conflict says to load again; closing the controller empties the panel.
    backend.route("GET", kCodingRoute,
                  answer([] { return ContractReply::error(409, "CANONICAL_CODING_CONFLICT", "Changed."); }));
    runTask(coding->load());
    waitForCoding();
    EXPECT_EQ(
        screen.text(QStringLiteral("codingFailure")),
        QStringLiteral("The note or coding record changed. Load the current record before continuing."));
    EXPECT_TRUE(shown(QStringLiteral("codingLoadCurrent")));
    // After a conflict only loading is offered. Sending the same change again would still rest on
    // the outdated record.
    EXPECT_FALSE(shown(QStringLiteral("codingRetryChange")));

    coding->invalidate();
    screen.draw();
    EXPECT_FALSE(shown(QStringLiteral("CanonicalCodingPanel")));
    EXPECT_TRUE(panel.dateText().isEmpty());
}

TEST_F(CodingPanel, PollingRunOutOffersACheck)
{
    CanonicalCodingPanelModel &panel = openPolling();
    EXPECT_EQ(
        panel.backgroundText(),
        QStringLiteral("Checking coding suggestions in the background. You can continue reviewing and sign "
                       "this note."));
    // The served record never changes, so each read finds the assessment still waiting. After
    // pollLimit intervals the controller stops by itself and says so instead of polling forever.
    for (int poll = 0; poll < CanonicalCodingController::pollLimit; ++poll)
        advanceFor(CanonicalCodingController::pollInterval);
    ASSERT_TRUE(coding->pollingExhausted());
    EXPECT_EQ(panel.backgroundText(),
              QStringLiteral("Coding suggestions are still processing. You can check their status again."));
    click(QStringLiteral("codingCheckStatus"));
    waitForCoding();
    // Checking by hand sets the count back to 0, which gives the controller a full new round of
    // background reads; the button disappears because polling is possible again.
    EXPECT_EQ(coding->pollCount(), 0);
    EXPECT_FALSE(shown(QStringLiteral("codingCheckStatus")));
}

TEST_F(CodingPanel, LooksRightInEveryTheme)
{
    openPanel();
    // Tall enough for the long list of families, so that the pictures show more than its top.
    screen.window.resize(640, 2200);
    screen.keepInFourThemes(QStringLiteral("coding-panel"));
    screen.close();
    // The second variant uses the same controller and is kept under a name of its own, so its
    // pictures do not replace the first set.
    openPanel(true);
    screen.keepInFourThemes(QStringLiteral("coding-panel-em"));
}

} // namespace
} // namespace np::test
