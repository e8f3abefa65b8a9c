/*
 * Drives a note editor end to end: a signed-in container builds the editor, real requests go to a
 * contract backend on loopback, and the tests compare the editor's state with what the backend
 * holds. The fixture's open() subscribes first and then reads the editor, because the subscription
 * keeps it alive. The tests then edit through the narrative or through single fields, save, and
 * look at three things: the server copy, the draft and the shown text. Ordering cases hold a
 * request at the backend, act while it waits, then release it. Faults are therefore injected
 * before the call they are meant to catch.
 */
#include "app/auth/token_session_cache.h"
#include "app/encounters/note_service.h"
#include "app/identity/auth_service.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/notes/note_editor_state.h"
#include "app/notes/structured_note_parser.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The route template under which faults are injected. The request log holds paths with the id
// filled in, so requestsTo() builds the concrete path instead of using this.
const QString kJsonRoute = QStringLiteral("/api/v2/notes/{noteId}/json");

// An opened note's editor in the signed-in application, against the
// encounters contract on loopback through the real session guard.
class NoteEditor : public SessionManagerTest {
protected:
    void SetUp() override
    {
        // A skip raised in the base SetUp only leaves that function, so it has to be checked here.
        // Without the return, the contract would be installed and the sign-in attempted in a test
        // that is already skipped.
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        encounters = installEncountersContract(backend);
        core->sessionCache().setEnabled(true);
        signIn();
    }

    void TearDown() override
    {
        // The subscriptions are closed while the base fixture's container still exists. settle()
        // then gives work set off by the release a chance to finish before the base class takes
        // the application down.
        for (auto &watch : watches)
            watch.close();
        watches.clear();
        settle();
        SessionManagerTest::TearDown();
    }

    NoteEditorArgs argsFor(const QString &noteId) const
    {
        // An id the contract does not know gives an empty object, so the patient id ends up as an
        // empty string instead of the lookup failing here.
        const Json stored = encounters->note(noteId).value_or(Json::object());
        Patient patient;
        patient.id = QString::fromStdString(stored.value("patient_id", std::string()));
        return NoteEditorArgs{Note::fromJson(stored), patient};
    }

    // Watched, as the screen watches it, with its first load finished.
    std::shared_ptr<NoteEditorNotifier> open(const NoteEditorArgs &args, bool waitForLoad = true)
    {
        // The watch comes before the read and stays in the list until it is closed. The returned
        // pointer does not keep the editor in use: once its last watch is closed the editor is
        // disposed, even if a test still holds the pointer.
        watches.push_back(container->watch(noteEditorProvider(args)));
        auto editor = container->read(noteEditorProvider(args));
        if (waitForLoad) {
            // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
            // form. After a timeout the caller still receives an editor that is loading. Pass
            // waitForLoad as false when the first load is held, since the wait could not end then.
            EXPECT_TRUE(spinUntil([&] { return !editor->state().isLoading; }));
        }
        return editor;
    }

    // Counts over the whole request log of the test, so the editor's first load is included. A
    // request the backend is still holding counts too, which lets a test check the number while a
    // save is pending.
    int requestsTo(const QByteArray &method, const QString &noteId) const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.method == method
                && request.path == QStringLiteral("/api/v2/notes/%1/json").arg(noteId))
                ++count;
        }
        return count;
    }

    // The note must exist in the contract, because the optional is dereferenced unchecked. The
    // result is a copy, so later saves do not alter it.
    Json storedData(const QString &noteId) const { return encounters->note(noteId)->at("structured_data"); }

    // The reply the structured-data route gives for a note as stored now.
    Json replyFor(const QString &noteId) const
    {
        // A snapshot at the time of the call. Taken before a save and handed to releaseHeld()
        // afterwards, it plays the part of an answer that was read too early.
        const Json note = *encounters->note(noteId);
        return {{"note_id", note.at("id")},
                {"structured_data", note.at("structured_data")},
                {"raw_text", note.at("raw_text")},
                {"created_at", note.at("created_at")},
                {"updated_at", note.at("updated_at")}};
    }

    // Runs the save to its end and gives its result. Without a text the editor saves its draft;
    // with one, that narrative is what gets parsed and sent, even if the editor was never told of
    // it before.
    static bool saved(const std::shared_ptr<NoteEditorNotifier> &editor, std::optional<QString> text = {})
    {
        return runTask(editor->saveChanges(std::move(text)));
    }

    std::shared_ptr<EncountersContract> encounters;
    // One entry for each open() call, in order, so back() belongs to the editor opened last.
    std::vector<ProviderSubscription> watches;
};

