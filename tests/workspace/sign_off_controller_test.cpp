// The sign-off controller through the session gateway of a clinician signed
// in through the hosted flow, against the contract backend, with every
// retry wait on the manual clock.

#include "tests/workspace/sign_off_fixture.h"

#include "app/identity/auth_service.h"
#include "app/workspace/billing_mdm_workspace.h"
#include "app/workspace/billing_time_workspace.h"
#include "app/workspace/coding_operation.h"
#include "app/workspace/sign_off_controller.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_documents.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using State = CanonicalSignState;

// Opens controllers whose link to the draft is a set of flags, and reads their writes back from
// the backend's request log. A test starts an operation with spawn(), steps through its waits with
// answerAndWait() and ends with waitFor(), then compares the state with what was sent. The counts
// cover requests since the last mark().
class SignOff : public SignOffSessionTest {
public:
    CanonicalSignOffController &open()
    {
        // The callbacks read the flags when they are called, so a test can change the draft's
        // answer while an operation is under way. Both adopting callbacks go through
        // adoptAnswer(), which makes MDM and time statements succeed or fail alike.
        return keep(std::make_unique<CanonicalSignOffController>(
            draftRecord(), makeGateway(), [this] { return sameDraft; },
            [this](const CanonicalDraftWorkspace &) { return adoptAnswer(); },
            [this](const CanonicalDraftWorkspace &) { return adoptAnswer(); },
            ClinicianSignaturePreferences::fromJson(signaturePreferencesJson(3))));
    }

    // Once attempt `sent` went out, lets time pass in steps of `wait` until
    // the next one goes; nothing goes before the first step has passed.
    void answerAndWait(int sent, std::chrono::milliseconds wait)
    {
        // Signatures and statement saves are counted together, so the helper serves either kind of
        // write. A test that mixes them has to number its attempts across both.
        const auto count = [this] { return signs().size() + patches().size(); };
        EXPECT_TRUE(spinUntil([&] { return count() >= sent; }));
        // Settling before the exact comparison gives an attempt that goes out too early the chance
        // to be seen. After the check, any further send must come from moving the clock.
        settle();
        EXPECT_EQ(count(), sent);
        // The clock is moved by `wait` up to 20 times, and after each step the next send gets 100
        // ms to appear. Repeating the step covers a retry wait that starts a little later than the
        // first move. With 1 s steps, a missing attempt is reported after 20 s of manual time.
        for (int step = 0; step < 20; ++step) {
            advance(wait);
            if (spinUntil([&] { return count() > sent; }, 100ms))
                return;
        }
        // This does not stop the test, so the checks that follow in the caller still run and show
        // the state that was reached.
        ADD_FAILURE() << "attempt " << sent + 1 << " never went";
    }

    // Forgets the requests so far: each case of a table counts its own.
    void mark() { since = static_cast<int>(backend.requests().size()); }

    QList<ContractRequest> sentSinceMark(const QByteArray &method, const QString &path) const
    {
        QList<ContractRequest> found;
        const auto all = backend.requests();
        for (int i = since; i < static_cast<int>(all.size()); ++i) {
            // The path is compared whole, so a request to the workspace's sign path is not
            // mistaken for one to the workspace itself.
            if (all[i].method == method && all[i].path == path)
                found << all[i];
        }
        return found;
    }
    QList<ContractRequest> signs() const
    {
        return sentSinceMark("POST", workspacePath + QStringLiteral("/sign"));
    }
    QList<ContractRequest> patches() const { return sentSinceMark("PATCH", workspacePath); }

    int since = 0;
    // A member and not a constant, because the contract tests below point it at the demo draft.
    // signs() and patches() both build on it.
    QString workspacePath = kWorkspacePath;

    bool adoptAnswer() const
    {
        // The exception comes before the flag, so with adoptThrows set the value of adopt plays no
        // part.
        if (adoptThrows)
            throw std::runtime_error("the draft could not take the update");
        return adopt;
    }

    bool sameDraft = true;
    bool adopt = true;
    bool adoptThrows = false;
};

TEST_F(SignOff, AVerifiedSignatureEndsSigned)
{
    CanonicalSignOffController &controller = open();
    ASSERT_EQ(controller.state(), State::review);
    ASSERT_TRUE(controller.canConfirm());
    spawn(controller.sign());
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::signedOff);
    EXPECT_EQ(signs().size(), 1);
}

