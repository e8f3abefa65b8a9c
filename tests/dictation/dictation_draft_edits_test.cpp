/*
 * Checks that the marks of a formatted dictation draft stay lined up with its text, both when the
 * text is edited and when an inserted cue is turned back into spoken words. Most tests start from
 * one small draft with three marks, run it through withEditedText or revertCue, and compare the
 * text and mark ranges with offsets worked out by hand. The two calls depend on each other: an
 * edit has to leave the cue where a later revert can find it, and the revert is refused when the
 * text at that range is no longer what the cue inserted.
 */
#include "app/dictation/dictation_formatted_draft.h"
#include "app/dictation/dictation_formatter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

namespace np {
namespace {

using Type = DictationDraftMarkType;

// "Hi.\n\nPlan:\nRest daily.": an unsure "Hi", a section heading the cue
// inserted, an unsure "daily".
const QString kText = QStringLiteral("Hi.\n\nPlan:\nRest daily.");

// Returns a fresh draft on each call, so a test can change its copy without affecting another.
DictationFormattedDraft sample()
{
    DictationFormattedDraft draft;
    draft.formatterVersion = QStringLiteral("dictation_level1_v1");
    draft.text = kText;
    // Ranges are half-open offsets into kText: 0..2 is "Hi", 3..11 is the heading with both
    // leading line feeds and the trailing one, and 16..21 is "daily". Changing kText means
    // recounting these and the expected ranges below.
    draft.marks = {
        {QStringLiteral("a:confidence:0"),
         Type::lowConfidence,
         QStringLiteral("a"),
         0,
         2,
         {},
         {},
         QStringLiteral("Low confidence 40%"),
         0.4},
        {QStringLiteral("b:cue"), Type::cue, QStringLiteral("b"), 3, 11, QStringLiteral("Next section plan."),
         QStringLiteral("\n\nPlan:\n"), QStringLiteral("Next section: Plan"), std::nullopt},
        {QStringLiteral("c:confidence:1"),
         Type::lowConfidence,
         QStringLiteral("c"),
         16,
         21,
         {},
         {},
         QStringLiteral("Low confidence 12%"),
         0.12},
    };
    return draft;
}

using Span = std::tuple<std::string, qint64, qint64>;

// Reduces the marks to id, start and end in their stored order, so one comparison catches a lost,
// extra, reordered or misplaced mark.
std::vector<Span> spans(const DictationFormattedDraft &draft)
{
    std::vector<Span> out;
    for (const auto &mark : draft.marks)
        out.emplace_back(mark.id.toStdString(), mark.start, mark.end);
    return out;
}

// The name becomes part of the generated test name, so it must be unique and hold only letters,
// digits and underscores.
struct EditCase {
    const char *name;
    const char *newText;
    std::vector<Span> marks;
};

// The expected ranges follow from where the old text changed. Deleting the "a" at 7 falls inside
// 3..11, so the cue goes and "daily" moves from 16 to 15. A change that merely touches a mark's
// edge spares it: replacing "Rest" at 11..15 keeps the cue ending at 11, and removing 2..4 keeps
// "Hi" ending at 2 but cuts into the cue. An insertion drops nothing; it moves the marks that
// start at or after it.
const EditCase kEdits[] = {
    // A character typed into the heading is an insertion: the cue keeps its
    // old range, which no longer holds what it inserted.
    {"TypingInsideTheHeadingKeepsTheCueWhereItWas",
     "Hi.\n\nPlxan:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 3, 11}, {"c:confidence:1", 17, 22}}},
    {"RepeatingALetterOfTheHeadingIsAnInsertionToo",
     "Hi.\n\nPlaan:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 3, 11}, {"c:confidence:1", 17, 22}}},
    {"DeletingInsideTheHeadingDropsTheCue",
     "Hi.\n\nPln:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"c:confidence:1", 15, 20}}},
    {"ReplacingInsideTheHeadingDropsTheCue",
     "Hi.\n\nPlum:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"c:confidence:1", 16, 21}}},
    {"TypingBeforeTheHeadingMovesIt",
     "Hxi.\n\nPlan:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 4, 12}, {"c:confidence:1", 17, 22}}},
    {"TypingRightAtTheHeadingMovesIt",
     "Hi.!\n\nPlan:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 4, 12}, {"c:confidence:1", 17, 22}}},
    {"TypingAfterTheHeadingLeavesIt",
     "Hi.\n\nPlan:\nRest daily. Fluids.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 3, 11}, {"c:confidence:1", 16, 21}}},
    {"ReplacingTheUnsureWordDropsOnlyItsMark",
     "Hi.\n\nPlan:\nRest twice.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 3, 11}}},
    {"ReplacingAWordBetweenMarksMovesWhatFollows",
     "Hi.\n\nPlan:\nSleep daily.",
     {{"a:confidence:0", 0, 2}, {"b:cue", 3, 11}, {"c:confidence:1", 17, 22}}},
    {"DeletingAcrossTheHeadingStartDropsTheCue",
     "Hi\nPlan:\nRest daily.",
     {{"a:confidence:0", 0, 2}, {"c:confidence:1", 14, 19}}},
    {"ClearingEverythingDropsEveryMark", "", {}},
    {"PastingOverEverythingDropsEveryMark", "Something else entirely.", {}},
};

class DictationDraftEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(DictationDraftEdit, KeepsOnlyTheMarksTheEditDidNotTouch)
{
    const auto &c = GetParam();
    const DictationFormattedDraft edited = sample().withEditedText(QString::fromUtf8(c.newText));
    EXPECT_EQ(edited.text, QString::fromUtf8(c.newText));
    EXPECT_EQ(edited.formatterVersion, QStringLiteral("dictation_level1_v1"));
    EXPECT_EQ(spans(edited), c.marks);
    // A surviving mark carries everything else unchanged.
    for (const auto &mark : edited.marks) {
        for (const auto &before : sample().marks) {
            if (before.id == mark.id) {
                // Shifting the mark back by the distance it moved must give the original, which
                // covers its width, type, texts and confidence as well. Marks are paired by id
                // because a dropped mark changes the indexes of those after it.
                EXPECT_EQ(mark.shift(before.start - mark.start), before);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, DictationDraftEdit, ::testing::ValuesIn(kEdits),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DictationDraftEdits, TheSameTextIsTheSameDraft)
{
    DictationFormattedDraft draft = sample();
    // A version other than the formatter's shows that an unchanged text returns the draft as it
    // was, without a new version stamp.
    draft.formatterVersion = QStringLiteral("older");
    EXPECT_EQ(draft.withEditedText(kText), draft);
}

TEST(DictationDraftEdits, ShiftAfterMovesOnlyMarksStartingAtOrAfterThePosition)
{
    const DictationDraftMark mark = sample().marks[1]; // 3..11
    EXPECT_EQ(mark.shift(-3).start, 0);
    EXPECT_EQ(mark.shift(-3).end, 8);
    // The mark starts at 3, so position 3 still moves it (3 + 5 = 8), while position 4 leaves it
    // whole even though 4 lies inside its range.
    EXPECT_EQ(mark.shiftAfter(3, 5).start, 8);
    EXPECT_EQ(mark.shiftAfter(2, 5).end, 16);
    EXPECT_EQ(mark.shiftAfter(4, 5), mark);
}

TEST(DictationDraftEdits, UndoingACueRightAfterDictationRestoresTheSpokenWords)
{
    const DictationFormattedDraft reverted = sample().revertCue(QStringLiteral("b:cue"));
    EXPECT_EQ(reverted.text, QStringLiteral("Hi. Next section plan. Rest daily."));
    // The 8 inserted characters give way to 18 spoken ones plus a blank on each side, a gain of
    // 12, so "daily" moves from 16 to 28. The cue's own mark is gone.
    EXPECT_EQ(spans(reverted), (std::vector<Span>{{"a:confidence:0", 0, 2}, {"c:confidence:1", 28, 33}}));
    EXPECT_EQ(reverted.text.mid(28, 5), QStringLiteral("daily"));
}

// Uses a cue mark built by the formatter instead of by hand, to show that its range and stored
// texts are good enough for a revert. The spoken form comes back with its own case and hyphen,
// which could not be recovered from the heading "Follow Up Plan:".
TEST(DictationDraftEdits, UndoingACueOfTheFormatterGivesBackWhatWasSaid)
{
    const DictationFormatter formatter(true);
    const auto draft = formatter.format({
        {QStringLiteral("a"), 0, 0, 500, QStringLiteral("Cough."), false, {}},
        {QStringLiteral("b"), 1, 500, 900, QStringLiteral("Next section: follow-up plan."), false, {}},
        {QStringLiteral("c"), 2, 900, 1200, QStringLiteral("Rest."), false, {}},
    });
    ASSERT_EQ(draft.text, QStringLiteral("Cough.\n\nFollow Up Plan:\nRest."));
    EXPECT_EQ(draft.revertCue(QStringLiteral("b:cue")).text,
              QStringLiteral("Cough. Next section: follow-up plan. Rest."));
}

// Start and end delimit the inserted part of the text, brackets included; equal values mean that
// the cue inserted nothing.
struct BlanksCase {
    const char *name;
    const char *text;
    qint64 start;
    qint64 end;
    const char *reverted;
};

// A blank goes only where the spoken words would touch a character that is
// not a blank, tab or line break; never at either end of the text.
const BlanksCase kBlanks[] = {
    {"BothNeighboursAreText", "a[X]b", 1, 4, "a said b"},
    {"AtTheStartOfTheText", "[X]b", 0, 3, "said b"},
    {"AtTheEndOfTheText", "a[X]", 1, 4, "a said"},
    {"TheWholeText", "[X]", 0, 3, "said"},
    {"BlankBeforeLineFeedAfter", "a [X]\nb", 2, 5, "a said\nb"},
    {"TabBeforeCarriageReturnAfter", "a\t[X]\rb", 2, 5, "a\tsaid\rb"},
    {"EmptyInsertionBetweenWords", "ab", 1, 1, "a said b"},
};

class DictationCueUndoBlanks : public ::testing::TestWithParam<BlanksCase> {};

TEST_P(DictationCueUndoBlanks, SeparateTheSpokenWordsFromTheirNeighbours)
{
    const auto &c = GetParam();
    DictationFormattedDraft draft;
    draft.text = QString::fromUtf8(c.text);
    // Cut from the text itself so that the mark matches what stands at its range; otherwise
    // revertCue would refuse before any blanks were decided.
    const QString inserted = draft.text.mid(c.start, c.end - c.start);
    draft.marks = {{QStringLiteral("x:cue"), Type::cue, QStringLiteral("x"), c.start, c.end,
                    QStringLiteral("said"), inserted, QStringLiteral("cue"), std::nullopt}};
    const auto reverted = draft.revertCue(QStringLiteral("x:cue"));
    EXPECT_EQ(reverted.text.toStdString(), c.reverted);
    EXPECT_TRUE(reverted.marks.isEmpty());
    EXPECT_EQ(reverted.formatterVersion, QStringLiteral("dictation_level1_v1"));
}

INSTANTIATE_TEST_SUITE_P(Neighbours, DictationCueUndoBlanks, ::testing::ValuesIn(kBlanks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DictationDraftEdits, UndoAfterAnEditInsideTheHeadingIsRefused)
{
    const auto edited = sample().withEditedText(QStringLiteral("Hi.\n\nPlxan:\nRest daily."));
    // The cue has to survive the edit for this test to mean anything: with its mark gone,
    // revertCue would return the draft unchanged instead of throwing. Its range 3..11 now holds
    // "\n\nPlxan:", without the final line feed.
    ASSERT_EQ(edited.marks.size(), 3);
    try {
        edited.revertCue(QStringLiteral("b:cue"));
        FAIL() << "an edited heading was reverted";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "The draft changed at the cue mark; it cannot be reverted safely");
    }
}

TEST(DictationDraftEdits, UndoAfterAnEditElsewhereStillWorks)
{
    const auto edited = sample().withEditedText(QStringLiteral("Oh. Hi.\n\nPlan:\nRest daily."));
    const auto reverted = edited.revertCue(QStringLiteral("b:cue"));
    EXPECT_EQ(reverted.text, QStringLiteral("Oh. Hi. Next section plan. Rest daily."));
    // Two shifts add up here: the four characters typed in front move "daily" from 16 to 20, and
    // the revert adds 12 more, giving 32.
    EXPECT_EQ(spans(reverted), (std::vector<Span>{{"a:confidence:0", 4, 6}, {"c:confidence:1", 32, 37}}));
}

TEST(DictationDraftEdits, UndoOfAMarkOutsideTheTextIsRefused)
{
    // In turn a negative start, an end before the start, and an end beyond the 22 characters of
    // the text.
    for (const auto &[start, end] : {std::pair<qint64, qint64>{-1, 2}, {5, 4}, {20, 30}}) {
        DictationFormattedDraft draft = sample();
        draft.marks[1].start = start;
        draft.marks[1].end = end;
        EXPECT_THROW(draft.revertCue(QStringLiteral("b:cue")), std::logic_error) << start << ".." << end;
    }
}

// Neither id names a cue, and both calls return the draft untouched rather than throw, with even
// the "older" version kept.
TEST(DictationDraftEdits, UndoOfAnUnknownIdOrAnUnsureWordChangesNothing)
{
    DictationFormattedDraft draft = sample();
    draft.formatterVersion = QStringLiteral("older");
    EXPECT_EQ(draft.revertCue(QStringLiteral("missing:cue")), draft);
    EXPECT_EQ(draft.revertCue(QStringLiteral("c:confidence:1")), draft);
}

} // namespace
} // namespace np
