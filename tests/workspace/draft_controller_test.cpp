// The draft controller against the stateful workspace contract, through the
// session gateway of a clinician signed in through the hosted flow, with the
// autosave and the retries on the manual clock.

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/draft_controller.h"
#include "app/workspace/imported_passage_review_model.h"
#include "tests/support/contract_fault.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Edits = CanonicalDraftController::FieldEdits;

// The two demo notes the tests work on. `open` treats `kImport` as belonging to patient-2 and
// enc-2, and any other id as belonging to patient-1 and enc-1, so a test on a further note would
// have to extend that choice.
const QString kDraft = QStringLiteral("cn-ambient-draft");
const QString kImport = QStringLiteral("cn-import-review");
// Field paths as the controller takes them in `edit` and as they appear in the `path` of a sent
// edit. A path the note does not offer, such as `sections.plan` in these tests, is refused with an
// exception.
const QString kSubjective = QStringLiteral("sections.subjective");
const QString kAssessment = QStringLiteral("sections.assessment");
const QString kPressure = QStringLiteral("modules.vitals.blood_pressure");
// The route as a template, which is how a fault is registered. Recorded requests are looked up by
// the concrete path from `pathOf` instead, so the two must be changed together.
const QString kRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace");

QString pathOf(const QString &noteId)
{
    return QStringLiteral("/api/v2/notes/") + noteId + QStringLiteral("/workspace");
}

// Fixture holding both ends of a save: `contract` is what the server stores, `controllers` are the
// clients opened on it. Tests act on a controller, move the clock by hand, then compare the
// recorded PATCH requests with the stored document.
class DraftController : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base set-up returns from that function alone, so without this check the
        // rest would run on a fixture that was never prepared.
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
    }

    void TearDown() override
    {
        // Order matters here. The controllers are disposed first, so replies let go by
        // `releaseHeld` reach controllers that have already been shut down; they are destroyed
        // after that, and the base fixture goes last because the gateways were built from its
        // container.
        for (const auto &controller : controllers)
            controller->dispose();
        backend.releaseHeld();
        controllers.clear();
        WorkspaceGatewayTest::TearDown();
    }

    // The note opened and loaded, as the route does.
    CanonicalDraftController &open(const QString &noteId = kDraft)
    {
        const bool imported = noteId == kImport;
        auto gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(),
            imported ? QStringLiteral("patient-2") : QStringLiteral("patient-1"),
            imported ? QStringLiteral("enc-2") : QStringLiteral("enc-1"), QStringLiteral("org-demo"));
        // The gateway moves into its controller. Holding controllers by `unique_ptr` keeps the
        // returned reference valid when a later `open` in the same test makes the vector grow.
        controllers.push_back(std::make_unique<CanonicalDraftController>(std::move(gateway), noteId));
        CanonicalDraftController &draft = *controllers.back();
        // Loading may itself lead to a PATCH, as with an automatic profile upgrade, so the
        // controller is returned after things have settled. The result of the load is not asserted
        // here; tests check the state they depend on.
        runTask(draft.load());
        settle();
        return draft;
    }

    // Everything sent for the note so far in this test, whichever controller sent it. A test that
    // opens the same note twice or saves beforehand therefore takes a baseline count first.
    QList<ContractRequest> patches(const QString &noteId = kDraft) const
    {
        return workspaceRequestsTo("PATCH", pathOf(noteId));
    }

    // Time passes; then whatever the controller sent has been answered.
    void advanceFor(CanonicalDraftController &draft, std::chrono::milliseconds duration)
    {
        advance(duration);
        waitFor(draft);
    }

    // Waits in real time without moving the manual clock. It is also called while a controller
    // sits out an autosave or retry delay, so `isBusy` has to be false in those states; otherwise
    // the wait could not end.
    void waitFor(CanonicalDraftController &draft)
    {
        EXPECT_TRUE(spinUntil([&draft] { return !draft.isBusy(); }));
        settle();
    }

    // Returns a copy, so a test can alter the document freely, and the server sees the change only
    // after `setDraft`. The note must exist, since the result is dereferenced unchecked.
    Json server(const QString &noteId = kDraft) const { return *contract->draft(noteId); }

    // The document is const, so `operator[]` cannot create a missing key: each level named here
    // must be present, and the section must hold a string.
    static std::string sectionText(const Json &document, const char *section)
    {
        return document["revision"]["masterNote"]["sections"][section].get<std::string>();
    }

    // Faults the next `times` PATCH requests, after which saves are answered normally again. Loads
    // are GET requests and pass untouched. `reply` matters for `Kind::Reply`; holds and dropped
    // connections leave it empty.
    void inject(ContractFault::Kind kind, int times, ContractReply reply = {})
    {
        ContractFault fault = ContractFault::of(kind);
        fault.times = times;
        fault.reply = std::move(reply);
        backend.injectFault("PATCH", kRoute, fault);
    }

    // The server's stored notes. Tests read them to confirm a save and change them behind the
    // controller's back with `setDraft` or `signElsewhere`.
    std::shared_ptr<WorkspaceContract> contract;
    std::vector<std::unique_ptr<CanonicalDraftController>> controllers;
};