TEST_F(SignOff, ATransientFailureIsSentThreeTimesWithTheSameBodyThenWaitsForTheClinician)
{
    // The fault is injected three times per case, once for each automatic attempt. The fourth
    // send, started by the clinician, therefore meets a backend that answers normally.
    struct Case {
        const char *name;
        ContractFault fault;
    };
    const std::vector<Case> cases{
        {"dropped connection", ContractFault::dropConnection()},
        {"408", ContractFault::answer(ContractReply::error(408, "TIMEOUT", "Timed out."))},
        {"429", ContractFault::answer(ContractReply::error(429, "THROTTLED", "Slow down."))},
        {"503", ContractFault::answer(ContractReply::error(503, "UNAVAILABLE", "Down."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        CanonicalSignOffController &controller = open();
        inject("POST", kSignRoute, 3, c.fault);
        spawn(controller.sign());
        // The first wait is stepped in 1 s and the second in 3 s. After the third attempt no wait
        // follows: the operation ends in needsRetry and the next send is up to the clinician.
        answerAndWait(1, 1s);
        answerAndWait(2, 3s);
        waitFor(controller);
        EXPECT_EQ(controller.state(), State::needsRetry);
        ASSERT_EQ(signs().size(), 3);
        // Equal bodies show that a retry repeats the first request instead of building a new one.
        // With a new body, a signature whose answer was lost could not be recognised as the same
        // one.
        EXPECT_EQ(signs()[0].body, signs()[2].body);

        // "Check signature again" repeats the very request, and it now lands.
        spawn(controller.sign());
        waitFor(controller);
        EXPECT_EQ(controller.state(), State::signedOff);
        ASSERT_EQ(signs().size(), 4);
        EXPECT_EQ(signs()[3].body, signs()[0].body);
    }
}

TEST_F(SignOff, TheServersRefusalsLeadToReviewOrClose)
{
    // Besides the end state, a row says whether a review message is set and whether the signature
    // preferences are still held. A review that keeps the preferences can go on with them, while a
    // changed signature means they have to be read again.
    struct Case {
        int status;
        const char *code;
        State state;
        bool message;
        bool preferencesKept;
    };
    // The status and the code decide together. BILLING_MDM_RECONFIRMATION_REQUIRED closes the
    // session when it comes with 403 but leads to review with 409, and SIGN_OFF_DISABLED leads to
    // review although a 503 with another code is retried in the test above.
    const std::vector<Case> cases{
        {403, "BILLING_MDM_RECONFIRMATION_REQUIRED", State::closed, false, false},
        {404, "NOT_FOUND", State::closed, false, false},
        {503, "SIGN_OFF_DISABLED", State::needsReview, false, true},
        {409, "CLINICIAN_SIGNATURE_CHANGED", State::needsReview, true, false},
        {409, "BILLING_MDM_RECONFIRMATION_REQUIRED", State::needsReview, true, true},
        {422, "BILLING_TIME_RECONFIRMATION_REQUIRED", State::needsReview, true, true},
        {409, "CANONICAL_WORKSPACE_VERSION_CONFLICT", State::needsReview, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
        mark();
        CanonicalSignOffController &controller = open();
        inject("POST", kSignRoute, 1, ContractFault::answer(ContractReply::error(c.status, c.code, "No.")));
        QSignalSpy told(&controller, &CanonicalSignOffController::changed);
        spawn(controller.sign());
        waitFor(controller);
        EXPECT_EQ(controller.state(), c.state);
        EXPECT_EQ(controller.reviewMessage().has_value(), c.message);
        EXPECT_EQ(controller.preferences().has_value(), c.preferencesKept);
        // One send per case: these answers are final, and repeating the request would not change
        // them.
        EXPECT_EQ(signs().size(), 1);
        EXPECT_GT(told.count(), 0);
        EXPECT_FALSE(controller.isBusy());
    }
}

TEST_F(SignOff, ASignedAnswerWithoutTheReviewedSignatureIsNotTakenAsSigned)
{
    CanonicalSignOffController &controller = open();
    Json unsignedLook = signedReply();
    // The answer has the status of a success and lacks nothing but the signature's appearance. The
    // controller must not report the note as signed on the status alone, so it ends in needsRetry,
    // from where the same request can be sent again.
    unsignedLook.erase("signatureAppearance");
    inject("POST", kSignRoute, 1, ContractFault::answer(ContractReply::json(201, unsignedLook)));
    spawn(controller.sign());
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::needsRetry);
    EXPECT_EQ(signs().size(), 1);
}

TEST_F(SignOff, LosingTheDraftDuringAWaitClosesTheSessionWithoutAnotherSend)
{
    CanonicalSignOffController &controller = open();
    // Three failures are prepared although one is used. If the controller did send again, the
    // attempt would fail and be counted instead of ending the test in a signature.
    inject("POST", kSignRoute, 3, ContractFault::dropConnection());
    QSignalSpy told(&controller, &CanonicalSignOffController::changed);
    spawn(controller.sign());
    EXPECT_TRUE(spinUntil([this] { return signs().size() == 1; }));
    settle();
    // Changed while the controller waits for its second attempt. The callback is asked again when
    // the wait is over, so the loss is noticed before anything more is sent.
    sameDraft = false;
    advance(1s);
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::closed);
    // Closing also drops the workspace, so that no content of a draft the session no longer
    // belongs to stays readable.
    EXPECT_FALSE(controller.workspace().has_value());
    EXPECT_EQ(signs().size(), 1);
    EXPECT_GT(told.count(), 0);
}

TEST_F(SignOff, AnMdmStatementIsAdoptedOnlyAsTheVeryNextRevisionOfItsOwnClinician)
{
    billTheDraft();
    // Kept apart from `draft`, which each case sets back to this copy, so a case starts from the
    // same version and the same statement.
    const Json base = draft;
    const QString me = published()->userId();

    // `adopted` is what the draft answers when offered the reply, not what the controller decides.
    // Two rows have a draft that says yes and a controller that still goes to review.
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        bool adopted;
        State state;
    };
    const std::vector<Case> cases{
        {"the very next revision", [](Json &) {}, true, State::review},
        {"two versions ahead", [](Json &r) { r["noteVersion"] = r["noteVersion"].get<long long>() + 1; },
         true, State::needsReview},
        {"another clinician's statement",
         [](Json &r) {
             // The actor is stored in the revision and again in the billing part. Both are changed
             // together, so the reply agrees with itself and differs from the expected one only in
             // whose statement it is.
             r["revision"]["billingMdmAttestation"]["actorUserId"] = "someone-else";
             r["billingMdm"]["attestation"]["actorUserId"] = "someone-else";
         },
         true, State::needsReview},
        {"the draft does not adopt it", [](Json &) {}, false, State::needsReview},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        draft = base;
        adopt = c.adopted;
        CanonicalSignOffController &controller = open();
        Json reply = billingSuccessorDocument(base);
        // The successor document has to name the signed-in clinician before a case changes it, or
        // the first row would fail for the wrong reason.
        reply["revision"]["billingMdmAttestation"]["actorUserId"] = me.toStdString();
        reply["billingMdm"]["attestation"]["actorUserId"] = me.toStdString();
        c.change(reply);
        Json statement = CanonicalDraftWorkspace::fromJson(base).billingMdm()->attestation()->toInput();
        inject("PATCH", kPatchRoute, 1, ContractFault::answer(ContractReply::json(200, reply)));
        // Touching the selection marks the input as unsaved, which blocks signing until the
        // statement is stored. Otherwise a note could be signed with a level other than the one on
        // the panel.
        controller.mdmSelectionChanged();
        EXPECT_TRUE(controller.hasUnsavedMdmInput());
        EXPECT_FALSE(controller.canConfirm());
        spawn(controller.saveMdmAttestation(statement));
        // The panel's later edits reach neither the send nor the comparison.
        statement["mdmLevel"] = "high";
        waitFor(controller);
        EXPECT_EQ(controller.state(), c.state);
        ASSERT_EQ(patches().size(), 1);
        const Json sent = Json::parse(patches()[0].body.toStdString());
        EXPECT_EQ(sent["action"]["type"], "mdm_attestation");
        // The level was changed after the save had been started. The body must still carry the
        // earlier one, so the operation has to work from its own copy of the statement.
        EXPECT_NE(sent["action"]["attestation"]["mdmLevel"], "high");
        if (c.state == State::review) {
            EXPECT_EQ(controller.workspace()->noteVersion(), base["noteVersion"].get<long long>() + 1);
            EXPECT_FALSE(controller.hasUnsavedMdmInput());
        } else {
            // Whatever the draft answered, a reply that leads to review leaves the controller on
            // the base version. It does not go on with a revision it has not accepted.
            EXPECT_EQ(controller.workspace()->noteVersion(), base["noteVersion"].get<long long>());
        }
    }
}

TEST_F(SignOff, AnAdoptionThatFailsIsARefusalAndEndsTheWrite)
{
    billTheDraft();
    const Json base = draft;
    const std::string me = published()->userId().toStdString();
    // Set for the whole test: here the callback does not say no but throws, and both kinds of save
    // have to treat that as a refusal.
    adoptThrows = true;

    for (const bool mdm : {true, false}) {
        SCOPED_TRACE(mdm ? "MDM" : "time");
        CanonicalSignOffController &controller = open();
        Json reply = billingSuccessorDocument(base);
        // Both statements in the reply are given to the current clinician in both rounds, so the
        // exception is the one reason left for turning it down.
        reply["revision"]["billingMdmAttestation"]["actorUserId"] = me;
        reply["billingMdm"]["attestation"]["actorUserId"] = me;
        reply["revision"]["billingTimeAttestation"]["actorUserId"] = me;
        reply["billingTime"]["attestation"]["actorUserId"] = me;
        inject("PATCH", kPatchRoute, 1, ContractFault::answer(ContractReply::json(200, reply)));
        const CanonicalDraftWorkspace reviewed = CanonicalDraftWorkspace::fromJson(base);
        if (mdm)
            spawn(controller.saveMdmAttestation(reviewed.billingMdm()->attestation()->toInput()));
        else
            spawn(controller.saveTimeAttestation(reviewed.billingTime()->attestation()->toInput()));
        waitFor(controller);
        // The exception leaves the operation midway. The busy mark must be cleared all the same,
        // or the controller would accept no further action.
        EXPECT_FALSE(controller.isBusy());
        EXPECT_EQ(controller.state(), State::needsReview);
        EXPECT_EQ(controller.workspace()->noteVersion(), base["noteVersion"].get<long long>())
            << "the reply the draft did not take is not signed";
    }
}

TEST_F(SignOff, AStatementSaveRetriesWithTheSameOperationAndCanBeSentAgain)
{
    billTheDraft();
    CanonicalSignOffController &controller = open();
    // The three dropped connections cover the automatic attempts of one save. The reply for the
    // clinician's own retry is injected later, once these are used up.
    inject("PATCH", kPatchRoute, 3, ContractFault::dropConnection());
    spawn(controller.saveTimeAttestation(
        CanonicalDraftWorkspace::fromJson(draft).billingTime()->attestation()->toInput()));
    answerAndWait(1, 1s);
    answerAndWait(2, 3s);
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::timeNeedsRetry);
    ASSERT_EQ(patches().size(), 3);
    // The statement is sent as the same operation each time, in the automatic attempts and again
    // in retryTimeSave() below. The body of the fourth send is therefore compared with that of the
    // first.
    EXPECT_EQ(patches()[0].body, patches()[2].body);

    // `draft` has not changed since the save began, as no reply was taken. Its successor is one
    // version ahead and is accepted as the next revision.
    Json reply = billingSuccessorDocument(draft);
    reply["revision"]["billingTimeAttestation"]["actorUserId"] = published()->userId().toStdString();
    reply["billingTime"]["attestation"]["actorUserId"] = published()->userId().toStdString();
    inject("PATCH", kPatchRoute, 1, ContractFault::answer(ContractReply::json(200, reply)));
    spawn(controller.retryTimeSave());
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::review);
    ASSERT_EQ(patches().size(), 4);
    EXPECT_EQ(patches()[3].body, patches()[0].body);
}

