/*
 * Checks the dictation card in three layers: the free functions that decide on marks, labels,
 * leaving and signing, then the card model, and last the QML card drawn in a window. The model is
 * driven without a controller: tests pass lifecycle states to handleState and read back texts,
 * buttons and notices, while the fixture's hooks answer for the signature preferences. The
 * identity in AuthService is shared state that the sign panel depends on, so the fixture signs a
 * clinician in before each model test. Preferences and addendum targets load as tasks, and tests
 * that need them spin until they are done.
 */
#include "app/dictation/dictation_workspace_card_library.h"
#include "app/dictation/dictation_workspace_card_model.h"
#include "app/identity/auth_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "tests/support/run_task.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>

// Statically linked QML plugins must be named like this, or the linker may leave them out and the
// QML imports fail at run time. The macro belongs at global scope, outside the namespaces.
Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using S = DictationLifecycleStatus;

// The range is half open and counts QString positions: 16 to 20 covers the four characters of a
// word that starts at 16. Equal ends give an empty range, as the cue below uses.
DictationDraftMark mark(const char *id, DictationDraftMarkType type, qint64 start, qint64 end,
                        const char *label = "")
{
    DictationDraftMark m;
    m.id = QString::fromLatin1(id);
    m.type = type;
    m.start = start;
    m.end = end;
    m.label = QString::fromLatin1(label);
    return m;
}

DictationDraftMark low(const char *id, qint64 start, qint64 end)
{
    return mark(id, DictationDraftMarkType::lowConfidence, start, end);
}

QStringList idsOf(const QList<DictationDraftMark> &marks)
{
    QStringList ids;
    for (const DictationDraftMark &m : marks)
        ids << m.id;
    return ids;
}

DictationLifecycleState stateOf(S status)
{
    DictationLifecycleState state;
    state.status = status;
    return state;
}

// A draft whose text the formatter produced, with one cue, one gap and
// two uncertain words.
DictationLifecycleState draftedState(S status)
{
    DictationLifecycleState state = stateOf(status);
    state.noteId = QStringLiteral("note-1");
    state.noteAttested = QStringLiteral("Patient reports mild chest pain since Tuesday.\n[Audio gap]");
    DictationFormattedDraft draft;
    draft.formatterVersion = QStringLiteral("1");
    // Both texts are the same here, which stands for a note nobody has edited. Tests change
    // noteAttested alone to play an edit.
    draft.text = state.noteAttested;
    // The offsets must fit the text above: "mild" is 16 to 20, "pain" 27 to 31, the line break
    // sits at 46, and the bracketed gap runs from 47 to the end at 58.
    draft.marks = {mark("r1:cue", DictationDraftMarkType::cue, 0, 0, "New paragraph"),
                   low("r1:confidence:2", 16, 20), low("r1:confidence:4", 27, 31),
                   mark("r2:gap", DictationDraftMarkType::gap, 47, 58, "Audio gap 00:12")};
    state.formattedDraft = draft;
    return state;
}

ClinicianSignaturePreferences preferences()
{
    ClinicianSignaturePreferences p;
    p.version = 4;
    p.defaultDisplayName = QStringLiteral("Dana Whitfield");
    p.credentials = QStringLiteral("MD");
    return p;
}