TEST_F(DraftController, TheAutosaveWaitsUntilTypingPausesForItsDelay)
{
    CanonicalDraftController &draft = open();
    ASSERT_EQ(draft.saveState(), DraftSaveState::saved);
    // Read before the save, because the reply replaces the controller's workspace and with it the
    // version.
    const qint64 loaded = draft.workspace()->noteVersion();
    // Attached after loading, so signals from the load are not counted. The two edits below must
    // not emit either, or the final count of one would fail.
    QSignalSpy fields(&draft, &CanonicalDraftController::fieldsChanged);

    draft.edit(kAssessment, QStringLiteral("Viral"));
    EXPECT_EQ(draft.saveState(), DraftSaveState::waiting);
    advanceFor(draft, 699ms);
    // Typed at 699 ms. The next advance reaches 1398 ms, past the 700 ms at which the first edit
    // alone would have been saved, and the last millisecond makes exactly 700 since this edit.
    draft.edit(kAssessment, QStringLiteral("Viral cough"));
    advanceFor(draft, 699ms);
    EXPECT_TRUE(patches().isEmpty()) << "each keystroke pushes the save 700 ms further";
    advanceFor(draft, 1ms);

    ASSERT_EQ(patches().size(), 1);
    // Both edits had the same path, so one entry with the latest text is sent, along with the
    // version the controller had loaded.
    const Json body = bodyOf(patches().first());
    EXPECT_EQ(body["expectedNoteVersion"], loaded);
    EXPECT_EQ(body["action"]["edits"],
              Json::parse(R"([{"path":"sections.assessment","text":"Viral cough"}])"));
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_FALSE(draft.hasUnsavedChanges());
    EXPECT_TRUE(draft.noteChanged());
    EXPECT_EQ(draft.workspace()->noteVersion(), loaded + 1);
    EXPECT_EQ(draft.textFor(kAssessment), QStringLiteral("Viral cough"));
    ASSERT_EQ(fields.size(), 1) << "only the reply's changes reach the field editors";
    EXPECT_EQ(fields.first().first().toStringList(), QStringList{kAssessment});
}

TEST_F(DraftController, TypingBackTheSavedTextLeavesNothingToSave)
{
    // The saved assessment becomes the placeholder first, so clearing it is "no change".
    CanonicalDraftController &draft = open();
    draft.edit(kAssessment, QStringLiteral("Not documented"));
    ASSERT_TRUE(runTask(draft.flush()));
    // Counts the preparing save above, so the cases can show that nothing further was sent.
    const int sent = static_cast<int>(patches().size());

    // Both cases rest on how texts are compared: surrounding blanks are ignored, and a blank field
    // equals the placeholder "Not documented".
    const struct {
        const char *name;
        QString path;
        QString text;
    } cases[] = {
        {"the saved text with blanks around it", kSubjective,
         QStringLiteral("  Cough for three days, worse at night. No fever.\n")},
        {"a cleared field that holds the placeholder", kAssessment, QStringLiteral("   ")},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // This edit starts the autosave delay, and the one after it has to cancel it. Advancing a
        // full second, past the 700 ms, proves that no timer was left running.
        draft.edit(entry.path, QStringLiteral("something else"));
        EXPECT_EQ(draft.saveState(), DraftSaveState::waiting);
        draft.edit(entry.path, entry.text);
        EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
        EXPECT_FALSE(draft.hasUnsavedChanges());
        advanceFor(draft, 1s);
        EXPECT_EQ(patches().size(), sent);
    }

    // An unknown path throws at once. The flush that follows succeeds with nothing to save, so the
    // refused edit was not recorded.
    EXPECT_THROW(draft.edit(QStringLiteral("sections.plan"), QStringLiteral("x")), std::invalid_argument);
    EXPECT_TRUE(runTask(draft.flush())) << "nothing to save";
}