TEST_F(SignOff, DisposalClosesQuietlyAndReadinessIsAnnouncedOnlyWhenSettled)
{
    CanonicalSignOffController &controller = open();
    QSignalSpy told(&controller, &CanonicalSignOffController::changed);
    // With false as the second argument the controller takes the news in, so canConfirm() is
    // false, but emits no signal. The first call with true is announced, and an identical second
    // call is not.
    controller.billingReviewReadinessChanged(false, false);
    EXPECT_EQ(told.count(), 0);
    EXPECT_FALSE(controller.canConfirm());
    controller.billingReviewReadinessChanged(false, true);
    EXPECT_EQ(told.count(), 1);
    controller.billingReviewReadinessChanged(false, true);
    EXPECT_EQ(told.count(), 1);
    // Disposal closes the session without a signal, and a later readiness change does nothing. The
    // count therefore stays at 1 although the state has changed.
    controller.dispose();
    controller.billingReviewReadinessChanged(true, true);
    EXPECT_EQ(controller.state(), State::closed);
    EXPECT_EQ(told.count(), 1);
}

TEST_F(SignOff, AddendumTargetsPageOlderAndRefuseAPageThatDoesNotFollow)
{
    // Two targets and a cursor to an older page. The note and patient are set to those of the
    // session, since a page of another patient ends it, as the last step shows.
    targets = addendumTargetsDocument(2, "older-1");
    targets["noteId"] = kNote.toStdString();
    targets["patientId"] = kPatient.toStdString();
    targets["notes"][1]["eligible"] = false;
    CanonicalSignOffController &controller = open();
    // Choosing the addendum starts the first load by itself, so the test only waits for it. The
    // later pages are requested through loadTargets().
    controller.chooseAddendum(true);
    EXPECT_TRUE(spinUntil([&controller] { return !controller.targetsLoading(); }));
    ASSERT_EQ(controller.targets().size(), 2);
    EXPECT_EQ(controller.targetsCursor(), QStringLiteral("older-1"));

    // Not eligible, or not on show: nothing changes.
    controller.selectTarget(QStringLiteral("target-1"));
    controller.selectTarget(QStringLiteral("target-7"));
    EXPECT_FALSE(controller.selectedTarget().has_value());
    EXPECT_FALSE(controller.canConfirm());

    controller.selectTarget(QStringLiteral("target-0"));
    ASSERT_TRUE(controller.addendum().has_value());
    EXPECT_FALSE(controller.canConfirm()) << "an addendum needs its summary";
    // The summary is trimmed before it is stored. That is also why blanks alone, tried further
    // down, do not make the addendum ready to sign.
    controller.editAddendumSummary(QStringLiteral("  Corrected the dose.  "));
    EXPECT_TRUE(controller.canConfirm());
    // A text of 2001 characters is too long. It is flagged and blocks signing, but the stored
    // reason stays at the last one that was accepted, so an overlong text is not cut to fit.
    controller.editAddendumSummary(QString(2001, QLatin1Char('x')));
    EXPECT_TRUE(controller.summaryTooLong());
    EXPECT_EQ(controller.addendum()->reason(), QStringLiteral("Corrected the dose."));
    EXPECT_FALSE(controller.canConfirm());
    controller.editAddendumSummary(QStringLiteral("   "));
    EXPECT_FALSE(controller.summaryTooLong());
    EXPECT_FALSE(controller.canConfirm());

    // An older page that repeats the cursor sent does not follow the first.
    spawn(controller.loadTargets());
    EXPECT_TRUE(spinUntil([&controller] { return !controller.targetsLoading(); }));
    EXPECT_TRUE(controller.targetsError().has_value());
    // The backend still returns the first document, whose cursor "older-1" is the very one that
    // was sent. Following it would go round in circles, so the load ends in an error and both the
    // targets and the cursor stay.
    EXPECT_EQ(controller.targets().size(), 2);
    EXPECT_EQ(controller.targetsCursor(), QStringLiteral("older-1"));

    // The older page replaces the list.
    targets = addendumTargetsDocument(1);
    targets["noteId"] = kNote.toStdString();
    targets["patientId"] = kPatient.toStdString();
    spawn(controller.loadTargets());
    EXPECT_TRUE(spinUntil([&controller] { return !controller.targetsLoading(); }));
    EXPECT_FALSE(controller.targetsError().has_value());
    // One target and not three: pages are not added together. The missing cursor marks this as the
    // oldest page.
    EXPECT_EQ(controller.targets().size(), 1);
    EXPECT_FALSE(controller.targetsCursor().has_value());

    // A page of another patient ends the session.
    targets["patientId"] = "patient-9";
    QSignalSpy told(&controller, &CanonicalSignOffController::changed);
    controller.changeTarget();
    spawn(controller.loadTargets(true));
    EXPECT_TRUE(spinUntil([&controller] { return controller.state() == State::closed; }));
    EXPECT_FALSE(controller.targetsLoading());
    EXPECT_GT(told.count(), 1);
}