// --- Loading --------------------------------------------------------------------------

TEST_F(NoteEditor, LoadsTheServerCopyAndShowsItAsNarrative)
{
    // Stored before the editor for note-3 is opened, because opening triggers the load that has to
    // see the empty object.
    Json empty = *encounters->note(QStringLiteral("note-3"));
    empty["structured_data"] = Json::object();
    encounters->putNote(empty);

    const auto editor = open(argsFor(QStringLiteral("note-1")));
    const NoteEditorState &state = editor->state();
    EXPECT_FALSE(state.isLoading);
    EXPECT_FALSE(state.errorMessage);
    EXPECT_EQ(state.structuredData, storedData(QStringLiteral("note-1")));
    EXPECT_FALSE(state.draftStructuredData);
    // A section is shown as its key in capitals with a colon, the content on the next line, and a
    // blank line before the next section. The parser turns the same form back into keys.
    EXPECT_EQ(state.editorText,
              QStringLiteral("SUBJECTIVE:\nCough for three days.\n\nPLAN:\nRest and fluids."));
    EXPECT_EQ(state.rawText, QStringLiteral("Chief complaint: cough."));
    EXPECT_TRUE(state.createdAt && state.updatedAt);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("note-1")), 1);

    const auto blank = open(argsFor(QStringLiteral("note-3")));
    // An empty object counts as loaded data and differs from an unset optional, which is what an
    // editor has before any load has finished.
    EXPECT_EQ(blank->state().structuredData, Json::object()) << "present, though empty";
    EXPECT_EQ(blank->state().editorText, QString());
}

TEST_F(NoteEditor, KeysWithTheSameNoteAndPatientShareOneEditor)
{
    const NoteEditorArgs args = argsFor(QStringLiteral("note-1"));
    const auto editor = open(args);

    // Only the status and the intent differ here, and neither belongs to the key. Equal keys must
    // also hash equally, or the lookup would miss the existing editor and load the note a second
    // time.
    NoteEditorArgs renamed = args;
    renamed.note.status = QStringLiteral("signed");
    renamed.note.intent = QStringLiteral("consult");
    EXPECT_EQ(renamed, args);
    EXPECT_EQ(qHash(renamed), qHash(args));
    EXPECT_EQ(open(renamed), editor);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("note-1")), 1);

    NoteEditorArgs otherPatient = args;
    otherPatient.patient.id = QStringLiteral("patient-9");
    EXPECT_NE(otherPatient, args);
    const auto other = open(otherPatient);
    EXPECT_NE(other, editor);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("note-1")), 2) << "another key loads afresh";

    // The capture mode is compared with its exact case: "dictation" marks the note as dictated and
    // "Dictation" does not.
    Note dictated = args.note;
    dictated.captureMode = QStringLiteral("dictation");
    EXPECT_TRUE(NoteProcessingArgs::forNote(dictated).dictated);
    dictated.captureMode = QStringLiteral("Dictation");
    EXPECT_FALSE(NoteProcessingArgs::forNote(dictated).dictated);
    EXPECT_EQ(NoteProcessingArgs::forNote(args.note),
              (NoteProcessingArgs{QStringLiteral("note-1"), QStringLiteral("enc-1"), false}));
}

TEST_F(NoteEditor, AResultThatArrivesAfterTheEditorWasReleasedChangesNothing)
{
    // Injected before open(), as the first load starts when the editor is created. once() limits
    // the hold to that one request.
    backend.injectFault("GET", kJsonRoute, ContractFault::hold().once());
    // Held on to past its release, as a late caller might.
    const auto editor = open(argsFor(QStringLiteral("note-1")), false);
    ASSERT_TRUE(backend.waitForHeld(1));
    // This is the editor's only watch, so closing it releases the editor although the test still
    // has the pointer. The reply is let through only after isDisposed() is true, otherwise it
    // could arrive while the editor is still live.
    watches.back().close();
    watches.pop_back();
    ASSERT_TRUE(spinUntil([&] { return editor->isDisposed(); }));
    backend.releaseHeld();
    settle();
    // The state stays frozen as it was at the release: isLoading is still true and neither data
    // nor text was filled in.
    EXPECT_TRUE(editor->state().isLoading);
    EXPECT_FALSE(editor->state().structuredData || editor->state().editorText);
}

