// The billing review over a real draft, coding and sign-off controller,
// against the stateful workspace contract through the session gateway, with
// every retry and background read on the manual clock.

#include "tests/workspace/billing_review_fixture.h"

#include "foundation/spawn.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using State = CanonicalSignState;

// Drives the billing review controller through choices, saves and failed saves, and checks what it
// then reports about editing, saving and signing. A test calls `open`, which loads the demo draft,
// lets its coding settle and builds the review over it. Faults and changes to the draft are put in
// place before the request they should meet. Saves are started with `spawn`, so the checks
// straight after see them in flight, and `waitForCoding` or `advanceUntil` then brings them to an
// end. `text` turns a null pointer into an empty optional, which stands for nothing chosen.
std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromLatin1(value)) : std::nullopt;
}

class BillingReviewController : public BillingReviewTest {};

TEST_F(BillingReviewController, ChoicesFollowEachFamilysMethodsAndStatuses)
{
    struct Case {
        const char *name;
        // Applied in order, and the order matters: time is accepted for an office visit, then
        // dropped when the family turns to emergency.
        std::vector<std::function<void(CanonicalBillingReviewController &)>> choices;
        const char *family;
        const char *status;
        const char *method;
        bool valid;
        // Follows family and status but not the method, so it can differ from `valid`: an
        // inpatient visit by time is valid while its MDM context is incomplete, and an office
        // visit without a method is the reverse.
        bool mdmComplete;
    };
    using C = CanonicalBillingReviewController;
    // The closures keep only the pointer, so they need string literals, which outlive the table. A
    // null pointer clears the choice.
    const auto family = [](const char *value) { return [value](C &c) { c.chooseFamily(text(value)); }; };
    const auto status = [](const char *value) {
        return [value](C &c) { c.choosePatientStatus(text(value)); };
    };
    const auto method = [](const char *value) { return [value](C &c) { c.chooseMethod(text(value)); }; };
    // A field that a row leaves alone keeps its saved value: office_outpatient, established, mdm.
    // That is why the row where emergency drops time ends invalid: its status is still
    // established, which emergency does not take. The critical care row likewise loses the saved
    // mdm when the family changes, and the later attempt to choose it is refused.
    const std::vector<Case> cases{
        {"office, new, mdm",
         {family("office_outpatient"), status("new"), method("mdm")},
         "office_outpatient",
         "new",
         "mdm",
         true,
         true},
        {"office, not applicable, mdm",
         {family("office_outpatient"), status("not_applicable"), method("mdm")},
         "office_outpatient",
         "not_applicable",
         "mdm",
         false,
         false},
        {"office without a method",
         {family("office_outpatient"), status("new"), method(nullptr)},
         "office_outpatient",
         "new",
         nullptr,
         false,
         true},
        // A first hospital, facility or home visit bills other codes than a later one.
        {"inpatient, not applicable, mdm",
         {family("inpatient_observation"), status("not_applicable"), method("mdm")},
         "inpatient_observation",
         "not_applicable",
         "mdm",
         false,
         false},
        {"nursing facility, established, mdm",
         {family("nursing_facility"), status("established"), method("mdm")},
         "nursing_facility",
         "established",
         "mdm",
         true,
         true},
        {"home, no status, mdm",
         {family("home_residence"), status(nullptr), method("mdm")},
         "home_residence",
         nullptr,
         "mdm",
         false,
         false},
        {"inpatient, time, any status",
         {family("inpatient_observation"), status("not_applicable"), method("time")},
         "inpatient_observation",
         "not_applicable",
         "time",
         true,
         false},
        {"emergency, not applicable, mdm",
         {family("emergency_department"), status("not_applicable"), method("mdm")},
         "emergency_department",
         "not_applicable",
         "mdm",
         true,
         true},
        {"emergency, new, mdm",
         {family("emergency_department"), status("new"), method("mdm")},
         "emergency_department",
         "new",
         "mdm",
         false,
         false},
        {"emergency drops time and refuses it again",
         {family("office_outpatient"), method("time"), family("emergency_department"), method("time")},
         "emergency_department",
         "established",
         nullptr,
         false,
         false},
        {"critical care refuses a method",
         {family("critical_care"), method("mdm")},
         "critical_care",
         "established",
         nullptr,
         true,
         true},
        {"other refuses time",
         {family("other"), method("time")},
         "other",
         "established",
         nullptr,
         true,
         true},
        {"nothing chosen at all",
         {family(nullptr), status(nullptr), method(nullptr)},
         nullptr,
         nullptr,
         nullptr,
         true,
         true},
        {"an unknown family or status is ignored",
         {family("dermatology"), status("returning")},
         "office_outpatient",
         "established",
         "mdm",
         true,
         true},
    };

    CanonicalBillingReviewController &controller = open();
    ASSERT_TRUE(controller.canEdit());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One controller serves the whole table, so each row must first go back to the saved
        // context, or the choices of the row before would leak into it.
        controller.useSavedDetails();
        ASSERT_FALSE(controller.isDirty());
        for (const auto &choose : c.choices)
            choose(controller);
        EXPECT_EQ(controller.serviceFamily(), text(c.family));
        EXPECT_EQ(controller.patientStatus(), text(c.status));
        EXPECT_EQ(controller.codingMethod(), text(c.method));
        EXPECT_EQ(controller.validChoice(), c.valid);
        EXPECT_EQ(controller.mdmContextComplete(), c.mdmComplete);
        // Validity alone is not enough to save. The row with an unknown family and status leaves
        // the saved context as it was, so it is valid but not dirty, and there is nothing to save.
        EXPECT_EQ(controller.canSave(), c.valid && controller.isDirty());
    }
}