// The same sessions over the stateful workspace of the demo draft, every
// document read through the session gateway: what the server keeps, refuses
// and answers decides.
class SignOffOnTheContract : public SignOff {
public:
    // The ids and routes here belong to the demo draft, so faults for addendum targets are
    // injected by this route pattern and not by a concrete path.
    inline static const QString kDemo = QStringLiteral("cn-ambient-draft");
    inline static const QString kTargetsRoute =
        QStringLiteral("/api/v2/notes/{noteId}/workspace/addendum-targets");

    void SetUp() override
    {
        SignOff::SetUp();
        // A skip in the base SetUp() returns from that function alone, so it has to be asked for
        // here before anything is installed on the backend.
        if (IsSkipped())
            return;
        demo = installDemoWorkspace();
        // Points signs() and patches() of the base class at the demo draft. Without it they would
        // look for requests to another note and find none.
        workspacePath = QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace");
    }

    // Review & sign opened on the draft as it stands, with a gateway of its own.
    CanonicalSignOffController &openDemo()
    {
        // The gateway is replaced on each call. Controllers opened earlier hold the old one
        // through their own shared pointer and go on working with it.
        gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QStringLiteral("patient-1"), QStringLiteral("enc-1"),
            QStringLiteral("org-demo"));
        const CanonicalDraftWorkspace loaded = runTask(gateway->load(kDemo, published()));
        // These callbacks return the adopt flag directly, so adoptThrows has no effect in the
        // contract tests. Draft and preferences are read as the server has them now; a change made
        // on the server afterwards is what the controller has not reviewed.
        controllers.push_back(std::make_unique<CanonicalSignOffController>(
            loaded, gateway, [this] { return sameDraft; },
            [this](const CanonicalDraftWorkspace &) { return adopt; },
            [this](const CanonicalDraftWorkspace &) { return adopt; },
            ClinicianSignaturePreferences::fromJson(
                demo.signatures->document(PatientsContract::demoClinicianId()))));
        return *controllers.back();
    }

    // Needs the gateway that openDemo() creates; saveContext() creates one itself if there is none
    // yet.
    CanonicalCodingWorkspace coding() { return runTask(gateway->loadCoding(kDemo, published())); }

    // Saves the billing basis on the coding record, as the billing review does.
    void saveContext(const Json &status, const Json &method, const Json &date = "2026-01-05")
    {
        // Opened here for its gateway; the controller that comes with it is not used.
        if (!gateway)
            openDemo();
        const Json context = {{"schemaVersion", "coding-service-context-v1"},
                              {"serviceDate", date},
                              {"serviceFamily", "office_outpatient"},
                              {"patientStatus", status},
                              {"codingMethod", method}};
        // The operation is built on the coding record as just loaded and carries a new operation
        // id, so repeated calls are separate changes and not retries of one.
        const CanonicalCodingWorkspace saved = runTask(gateway->applyCoding(
            kDemo,
            CanonicalCodingOperation(Json{{"type", "service_context"}, {"context", context}}, coding(),
                                     newClientOperationId()),
            published()));
        // Compares what the server stored with what was sent, so a context that was altered on the
        // way is noticed here and not in a later billing check.
        ASSERT_EQ(saved.serviceContext.toJson(), context);
    }

    static Json level(const char *name) { return Json{{"mdmLevel", name}, {"mdmLevelConfirmed", true}}; }

    // A copy of the draft as the server holds it, so a test can edit it freely and has to hand it
    // back through setDraft().
    Json serverDraft() const { return *demo.workspace->draft(kDemo); }

    DemoWorkspace demo;
    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
};