// --- Narrative edits ------------------------------------------------------------------

// The admission note's exam holds "BP:" above the reading: through the
// narrative it reads like a heading of its own.
TEST_F(NoteEditor, ANarrativeEditStoresAHeadingLikeLineOnceInsideItsSection)
{
    const QString exam = QStringLiteral("Alert, no distress.\nBP:\n142/88 seated, left arm.");
    const auto editor = open(argsFor(QStringLiteral("note-6")));
    editor->toggleEditMode(true);
    const QString shown = *editor->state().editorText;
    // The replacements below work on this text. If the exam were not shown in this form, the cases
    // would not test a heading-like line at all.
    ASSERT_TRUE(shown.contains(QStringLiteral("PHYSICAL EXAM:\n") + exam));

    const struct {
        const char *name;
        QString from;
        QString to;
        QString expectedExam;
    } cases[] = {
        {"an edit elsewhere", QStringLiteral("continue aspirin."), QStringLiteral("continue aspirin daily."),
         exam},
        {"an edit of the reading", QStringLiteral("142/88"), QStringLiteral("150/90"),
         QStringLiteral("Alert, no distress.\nBP:\n150/90 seated, left arm.")},
        {"an edit of the text above it", QStringLiteral("Alert, no distress."), QStringLiteral("Alert."),
         QStringLiteral("Alert.\nBP:\n142/88 seated, left arm.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the text first shown, so the edit of the previous case is
        // undone and the cases do not build on one another.
        editor->updateEditorText(QString(shown).replace(c.from, c.to));
        const Json draft = *editor->state().draftStructuredData;
        EXPECT_EQ(draft.at("physical_exam"), c.expectedExam.toStdString());
        // A parser that took "BP:" for a heading would cut the exam off after its first line and
        // put the reading under a "bp" key of its own.
        EXPECT_FALSE(draft.contains("bp")) << "the reading is stored once";
        EXPECT_TRUE(draft.at("medications").is_array());
        // A further keystroke on the draft keeps the section whole as well.
        editor->updateEditorText(*editor->state().editorText + QStringLiteral(" "));
        EXPECT_EQ(editor->state().draftStructuredData->at("physical_exam"), c.expectedExam.toStdString());
    }

    // A heading the user types still starts a section of its own.
    editor->updateEditorText(shown + QStringLiteral("\n\nBP:\n150/90 standing."));
    Json draft = *editor->state().draftStructuredData;
    EXPECT_EQ(draft.at("bp"), "150/90 standing.");
    EXPECT_EQ(draft.at("physical_exam"), exam.toStdString());

    // Saved, the server holds the exam once, and the narrative reads as before.
    editor->updateEditorText(QString(shown).replace(QStringLiteral("142/88"), QStringLiteral("150/90")));
    ASSERT_TRUE(saved(editor));
    const Json stored = storedData(QStringLiteral("note-6"));
    EXPECT_EQ(stored.at("physical_exam"), "Alert, no distress.\nBP:\n150/90 seated, left arm.");
    EXPECT_FALSE(stored.contains("bp"));
    // The key count catches any further section that parsing might have split off under a name not
    // checked above.
    EXPECT_EQ(stored.size(), 7u);
}

TEST_F(NoteEditor, ListSectionsStayListsUntilEditedAndThenBecomeTheEditedLines)
{
    // Two shapes are set up on purpose: a section that is treated as a list but stored as plain
    // text, and a section that holds a map. Both must be stored before the editor loads.
    Json note = *encounters->note(QStringLiteral("note-6"));
    note["structured_data"]["allergies"] = "Penicillin";
    note["structured_data"]["physical_exam"] = {{"bp", "142/88"}};
    encounters->putNote(note);
    const auto editor = open(argsFor(QStringLiteral("note-6")));
    editor->toggleEditMode(true);
    const QString shown = *editor->state().editorText;
    // The loaded values, kept with their JSON types. The untouched cases compare against these, so
    // a list that came back as a block of text would fail.
    const Json server = *editor->state().structuredData;

    // The replacement changes part of a line: swapping "Atorvastatin 40 mg" for "Atorvastatin 80
    // mg" leaves " nightly" in place, so the stored item is "Atorvastatin 80 mg nightly". List
    // lines are trimmed, blank ones are dropped and the bullet is optional, so "  Metoprolol 25 mg
    // " becomes "Metoprolol 25 mg". A map is shown as indented JSON and, once changed, is stored
    // as that text and no longer as a map.
    const struct {
        const char *name;
        QString from;
        QString to;
        const char *key;
        Json expected;
    } cases[] = {
        {"untouched list", QStringLiteral("Stable angina"), QStringLiteral("Unstable angina"), "medications",
         server.at("medications")},
        {"untouched map", QStringLiteral("Stable angina"), QStringLiteral("Unstable angina"), "physical_exam",
         server.at("physical_exam")},
        {"one line of a list changed", QStringLiteral("Atorvastatin 40 mg"),
         QStringLiteral("Atorvastatin 80 mg"), "medications",
         Json::array({"Aspirin 81 mg daily", "Atorvastatin 80 mg nightly"})},
        {"a line added without a bullet", QStringLiteral("\u2022 Atorvastatin 40 mg nightly"),
         QStringLiteral("\u2022 Atorvastatin 40 mg nightly\n  Metoprolol 25 mg \n\n"), "medications",
         Json::array({"Aspirin 81 mg daily", "Atorvastatin 40 mg nightly", "Metoprolol 25 mg"})},
        {"a list section stored as text", QStringLiteral("Penicillin"), QStringLiteral("Penicillin\nLatex"),
         "allergies", Json::array({"Penicillin", "Latex"})},
        {"a changed map becomes text", QStringLiteral("\"142/88\""), QStringLiteral("\"150/90\""),
         "physical_exam", "{\n  \"bp\": \"150/90\"\n}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // QString::replace() does nothing when the text is not found. Without this check the
        // untouched cases would pass although no edit was made.
        ASSERT_TRUE(shown.contains(c.from));
        editor->updateEditorText(QString(shown).replace(c.from, c.to));
        EXPECT_EQ(editor->state().draftStructuredData->at(c.key), c.expected);
        EXPECT_TRUE(editor->state().hasUnsavedChanges);
    }

    // Text typed before any heading is the subjective section; a section
    // whose heading is gone is gone.
    editor->updateEditorText(QStringLiteral("Feels better.\nPLAN:\nWalk daily."));
    // The draft is rebuilt from the text alone. The allergies, medications and exam of the loaded
    // note are not carried over, because their headings no longer appear.
    EXPECT_EQ(*editor->state().draftStructuredData,
              (Json{{"subjective", "Feels better."}, {"plan", "Walk daily."}}));
}

TEST_F(NoteEditor, FieldEditsSetOrRemoveSectionsAndRewriteTheNarrative)
{
    const auto editor = open(argsFor(QStringLiteral("note-1")));
    // A key the note did not have is added after the existing sections. Its heading is the key in
    // capitals with the underscore turned into a space, and list items get bullets.
    editor->updateField(QStringLiteral("key_problems"), Json::array({"Cough"}));
    EXPECT_EQ(editor->state().editorText,
              QStringLiteral("SUBJECTIVE:\nCough for three days.\n\nPLAN:\nRest and fluids.\n\n"
                             "KEY PROBLEMS:\n\u2022 Cough"));
    // An empty list, a blank string and null each remove the section. The section is put back at
    // the start of each round, so each value is tried on a section that is present.
    for (const Json &removing : {Json::array(), Json("  "), Json()}) {
        SCOPED_TRACE(removing.dump());
        editor->updateField(QStringLiteral("key_problems"), Json::array({"Cough"}));
        editor->updateField(QStringLiteral("key_problems"), removing);
        EXPECT_FALSE(editor->state().draftStructuredData->contains("key_problems"));
        EXPECT_FALSE(editor->state().editorText->contains(QStringLiteral("KEY PROBLEMS")));
    }
    EXPECT_EQ(*editor->state().structuredData, storedData(QStringLiteral("note-1")))
        << "the server copy stays";
}

// --- Saving ---------------------------------------------------------------------------

TEST_F(NoteEditor, SavesTheEditedNarrativeAndShowsTheServersCopy)
{
    const auto editor = open(argsFor(QStringLiteral("note-1")));
    editor->toggleEditMode(true);
    // The text is taken in edit mode but not passed to updateEditorText(). That is why there is
    // still no draft below, and why the save has to receive the text as an argument.
    const QString edited = *editor->state().editorText + QStringLiteral("\n\nFOLLOW UP:\nIn one week.");
    editor->toggleEditMode(false);
    EXPECT_FALSE(editor->state().draftStructuredData) << "leaving edit mode changed nothing yet";

    ASSERT_TRUE(saved(editor, edited));
    const NoteEditorState &state = editor->state();
    // ordered_json keeps its members in insertion order and compares them in that order, so these
    // checks also fix the order of the sections: "follow_up" comes last, as in the text.
    const Json expected{
        {"subjective", "Cough for three days."}, {"plan", "Rest and fluids."}, {"follow_up", "In one week."}};
    EXPECT_EQ(storedData(QStringLiteral("note-1")), expected);
    EXPECT_EQ(state.structuredData, expected);
    EXPECT_FALSE(state.draftStructuredData);
    EXPECT_FALSE(state.isSaving || state.isEditing || state.hasUnsavedChanges);
    EXPECT_EQ(
        state.editorText,
        QStringLiteral(
            "SUBJECTIVE:\nCough for three days.\n\nPLAN:\nRest and fluids.\n\nFOLLOW UP:\nIn one week."));
    // The time comes from the server's reply and not from the local clock, which could not match a
    // fixed instant.
    EXPECT_EQ(state.updatedAt,
              QDateTime::fromString(QStringLiteral("2026-01-06T10:00:00.000Z"), Qt::ISODateWithMs));

    // Edit mode and the draft survive toggling; entering edit mode shows the draft.
    editor->updateField(QStringLiteral("plan"), Json("Rest."));
    editor->toggleEditMode(true);
    editor->toggleEditMode(false);
    editor->toggleEditMode(true);
    // The line break after "Rest." matters: it rules out the server's "Rest and fluids.", which
    // also begins with "Rest".
    EXPECT_TRUE(editor->state().editorText->contains(QStringLiteral("PLAN:\nRest.\n")));
    EXPECT_EQ(editor->state().draftStructuredData->at("plan"), "Rest.");

    // An answer without an update time leaves the time of the save.
    backend.injectFault("PUT", kJsonRoute, ContractFault::rewritten([](ContractReply &reply) {
                                               Json body = Json::parse(reply.body.toStdString());
                                               body.erase("updated_at");
                                               body.erase("created_at");
                                               reply.body = QByteArray::fromStdString(body.dump());
                                           }).once());
    // Taken before the save starts, as a lower bound. A leftover update time from the earlier
    // reply would have to reach it too.
    const QDateTime before = QDateTime::currentDateTime();
    const auto createdAt = editor->state().createdAt;
    ASSERT_TRUE(saved(editor));
    ASSERT_TRUE(editor->state().updatedAt);
    EXPECT_GE(*editor->state().updatedAt, before);
    EXPECT_EQ(editor->state().createdAt, createdAt);
}

TEST_F(NoteEditor, RefusesEmptyContentAndASecondSaveWithoutSendingAnything)
{
    const auto editor = open(argsFor(QStringLiteral("note-1")));
    // An object without sections becomes the draft, and saving is refused on that content before
    // any request goes out, as the count of zero shows.
    editor->updateStructuredData(Json::object());
    EXPECT_FALSE(saved(editor));
    EXPECT_EQ(editor->state().errorMessage, QStringLiteral("Cannot save empty note content."));
    EXPECT_EQ(requestsTo("PUT", QStringLiteral("note-1")), 0);
    editor->toggleEditMode(true);
    EXPECT_FALSE(editor->state().errorMessage) << "the next change clears the message";

    // The field is set on the emptied draft, not on the server copy, so the save sends a note with
    // "plan" alone. The last check of the test relies on this.
    editor->updateField(QStringLiteral("plan"), Json("Rest."));
    backend.injectFault("PUT", kJsonRoute, ContractFault::hold().once());
    bool firstDone = false;
    bool firstSaved = false;
    // A QCoro task starts running when it is created, so the save is already under way here. The
    // spawned coroutine only collects its result, which leaves the test free to act meanwhile. It
    // writes to locals of this test, so the test must wait for firstDone before it ends.
    QCoro::Task<bool> first = editor->saveChanges();
    spawn([&]() -> QCoro::Task<> {
        firstSaved = co_await std::move(first);
        firstDone = true;
    });
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(editor->state().isSaving);
    // The hold applied to one request only, so a second PUT would not be held back. That the count
    // stays at one shows the refusal came from the editor.
    EXPECT_FALSE(saved(editor)) << "one save at a time";
    EXPECT_EQ(requestsTo("PUT", QStringLiteral("note-1")), 1);
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return firstDone; }));
    EXPECT_TRUE(firstSaved);
    EXPECT_EQ(storedData(QStringLiteral("note-1")), (Json{{"plan", "Rest."}}));
}