TEST(DictationCardLibrary, KeepsOnlyLowConfidenceMarksThatCanBeShown)
{
    // The words lie at 0 to 5, 6 to 10, 13 to 18 and 19 to 24, with three blanks from 10 to 13.
    // The text is 24 long, so a mark ending at 25 is one past the end and is dropped whole, not
    // shortened.
    const QString text = QStringLiteral("alpha beta   gamma delta");
    const struct {
        const char *name;
        QList<DictationDraftMark> marks;
        QStringList kept;
    } cases[] = {
        {"in order, by start", {low("b", 6, 10), low("a", 0, 5)}, {"a", "b"}},
        {"overlapping: the earlier start wins", {low("late", 8, 18), low("early", 6, 10)}, {"early"}},
        {"touching marks both stay", {low("a", 0, 5), low("b", 5, 10)}, {"a", "b"}},
        {"only whitespace", {low("blank", 10, 13), low("c", 13, 18)}, {"c"}},
        {"past the end, negative or empty", {low("past", 19, 25), low("neg", -1, 3), low("empty", 4, 4)}, {}},
        {"cues and gaps are not words to review",
         {mark("cue", DictationDraftMarkType::cue, 0, 5), mark("gap", DictationDraftMarkType::gap, 6, 10)},
         {}},
        {"a dropped mark does not shadow a later one", {low("blank", 10, 13), low("g", 11, 18)}, {"g"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(validDictationConfidenceMarks(text, c.marks)), c.kept);
    }
}

TEST(DictationCardLibrary, ReviewMarksOnlyWhileTheEditorShowsTheFormattedText)
{
    DictationLifecycleState state = draftedState(S::capturing);
    // All four marks come back, cue and gap included; narrowing them to uncertain words is the
    // task of validDictationConfidenceMarks.
    EXPECT_EQ(dictationReviewMarks(state).size(), 4);
    // The offsets refer to the formatter's text, so an edit, even one at the very end, withdraws
    // all the marks instead of moving them.
    state.noteAttested += QStringLiteral(" edited");
    EXPECT_TRUE(dictationReviewMarks(state).isEmpty());
    state.formattedDraft.reset();
    EXPECT_TRUE(dictationReviewMarks(state).isEmpty());
}

TEST(DictationCardLibrary, ReviewLabelNamesTheWordWithFourWordsEitherSide)
{
    // "six" has five words on each side, so "one" and "eleven" must be missing from the context.
    const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven");
    // "six"
    EXPECT_EQ(dictationConfidenceReviewLabel(text, low("m", 24, 27), 3),
              QStringLiteral(
                  "Review low-confidence word 3: \u201csix\u201d. Context: two three four five six seven "
                  "eight nine ten"));
    // With no neighbours the context is the word alone, and the blanks around it are not shown.
    EXPECT_EQ(dictationConfidenceReviewLabel(QStringLiteral("  tiny  "), low("m", 2, 6), 1),
              QStringLiteral("Review low-confidence word 1: \u201ctiny\u201d. Context: tiny"));
}

TEST(DictationCardLibrary, ElapsedTimeReadsMinutesAndSeconds)
{
    // Part seconds are cut, so 999 ms still shows zero. Minutes run on past the hour, as 61:05
    // shows, and a negative time reads as zero.
    const struct {
        std::chrono::milliseconds elapsed;
        const char *shown;
    } cases[] = {{0ms, "00:00"},        {999ms, "00:00"}, {9s, "00:09"},
                 {61min + 5s, "61:05"}, {75min, "75:00"}, {-5s, "00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(formatDictationElapsed(c.elapsed), QString::fromLatin1(c.shown)) << c.shown;
}

TEST(DictationCardLibrary, AddendumTargetsAreLabelledWithTheirLocalDate)
{
    DictationRevisionTarget target;
    target.id = QStringLiteral("n-1");
    target.version = 2;
    // Without a note type the label falls back to a general name, and without a finalisation time
    // the date is left out.
    EXPECT_EQ(dictationRevisionTargetLabel(target), QStringLiteral("Clinical note \u00b7 v2"));
    target.noteType = QStringLiteral("progress_note");
    EXPECT_EQ(dictationRevisionTargetLabel(target), QStringLiteral("Progress note \u00b7 v2"));
    // 23:30 UTC on the 9th is already 01:30 on the 10th two hours east, but 18:30 on the 9th five
    // hours west, so the zone decides which date is shown.
    target.finalizedAt = QDateTime(QDate(2026, 3, 9), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(dictationRevisionTargetLabel(target, QTimeZone(2 * 3600)),
              QStringLiteral("Progress note \u00b7 v2 \u00b7 2026-03-10"));
    EXPECT_EQ(dictationRevisionTargetLabel(target, QTimeZone(-5 * 3600)),
              QStringLiteral("Progress note \u00b7 v2 \u00b7 2026-03-09"));
}

TEST(DictationCardLibrary, LeavingIsAllowedOnlyWhenNothingIsInFlight)
{
    // Idle, paused, review and signed allow leaving, unless a resume is still required. Signing
    // forbids it while the answer is awaited, but allows it once the invalid acknowledgement is
    // recorded, whereas the error status forbids it even with a code.
    const struct {
        S status;
        bool requiresResume;
        const char *errorCode;
        bool allowed;
    } cases[] = {
        {S::idle, false, nullptr, true},
        {S::preparing, false, nullptr, false},
        {S::capturing, false, nullptr, false},
        {S::reconnecting, false, nullptr, false},
        {S::pausing, false, nullptr, false},
        {S::paused, false, nullptr, true},
        {S::paused, true, nullptr, false},
        {S::review, false, "DICTATION_SIGN_FAILED", true},
        {S::signing, false, nullptr, false},
        {S::signing, false, "DICTATION_SIGNATURE_ACK_INVALID", true},
        {S::signed_, false, nullptr, true},
        {S::requiresResume, true, nullptr, false},
        {S::error, false, "DICTATION_START_FAILED", false},
    };
    for (const auto &c : cases) {
        DictationLifecycleState state = stateOf(c.status);
        state.requiresResume = c.requiresResume;
        if (c.errorCode)
            state.errorCode = QString::fromLatin1(c.errorCode);
        EXPECT_EQ(canSaveDictationAndLeave(state), c.allowed)
            << toString(c.status).toStdString() << " " << (c.errorCode ? c.errorCode : "");
    }
}

TEST(DictationCardLibrary, SignNoteIsEnabledExactlyByTheRule)
{
    // This starting point is asserted to be signable, so when a case below comes out disabled, the
    // cause is the change that case makes.
    DictationSignReadiness ready;
    ready.hasPreferences = true;
    ready.reviewed = true;
    DictationLifecycleState review = stateOf(S::review);
    review.noteAttested = QStringLiteral("Signed text");
    ASSERT_TRUE(dictationSignEnabled(review, ready));

    const struct {
        const char *name;
        std::function<void(DictationLifecycleState &, DictationSignReadiness &)> change;
        bool enabled;
    } cases[] = {
        {"not in review", [](auto &s, auto &) { s.status = S::paused; }, false},
        {"no preferences", [](auto &, auto &r) { r.hasPreferences = false; }, false},
        {"preferences loading", [](auto &, auto &r) { r.loadingSignature = true; }, false},
        {"blocked", [](auto &, auto &r) { r.signatureBlocked = true; }, false},
        {"not attested", [](auto &, auto &r) { r.reviewed = false; }, false},
        {"facts without authorisation", [](auto &, auto &r) { r.autoAddFacts = true; }, false},
        {"facts with authorisation",
         [](auto &, auto &r) {
             // The same switch blocked signing in the case before; the separate authorisation is
             // what makes it acceptable.
             r.autoAddFacts = true;
             r.autoAddAuthorized = true;
         },
         true},
        {"addendum without target",
         [](auto &, auto &r) {
             r.addendumMode = true;
             r.revisionReason = QStringLiteral("More");
         },
         false},
        {"addendum with a blank summary",
         [](auto &, auto &r) {
             r.addendumMode = true;
             r.selectedTargetExists = true;
             // A reason made up of blanks and line breaks counts as missing, although a target is
             // selected.
             r.revisionReason = QStringLiteral("  \n");
         },
         false},
        {"addendum complete",
         [](auto &, auto &r) {
             r.addendumMode = true;
             r.selectedTargetExists = true;
             r.revisionReason = QStringLiteral("Lab results");
         },
         true},
        {"blank note", [](auto &s, auto &) { s.noteAttested = QStringLiteral(" \t"); }, false},
        {"unsaved edits", [](auto &s, auto &) { s.hasUnsavedDraft = true; }, false},
        {"save running", [](auto &s, auto &) { s.isSavingDraft = true; }, false},
        {"save failed", [](auto &s, auto &) { s.draftSaveErrorCode = QStringLiteral("X"); }, false},
        {"card busy", [](auto &, auto &r) { r.busy = true; }, false},
    };
    for (const auto &c : cases) {
        // Fresh copies for each case, so that a change does not carry over into the next one.
        DictationLifecycleState state = review;
        DictationSignReadiness readiness = ready;
        c.change(state, readiness);
        EXPECT_EQ(dictationSignEnabled(state, readiness), c.enabled) << c.name;
    }
}

// A signed-in clinician, so the panel's owner checks pass.
class DictationCardTest : public ::testing::Test {
protected:
    DictationCardTest() { signIn(QStringLiteral("hcp")); }

    // Only the persona varies between calls; the user id stays the same. Signing in again with
    // another persona therefore plays the same person in a different clinical context.
    static void signIn(const QString &persona)
    {
        AuthService::setTokens(QStringLiteral("access"), QStringLiteral("id"), QStringLiteral("refresh"));
        AuthService::setUserId(QStringLiteral("u1"));
        AuthService::setSessionBinding(persona, 3, QStringLiteral("s-9"));
    }

    // Hooks that answer at once and count what they were asked.
    DictationCardHooks hooks()
    {
        DictationCardHooks h;
        h.loadSignaturePreferences = [this]() -> QCoro::Task<ClinicianSignaturePreferences> {
            ++signatureLoads;
            co_return preferences();
        };
        h.beforeCapture = [this]() -> QCoro::Task<std::optional<bool>> { co_return lockAnswer; };
        h.onActivity = [this] { ++activity; };
        return h;
    }

    IdentityRegistry registry;
    // Follows the registry because it refers to it, and is destroyed before it. Both exist before
    // the constructor's body runs, so the sign-in there already writes to this test's own
    // registry.
    IdentityRegistry::Installation installation{registry};
    int signatureLoads = 0;
    int activity = 0;
    std::optional<bool> lockAnswer = true;
};

TEST_F(DictationCardTest, ShowsStatusPreviewAndButtonsForEachStatus)
{
    // The note makes a difference in two places: idle adds the way to review, and error offers to
    // resume or end instead of a plain retry. The editor becomes read-only from signing onwards.
    // The button lists are compared in order, so a mere swap fails too.
    const struct {
        S status;
        bool withNote;
        const char *statusText;
        QStringList buttons;
        bool preview;
        bool readOnly;
    } cases[] = {
        {S::idle,
         false,
         "Ready. Audio stays in memory and is never recorded to a file.",
         {"start"},
         false,
         false},
        {S::idle,
         true,
         "Ready. Audio stays in memory and is never recorded to a file.",
         {"reviewAndSign", "start"},
         false,
         false},
        {S::preparing, false, "Preparing a secure stream\u2026", {}, true, false},
        {S::capturing,
         true,
         "Listening \u2014 final transcript results are saved continuously.",
         {"pause", "endDictation"},
         true,
         false},
        {S::reconnecting,
         true,
         "Reconnecting with a fresh secure stream\u2026",
         {"pause", "endDictation"},
         true,
         false},
        {S::pausing, true, "Closing the stream and saving final results\u2026", {}, true, false},
        {S::paused, true, "Paused. Resume opens a new stream.", {"resume", "endDictation"}, true, false},
        {S::requiresResume,
         true,
         "Capture stopped; review the gap before resuming.",
         {"resume", "endDictation"},
         true,
         false},
        {S::review,
         true,
         "Dictation ended. Review and edit the exact note you will sign.",
         {"sign"},
         false,
         false},
        {S::signing, true, "Signing the frozen note\u2026", {}, false, true},
        {S::signed_, true, "Signed \u2014 coding and documents continue in the background.", {}, false, true},
        {S::error, false, "Capture stopped safely.", {"retryStart"}, true, false},
        {S::error, true, "Capture stopped safely.", {"resumeDictation", "endDictation"}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.status).toStdString() + (c.withNote ? " with a note" : ""));
        // A new card for each row, since a card keeps things such as loaded preferences from one
        // state to the next and the rows would then depend on their order.
        DictationWorkspaceCardModel card;
        card.setHooks(hooks());
        card.handleState(c.withNote ? draftedState(c.status) : stateOf(c.status));
        // The expected texts contain dashes and ellipses outside Latin-1, so they have to be read
        // as UTF-8.
        EXPECT_EQ(card.statusText(), QString::fromUtf8(c.statusText));
        EXPECT_EQ(card.buttons(), c.buttons);
        EXPECT_EQ(card.previewVisible(), c.preview);
        EXPECT_EQ(card.editorReadOnly(), c.readOnly);
    }
}

TEST_F(DictationCardTest, NoticesFollowTheStateInTheirOrder)
{
    const auto texts = [](const QVariantList &notices) {
        QStringList shown;
        for (const QVariant &n : notices)
            shown << n.toMap().value(QStringLiteral("text")).toString();
        return shown;
    };
    const struct {
        const char *name;
        std::function<void(DictationLifecycleState &)> change;
        QStringList notices;
    } cases[] = {
        {"stream limit, a stop and saving",
         [](auto &s) {
             // Three separate conditions are set together to pin their order: the stream limit,
             // then the stop, then the saving.
             s.status = S::error;
             s.warnedAtTwelveMinutes = true;
             s.errorCode = QStringLiteral("DICTATION_STREAM_FAILED");
             s.isSavingDraft = true;
         },
         {"This stream will stop at 15 minutes. Pause and resume to continue.",
          "Dictation stopped safely (DICTATION_STREAM_FAILED). Retry when ready.",
          "Saving draft edits\u2026"}},
        {"the reconnect boundary hides the code",
         [](auto &s) {
             s.status = S::requiresResume;
             s.requiresResume = true;
             // This code has a wording of its own, and the code itself must not appear in the
             // text.
             s.errorCode = QStringLiteral("DICTATION_RECONNECT_BOUNDARY");
             s.hasUnsavedDraft = true;
         },
         {"Capture stopped at the reconnect boundary. Review the visible audio gap, then resume.",
          "Draft edits will be saved automatically."}},
        {"a failed sign-off in review",
         [](auto &s) {
             s.status = S::review;
             s.errorCode = QStringLiteral("DICTATION_SIGN_FAILED");
             // A save error and a running save are set at once. The error wins, and no saving
             // notice is shown beside it.
             s.draftSaveErrorCode = QStringLiteral("DICTATION_DRAFT_CONFLICT");
             s.isSavingDraft = true;
         },
         {"Sign-off did not complete (DICTATION_SIGN_FAILED). The note is still an editable draft. Retry "
          "signing "
          "when ready.",
          "Draft edits are not saved (DICTATION_DRAFT_CONFLICT). Keep this window open and retry."}},
        {"an unverifiable acknowledgement",
         [](auto &s) {
             s.status = S::signing;
             s.errorCode = QStringLiteral("DICTATION_SIGNATURE_ACK_INVALID");
         },
         {"Signature verification is incomplete. The note is locked. Reopen it to check the saved state."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DictationWorkspaceCardModel card;
        // This state has no formatted draft, so no notice about uncertain words mixes with the
        // ones under test.
        DictationLifecycleState state = stateOf(S::idle);
        c.change(state);
        card.handleState(state);
        EXPECT_EQ(texts(card.notices()), c.notices);
    }
}

TEST_F(DictationCardTest, UncertainWordsAreOfferedOnlyForTheFormattersText)
{
    DictationWorkspaceCardModel card;
    card.setHooks(hooks());
    DictationLifecycleState state = draftedState(S::paused);
    // A second mark over the first uncertain word does not count.
    state.formattedDraft->marks.append(low("r1:confidence:3", 18, 24));
    card.handleState(state);
    const QVariantList marks = card.confidenceMarks();
    ASSERT_EQ(marks.size(), 2);
    // Only two words stand before "mild", so the context begins with the text; it ends with the
    // fourth word after it, full stop included.
    EXPECT_EQ(
        marks.at(0).toMap().value(QStringLiteral("label")).toString(),
        QStringLiteral("Review low-confidence word 1: \u201cmild\u201d. Context: Patient reports mild chest "
                       "pain since Tuesday."));
    EXPECT_TRUE(card.notices()
                    .constLast()
                    .toMap()
                    .value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("2 low-confidence words need review.")));
    // The chips stand for the cue and the gap. The three low-confidence marks in the draft add
    // none.
    EXPECT_EQ(card.formattingChips().size(), 2);

    // The clinician's edit comes back unchanged: underlines and buttons go,
    // the applied formatting stays.
    state.noteAttested = QStringLiteral("Patient reports mild chest pain since Monday.\n[Audio gap]");
    card.handleState(state);
    EXPECT_TRUE(card.confidenceMarks().isEmpty());
    EXPECT_EQ(card.notices().size(), 0);
    EXPECT_EQ(card.formattingChips().size(), 2);
}

TEST_F(DictationCardTest, AWordReviewAfterTheTextChangedSelectsNothing)
{
    DictationWorkspaceCardModel card;
    card.setHooks(hooks());
    const DictationLifecycleState state = draftedState(S::paused);
    card.handleState(state);
    const QString shown = card.editorText();
    // A review names the mark, its range and the text the word was seen in, and all of them have
    // to match what the card holds now. The next check moves the end by one and is refused.
    EXPECT_TRUE(card.reviewWord(QStringLiteral("r1:confidence:2"), 16, 20, shown));
    EXPECT_EQ(activity, 1);
    EXPECT_FALSE(card.reviewWord(QStringLiteral("r1:confidence:2"), 16, 21, shown)) << "another range";

    // The edit itself counts as activity, which makes two. The reviews after it still carry the
    // old text, so they are refused and must leave the counter alone.
    card.editText(shown + QStringLiteral(" More."));
    EXPECT_EQ(activity, 2);
    EXPECT_FALSE(card.reviewWord(QStringLiteral("r1:confidence:2"), 16, 20, shown));
    EXPECT_FALSE(card.reviewStillCurrent(QStringLiteral("r1:confidence:2"), 16, 20, shown));
    EXPECT_EQ(activity, 2);

    // The text and the range fit again here, so the refusal can come only from the signing status.
    card.handleState(draftedState(S::signing));
    EXPECT_FALSE(card.reviewWord(QStringLiteral("r1:confidence:2"), 16, 20, card.editorText()))
        << "the note is frozen while it is signed";
}

TEST_F(DictationCardTest, ControllerTextReplacesTheEditorButAnEchoedEditDoesNot)
{
    DictationWorkspaceCardModel card;
    QSignalSpy replaced(&card, &DictationWorkspaceCardModel::editorReplaced);
    DictationLifecycleState state = draftedState(S::capturing);
    card.handleState(state);
    ASSERT_EQ(replaced.count(), 1);
    card.editText(QStringLiteral("typed"));
    // Plays the controller handing the typed text back. The editor already shows it, so a
    // replacement would be signalled for nothing and the count must stay at one.
    state.noteAttested = QStringLiteral("typed");
    card.handleState(state);
    EXPECT_EQ(replaced.count(), 1);
    // This text differs from what the editor shows, so it is put in, and the signal carries the
    // new text as its first argument.
    state.noteAttested = QStringLiteral("typed and dictated");
    card.handleState(state);
    ASSERT_EQ(replaced.count(), 2);
    EXPECT_EQ(replaced.at(1).at(0).toString(), state.noteAttested);
}

TEST_F(DictationCardTest, EnteringReviewLoadsTheSignatureAndTheAddendumTargetsOnce)
{
    DictationWorkspaceCardModel card;
    card.setHooks(hooks());
    card.handleState(draftedState(S::paused));
    EXPECT_EQ(signatureLoads, 0);
    card.handleState(draftedState(S::review));
    // Entering review starts two loads, and the checks below need both to be over. The one for the
    // targets ends in an error, so its end is seen by the loading flag, not by a result.
    ASSERT_TRUE(spinUntil([&] { return card.hasSignaturePreferences() && !card.loadingTargets(); }));
    EXPECT_EQ(signatureLoads, 1);
    // Without a controller the targets cannot load: standalone signing stays.
    EXPECT_EQ(
        card.targetsErrorText(),
        QStringLiteral("Finalized-note options could not be loaded (NOTE_FAMILIES_FETCH_FAILED). Standalone "
                       "signing remains available."));
    EXPECT_FALSE(card.addendumAvailable());
    EXPECT_EQ(card.addendumDescription(),
              QStringLiteral("No finalized document is currently available for an addendum."));
    // The choice is ignored when there is nothing to add to, so the card stays in standalone mode.
    card.chooseFinalization(QStringLiteral("addendum"));
    EXPECT_FALSE(card.addendumMode());

    card.handleState(draftedState(S::signing));
    card.handleState(draftedState(S::review));
    // Gives a wrongly repeated load the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(signatureLoads, 1) << "the preferences are kept";
    EXPECT_FALSE(card.loadingTargets()) << "a finished load, even a failed one, is not repeated";

    EXPECT_FALSE(card.signEnabled());
    // Signing opens and closes step by step: the attestation enables it, asking for facts to be
    // added takes it away, and the authorisation gives it back.
    card.setReviewed(true);
    EXPECT_TRUE(card.signEnabled());
    card.setAutoAddFacts(true);
    EXPECT_FALSE(card.signEnabled());
    card.setAutoAddAuthorized(true);
    EXPECT_TRUE(card.signEnabled());
    // Because the authorisation is dropped here, switching the facts on again asks for a new one.
    card.setAutoAddFacts(false);
    EXPECT_FALSE(card.autoAddAuthorized()) << "switching off withdraws the authorisation";
}

TEST_F(DictationCardTest, AFailedSignatureLoadOffersAReload)
{
    DictationWorkspaceCardModel card;
    DictationCardHooks h = hooks();
    // Captured by reference, so clearing it later changes the answer of the hook the card already
    // holds.
    bool fail = true;
    h.loadSignaturePreferences = [&]() -> QCoro::Task<ClinicianSignaturePreferences> {
        if (fail)
            throw ApiException(500, QStringLiteral("boom"));
        co_return preferences();
    };
    card.setHooks(h);
    card.handleState(draftedState(S::review));
    ASSERT_TRUE(spinUntil([&] { return !card.loadingSignature(); }));
    EXPECT_EQ(card.signatureMessage(),
              QStringLiteral("Signature preferences could not be loaded. Try again."));
    EXPECT_TRUE(card.reloadSignatureShown());
    fail = false;
    // The reload works within the same review, without a new state being passed in, and a success
    // also clears the message.
    card.reloadSignaturePreferences();
    ASSERT_TRUE(spinUntil([&] { return card.hasSignaturePreferences(); }));
    EXPECT_EQ(card.signatureMessage(), QString());
    EXPECT_EQ(card.signaturePreview()->displayName(), QStringLiteral("Dana Whitfield"));
}

TEST_F(DictationCardTest, AnotherClinicalContextBlocksThePanelForGood)
{
    DictationWorkspaceCardModel card;
    card.setHooks(hooks());
    card.handleState(draftedState(S::review));
    ASSERT_TRUE(spinUntil([&] { return card.hasSignaturePreferences(); }));
    card.setReviewed(true);
    // The user id is unchanged, yet the other persona is enough. With no new state passed in, the
    // card reports itself blocked and gives up both the preferences and the attestation.
    signIn(QStringLiteral("patient"));
    EXPECT_TRUE(card.signatureBlocked());
    EXPECT_FALSE(card.hasSignaturePreferences());
    EXPECT_FALSE(card.reviewed());
    EXPECT_EQ(card.signatureMessage(), QStringLiteral("Reopen this note in your current clinical session."));
    EXPECT_FALSE(card.reloadSignatureShown());
    // Coming back to the first persona and asking for a reload does not lift the block; it lasts
    // as long as this card, which is why no reload is offered above.
    signIn(QStringLiteral("hcp"));
    card.reloadSignaturePreferences();
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.signatureBlocked());
    EXPECT_FALSE(card.signEnabled());
}

TEST_F(DictationCardTest, CardInItsMainStatesInFourThemes)
{
    WorkspaceScreen screen;
    screen.window.resize(720, 1500);
    QQuickItem *root = screen.open("DictationWorkspaceCard.qml", {}, "Dictation");
    ASSERT_NE(root, nullptr);
    // The model was created by the QML card and is reached through its property. The cast gives
    // null for another type, and the assertion then ends the test before the pointer is used.
    auto *card = qobject_cast<DictationWorkspaceCardModel *>(root->property("model").value<QObject *>());
    ASSERT_NE(card, nullptr);
    // Set before the first state arrives, so the load that starts on entering review finds the
    // hook.
    card->setHooks(hooks());

    DictationLifecycleState capturing = draftedState(S::capturing);
    capturing.partialText = QStringLiteral("and the pain radiates to the left");
    capturing.elapsed = 75s;
    capturing.warnedAtTwelveMinutes = true;
    card->handleState(capturing);
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("dictation-note-editor")), capturing.noteAttested);
    EXPECT_EQ(screen.text(QStringLiteral("dictationElapsed")), QStringLiteral("01:15"));
    EXPECT_TRUE(screen.shown(QStringLiteral("dictation-confidence-review-r1:confidence:2")));
    EXPECT_TRUE(screen.shown(QStringLiteral("dictationPause")));
    EXPECT_FALSE(screen.shown(QStringLiteral("DictationReviewSignPanel")));
    screen.keepInFourThemes(QStringLiteral("dictation-card-capturing"));

    DictationLifecycleState stopped = draftedState(S::error);
    stopped.errorCode = QStringLiteral("DICTATION_STREAM_FAILED");
    // The failed save brings up its own retry button, apart from the one for the capture. That one
    // reads "Resume dictation" because the state has a note.
    stopped.draftSaveErrorCode = QStringLiteral("DICTATION_DRAFT_CONFLICT");
    card->handleState(stopped);
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("dictationRetryDraftSave")));
    EXPECT_EQ(screen.text(QStringLiteral("dictationRetryCapture")), QStringLiteral("Resume dictation"));
    screen.keepInFourThemes(QStringLiteral("dictation-card-error"));

    card->handleState(draftedState(S::review));
    // Drawing waits for both loads, so the picture shows the finished panel and not one that is
    // still loading.
    ASSERT_TRUE(spinUntil([&] { return card->hasSignaturePreferences() && !card->loadingTargets(); }));
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("DictationReviewSignPanel")));
    EXPECT_TRUE(screen.shown(QStringLiteral("dictationSign")));
    // The button can be seen but not used, because nobody has attested the note yet. The targets
    // error beside it comes from having no controller and does not hide the panel.
    EXPECT_FALSE(screen.find(QStringLiteral("dictationSign"))->isEnabled());
    EXPECT_TRUE(screen.shown(QStringLiteral("dictation-revision-targets-error")));
    screen.keepInFourThemes(QStringLiteral("dictation-card-review"));
}

} // namespace
} // namespace np::test