TEST_F(DraftController, EditsTypedDuringASaveGoOutRightAfterItsReply)
{
    CanonicalDraftController &draft = open();
    inject(ContractFault::Kind::Hold, 1);
    draft.edit(kSubjective, QStringLiteral("First"));
    draft.edit(kAssessment, QStringLiteral("Kept while in flight"));
    // The task starts sending as soon as it is created, without waiting for the autosave delay. It
    // is kept rather than run to its end because its reply is being held.
    auto flushing = draft.flush();
    // The request must have reached the server before the next edits, or they would not be edits
    // made during a save.
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(draft.saveState(), DraftSaveState::saving);

    draft.edit(kSubjective, QStringLiteral("Second"));
    draft.edit(kPressure, QStringLiteral("130/85"));
    EXPECT_EQ(draft.saveState(), DraftSaveState::saving) << "recorded only while the save runs";

    backend.releaseHeld();
    // The clock is never advanced in this test, so the second operation cannot have come from the
    // autosave delay: it follows directly from the first reply.
    EXPECT_TRUE(runTask(std::move(flushing))) << "the flush waits for the second operation too";
    ASSERT_EQ(patches().size(), 2);
    const Json first = bodyOf(patches().at(0));
    const Json second = bodyOf(patches().at(1));
    // The second operation is built on the first reply, hence a version one higher and a new
    // revision id. Reusing the loaded values would make the server see a stale note.
    EXPECT_EQ(second["expectedNoteVersion"], first["expectedNoteVersion"].get<qint64>() + 1);
    EXPECT_NE(second["expectedRevisionId"], first["expectedRevisionId"]);
    // Edits are compared with what the first reply saved: "Second" differs from "First" and the
    // pressure is new, while the assessment already matches and drops out.
    EXPECT_EQ(second["action"]["edits"], Json::parse(R"([{"path":"sections.subjective","text":"Second"},
        {"path":"modules.vitals.blood_pressure","text":"130/85"}])"))
        << "the unchanged assessment left with the first reply";
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_EQ(sectionText(server(), "subjective"), "Second");
    EXPECT_EQ(sectionText(server(), "assessment"), "Kept while in flight");
}