TEST_F(SignOffOnTheContract, TheDemoDraftIsSignedWithTheMdmLevelItsClinicianConfirmed)
{
    saveContext("established", "mdm");
    CanonicalSignOffController &controller = openDemo();
    ASSERT_TRUE(controller.workspace()->billingMdm());
    ASSERT_TRUE(controller.workspace()->billingTime());
    // Read after the billing context was saved, so the increments below count the two statements
    // and the signature and nothing before them.
    const qint64 reviewed = controller.workspace()->noteVersion();
    EXPECT_EQ(coding().reference(CodeFamily::cpt).at("status"), "available");

    controller.mdmSelectionChanged();
    spawn(controller.saveMdmAttestation(level("low")));
    waitFor(controller);
    ASSERT_EQ(controller.state(), State::review);
    EXPECT_EQ(controller.workspace()->noteVersion(), reviewed + 1);
    ASSERT_TRUE(controller.workspace()->billingMdm()->attestation());
    // A low level for an established patient gives 99213. The code is in the server's answer: the
    // statement that was sent has just the level and its confirmation.
    EXPECT_EQ(controller.workspace()->billingMdm()->attestation()->code(), QStringLiteral("99213"));
    EXPECT_TRUE(controller.mdmBelongsToCurrentClinician());
    EXPECT_FALSE(controller.hasUnsavedMdmInput());

    spawn(controller.saveTimeAttestation(Json{
        {"serviceFamily", "office_outpatient"}, {"totalMinutes", 23}, {"qualifyingTimeConfirmed", true}}));
    waitFor(controller);
    ASSERT_EQ(controller.state(), State::review);
    EXPECT_EQ(controller.workspace()->billingTime()->attestation()->totalMinutes(), 23);

    spawn(controller.sign());
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::signedOff);
    const Json signedNote = serverDraft();
    EXPECT_EQ(signedNote["status"], "final");
    EXPECT_EQ(signedNote["revision"]["billingMdmAttestation"]["catalog"]["code"], "99213");
    // One version each for the MDM statement, the time statement and the signature: reviewed + 1,
    // + 2 and + 3.
    EXPECT_EQ(signedNote["noteVersion"], reviewed + 3);
}

