/*
 * Pins down how a structured note turns into plain text with upper-case headings and back again.
 * The first tests cover the section order, labels and list sections that NoteFieldConfig supplies;
 * that order is then handed to the parser's formatToText. The parser is tested in each direction,
 * then on the round trip, and last with known heading-like lines that must stay inside their
 * section. Most tests are tables of named cases, so a new rule usually means a new row.
 */
#include "app/notes/note_field_config.h"
#include "app/notes/structured_note_parser.h"

#include <QSet>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Decoding as UTF-8 matters for the bullet character in the expected texts, which takes several
// bytes.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// --- Sections per intent -------------------------------------------------------

TEST(NoteFieldConfig, EachIntentLeadsWithItsOwnSectionsThenTheRestOfTheCanonicalList)
{
    // Each list is only the start of the expected order. Intents are matched after trimming and
    // lower-casing, so " H&P " gets the order of "h&p", while "Progress Note" is not "progress"
    // and gets the order that starts with clinical_summary, as the empty intent does.
    const struct {
        const char *intent;
        QStringList leading;
    } cases[] = {
        {"progress",
         {"subjective", "objective", "assessment", "plan", "key_problems", "follow_up", "chief_complaint",
          "history_present_illness", "interval_history"}},
        {"h&p",
         {"chief_complaint", "history_present_illness", "past_medical_history", "past_surgical_history",
          "medications", "allergies", "family_history", "social_history", "review_of_systems",
          "physical_exam", "labs_imaging", "assessment", "plan", "pertinent_positives", "pertinent_negatives",
          "subjective", "interval_history"}},
        {" H&P ", {"chief_complaint", "history_present_illness", "past_medical_history"}},
        {"Consult",
         {"chief_complaint", "history_present_illness", "pertinent_positives", "pertinent_negatives",
          "subjective", "interval_history", "medications"}},
        {"discharge",
         {"admission_date", "discharge_date", "admitting_diagnosis", "discharge_diagnosis", "hospital_course",
          "procedures", "condition_on_discharge", "medications_on_discharge", "follow_up",
          "discharge_instructions", "subjective"}},
        {"Progress Note", {"clinical_summary", "subjective", "chief_complaint"}},
        {"", {"clinical_summary", "subjective"}},
    };
    // Progress notes' own sections are all canonical ones: its order holds
    // exactly the canonical list.
    const QStringList canonical = NoteFieldConfig::sectionOrderForIntent(QStringLiteral("progress"));
    EXPECT_EQ(canonical.size(), 39);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.intent);
        const QStringList order = NoteFieldConfig::sectionOrderForIntent(text(c.intent));
        EXPECT_EQ(order.mid(0, c.leading.size()), c.leading);
        // A set drops repeated keys, so equal sizes mean that a section moved to the front is not
        // listed again further down.
        const QSet<QString> keys(order.begin(), order.end());
        EXPECT_EQ(keys.size(), order.size()) << "no key twice";
        for (const QString &key : canonical)
            EXPECT_TRUE(keys.contains(key)) << qPrintable(key);
    }
    // An intent without an order of its own has one key more than the 39 canonical ones.
    EXPECT_EQ(NoteFieldConfig::sectionOrderForIntent(QStringLiteral("other")).size(), 40);
    EXPECT_EQ(NoteFieldConfig::normalizeIntent(QStringLiteral("  H&P\t")), QStringLiteral("h&p"));
}

TEST(NoteFieldConfig, LabelsAndListSections)
{
    // Underscores separate words and empty parts vanish, so "follow__up" gives "Follow Up". A
    // blank does not start a new word: "vitals iNR" keeps its small i. "assessment_plan" and
    // "follow_up_plan" have labels that splitting alone would not give, and a key of blanks alone
    // comes back untouched.
    const struct {
        const char *key;
        const char *label;
    } labels[] = {
        {"history_present_illness", "History Present Illness"},
        {"  assessment_plan ", "Assessment and Plan"},
        {"follow_up_plan", "Follow-up Plan"},
        {"follow__up", "Follow Up"},
        {"_plan_", "Plan"},
        {"vitals iNR", "Vitals iNR"},
        {"   ", "   "},
        {"", ""},
    };
    for (const auto &c : labels)
        EXPECT_EQ(NoteFieldConfig::fieldDisplayName(text(c.key)), text(c.label)) << c.key;

    EXPECT_TRUE(NoteFieldConfig::isListField(QStringLiteral("medications")));
    EXPECT_TRUE(NoteFieldConfig::isListField(QStringLiteral("review_of_systems")));
    // List sections are matched exactly, with neither the trimming nor the lower-casing that
    // intents get.
    EXPECT_FALSE(NoteFieldConfig::isListField(QStringLiteral("Medications")));
    EXPECT_FALSE(NoteFieldConfig::isListField(QStringLiteral(" medications")));
    EXPECT_FALSE(NoteFieldConfig::isListField(QStringLiteral("plan")));
}

// --- Map to text --------------------------------------------------------------------