TEST_F(NoteEditor, FailuresShowTheirPrefixAndASafeSentenceNeverTheServersText)
{
    // A signed note refuses its save with a message of the server's own.
    backend.injectFault(
        "PUT", kJsonRoute,
        ContractFault::answer(ContractReply::json(
            500, {{"success", false}, {"code", "DB_FAILURE"}, {"message", "relation notes_v2 is locked"}})));
    const auto editor = open(argsFor(QStringLiteral("note-2")));
    editor->toggleEditMode(true);
    const QString edited = *editor->state().editorText + QStringLiteral("\nSeen again.");
    EXPECT_FALSE(saved(editor, edited));

    // The same failure is provoked through the service directly to obtain its exception. The PUT
    // fault has no once(), so it answers this call as it did the editor's. The expected sentence
    // is then computed by the same function instead of being spelled out here.
    std::exception_ptr sent;
    try {
        runTask(NoteService(*container->read(authorizedClientProvider))
                    .updateNoteStructuredData(QStringLiteral("note-2"), Json{{"a", "b"}}));
    } catch (...) {
        sent = std::current_exception();
    }
    ASSERT_TRUE(sent);
    const NoteEditorState &state = editor->state();
    EXPECT_EQ(state.errorMessage, QStringLiteral("Failed to save note: ") + sanitizeErrorForDisplay(sent));
    EXPECT_FALSE(state.errorMessage->contains(QStringLiteral("locked")));
    // A failed save leaves edit mode, the unsaved mark and the typed text as they were.
    EXPECT_TRUE(state.isEditing && state.hasUnsavedChanges) << "the user can save again";
    EXPECT_EQ(state.editorText, edited);
    EXPECT_FALSE(state.isSaving);

    backend.injectFault("GET", kJsonRoute,
                        ContractFault::answer(ContractReply::json(
                            503, {{"success", false}, {"message", "upstream pool exhausted at 10.0.0.7"}})));
    // This load is forced while unsaved text is present, so the checks below also show that a
    // failure does not wipe the edit or leave the editor loading.
    runTask(editor->loadStructuredData(true));
    EXPECT_TRUE(editor->state().errorMessage->startsWith(QStringLiteral("Failed to load note: ")));
    EXPECT_FALSE(editor->state().errorMessage->contains(QStringLiteral("10.0.0.7")));
    EXPECT_FALSE(editor->state().isLoading);
    EXPECT_EQ(editor->state().editorText, edited) << "a failed load keeps what is shown";
}