TEST_F(SignOffOnTheContract, AStatementSavedButNotHeardOfIsTakenFromItsRepeat)
{
    saveContext("established", "mdm");
    CanonicalSignOffController &controller = openDemo();
    const qint64 reviewed = controller.workspace()->noteVersion();
    // The server saves each attempt's statement, but the answers of the first
    // two are lost on the way back.
    inject("PATCH", kPatchRoute, 2, ContractFault::rewritten([](ContractReply &reply) {
               reply = ContractReply::error(503, "LOST", "Lost.");
           }));
    // The first attempt is the one that creates the new revision. To the controller it looks like
    // a 503, so it repeats the request and learns of the saved statement from the third answer.
    spawn(controller.saveMdmAttestation(level("moderate")));
    answerAndWait(1, 1s);
    answerAndWait(2, 3s);
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::review);
    ASSERT_EQ(patches().size(), 3);
    // The repeat has to be the same request for the server to recognise it. Otherwise the second
    // and third sends would be new statements on an outdated version.
    EXPECT_EQ(patches()[0].body, patches()[2].body);
    EXPECT_EQ(controller.workspace()->noteVersion(), reviewed + 1) << "one revision for the three sends";
    EXPECT_EQ(serverDraft()["noteVersion"], reviewed + 1);
}

TEST_F(SignOffOnTheContract, WithoutACptEditionForTheDayTheMdmLevelWaitsForTheNote)
{
    // A null service date leaves the server without a day to pick the CPT edition by, which the
    // coding record reports as its reason.
    saveContext("established", "mdm", nullptr);
    EXPECT_EQ(coding().reference(CodeFamily::cpt).at("reason"), "service_date_required");
    CanonicalSignOffController &controller = openDemo();
    const qint64 reviewed = controller.workspace()->noteVersion();
    spawn(controller.saveMdmAttestation(level("low")));
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::needsReview);
    ASSERT_TRUE(controller.reviewMessage().has_value());
    EXPECT_EQ(
        *controller.reviewMessage(),
        QStringLiteral("Billing support is unavailable for this service date. Return to the note to omit the "
                       "billing statement or try again later."));
    // The refusal is final and is not retried. The server's version is unchanged as well, so no
    // statement was stored that the clinician was told is unavailable.
    EXPECT_EQ(patches().size(), 1);
    EXPECT_EQ(serverDraft()["noteVersion"], reviewed);
}