TEST_F(DraftController, TransientFailuresRetryTheIdenticalOperationThenFail)
{
    // A refusal with status 503 and a connection that breaks without any answer must follow the
    // same schedule: the first attempt at 700 ms, retries 1 s and 3 s after the failures, then a
    // stop.
    const struct {
        const char *name;
        ContractFault::Kind kind;
        ContractReply reply;
    } cases[] = {
        {"service unavailable", ContractFault::Kind::Reply,
         ContractReply::error(503, "UNAVAILABLE", "Try again later.")},
        {"dropped connection", ContractFault::Kind::DropConnection, {}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        backend.clearFaults();
        CanonicalDraftController &draft = open();
        // Requests of the previous case stay recorded for this note. The first case sends four, so
        // the second starts counting from 4.
        const auto before = patches().size();
        // Three faults cover the first attempt and both retries, leaving the manual retry to be
        // the first request that gets through.
        inject(entry.kind, 3, entry.reply);
        // The case name makes the text unique. With the same text in both cases, the second edit
        // would equal what the first one saved and nothing would be sent.
        draft.edit(kSubjective, QStringLiteral("Worse at night") + QString::fromLatin1(entry.name));

        advanceFor(draft, 700ms);
        EXPECT_EQ(patches().size(), before + 1);
        EXPECT_EQ(draft.saveState(), DraftSaveState::retrying);
        advanceFor(draft, 999ms);
        EXPECT_EQ(patches().size(), before + 1) << "the first retry waits a second";
        advanceFor(draft, 1ms);
        EXPECT_EQ(patches().size(), before + 2);
        advanceFor(draft, 2999ms);
        EXPECT_EQ(patches().size(), before + 2) << "the second waits three";
        advanceFor(draft, 1ms);
        ASSERT_EQ(patches().size(), before + 3);
        EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
        // Status 0 stands for a failure without an HTTP answer.
        EXPECT_EQ(draft.error()->status(), entry.kind == ContractFault::Kind::Reply ? 503 : 0);
        EXPECT_TRUE(draft.hasUnsavedChanges()) << "the text survives the failure";
        // Flushing a failed save returns false and sends nothing, which the total of four requests
        // below confirms. Sending again takes `retrySave`.
        EXPECT_FALSE(runTask(draft.flush()));

        runTask(draft.retrySave());
        settle();
        const auto sent = patches().mid(before);
        ASSERT_EQ(sent.size(), 4);
        // Comparing whole bodies shows that the operation is kept and resent, not rebuilt. An
        // operation rebuilt with a new id would look like a different save to the server.
        for (const auto &request : sent)
            EXPECT_EQ(request.body, sent.first().body) << "same operation id, same bytes";
        EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
        EXPECT_FALSE(draft.hasUnsavedChanges());
        draft.dispose();
    }
}

TEST_F(DraftController, AReplyThatDoesNotAdvanceTheNoteFails)
{
    CanonicalDraftController &draft = open();
    // The reply is the document as stored before the edit, so it arrives with status 200 but with
    // the note version the controller already has.
    inject(ContractFault::Kind::Reply, 1, ContractReply::json(200, server()));
    draft.edit(kSubjective, QStringLiteral("Changed"));
    EXPECT_FALSE(runTask(draft.flush()));
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    // The server answered 200, so this status comes from the controller's own check of the reply.
    EXPECT_EQ(draft.error()->status(), 422);
    EXPECT_TRUE(draft.operation().has_value()) << "kept to be sent again";
}

TEST_F(DraftController, ANoteSignedElsewhereIsAConflictTheClinicianResolves)
{
    // Detected by the server's refusal, then compared and resolved by adopting the signed note.
    CanonicalDraftController &draft = open();
    // Changes the stored note alone. The controller still shows an unsigned draft and learns of
    // the signature when its save is refused.
    ASSERT_TRUE(contract->signElsewhere(kDraft));
    draft.edit(kSubjective, QStringLiteral("Late addition"));
    EXPECT_FALSE(runTask(draft.flush()));
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict);
    EXPECT_EQ(draft.error()->status(), 409);
    EXPECT_FALSE(runTask(draft.flush())) << "a conflict stays until resolved";
    draft.edit(kAssessment, QStringLiteral("More"));
    EXPECT_EQ(draft.unsavedEdits().size(), 2) << "kept, not sent";

    // Fetches the server's copy for comparison. That clears the error but neither ends the
    // conflict nor replaces the controller's own workspace.
    runTask(draft.loadConflictComparison());
    ASSERT_TRUE(draft.conflictWorkspace());
    EXPECT_TRUE(draft.conflictWorkspace()->isSigned());
    EXPECT_FALSE(draft.error());
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict);

    const auto sent = patches().size();
    // Texts offered against a signed copy are turned down quietly: no exception, no request, and
    // the conflict stays open for another choice.
    runTask(draft.resolveConflict(Edits{{kSubjective, QStringLiteral("Mine")}}));
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict) << "a signed copy takes no texts";
    // An empty choice adopts the server's copy and discards both unsaved edits. The unchanged
    // request count shows that this needs no save.
    runTask(draft.resolveConflict({}));
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_FALSE(draft.hasUnsavedChanges());
    EXPECT_TRUE(draft.workspace()->isSigned());
    EXPECT_FALSE(draft.canSign());
    EXPECT_EQ(patches().size(), sent);
}