TEST_F(BillingReviewController, ASaveStaysDirtyUntilTheRecordShowsIt)
{
    CanonicalBillingReviewController &controller = open();
    ASSERT_EQ(controller.serviceFamily(), text("office_outpatient"));
    controller.chooseFamily(text("nursing_facility"));
    controller.choosePatientStatus(text("new"));
    ASSERT_TRUE(controller.canSave());

    // Nothing has processed events since the save began, so the checks below see it before any
    // answer. The choices still count as unsaved at this point, and signing is held back.
    spawn(controller.save());
    EXPECT_TRUE(controller.isSaving());
    EXPECT_TRUE(controller.isDirty());
    EXPECT_FALSE(controller.canEdit());
    EXPECT_FALSE(controller.readyForSign());
    // A choice while the save is in flight is ignored.
    controller.chooseMethod(text("time"));
    EXPECT_EQ(controller.codingMethod(), text("mdm"));

    waitForCoding();
    EXPECT_FALSE(controller.isSaving());
    EXPECT_FALSE(controller.isDirty());
    EXPECT_FALSE(controller.pendingContext());
    ASSERT_TRUE(controller.currentCoding());
    // Read from the coding record and not from the controller's choices, so this shows what the
    // server kept. The test never chooses the service date, which must come through the save
    // unchanged.
    const CodingServiceContext saved = controller.currentCoding()->serviceContext;
    EXPECT_EQ(saved.serviceFamily, text("nursing_facility"));
    EXPECT_EQ(saved.patientStatus, text("new"));
    EXPECT_EQ(saved.serviceDate, text("2026-01-05"));
    EXPECT_TRUE(controller.readyForSign());
    // The request itself is checked too, so a record that happened to match could not hide a wrong
    // message.
    const Json sent =
        bodyOf(workspaceRequestsTo(
                   "POST", QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/coding/operations"))
                   .last());
    EXPECT_EQ(sent["action"]["type"], "service_context");
    EXPECT_EQ(sent["action"]["context"]["serviceFamily"], "nursing_facility");
}

TEST_F(BillingReviewController, ARecordShowingSomethingElseKeepsTheChoices)
{
    CanonicalBillingReviewController &controller = open();
    controller.choosePatientStatus(text("new"));
    // Answers one request only, so the load further down reaches the contract and reads the real
    // record.
    failNext("POST", kOperationsRoute, 1,
             ContractFault::answer(ContractReply::error(409, "CANONICAL_CODING_CONFLICT", "Changed.")));
    spawn(controller.save());
    waitForCoding();
    EXPECT_EQ(coding->state(), CodingWorkspaceState::conflict);
    // A conflict leaves no operation to retry, unlike the 503 answers in the next test. This is
    // what later lets `useSavedDetails` drop the choices.
    EXPECT_FALSE(coding->pendingOperation());

    // Loading again shows the saved record, not the clinician's choice.
    runTask(coding->load());
    waitForCoding();
    ASSERT_TRUE(controller.currentCoding());
    EXPECT_EQ(controller.currentCoding()->serviceContext.patientStatus, text("established"));
    EXPECT_TRUE(controller.isDirty());
    EXPECT_EQ(controller.patientStatus(), text("new"));
    EXPECT_FALSE(controller.readyForSign());

    controller.useSavedDetails();
    EXPECT_FALSE(controller.isDirty());
    EXPECT_EQ(controller.patientStatus(), text("established"));
    EXPECT_TRUE(controller.readyForSign());
}

TEST_F(BillingReviewController, AnUnconfirmedSaveKeepsTheChoicesUntilItIsRetried)
{
    // Must come before `open`, which loads the draft. Without names it adds both statement blocks
    // with no statement saved in either.
    billDraft();
    CanonicalBillingReviewController &controller = open();
    controller.chooseFamily(text("home_residence"));
    controller.choosePatientStatus(text("new"));
    // Three refusals use up the attempts and bring coding to `failed`. The fault is then spent, so
    // the retry further down gets a real answer.
    failNext("POST", kOperationsRoute, 3, ContractFault::answer(ContractReply::error(503, "DOWN", "Down.")));
    spawn(controller.save());
    // The waits between attempts run on the manual clock, so the save would never reach `failed`
    // unless the test moved time forward.
    advanceUntil([this] { return coding->state() == CodingWorkspaceState::failed; });
    ASSERT_EQ(coding->state(), CodingWorkspaceState::failed);
    EXPECT_TRUE(controller.hasPendingContextSave());
    EXPECT_TRUE(controller.canRetryPendingContextSave());
    EXPECT_FALSE(controller.readyForSign());

    // Has no effect while a save is unconfirmed: the choices stay, because the pending operation
    // still carries them.
    controller.useSavedDetails();
    EXPECT_TRUE(controller.isDirty());
    EXPECT_EQ(controller.serviceFamily(), text("home_residence"));

    // Confirming MDM retries the pending save rather than sending another.
    const auto before = workspaceRequestsTo(
        "POST", QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/coding/operations"));
    // Starts false, so the check below also proves that the coroutine got as far as its result.
    bool confirmable = false;
    spawn([&]() -> QCoro::Task<void> {
        QCoro::Task<bool> saving = controller.saveContextForMdmConfirmation();
        confirmable = co_await std::move(saving);
    });
    waitForCoding();
    const auto after = workspaceRequestsTo(
        "POST", QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/coding/operations"));
    ASSERT_EQ(after.size(), before.size() + 1);
    // An equal body shows that the same operation went out again, not a new one built from the
    // choices.
    EXPECT_EQ(after.last().body, before.last().body);
    EXPECT_TRUE(confirmable);
    EXPECT_FALSE(controller.isDirty());
    EXPECT_TRUE(controller.canEditMdm());
}

TEST_F(BillingReviewController, ReadinessReachesTheSignOffSessionAndWaitsForANewRevisionsRecord)
{
    billDraft();
    // A pointer, because the review that `open` returns has no sign-off session and is replaced
    // below by one that has.
    CanonicalBillingReviewController *controller = nullptr;
    // The session exists before the review: the build itself tells it nothing.
    open(false);
    openSignOff();
    // Attached after the session is built and before the review is, so its count covers the
    // review's constructor alone.
    QSignalSpy told(signOff.get(), &CanonicalSignOffController::changed);
    billing = std::make_unique<CanonicalBillingReviewController>(coding.get(), signOff.get());
    controller = billing.get();
    EXPECT_EQ(told.count(), 0);
    EXPECT_TRUE(signOff->billingReviewReady());

    controller->choosePatientStatus(text("new"));
    EXPECT_FALSE(signOff->billingReviewReady());
    EXPECT_FALSE(signOff->canConfirm());
    controller->useSavedDetails();
    EXPECT_TRUE(signOff->billingReviewReady());
    EXPECT_TRUE(signOff->canConfirm());

    // A saved statement makes a new revision: signing waits for its record.
    const Json input{{"mdmLevel", "low"}, {"mdmLevelConfirmed", true}};
    // Queues the answer to the next statement save and moves the contract's draft to the successor
    // revision, so it has to precede `saveMdmAttestation`.
    answerStatement(false, input);
    signOff->mdmSelectionChanged();
    // The recheck is over by the time `settleCoding` returns, so it can only be caught from inside
    // the change signal.
    bool sawRecheck = false;
    const auto watch = QObject::connect(controller, &CanonicalBillingReviewController::changed, [&] {
        if (controller->isRecheckPending()) {
            sawRecheck = true;
            EXPECT_FALSE(signOff->billingReviewReady());
        }
    });
    spawn(signOff->saveMdmAttestation(input));
    settleCoding();
    // The lambda refers to locals of this test, while the controller lives on until `TearDown`. A
    // later signal would reach variables that are gone.
    QObject::disconnect(watch);
    ASSERT_EQ(signOff->state(), State::review);
    // The session hands the saved statement to the draft controller through its adopt callback, so
    // both must end on the same revision.
    EXPECT_EQ(signOff->workspace()->revisionId(), draftController->workspace()->revisionId());
    EXPECT_TRUE(sawRecheck);
    EXPECT_FALSE(controller->isRecheckPending());
    EXPECT_TRUE(controller->readyForSign());
    EXPECT_TRUE(signOff->billingReviewReady());
}

TEST_F(BillingReviewController, SigningWaitsForAStatementSaveWhateverTheReviewReports)
{
    billDraft();
    CanonicalBillingReviewController &controller = open();
    const Json input{
        {"serviceFamily", "office_outpatient"}, {"totalMinutes", 30}, {"qualifyingTimeConfirmed", true}};

    // Running: the time save is held by the server.
    failNext("PATCH", kDraftRoute, 1, ContractFault::hold());
    spawn(signOff->saveTimeAttestation(input));
    // Waits until the request has reached the server, so the checks below run while the save is
    // truly open.
    EXPECT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    EXPECT_EQ(signOff->state(), State::savingTime);
    // The review raises no objection here, so what stops signing is the session's own state.
    EXPECT_TRUE(controller.readyForSign());
    EXPECT_FALSE(signOff->canConfirm());
    spawn(signOff->sign());
    settle();
    EXPECT_TRUE(workspaceRequestsTo("POST", kSignPath).isEmpty());

    // Awaiting its retry: the session is idle but not in review.
    backend.releaseHeld(ContractReply::error(503, "DOWN", "Down."));
    // With the released 503 this makes three failures, after which the session waits for a retry.
    // Set before the clock moves, so that both automatic attempts meet it.
    failNext("PATCH", kDraftRoute, 2, ContractFault::answer(ContractReply::error(503, "DOWN", "Down.")));
    advanceUntil([this] { return signOff->state() == State::timeNeedsRetry; });
    ASSERT_EQ(signOff->state(), State::timeNeedsRetry);
    EXPECT_TRUE(controller.readyForSign());
    // An idle session would pass a check on `isBusy` alone, so `sign` must also look at the state.
    EXPECT_FALSE(signOff->isBusy());
    spawn(signOff->sign());
    settle();
    EXPECT_TRUE(workspaceRequestsTo("POST", kSignPath).isEmpty());
    EXPECT_EQ(signOff->state(), State::timeNeedsRetry);
}

TEST_F(BillingReviewController, WithoutASignOffSessionItOnlyShowsTheSavedContext)
{
    CanonicalBillingReviewController &controller = open(false);
    EXPECT_TRUE(controller.readOnly());
    EXPECT_FALSE(controller.canEdit());
    EXPECT_FALSE(controller.canDraftMdm());
    EXPECT_FALSE(controller.canDraftTime());
    EXPECT_TRUE(controller.readyForSign());
    EXPECT_TRUE(controller.canReviewCodes());
    EXPECT_EQ(controller.codingMethod(), text("mdm"));
    // Ignored without a session, so the saved family stays.
    controller.chooseFamily(text("other"));
    EXPECT_EQ(controller.serviceFamily(), text("office_outpatient"));

    // A closed coding controller empties the choices.
    coding->invalidate();
    EXPECT_FALSE(controller.serviceFamily());
    EXPECT_FALSE(controller.codingMethod());

    controller.dispose();
    EXPECT_TRUE(controller.isDisposed());
}

} // namespace
} // namespace np::test
