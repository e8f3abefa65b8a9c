/*
 * Runs the dictation formatter over tables of finished segments and checks the rendered text, the
 * marks that describe it and the inputs it refuses. Small builders make the segments and the
 * expected marks, so a table row reads as input followed by output. One parameterised test takes
 * the rows that format, another the rows that throw, and a loop over the section types covers
 * spoken headings. Mark positions are half-open ranges of UTF-16 units in the rendered text, so
 * changing the text of a row also moves the marks that come after the change.
 */
#include "app/dictation/dictation_formatter.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <limits>

namespace np {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. It therefore has to stay directly in np, or a failed comparison of marks would no
// longer print through it. An absent confidence prints as -1.
void PrintTo(const DictationDraftMark &mark, std::ostream *out)
{
    *out << "{" << mark.id.toStdString() << " type " << int(mark.type) << " " << mark.start << ".."
         << mark.end << " spoken \"" << mark.spokenText.toStdString() << "\" replacement \""
         << mark.replacementText.toStdString() << "\" \"" << mark.label.toStdString() << "\" "
         << mark.confidence.value_or(-1) << "}";
}

namespace {

using Type = DictationDraftMarkType;

// The times follow from the sequence number, so sequence 2 runs from 2000 to 2500 ms. That keeps
// start and end valid by default, and a row that is meant to fail does so for the one thing it
// changes.
DictationFinalSegment spoken(const char *id, int sequenceNo, const char *text,
                             QList<DictationConfidenceItem> items = {})
{
    return {QString::fromUtf8(id),   sequenceNo, sequenceNo * 1000, sequenceNo * 1000 + 500,
            QString::fromUtf8(text), false,      std::move(items)};
}

// A gap has neither text nor confidence items, since the formatter rejects a gap that carries
// either. The caller gives the times because they appear in the rendered text.
DictationFinalSegment gap(const char *id, int sequenceNo, qint64 startMs, qint64 endMs)
{
    return {QString::fromUtf8(id), sequenceNo, startMs, endMs, {}, true, {}};
}

// The range counts from the start of the segment's own text, not of the draft. The default type is
// the one that gets marked; the table also holds an item of type punctuation and one of no type,
// and neither yields a mark.
DictationConfidenceItem word(qint64 start, qint64 end, std::optional<double> confidence,
                             std::optional<QString> type = QStringLiteral("pronunciation"))
{
    return {start, end, confidence, std::move(type)};
}

// The range covers the replacement as it stands in the draft, not the words that were said. It is
// empty when the cue inserts nothing, as for a line break at the very start.
DictationDraftMark cue(const char *resultId, qint64 start, qint64 end, const char *spokenText,
                       const char *replacement, const char *label)
{
    const QString id = QString::fromUtf8(resultId);
    return {id + QStringLiteral(":cue"),
            Type::cue,
            id,
            start,
            end,
            QString::fromUtf8(spokenText),
            QString::fromUtf8(replacement),
            QString::fromUtf8(label),
            std::nullopt};
}

// Nothing was spoken in a gap, so the spoken text stays empty. The replacement includes the line
// breaks that the gap itself adds around its bracketed note.
DictationDraftMark gapMark(const char *resultId, qint64 start, qint64 end, const char *replacement,
                           const char *label)
{
    const QString id = QString::fromUtf8(resultId);
    return {id + QStringLiteral(":gap"), Type::gap,   id, start, end, {}, QString::fromUtf8(replacement),
            QString::fromUtf8(label),    std::nullopt};
}

// The index is the item's place in the segment's list, not a count of marks. In the table the
// first mark is number 1, because item 0 was sure enough to get none. The replacement is empty
// since the words stay as spoken.
DictationDraftMark unsure(const char *resultId, int index, qint64 start, qint64 end, const char *label,
                          std::optional<double> confidence)
{
    const QString id = QString::fromUtf8(resultId);
    return {id + QStringLiteral(":confidence:") + QString::number(index),
            Type::lowConfidence,
            id,
            start,
            end,
            {},
            {},
            QString::fromUtf8(label),
            confidence};
}

// The name becomes the last part of the test's name, so it must be unique in the table and consist
// of letters, digits and underscores. The marks are compared as a list, so their order counts.
struct FormatCase {
    const char *name;
    bool cues;
    QList<DictationFinalSegment> segments;
    const char *text;
    QList<DictationDraftMark> marks;
};

// Positions add up piece by piece: "Hello" fills 0 to 5, the two line breaks of cue b 5 to 7,
// "Next" 7 to 11. An unsure word is shifted by its segment's start, so 5 to 12 becomes 11 to 18
// after "Hello ". A confidence of 0.95 gets no mark, while 0.949 does, though its label rounds to
// 95%. A gap directly after another adds no leading line breaks, because the first already ended
// with a blank line. Minutes run past 59, so 3600000 ms reads 60:00.000.
const FormatCase kFormatCases[] = {
    {"TextJoinsWithSingleBlanks",
     true,
     {spoken("a", 1, "Hello there."), spoken("b", 2, "How are you")},
     "Hello there. How are you",
     {}},
    {"CuesOffLeaveTheWordsAsText",
     false,
     {spoken("a", 1, "Hello"), spoken("b", 2, "New paragraph.")},
     "Hello New paragraph.",
     {}},
    {"NewParagraphSaidThreeWays",
     true,
     {spoken("a", 1, "Hello"), spoken("b", 2, "System, new paragraph."), spoken("c", 3, "Next"),
      spoken("d", 4, "new paragraph"), spoken("e", 5, "Last"), spoken("f", 6, "NEW PARAGRAPH!"),
      spoken("g", 7, "End")},
     "Hello\n\nNext\n\nLast\n\nEnd",
     {cue("b", 5, 7, "System, new paragraph.", "\n\n", "New paragraph"),
      cue("d", 11, 13, "new paragraph", "\n\n", "New paragraph"),
      cue("f", 17, 19, "NEW PARAGRAPH!", "\n\n", "New paragraph")}},
    {"CueWordsInsideAnUtteranceOrQuotedAreText",
     true,
     {spoken("a", 1, "Okay, new paragraph."), spoken("b", 2, "“new paragraph”"), spoken("c", 3, "'new line'"),
      spoken("d", 4, "next section vitals")},
     "Okay, new paragraph. “new paragraph” 'new line' next section vitals",
     {}},
    {"LineBreakAtTheStartInsertsNothing",
     true,
     {spoken("a", 1, "New line."), spoken("b", 2, "Hello"), spoken("c", 3, "newline"),
      spoken("d", 4, "World"), spoken("e", 5, "new paragraph")},
     "Hello\nWorld\n\n",
     {cue("a", 0, 0, "New line.", "", "New line"), cue("c", 5, 6, "newline", "\n", "New line"),
      cue("e", 11, 13, "new paragraph", "\n\n", "New paragraph")}},
    {"SectionHeadings",
     true,
     {spoken("a", 1, "Next section: chief complaint."), spoken("b", 2, "Cough."),
      spoken("c", 3, "Next section: follow-up plan."), spoken("d", 4, "Next section vitals.")},
     "Chief Complaint:\nCough.\n\nFollow Up Plan:\nNext section vitals.",
     {cue("a", 0, 17, "Next section: chief complaint.", "Chief Complaint:\n",
          "Next section: Chief Complaint"),
      cue("c", 23, 41, "Next section: follow-up plan.", "\n\nFollow Up Plan:\n",
          "Next section: Follow Up Plan")}},
    {"AssessmentAndPlanIsAssessmentPlan",
     true,
     {spoken("a", 1, "system next section assessment and plan"), spoken("b", 2, "Stable."),
      spoken("c", 3, "Next section, assessment plan.")},
     "Assessment Plan:\nStable.\n\nAssessment Plan:\n",
     {cue("a", 0, 17, "system next section assessment and plan", "Assessment Plan:\n",
          "Next section: Assessment Plan"),
      cue("c", 24, 43, "Next section, assessment plan.", "\n\nAssessment Plan:\n",
          "Next section: Assessment Plan")}},
    {"GapsStandInParagraphsOfTheirOwn",
     true,
     {spoken("a", 1, "Hello"), gap("g1", 2, 1000, 3500), gap("client-crash-7", 3, 61234, 70000),
      spoken("b", 4, "After")},
     "Hello\n\n[Audio missing 00:01.000–00:03.500]\n\n"
     "[Audio may be missing after an interrupted session at 01:01.234]\n\nAfter",
     {gapMark("g1", 5, 44, "\n\n[Audio missing 00:01.000–00:03.500]\n\n", "Audio gap 00:01.000–00:03.500"),
      gapMark("client-crash-7", 44, 110,
              "[Audio may be missing after an interrupted session at 01:01.234]\n\n",
              "Interrupted-session audio gap at 01:01.234")}},
    {"GapFirstAndHourLongClocks",
     false,
     {gap("g1", 1, 3600000, 6000000), gap("g2", 2, 6000000, 6000500), spoken("b", 3, "Back.")},
     "[Audio missing 60:00.000–100:00.000]\n\n[Audio missing 100:00.000–100:00.500]\n\nBack.",
     {gapMark("g1", 0, 38, "[Audio missing 60:00.000–100:00.000]\n\n", "Audio gap 60:00.000–100:00.000"),
      gapMark("g2", 38, 77, "[Audio missing 100:00.000–100:00.500]\n\n", "Audio gap 100:00.000–100:00.500")}},
    {"UnsureWordsAreMarked",
     true,
     {spoken("a", 1, "Hello"),
      spoken("b", 2, "Take aspirin daily twice.",
             {word(0, 4, 0.95), word(5, 12, 0.949), word(13, 18, std::nullopt), word(19, 24, 0.125),
              word(24, 25, 0.0, QStringLiteral("punctuation")), word(0, 4, 0.1, std::nullopt)})},
     "Hello Take aspirin daily twice.",
     {unsure("b", 1, 11, 18, "Low confidence 95%", 0.949),
      unsure("b", 2, 19, 24, "Confidence unavailable", std::nullopt),
      unsure("b", 3, 25, 30, "Low confidence 13%", 0.125)}},
};

class DictationFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DictationFormat, RendersTextAndMarks)
{
    const auto &c = GetParam();
    const DictationFormattedDraft draft = DictationFormatter(c.cues).format(c.segments);
    EXPECT_EQ(draft.formatterVersion, QStringLiteral("dictation_level1_v1"));
    EXPECT_EQ(draft.text.toStdString(), c.text);
    EXPECT_EQ(draft.marks, c.marks);
    // This checks the positions against the text itself, whatever the row says. Low-confidence
    // marks are left out because they cover words that stay in place and have an empty
    // replacement, so the comparison would fail for them.
    for (const auto &mark : draft.marks) {
        if (mark.type != Type::lowConfidence) {
            EXPECT_EQ(draft.text.mid(mark.start, mark.end - mark.start), mark.replacementText)
                << mark.id.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, DictationFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DictationFormatter, EverySectionOpensByItsSpokenName)
{
    const DictationFormatter formatter(true);
    // The cast needs the section types to be numbered from 0 up to the count without holes.
    for (int i = 0; i < kDictationSectionTypeCount; ++i) {
        const auto section = DictationSectionType(i);
        EXPECT_EQ(spokenName(section), key(section).replace(u'_', u' '));
        const QString said = QStringLiteral("Next section ") + spokenName(section);
        const auto draft = formatter.format({{QStringLiteral("a"), 1, 0, 10, said, false, {}}});
        // Fatal on purpose, since the next line reads the first mark.
        ASSERT_EQ(draft.marks.size(), 1);
        EXPECT_EQ(draft.marks[0].label, QStringLiteral("Next section: ") + title(section));
        EXPECT_EQ(draft.text, title(section) + QStringLiteral(":\n"));

        // The longest names too, with the wake word, capitals and punctuation;
        // one word more and it is dictated text.
        const QString loud =
            QStringLiteral("System, NEXT section: ") + spokenName(section) + QStringLiteral("!");
        EXPECT_EQ(formatter.format({{QStringLiteral("a"), 1, 0, 10, loud, false, {}}}).text,
                  title(section) + QStringLiteral(":\n"));
        const QString longer = said + QStringLiteral(" today");
        EXPECT_EQ(formatter.format({{QStringLiteral("a"), 1, 0, 10, longer, false, {}}}).text, longer);
    }
    // The loop takes its expected text from title and spokenName themselves, so it would not
    // notice a mistake they share. These two literals pin the capitals and the blanks.
    EXPECT_EQ(title(DictationSectionType::reviewOfSystems), QStringLiteral("Review Of Systems"));
    EXPECT_EQ(spokenName(DictationSectionType::postProcedurePlan), QStringLiteral("post procedure plan"));
}

// The message is compared in full, so a row also fixes which rule speaks first when an input
// breaks more than one.
struct InvalidCase {
    const char *name;
    QList<DictationFinalSegment> segments;
    const char *message;
};

// The segment is taken by value and handed back, so a row can start from a valid one and spoil a
// single field in place.
DictationFinalSegment changed(DictationFinalSegment segment,
                              const std::function<void(DictationFinalSegment &)> &change)
{
    change(segment);
    return segment;
}

// The text "word" has four units, so an item may end at 4 and one that ends at 5 is refused. NaN
// has its own row because comparisons with it are false, and a plain test for too small or too
// large would let it through. In the last row the repeated ID is two segments away, which shows
// that IDs are compared over the whole list and not just with the neighbour.
const InvalidCase kInvalidCases[] = {
    {"RepeatedResultId",
     {spoken("a", 1, "one"), spoken("a", 2, "two")},
     "Final dictation result IDs must be unique"},
    {"EmptyResultId", {spoken("", 1, "one")}, "Final dictation result IDs must be unique"},
    {"SequenceRepeated",
     {spoken("a", 3, "one"), spoken("b", 3, "two")},
     "Final dictation segments must be strictly ordered"},
    {"SequenceFalls",
     {spoken("a", 3, "one"), spoken("b", 2, "two")},
     "Final dictation segments must be strictly ordered"},
    {"StartBeforeZero",
     {changed(spoken("a", 1, "x"), [](auto &s) { s.startMs = -1; })},
     "Final dictation segment timing is invalid"},
    {"EndBeforeStart",
     {changed(spoken("a", 1, "x"), [](auto &s) { s.endMs = s.startMs - 1; })},
     "Final dictation segment timing is invalid"},
    {"GapWithText",
     {changed(gap("g", 1, 0, 10), [](auto &s) { s.text = QStringLiteral("x"); })},
     "A dictation gap cannot contain text"},
    {"EmptyText", {spoken("a", 1, "")}, "A final dictation segment cannot be empty"},
    {"GapWithItems",
     {changed(gap("g", 1, 0, 10), [](auto &s) { s.items = {word(0, 1, 0.5)}; })},
     "A dictation gap cannot carry confidence"},
    {"ItemOfNoLength",
     {spoken("a", 1, "word", {word(2, 2, 0.5)})},
     "A final dictation confidence item is invalid"},
    {"ItemBeforeText",
     {spoken("a", 1, "word", {word(-1, 2, 0.5)})},
     "A final dictation confidence item is invalid"},
    {"ItemPastText",
     {spoken("a", 1, "word", {word(0, 5, 0.5)})},
     "A final dictation confidence item is invalid"},
    {"ConfidenceAboveOne",
     {spoken("a", 1, "word", {word(0, 4, 1.5)})},
     "A final dictation confidence item is invalid"},
    {"ConfidenceNotANumber",
     {spoken("a", 1, "word", {word(0, 4, std::numeric_limits<double>::quiet_NaN())})},
     "A final dictation confidence item is invalid"},
    {"LaterSegmentFailsTheWhole",
     {spoken("a", 1, "fine"), gap("g", 2, 0, 10), spoken("a", 3, "again")},
     "Final dictation result IDs must be unique"},
};

class DictationFormatInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(DictationFormatInvalid, RefusesBeforeRendering)
{
    try {
        DictationFormatter(true).format(GetParam().segments);
        // Reached only if format returns. An exception of another type is not caught here, and
        // GoogleTest reports it as a failure of the test.
        ADD_FAILURE() << "formatted";
    } catch (const FormatException &error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, DictationFormatInvalid, ::testing::ValuesIn(kInvalidCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np