// --- Loads racing edits and saves ---------------------------------------------------

TEST_F(NoteEditor, ALoadThatEndsAfterAnEditASaveOrANewerLoadIsDropped)
{
    const auto editor = open(argsFor(QStringLiteral("note-1")));
    // Taken while the plan still reads "Rest and fluids.". If a late answer were accepted further
    // down, that text would return and the checks would notice.
    const Json older = replyFor(QStringLiteral("note-1"));

    // An edit while a load runs.
    backend.injectFault("GET", kJsonRoute, ContractFault::hold().once());
    QCoro::Task<void> load = editor->loadStructuredData(true);
    // The load must have reached the backend before the edit is made, otherwise the edit might
    // come first and nothing would overlap.
    ASSERT_TRUE(backend.waitForHeld(1));
    editor->updateField(QStringLiteral("plan"), Json("Rest."));
    backend.releaseHeld();
    runTask(std::move(load));
    EXPECT_EQ(editor->state().draftStructuredData->at("plan"), "Rest.");
    EXPECT_TRUE(editor->state().hasUnsavedChanges);
    // A load whose result is dropped must still clear isLoading, or the editor would appear to
    // load for ever.
    EXPECT_FALSE(editor->state().isLoading);

    // A load that began before a save and ends after it.
    editor->updateField(QStringLiteral("plan"), Json("Walk."));
    backend.injectFault("GET", kJsonRoute, ContractFault::hold().once());
    QCoro::Task<void> beforeSave = editor->loadStructuredData(true);
    ASSERT_TRUE(backend.waitForHeld(1));
    ASSERT_TRUE(saved(editor));
    // The reply is given explicitly as the copy from before the save. Accepting it would replace
    // the saved "Walk." with "Rest and fluids.".
    backend.releaseHeld(ContractReply::json(200, older));
    runTask(std::move(beforeSave));
    EXPECT_EQ(editor->state().structuredData->at("plan"), "Walk.");
    EXPECT_TRUE(editor->state().editorText->contains(QStringLiteral("Walk.")));
    EXPECT_FALSE(editor->state().isLoading);

    // A load that begins while a save runs (and so reads the copy before it).
    editor->updateField(QStringLiteral("plan"), Json("Run."));
    backend.injectFault("PUT", kJsonRoute, ContractFault::hold().once());
    QCoro::Task<bool> saving = editor->saveChanges();
    ASSERT_TRUE(backend.waitForHeld(1));
    // The load runs to its end while the PUT is still held. The draft "Run." must survive it,
    // because the save that is under way has not yet confirmed it.
    runTask(editor->loadStructuredData(true));
    EXPECT_EQ(editor->state().draftStructuredData->at("plan"), "Run.");
    EXPECT_EQ(editor->state().structuredData->at("plan"), "Walk.") << "the load's copy is not taken";
    EXPECT_FALSE(editor->state().isLoading);
    backend.releaseHeld();
    EXPECT_TRUE(runTask(std::move(saving)));
    EXPECT_EQ(editor->state().structuredData->at("plan"), "Run.");

    // Two forced loads: the one started later wins, whichever ends last.
    encounters->putNote([&] {
        Json note = *encounters->note(QStringLiteral("note-1"));
        note["structured_data"] = {{"plan", "Newest."}};
        return note;
    }());
    backend.injectFault("GET", kJsonRoute, ContractFault::hold().once());
    QCoro::Task<void> earlier = editor->loadStructuredData(true);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The hold was used up by the earlier load, so this later one passes straight through and
    // finishes first. The earlier one then ends last with the old copy and must lose.
    runTask(editor->loadStructuredData(true));
    EXPECT_EQ(editor->state().structuredData, (Json{{"plan", "Newest."}}));
    backend.releaseHeld(ContractReply::json(200, older));
    runTask(std::move(earlier));
    EXPECT_EQ(editor->state().structuredData, (Json{{"plan", "Newest."}}));
    EXPECT_FALSE(editor->state().draftStructuredData);
    EXPECT_FALSE(editor->state().isLoading);
}