TEST_F(DraftController, AConflictResolvedWithChosenTextsSavesThemOnTheServerCopy)
{
    CanonicalDraftController &draft = open();
    // Both controllers load the same version. Once `other` has saved, the version `draft` expects
    // is out of date, although the two edited different fields.
    CanonicalDraftController &other = open();
    other.edit(kAssessment, QStringLiteral("Theirs"));
    ASSERT_TRUE(runTask(other.flush()));

    draft.edit(kSubjective, QStringLiteral("Mine"));
    EXPECT_FALSE(runTask(draft.flush()));
    ASSERT_EQ(draft.saveState(), DraftSaveState::conflict);
    runTask(draft.loadConflictComparison());
    ASSERT_TRUE(draft.conflictWorkspace());
    // A path outside the note is refused before anything changes, so the same conflict can still
    // be resolved below.
    EXPECT_THROW(runTask(draft.resolveConflict(Edits{{QStringLiteral("sections.plan"), {}}})),
                 std::invalid_argument);

    // The chosen texts are measured against the server's copy, not the one `draft` loaded. "Theirs
    // " equals the stored "Theirs" once blanks are trimmed, so a single edit remains to be sent.
    runTask(draft.resolveConflict(
        Edits{{kSubjective, QStringLiteral("Mine")}, {kAssessment, QStringLiteral("Theirs ")}}));
    settle();
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_EQ(bodyOf(patches().last())["action"]["edits"],
              Json::parse(R"([{"path":"sections.subjective","text":"Mine"}])"))
        << "a chosen text equal to the server's is no edit";
    EXPECT_EQ(sectionText(server(), "subjective"), "Mine");
    EXPECT_EQ(sectionText(server(), "assessment"), "Theirs");
}

TEST_F(DraftController, UndoReturnsToTheParentRevisionWhenNothingIsUnsaved)
{
    CanonicalDraftController &draft = open();
    EXPECT_FALSE(draft.canUndo()) << "a first revision has no parent";
    const std::string original = sectionText(server(), "subjective");
    draft.edit(kSubjective, QStringLiteral("Changed"));
    EXPECT_FALSE(draft.canUndo()) << "an edit is unsaved";
    ASSERT_TRUE(runTask(draft.flush()));
    ASSERT_TRUE(draft.canUndo());

    // Undo is a request of its own, and the restored text comes back in the server's reply. That
    // is why the field, the stored note and the save state are all checked afterwards.
    runTask(draft.undo());
    settle();
    EXPECT_EQ(bodyOf(patches().last())["action"]["type"], "undo");
    EXPECT_EQ(sectionText(server(), "subjective"), original);
    EXPECT_EQ(draft.textFor(kSubjective).toStdString(), original);
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
}

TEST_F(DraftController, ProfilesChangeOnlyToAnOfferedOneAndUpgradeOnLoad)
{
    CanonicalDraftController &draft = open();
    const QList<CanonicalNoteProfile> offered = draft.workspace()->availableProfiles();
    // Asserted because the test goes on to use both entries: the first as the current profile, the
    // second as the one to switch to.
    ASSERT_EQ(offered.size(), 2);
    runTask(draft.changeProfile(offered.first()));
    EXPECT_TRUE(patches().isEmpty()) << "the current profile changes nothing";
    // The offered list decides, not the note type: a `progress_note` with version 9 is refused
    // because no such entry is offered.
    EXPECT_THROW(runTask(draft.changeProfile(
                     CanonicalNoteProfile(QStringLiteral("progress_note"), QStringLiteral("9"),
                                          QStringLiteral("Other"), QStringLiteral("11506-3")))),
                 std::invalid_argument);

    draft.edit(kSubjective, QStringLiteral("Saved before the switch"));
    runTask(draft.changeProfile(offered.at(1)));
    settle();
    // The text goes out under the old profile and the switch follows as a second operation, so
    // changing profiles loses no unsaved typing.
    ASSERT_EQ(patches().size(), 2) << "the edit is flushed first";
    EXPECT_EQ(bodyOf(patches().at(1))["action"]["type"], "profile");
    EXPECT_EQ(draft.workspace()->profile().key(), offered.at(1).key());

    // A note whose profile has a newer version upgrades itself when opened.
    Json upgradable = server();
    // The switch above left the stored note on the second profile. It is put back on the first, so
    // that there is something to upgrade from.
    upgradable["presentation"]["profile"] = upgradable["presentation"]["availableProfiles"][0];
    upgradable["presentation"]["profileUpgrade"] = {{"automatic", true},
                                                    {"strategy", "render_only"},
                                                    {"noteTypeKey", "progress_note"},
                                                    {"fromVersion", "1"},
                                                    {"profileVersion", "2"}};
    // The revision and the validation carry the profile version too, and both are set to the "1"
    // given as `fromVersion`.
    upgradable["revision"]["profile"]["profileVersion"] = "1";
    upgradable["validation"]["profileVersion"] = "1";
    contract->setDraft(upgradable);
    // No edit is made on this controller, so the upgrade request can only come from loading the
    // note.
    CanonicalDraftController &reopened = open();
    settle();
    EXPECT_EQ(bodyOf(patches().last())["action"]["type"], "profile_upgrade");
    EXPECT_EQ(reopened.saveState(), DraftSaveState::saved);
    ASSERT_TRUE(reopened.workspace());
    EXPECT_EQ(reopened.workspace()->profile().key(), offered.at(1).key());
}