TEST(StructuredNoteFormat, WritesEachKindOfValue)
{
    const QStringList progress = NoteFieldConfig::sectionOrderForIntent(QStringLiteral("progress"));
    // In the second case subjective and plan come first by the given order; the rest follow by
    // character code, so "Alpha" (65) stands before "alpha" (97) and "zeta" (122). Both alphas get
    // the heading ALPHA, because headings are upper-cased. List entries are trimmed and empty ones
    // skipped, so five entries leave two bullets, whereas a text section keeps its leading blanks.
    const struct {
        const char *name;
        // An ordered map keeps the keys as written here, so the sorted output is the formatter's
        // work and not the container's.
        Json data;
        const char *expected;
    } cases[] = {
        {"empty map", Json::object(), ""},
        {"intent order, then the rest by character code",
         {{"zeta", "z"}, {"plan", "Rest."}, {"Alpha", "A"}, {"alpha", "a"}, {"subjective", "Cough."}},
         "SUBJECTIVE:\nCough.\n\nPLAN:\nRest.\n\nALPHA:\nA\n\nALPHA:\na\n\nZETA:\nz"},
        {"list with blanks and nulls",
         {{"medications", {" Aspirin ", "", nullptr, "  ", 5}}},
         "MEDICATIONS:\n\u2022 Aspirin\n\u2022 5"},
        {"list of only blanks keeps its heading alone",
         {{"key_problems", {" ", nullptr}}, {"follow_up", "2 weeks"}},
         "KEY PROBLEMS:\nFOLLOW UP:\n2 weeks"},
        {"blank and null sections are left out",
         {{"subjective", "  "}, {"objective", nullptr}, {"plan", "Rest."}},
         "PLAN:\nRest."},
        {"map as indented JSON",
         {{"objective", {{"bp", "120/80"}, {"hr", 72}}}},
         "OBJECTIVE:\n{\n  \"bp\": \"120/80\",\n  \"hr\": 72\n}"},
        {"number and boolean", {{"follow_up", 14}, {"plan", true}}, "PLAN:\ntrue\n\nFOLLOW UP:\n14"},
        {"text written as it is inside",
         {{"subjective", "  Cough.\n\n  Worse at night.  "}},
         "SUBJECTIVE:\n  Cough.\n\n  Worse at night."},
        {"key words", {{"chief complaint", "Cough."}}, "CHIEF COMPLAINT:\nCough."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StructuredNoteParser::formatToText(c.data, progress), text(c.expected)) << c.name;
}

// --- Text to map --------------------------------------------------------------------

TEST(StructuredNoteFormat, ReadsHeadingsAndTheirText)
{
    // A heading is a line of its own in upper case that ends in a colon; blanks around it do not
    // matter, and digits and slashes are allowed. Runs of blanks and slashes become one
    // underscore, so "A  B / C:" gives a_b_c. A hyphen or a small letter makes the line ordinary
    // text.
    const struct {
        const char *name;
        const char *text;
        // Ordered maps also compare their order, so each expected value fixes the sequence of
        // sections: a repeated heading adds to its section at the first position, as with plan
        // before objective.
        Json expected;
    } cases[] = {
        {"empty text", "", Json::object()},
        {"text before the first heading is subjective",
         "Cough.\nPLAN:\nRest.",
         {{"subjective", "Cough."}, {"plan", "Rest."}}},
        {"heading words become keys",
         "HISTORY PRESENT ILLNESS:\nTwo days.\nASSESSMENT/PLAN:\nViral.\nA  B / C:\nx",
         {{"history_present_illness", "Two days."}, {"assessment_plan", "Viral."}, {"a_b_c", "x"}}},
        {"mixed case is text, leading blanks still a heading",
         "PLAN:\nPlan:\nRest.\n  NOTE 2:\nx",
         {{"plan", "Plan:\nRest."}, {"note_2", "x"}}},
        {"heading with trailing blanks and carriage returns", "PLAN:  \r\nRest.\r\n", {{"plan", "Rest."}}},
        {"empty lines inside stay, at the ends go",
         "\n\nPLAN:\n\nRest.\n\n\nFluids.\n\n",
         {{"plan", "Rest.\n\n\nFluids."}}},
        {"leading blanks of text lines stay",
         "PLAN:\n  \u2022 Rest\n    twice",
         {{"plan", "\u2022 Rest\n    twice"}}},
        {"empty sections are dropped", "KEY PROBLEMS:\nFOLLOW UP:\n2 weeks", {{"follow_up", "2 weeks"}}},
        {"a hyphenated heading is text of the section before",
         "PLAN:\nRest.\nFOLLOW-UP:\n2 weeks",
         {{"plan", "Rest.\nFOLLOW-UP:\n2 weeks"}}},
        {"a repeated heading continues its text",
         "PLAN:\nRest.\nOBJECTIVE:\nClear.\nPLAN:\nFluids.",
         {{"plan", "Rest.\nFluids."}, {"objective", "Clear."}}},
        {"a later subjective heading keeps the text before the first heading",
         "Cough.\nPLAN:\nRest.\nSUBJECTIVE:\nWorse at night.",
         {{"subjective", "Cough.\nWorse at night."}, {"plan", "Rest."}}},
        {"an upper-case line ending in a colon inside text splits it",
         "OBJECTIVE:\nAlert.\nBP:\n120/80",
         {{"objective", "Alert."}, {"bp", "120/80"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StructuredNoteParser::parseFromText(text(c.text)), c.expected) << c.name;
}

TEST(StructuredNoteFormat, FormattingThenParsingGivesBackTheTextSections)
{
    const QStringList hp = NoteFieldConfig::sectionOrderForIntent(QStringLiteral("h&p"));
    // The trip keeps the words but not every shape: lists and numbers return as text. For the
    // hyphenated key the narrative reads "ALLERGIES:", "None.", an empty line, "FOLLOW-UP:", "2
    // weeks"; the fourth line is no heading to the parser, so it stays in allergies together with
    // the empty line.
    const struct {
        const char *name;
        Json data;
        Json expected;
    } cases[] = {
        {"texts in any order come back under their keys, trimmed",
         {{"plan", " Rest. "}, {"chief_complaint", "Cough.\n\nThree days."}, {"zeta_note", "z"}},
         {{"chief_complaint", "Cough.\n\nThree days."}, {"plan", "Rest."}, {"zeta_note", "z"}}},
        {"a key with spaces comes back with underscores",
         {{"chief complaint", "Cough."}},
         {{"chief_complaint", "Cough."}}},
        {"a list comes back as its bullet lines",
         {{"medications", {"Aspirin", "Statin"}}},
         {{"medications", "\u2022 Aspirin\n\u2022 Statin"}}},
        {"a hyphenated key joins the section before it",
         {{"allergies", "None."}, {"follow-up", "2 weeks"}},
         {{"allergies", "None.\n\nFOLLOW-UP:\n2 weeks"}}},
        {"numbers come back as text", {{"plan", 3}}, {{"plan", "3"}}},
    };
    for (const auto &c : cases) {
        const QString narrative = StructuredNoteParser::formatToText(c.data, hp);
        EXPECT_EQ(StructuredNoteParser::parseFromText(narrative), c.expected) << c.name;
        const Json once = StructuredNoteParser::parseFromText(narrative);
        // The first trip may rename keys or flatten values, but its result has to be stable, or a
        // note would change each time it is formatted and read.
        EXPECT_EQ(StructuredNoteParser::parseFromText(StructuredNoteParser::formatToText(once, hp)), once)
            << c.name << ": a second trip changes nothing";
    }
}

TEST(StructuredNoteFormat, HeadingLikeLinesOfAKnownSectionStayItsText)
{
    // What the editor knows of the stored sections: "BP:" is text of the
    // exam, once; anywhere else, or a second time, it starts a section.
    const QHash<QString, StructuredNoteParser::HeadingCounts> known{
        {QStringLiteral("physical_exam"), {{QStringLiteral("BP:"), 1}}}};
    // The allowance belongs to one section and is used up line by line. In the second case the
    // first "BP:" takes the single one granted, so the next opens the section bp. In the third the
    // line stands under plan, which has no allowance, even though that of physical_exam is still
    // unused.
    const struct {
        const char *name;
        const char *text;
        QStringList keys;
        QStringList texts;
    } cases[] = {
        {"kept inside its section",
         "PHYSICAL EXAM:\nAlert.\n  BP:\n142/88\nPLAN:\nRest.",
         {"physical_exam", "plan"},
         {"Alert.\n  BP:\n142/88", "Rest."}},
        {"a second one is a heading",
         "PHYSICAL EXAM:\nBP:\n142/88\nBP:\n150/90",
         {"physical_exam", "bp"},
         {"BP:\n142/88", "150/90"}},
        {"typed in another section it is a heading",
         "PLAN:\nRest.\nBP:\n150/90\nPHYSICAL EXAM:\nAlert.",
         {"plan", "bp", "physical_exam"},
         {"Rest.", "150/90", "Alert."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The known headings are passed by pointer and extend parsing; the same lines without them
        // would split the exam at its first "BP:".
        const auto sections = StructuredNoteParser::parseSections(text(c.text), &known);
        QStringList keys;
        QStringList texts;
        for (const auto &section : sections) {
            keys << section.key;
            texts << section.text;
        }
        // Keys and texts are compared as lists, so the order of the sections counts as well as
        // their content.
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(texts, c.texts);
    }
    // Lines are trimmed before they are counted, so "  BP:  " and "BP:" make two of the same
    // heading. The lower-case "bp:" is not a heading and is left out.
    EXPECT_EQ(StructuredNoteParser::contentHeadingsOf(Json("Alert.\n  BP:  \nBP:\nbp:\n142/88")),
              (StructuredNoteParser::HeadingCounts{{QStringLiteral("BP:"), 2}}));
    // Only text values have heading lines to count; a list gives an empty result even when an
    // entry looks like a heading.
    EXPECT_TRUE(StructuredNoteParser::contentHeadingsOf(Json::array({"BP:"})).isEmpty());
}

} // namespace
} // namespace np::test