TEST_F(NoteEditor, ASaveKeepsWhatWasTypedWhileItRan)
{
    const auto editor = open(argsFor(QStringLiteral("note-1")));
    editor->toggleEditMode(true);
    editor->updateField(QStringLiteral("plan"), Json("Rest."));
    backend.injectFault("PUT", kJsonRoute, ContractFault::hold().once());
    QCoro::Task<bool> saving = editor->saveChanges();
    ASSERT_TRUE(backend.waitForHeld(1));
    // The save was sent with "Rest." and is still waiting. When it succeeds, that value becomes
    // the server copy, but the draft has moved on and must not be cleared with it.
    editor->updateField(QStringLiteral("plan"), Json("Rest and walk."));
    backend.releaseHeld();
    EXPECT_TRUE(runTask(std::move(saving)));
    const NoteEditorState &state = editor->state();
    EXPECT_EQ(state.structuredData->at("plan"), "Rest.");
    EXPECT_EQ(state.draftStructuredData->at("plan"), "Rest and walk.");
    // A save normally ends with no unsaved changes. Here the newer text is still unsaved, so the
    // mark and edit mode both stay.
    EXPECT_TRUE(state.hasUnsavedChanges && state.isEditing);
    EXPECT_TRUE(state.editorText->contains(QStringLiteral("Rest and walk.")));
}

} // namespace
} // namespace np::test