TEST_F(DraftController, PassagesArePlacedOnlyAsAValidWholeAndOnlyOnRequest)
{
    CanonicalDraftController &draft = open(kImport);
    ASSERT_TRUE(draft.workspace()->importReview());
    // During an import review, typing is ignored without an exception, whereas a mapping with an
    // unknown path throws.
    draft.edit(kSubjective, QStringLiteral("typed"));
    EXPECT_FALSE(draft.hasUnsavedChanges()) << "the review's fields are placed, not typed";
    EXPECT_THROW(draft.setImportMapping(Edits{{QStringLiteral("sections.plan"), QStringLiteral("x")}}, {}),
                 std::invalid_argument);

    using D = ImportDisposition;
    // Builds an entry for any of the dispositions, not just for passages that are kept.
    const auto kept = [](QString block, D disposition, QStringList paths) {
        return CanonicalImportDisposition(std::move(block), disposition, std::move(paths));
    };
    const QString cough = QStringLiteral("Cough for three days.");
    // A retained passage must appear uncut in its field, though more text may follow: the full
    // first sentence passes and "Cough for three" does not. A rewrite needs real text, so the
    // placeholder fails even with blanks around it, and its length limit is inclusive: 65,536
    // characters pass, 65,537 do not.
    const struct {
        const char *name;
        Edits edits;
        QList<CanonicalImportDisposition> dispositions;
        bool valid;
    } cases[] = {
        {"kept whole and omitted",
         {{kSubjective, QStringLiteral("Cough for three days.\r\nWorse at night.")}},
         {kept("block-1", D::retainAll, {kSubjective}), kept("block-2", D::deliberateOmission, {})},
         true},
        {"kept but cut short",
         {{kSubjective, QStringLiteral("Cough for three")}},
         {kept("block-1", D::retainAll, {kSubjective}), kept("block-2", D::deliberateOmission, {})},
         false},
        {"an omission with a field",
         {{kSubjective, cough}, {kAssessment, QStringLiteral("Left out")}},
         {kept("block-1", D::retainAll, {kSubjective}),
          kept("block-2", D::deliberateOmission, {kAssessment})},
         false},
        {"a passage not placed",
         {{kSubjective, cough}},
         {kept("block-1", D::retainAll, {kSubjective})},
         false},
        {"a rewrite into the placeholder",
         {{kSubjective, cough}, {kAssessment, QStringLiteral(" Not documented ")}},
         {kept("block-1", D::retainAll, {kSubjective}), kept("block-2", D::clinicianRewrite, {kAssessment})},
         false},
        {"a rewrite of 65,536 characters",
         {{kSubjective, cough}, {kAssessment, QString(65536, QLatin1Char('a'))}},
         {kept("block-1", D::retainAll, {kSubjective}), kept("block-2", D::clinicianRewrite, {kAssessment})},
         true},
        {"a rewrite of 65,537 characters",
         {{kSubjective, cough}, {kAssessment, QString(65537, QLatin1Char('a'))}},
         {kept("block-1", D::retainAll, {kSubjective}), kept("block-2", D::clinicianRewrite, {kAssessment})},
         false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each call replaces the whole mapping, so cases do not affect one another. An incomplete
        // mapping is still recorded and shown as waiting; it merely cannot be resolved.
        draft.setImportMapping(entry.edits, entry.dispositions);
        EXPECT_EQ(draft.canResolveImport(), entry.valid);
        EXPECT_EQ(draft.saveState(), DraftSaveState::waiting);
    }
    EXPECT_FALSE(runTask(draft.flush())) << "a placement goes only when resolved";
    // Far longer than the 700 ms autosave delay, which shows that `waiting` does not mean a timer
    // is running for a placement.
    advanceFor(draft, 5s);
    EXPECT_TRUE(patches(kImport).isEmpty());

    // Reuses the first case, which therefore has to stay first and valid. The mapping left by the
    // loop is the 65,537 character one, which cannot be resolved.
    draft.setImportMapping(cases[0].edits, cases[0].dispositions);
    runTask(draft.resolveImported());
    settle();
    ASSERT_EQ(patches(kImport).size(), 1);
    const Json action = bodyOf(patches(kImport).first())["action"];
    EXPECT_EQ(action["type"], "resolve_import");
    EXPECT_EQ(action["retainedTextReviewed"], true);
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_FALSE(draft.workspace()->importReview());
    EXPECT_TRUE(draft.dispositions().isEmpty());
}

TEST_F(DraftController, TheReviewCardPlacesPassagesThroughTheDraft)
{
    CanonicalDraftController &draft = open(kImport);
    ImportedPassageReviewModel review;
    // The hooks pass the card's choices on to the draft, and `follow` brings the draft's state
    // back to the card. The card is local, so it is gone before `TearDown` disposes the
    // controller.
    review.start(*draft.workspace(), ImportedPassageReviewModel::draftHooks(draft));
    review.follow(&draft);
    review.chooseSection(0, 0);
    EXPECT_FALSE(review.canSave()) << "the second passage is not placed yet";
    // The first argument is the passage, counted from zero. With both passages now placed the card
    // can be saved, yet choosing alone has sent nothing.
    review.chooseDisposition(1, 2);
    ASSERT_TRUE(review.canSave());
    EXPECT_TRUE(patches(kImport).isEmpty());

    // `save` starts the request and returns without a task to run, so the test waits on the
    // controller instead.
    review.save();
    waitFor(draft);
    ASSERT_EQ(patches(kImport).size(), 1);
    EXPECT_EQ(bodyOf(patches(kImport).first())["action"]["type"], "resolve_import");
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_FALSE(draft.workspace()->importReview());
}

TEST_F(DraftController, ARefusedPlacementCanBeRevisedAndAReviewThatStaysFails)
{
    CanonicalDraftController &draft = open(kImport);
    const Edits edits{{kSubjective, QStringLiteral("Cough for three days.")}};
    const QList<CanonicalImportDisposition> dispositions{
        {QStringLiteral("block-1"), ImportDisposition::retainAll, {kSubjective}},
        {QStringLiteral("block-2"), ImportDisposition::deliberateOmission, {}}};

    // A 422 is a verdict on the content, so the save fails at once, with no retry delay to advance
    // through.
    inject(
        ContractFault::Kind::Reply, 1,
        ContractReply::error(422, "CANONICAL_IMPORT_DISPOSITIONS_INVALID", "Every passage must be placed"));
    draft.setImportMapping(edits, dispositions);
    runTask(draft.resolveImported());
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    ASSERT_TRUE(draft.canReviseImportReview());
    // Goes back from failed to waiting with the mapping intact, so the clinician can correct it or
    // send it again as it is.
    draft.reviseImportReview();
    EXPECT_EQ(draft.saveState(), DraftSaveState::waiting);
    EXPECT_EQ(draft.unsavedEdits(), edits) << "kept for revision";
    EXPECT_TRUE(draft.canResolveImport());

    // An accepted placement whose reply still asks for one.
    Json unchanged = server(kImport);
    // Raises the version so that the reply passes the check that the note advanced. What remains
    // wrong is that its import review is still open, and that alone must cause the failure.
    unchanged["noteVersion"] = unchanged["noteVersion"].get<qint64>() + 1;
    inject(ContractFault::Kind::Reply, 1, ContractReply::json(200, unchanged));
    runTask(draft.resolveImported());
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    EXPECT_EQ(draft.error()->status(), 422);
    EXPECT_TRUE(draft.canReviseImportReview());
}

TEST_F(DraftController, AStatementSavedDuringSignOffIsAdoptedOnlyOnTheReviewedDraft)
{
    Json billed = billedDraftDocument();
    const Json demo = server();
    // The billed document takes over the demo note's identity and version, so it is stored under
    // `kDraft` and matches the patient, encounter and organization `open` asks for.
    for (const char *key : {"noteId", "patientId", "encounterId", "organizationId", "noteVersion"})
        billed[key] = demo[key];
    billed["revision"]["noteId"] = demo["noteId"];
    billed["revision"]["revisionId"] = demo["revision"]["revisionId"];
    billed["revision"]["parentRevisionId"] = nullptr;
    billed["revision"]["contentFingerprint"] = demo["revision"]["contentFingerprint"];
    contract->setDraft(billed);
    CanonicalDraftController &draft = open();
    ASSERT_TRUE(draft.canSign());
    // A copy, since adopting an update replaces the workspace inside the controller while the test
    // still needs the reviewed one.
    const CanonicalDraftWorkspace reviewed = *draft.workspace();
    const auto updated = CanonicalDraftWorkspace::fromJson(billingSuccessorDocument(billed));

    // The first argument must be the draft the controller holds now, and the second must be its
    // successor. Each of these two calls breaks one of the conditions, and neither changes the
    // draft.
    EXPECT_FALSE(draft.adoptReviewedMdmUpdate(updated, updated)) << "not the reviewed draft";
    EXPECT_FALSE(draft.adoptReviewedTimeUpdate(reviewed, reviewed)) << "not its successor";
    ASSERT_TRUE(draft.adoptReviewedMdmUpdate(reviewed, updated));
    EXPECT_EQ(draft.workspace()->revisionId(), updated.revisionId());
    EXPECT_TRUE(draft.noteChanged());

    draft.edit(kSubjective, QStringLiteral("Changed after the review opened"));
    // Applied twice to get the successor of `updated`, which is now the current draft. The pair is
    // thus in order, leaving the unsaved edit as the reason for the refusal.
    const auto next =
        CanonicalDraftWorkspace::fromJson(billingSuccessorDocument(billingSuccessorDocument(billed)));
    EXPECT_FALSE(draft.adoptReviewedTimeUpdate(updated, next)) << "canSign no longer holds";
}

TEST_F(DraftController, FlushAndTheEndOfTheSessionDuringASave)
{
    CanonicalDraftController &draft = open();
    EXPECT_TRUE(runTask(draft.flush())) << "nothing unsaved";
    draft.edit(kSubjective, QStringLiteral("Typed before the end"));
    // Loading returns without a request while edits are unsaved, since a fresh copy would
    // overwrite them. The single GET counted is the one from `open`.
    runTask(draft.load());
    EXPECT_EQ(workspaceRequestsTo("GET", pathOf(kDraft)).size(), 1) << "no reload over unsaved edits";

    inject(ContractFault::Kind::Hold, 1);
    auto flushing = draft.flush();
    ASSERT_TRUE(backend.waitForHeld(1));
    // Ends the session while the reply is still held. The flush must finish with false now rather
    // than wait for the server, and the unsaved text is discarded with the session.
    draft.invalidateSession();
    EXPECT_FALSE(runTask(std::move(flushing)));
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    EXPECT_FALSE(draft.hasUnsavedChanges());

    // The reply arrives after the session has ended. Applying it would bring the note back into a
    // controller that must stay empty.
    backend.releaseHeld();
    waitFor(draft);
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed) << "the late reply is dropped";
    EXPECT_FALSE(draft.isBusy());
    EXPECT_FALSE(draft.workspace());
    // With no workspace left, an edit is ignored rather than recorded or refused with an
    // exception.
    draft.edit(kSubjective, QStringLiteral("x"));
    EXPECT_FALSE(draft.hasUnsavedChanges());
}

} // namespace
} // namespace np::test