TEST_F(SignOffOnTheContract, ASignatureIsTakenOnlyOnceItsAppearanceVerifies)
{
    CanonicalSignOffController &demoController = openDemo();
    // Arranged after opening and before signing: the server makes the signature but leaves its
    // appearance out of the answer.
    ASSERT_TRUE(demo.workspace->answerSignWithoutAppearance(kDemo));
    spawn(demoController.sign());
    waitFor(demoController);
    EXPECT_EQ(demoController.state(), State::needsRetry);
    EXPECT_EQ(signs().size(), 1);
    // Server and controller disagree for the moment: the note is final, but the controller waits
    // for proof. Sending the same body again resolves that without a second signature.
    EXPECT_EQ(serverDraft()["status"], "final") << "the server did sign";

    // "Check signature again" sends the same request, which the server
    // answers in full as the signature it already made.
    spawn(demoController.sign());
    waitFor(demoController);
    EXPECT_EQ(demoController.state(), State::signedOff);
    ASSERT_EQ(signs().size(), 2);
    EXPECT_EQ(signs()[1].body, signs()[0].body);
}

TEST_F(SignOffOnTheContract, TheServersRefusalsEndInReviewOrClose)
{
    struct Case {
        const char *name;
        // Runs after the controller has been opened, so what it changes is news to a session that
        // has already reviewed the draft.
        std::function<void(SignOffOnTheContract &)> before;
        State state;
        bool message;
    };
    const std::vector<Case> cases{
        {"access withdrawn",
         [](SignOffOnTheContract &t) { t.demo.workspace->refuseSign(kDemo, 403, "FORBIDDEN"); },
         State::closed, false},
        {"sign-off switched off",
         [](SignOffOnTheContract &t) { t.demo.workspace->refuseSign(kDemo, 503, "SIGN_OFF_DISABLED"); },
         State::needsReview, false},
        {"signature preferences changed on the server",
         [](SignOffOnTheContract &t) {
             // The controller holds the preferences it was opened with. Raising the version on the
             // server makes them outdated without touching the note.
             ++t.demo.signatures->record(PatientsContract::demoClinicianId()).version;
         },
         State::needsReview, true},
        {"the draft changed since it was reviewed",
         [](SignOffOnTheContract &t) {
             Json changed = t.serverDraft();
             changed["noteVersion"] = changed["noteVersion"].get<long long>() + 1;
             t.demo.workspace->setDraft(changed);
         },
         State::needsReview, false},
        {"the MDM level was confirmed for another kind of visit",
         [](SignOffOnTheContract &t) { t.saveContext("new", "mdm"); }, State::needsReview, true},
        {"the time statement must be confirmed again",
         [](SignOffOnTheContract &t) {
             t.demo.workspace->refuseSign(kDemo, 422, "BILLING_TIME_RECONFIRMATION_REQUIRED");
         },
         State::needsReview, true},
    };
    // An MDM level confirmed for an established patient.
    saveContext("established", "mdm");
    {
        // The statement is saved by a controller of its own, so those opened in the loop find it
        // already confirmed in the draft they load.
        CanonicalSignOffController &first = openDemo();
        spawn(first.saveMdmAttestation(level("low")));
        waitFor(first);
        ASSERT_EQ(first.state(), State::review);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        CanonicalSignOffController &controller = openDemo();
        // Shows that the session was ready to sign before the change, so the refusal comes from
        // the change. Opening anew for each case also takes up what earlier cases left on the
        // server as the reviewed state.
        ASSERT_TRUE(controller.canConfirm());
        c.before(*this);
        spawn(controller.sign());
        waitFor(controller);
        EXPECT_EQ(controller.state(), c.state);
        EXPECT_EQ(controller.reviewMessage().has_value(), c.message);
        EXPECT_EQ(signs().size(), 1);
    }
}

TEST_F(SignOffOnTheContract, AnotherClinicianSigningInDuringAnyWaitEndsTheSessionWithoutAnotherSend)
{
    const QString me = published()->userId();
    struct Write {
        const char *name;
        QByteArray method;
        QString route;
        std::function<QCoro::Task<void>(CanonicalSignOffController &)> start;
    };
    // Each write has two waits between its three attempts. The loops below switch the clinician in
    // each of them, which makes six sessions.
    const std::vector<Write> writes{
        {"sign", "POST", kSignRoute, [](CanonicalSignOffController &c) { return c.sign(); }},
        {"MDM statement", "PATCH", kPatchRoute,
         [](CanonicalSignOffController &c) { return c.saveMdmAttestation(level("low")); }},
        {"time statement", "PATCH", kPatchRoute,
         [](CanonicalSignOffController &c) {
             return c.saveTimeAttestation(Json{{"serviceFamily", "office_outpatient"},
                                               {"totalMinutes", 20},
                                               {"qualifyingTimeConfirmed", true}});
         }},
    };
    saveContext("established", "mdm");
    int other = 0;
    for (const Write &write : writes) {
        for (int waited = 1; waited <= 2; ++waited) {
            SCOPED_TRACE(std::string(write.name) + ", wait " + std::to_string(waited));
            mark();
            // The previous round ended with somebody else signed in, so the clinician is set back
            // before a new session is opened.
            AuthService::setUserId(me);
            CanonicalSignOffController &controller = openDemo();
            inject(write.method, write.route, 3, ContractFault::dropConnection());
            QSignalSpy told(&controller, &CanonicalSignOffController::changed);
            spawn(write.start(controller));
            // For the second wait, the first one has to pass normally. Afterwards two requests
            // have gone out and the controller waits for its third attempt.
            if (waited == 2)
                answerAndWait(1, 1s);
            const auto sent = [&] { return signs().size() + patches().size(); };
            EXPECT_TRUE(spinUntil([&] { return sent() == waited; }));
            settle();
            AuthService::setUserId(QStringLiteral("other-clinician-") + QString::number(++other));
            // Closed at once, before the clock moves: the session reacts to the change of user
            // itself and does not wait for its next attempt to find out.
            EXPECT_EQ(controller.state(), State::closed);
            // Three seconds cover the waits between attempts, so an attempt that was still planned
            // would go out now and be counted.
            advance(3s);
            waitFor(controller);
            EXPECT_EQ(controller.state(), State::closed);
            EXPECT_FALSE(controller.workspace().has_value());
            EXPECT_EQ(sent(), waited);
            EXPECT_GT(told.count(), 0);
            // Fewer faults were used than injected, since the session closed early. The rest would
            // hit the first requests of the next round.
            backend.clearFaults();
        }
    }
    // Leaves the original clinician signed in for the teardown of the fixture.
    AuthService::setUserId(me);
}

