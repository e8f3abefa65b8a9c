/*
 * Checks the plain rules behind the note screen: how a status or capture mode is judged, what the
 * export menu offers, how the title is put together and which sections are shown. Every test
 * passes in values and compares the results, with no backend, window or page involved. Most are
 * tables, where a new case is a new row. The last test covers the editor's choice of section keys,
 * which depends on a given order, the note's data and whether it is being edited.
 */
#include "app/notes/note_editor_state.h"
#include "app/notes/note_screen_rules.h"
#include "app/notes/structured_note_editor_model.h"

#include <gtest/gtest.h>

namespace np {
namespace {

// Which notes are still edited here, which may go to an EHR, and whether
// the processing card's key calls the note dictated.
TEST(NoteScreenRules, StatusMatrix)
{
    struct Case {
        const char *status;
        bool finalized;
        bool pushEligible;
    };
    // Outer whitespace and case are ignored, so " Finalized\t" counts, but a space inside, as in
    // "sign ed", does not. In this table every push-eligible status is also finalized. "signed"
    // shows that the reverse fails: no longer editable, yet not ready for an EHR.
    const std::vector<Case> cases{
        {"draft", false, false},       {"signed", true, false},      {" SIGNED ", true, false},
        {"Signed", true, false},       {"final", true, true},        {"FINAL", true, true},
        {"finalized", true, true},     {" Finalized\t", true, true}, {"amended", true, true},
        {"AMENDED", true, true},       {"", false, false},           {"   ", false, false},
        {"in-progress", false, false}, {"sign ed", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(NoteScreenRules::isFinalizedStatus(QString::fromUtf8(c.status)), c.finalized);
        EXPECT_EQ(NoteScreenRules::isPushEligibleStatus(QString::fromUtf8(c.status)), c.pushEligible);
    }
}

TEST(NoteScreenRules, DictatedOnlyForTheExactCaptureMode)
{
    Note note;
    note.id = QStringLiteral("note-1");
    note.encounterId = QStringLiteral("enc-1");
    // Unlike the status, the capture mode is neither trimmed nor case-folded: "Dictation" and "
    // dictation" both count as not dictated.
    for (const auto &[mode, dictated] : std::vector<std::pair<const char *, bool>>{
             {"dictation", true}, {"Dictation", false}, {" dictation", false}, {"ambient", false}}) {
        SCOPED_TRACE(mode);
        note.captureMode = QString::fromUtf8(mode);
        const NoteProcessingArgs args = NoteProcessingArgs::forNote(note);
        EXPECT_EQ(args.dictated, dictated);
        EXPECT_EQ(args.encounterId, QStringLiteral("enc-1"));
    }
}

// The export sheet's rows in their order, and what each row asks for.
TEST(NoteScreenRules, ExportMenuRowsAndTheirFormats)
{
    struct Row {
        const char *value;
        const char *label;
        const char *format;
        bool share;
    };
    // Order matters, since rows are compared by position. The row with empty value and label
    // stands between the exports and the share row, and must give no format and no sharing.
    // "export_pdf" and "share_pdf" both give "pdf", so only isShareMenuValue tells them apart.
    const std::vector<Row> expected{
        {"export_pdf", "Export as PDF", "pdf", false},
        {"export_docx", "Export as Word (.docx)", "docx", false},
        {"export_txt", "Export as Plain Text (.txt)", "txt", false},
        {"export_hl7", "Export as HL7 v2", "hl7", false},
        {"export_ccda", "Export as C-CDA (.xml)", "ccda", false},
        {"export_fhir", "Export as FHIR Bundle (.json)", "fhir", false},
        {"", "", "", false},
        {"share_pdf", "Share as Secure PDF Link", "pdf", true},
    };
    const QVariantList items = NoteScreenRules::exportMenuItems();
    // The loop below indexes the items by the expected rows, so a different length must stop the
    // test first.
    ASSERT_EQ(items.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const QVariantMap item = items.at(static_cast<qsizetype>(i)).toMap();
        const QString value = item.value(QStringLiteral("value")).toString();
        SCOPED_TRACE(expected[i].value);
        EXPECT_EQ(value, QString::fromUtf8(expected[i].value));
        EXPECT_EQ(item.value(QStringLiteral("label")).toString(), QString::fromUtf8(expected[i].label));
        EXPECT_EQ(NoteScreenRules::formatOfMenuValue(value), QString::fromUtf8(expected[i].format));
        EXPECT_EQ(NoteScreenRules::isShareMenuValue(value), expected[i].share);
    }
}

TEST(NoteScreenRules, TitleNamesTheNoteAndThePatient)
{
    Note note;
    note.intent = QStringLiteral("progress");
    note.setting = QStringLiteral("outpatient");
    Patient patient;
    patient.name = QStringLiteral("Ada Example");
    // The setting is put in capitals while the intent is shown as stored.
    EXPECT_EQ(NoteScreenRules::title(note, patient), QStringLiteral("progress • OUTPATIENT - Ada Example"));
}

// Which section cards show: in edit mode every section of the order, then
// the note's other keys by character codes; otherwise only sections with
// content.
TEST(StructuredNoteEditorKeys, OrderThenTheRestOnlyWithContentOutsideEditing)
{
    using Json = nlohmann::ordered_json;
    const QStringList order{QStringLiteral("subjective"), QStringLiteral("objective"),
                            QStringLiteral("plan")};
    // This JSON type keeps insertion order, so the keys are deliberately unsorted. "objective"
    // holds only blanks, "alpha" only a blank and a null, and "gamma" is an empty object: none of
    // these has content. The number 0 does count as content.
    const Json data = {{"plan", "Rest."},
                       {"objective", "  "},
                       {"Zeta", "z"},
                       {"alpha", Json::array({" ", nullptr})},
                       {"beta", {"x"}},
                       {"", "keyless"},
                       {"gamma", Json::object()},
                       {"delta", 0}};
    // "subjective" is listed although the data lacks it. Sorting by character code puts "Zeta"
    // before "alpha", and the entry with an empty key is dropped even while editing.
    EXPECT_EQ(StructuredNoteEditorModel::resolveKeys(order, data, true),
              (QStringList{QStringLiteral("subjective"), QStringLiteral("objective"), QStringLiteral("plan"),
                           QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("beta"),
                           QStringLiteral("delta"), QStringLiteral("gamma")}));
    // Only keys with content remain, and "plan" still leads because the given order comes before
    // the sorted rest.
    EXPECT_EQ(StructuredNoteEditorModel::resolveKeys(order, data, false),
              (QStringList{QStringLiteral("plan"), QStringLiteral("Zeta"), QStringLiteral("beta"),
                           QStringLiteral("delta")}));
}

} // namespace
} // namespace np