TEST_F(SignOffOnTheContract, AFailedTargetPageKeepsTheTargetsOnShowAndIsLoadedAgain)
{
    const auto ids = [](const CanonicalSignOffController &controller) {
        QStringList shown;
        for (const CanonicalAddendumTarget &target : controller.targets())
            shown << target.noteId();
        return shown;
    };
    // A load ends, whatever waits the client puts between its own attempts.
    const auto loaded = [this](CanonicalSignOffController &controller) {
        // Allows up to 20 s of manual time, so the helper does not depend on how many attempts a
        // load makes or how long it waits between them.
        for (int step = 0; step < 20; ++step) {
            if (spinUntil([&controller] { return !controller.targetsLoading(); }, 200ms))
                return;
            advance(1s);
        }
        ADD_FAILURE() << "the page never ended";
    };
    const QStringList firstPage{QStringLiteral("cn-signed"), QStringLiteral("cn-final-1")};
    const QStringList secondPage{QStringLiteral("cn-final-2"), QStringLiteral("cn-final-3")};
    struct Case {
        const char *name;
        ContractFault fault;
    };
    const std::vector<Case> cases{
        {"server error", ContractFault::answer(ContractReply::error(500, "BROKEN", "Broken."))},
        {"dropped connection", ContractFault::dropConnection()},
        {"not a page", ContractFault::malformedBody()},
    };
    // One controller goes through all the cases, so each one also shows that the failure before it
    // left nothing behind.
    CanonicalSignOffController &controller = openDemo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Choosing the addendum again goes back to the first page, although the previous case
        // ended on the second.
        controller.chooseAddendum(true);
        loaded(controller);
        ASSERT_EQ(ids(controller), firstPage);
        ASSERT_TRUE(controller.targetsCursor().has_value());
        // Copied, because the controller's own cursor is compared with it after the failure.
        const QString cursor = *controller.targetsCursor();

        // However often the client itself tries again.
        inject("GET", kTargetsRoute, -1, c.fault);
        spawn(controller.loadTargets());
        loaded(controller);
        EXPECT_TRUE(controller.targetsError().has_value());
        EXPECT_EQ(ids(controller), firstPage);
        // The cursor has to survive together with the list, as the next loadTargets() uses it to
        // ask for the same older page again.
        EXPECT_EQ(controller.targetsCursor(), cursor);
        backend.clearFaults();

        spawn(controller.loadTargets());
        loaded(controller);
        EXPECT_FALSE(controller.targetsError().has_value());
        // The second page takes the place of the first, and with no cursor left there is nothing
        // older to ask for.
        EXPECT_EQ(ids(controller), secondPage);
        EXPECT_FALSE(controller.targetsCursor().has_value());
    }

    // The note that cannot take an addendum is not chosen; the other one is
    // signed as amended by this draft.
    controller.selectTarget(QStringLiteral("cn-final-2"));
    EXPECT_FALSE(controller.selectedTarget().has_value());
    // The second page is still on show after the loop, so the target refused above is listed and
    // is turned down for being ineligible, not for being unknown.
    controller.selectTarget(QStringLiteral("cn-final-3"));
    ASSERT_TRUE(controller.selectedTarget().has_value());
    controller.editAddendumSummary(QStringLiteral("Late entry: result of the chest film."));
    ASSERT_TRUE(controller.canConfirm());
    spawn(controller.sign());
    waitFor(controller);
    EXPECT_EQ(controller.state(), State::signedOff);
    // Checked on the server's draft and not on the controller: the signed note has to name the
    // chosen note as the one it amends.
    EXPECT_EQ(serverDraft()["revisionType"], "addendum");
    EXPECT_EQ(serverDraft()["parentNoteId"], "cn-final-3");
}

} // namespace
} // namespace np::test
