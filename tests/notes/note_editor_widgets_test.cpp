/*
 * Checks the models behind the note editor's cards and then the cards themselves, run offscreen.
 * The model tests feed values straight into a section editor and a metadata header and compare the
 * reports, texts and chips that come out. The card tests load QML into a real window, send key
 * presses, and play the owner by writing changed text or values back as properties. Shared by both
 * is the echo rule: what a card reports comes back to it as its new value, and that must not
 * disturb the field or be reported again.
 */
#include "app/notes/note_metadata_header_model.h"
#include "app/notes/note_section_editor_model.h"
#include "app/ui/theme.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins have to be referenced from C++, or the linker may drop them and
// the modules would not be found at run time.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np::test {
namespace {

// Builds a list of QString items, the shape in which list sections are passed and reported, so a
// whole value can be compared at once.
QVariant lines(std::initializer_list<const char *> items)
{
    QVariantList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

// What a section card reports for what is typed into it, and what the
// field keeps: the echo of the report never rewrites the field.
struct TypingCase {
    const char *name;
    // The configured kind. A section whose value is already a list is treated as a list even when
    // this is false.
    bool listSection;
    QVariant start;
    // The whole content of the field after typing, not a single key press.
    const char *typed;
    // An invalid QVariant means that the section is to be removed.
    QVariant reported;
};

class SectionTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(SectionTyping, ReportsTheValueAndKeepsWhatWasTypedWhenItsEchoComesBack)
{
    const TypingCase &c = GetParam();
    NoteSectionEditorModel section;
    section.setListSection(c.listSection);
    section.setSectionKey(QStringLiteral("plan"));
    section.setIsEditing(true);
    section.setValue(c.start);
    // The spies are attached after the starting value is set, so filling the field at the start is
    // not counted as a replacement.
    QSignalSpy reported(&section, &NoteSectionEditorModel::valueEdited);
    QSignalSpy replaced(&section, &NoteSectionEditorModel::controllerTextReplaced);

    section.edit(QString::fromUtf8(c.typed));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.at(0).at(0), c.reported);

    // The owner hands the reported value back. For "abc " the report is "abc", which differs from
    // the field. Replacing the field with it would swallow the blank as soon as it is typed, and a
    // second word could never be begun.
    section.setValue(c.reported);
    EXPECT_TRUE(replaced.isEmpty()) << "the echo replaced the field";
    EXPECT_EQ(section.controllerText(), QString::fromUtf8(c.typed));
}

// The names become part of the test names, so they may hold only letters and digits. "a\n\n b " is
// reported as the items "a" and "b", while text made up of nothing but blanks reports removal, for
// a list as well as for plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionTyping,
    ::testing::Values(
        TypingCase{"TrailingBlankIsKept", false, QVariant(), "abc ", QStringLiteral("abc")},
        TypingCase{"ListLinesTrimmedEmptyDropped", true, QVariant(), "a\n\n b ", lines({"a", "b"})},
        TypingCase{"ListValueMakesAListWithoutTheConfig", false, lines({"x"}), "x\ny\n", lines({"x", "y"})},
        TypingCase{"OnlyBlankLinesRemoveTheSection", true, lines({"a"}), " \n \n", QVariant()},
        TypingCase{"BlankTextRemovesTheSection", false, QStringLiteral("old"), "   ", QVariant()}),
    [](const auto &info) { return std::string(info.param.name); });

// A value that is not the echo of an edit (the narrative changed the
// section) replaces the field, and the next echo rule starts afresh.
TEST(SectionEditor, AChangeFromElsewhereReplacesTheField)
{
    NoteSectionEditorModel section;
    section.setSectionKey(QStringLiteral("assessment"));
    section.setIsEditing(true);
    section.setValue(QStringLiteral("stable"));
    // Leaves the field at "stable " with "stable" as the reported value, so the "worse" that
    // follows is clearly not the echo.
    section.edit(QStringLiteral("stable "));
    QSignalSpy replaced(&section, &NoteSectionEditorModel::controllerTextReplaced);
    section.setValue(QStringLiteral("worse"));
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).at(0).toString(), QStringLiteral("worse"));
    // Same text as the field: nothing to do.
    section.setValue(QStringLiteral("worse"));
    EXPECT_EQ(replaced.size(), 1);
}

TEST(SectionEditor, ContentAndReadOnlyForms)
{
    struct Case {
        const char *name;
        QVariant value;
        bool hasContent;
        const char *readOnly;
    };
    // The number 0 counts as content, whereas blank text and a list of blanks do not. Null and
    // blank items are left out of the bullets. An empty map has no content either, yet its
    // read-only text is "{}", so the text alone does not tell whether a section has content.
    const std::vector<Case> cases{
        {"null", QVariant(), false, ""},
        {"blank text", QStringLiteral("  \n "), false, ""},
        {"text", QStringLiteral("  Stable. "), true, "Stable."},
        {"list of blanks", lines({" ", ""}), false, ""},
        {"list with null", QVariantList{QVariant(), QStringLiteral("b ")}, true, "• b"},
        {"list", lines({"a", " ", "b"}), true, "• a\n• b"},
        {"empty map", QVariantMap{}, false, "{}"},
        {"number", 0, true, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so no earlier value or edit can affect the result.
        NoteSectionEditorModel section;
        section.setSectionKey(QStringLiteral("plan"));
        section.setValue(c.value);
        EXPECT_EQ(section.hasValue(), c.hasContent);
        EXPECT_EQ(section.readOnlyText(), QString::fromUtf8(c.readOnly));
    }
}

TEST(MetadataHeader, ChipsShowWhatTheNoteKnows)
{
    const QDateTime given(QDate(2025, 3, 7), QTime(14, 5), Qt::UTC);
    struct Case {
        const char *name;
        Note note;
        std::optional<QDateTime> created;
        std::optional<QDateTime> updated;
        QStringList expected; // "label=value"
    };
    // The status is not set here, so the "draft" in the expected chips is the default of Note. The
    // other notes are copies of this one, each with a single field changed.
    Note plain;
    plain.id = QStringLiteral("n1");
    plain.createdAt = QStringLiteral("2025-01-02T09:30:00Z");
    Note withEncounter = plain;
    withEncounter.encounterId = QStringLiteral("enc-9");
    Note noStatus = plain;
    noStatus.status.clear();
    Note oddDate = plain;
    oddDate.createdAt = QStringLiteral("yesterday");
    // Chips come in a fixed order: created, updated, status, encounter. A chip without a value is
    // left out. A given time takes precedence over the note's own text, so 14:05 on March 7 is
    // shown although the note says January 2.
    const std::vector<Case> cases{
        {"parsed text, in its own zone",
         plain,
         std::nullopt,
         std::nullopt,
         {"Created=Jan 2, 2025 • 9:30 AM", "Status=draft"}},
        {"the given time wins",
         plain,
         given,
         given,
         {"Created=Mar 7, 2025 • 2:05 PM", "Updated=Mar 7, 2025 • 2:05 PM", "Status=draft"}},
        {"encounter",
         withEncounter,
         std::nullopt,
         std::nullopt,
         {"Created=Jan 2, 2025 • 9:30 AM", "Status=draft", "Encounter=enc-9"}},
        {"no status", noStatus, std::nullopt, std::nullopt, {"Created=Jan 2, 2025 • 9:30 AM"}},
        {"unparsable text unchanged",
         oddDate,
         std::nullopt,
         std::nullopt,
         {"Created=yesterday", "Status=draft"}},
    };
    // The expected texts use English month names and AM/PM, so the default locale is pinned
    // instead of being taken from the machine. The setting applies to the whole process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        for (const QVariant &chip : NoteMetadataHeaderModel::chipsFor(c.note, c.created, c.updated)) {
            const QVariantMap map = chip.toMap();
            shown << map.value(QStringLiteral("label")).toString() + QLatin1Char('=')
                         + map.value(QStringLiteral("value")).toString();
        }
        // The full list is compared, so a missing chip, an extra one or a changed order all fail.
        EXPECT_EQ(shown, c.expected);
    }
    EXPECT_EQ(NoteMetadataHeaderModel::headlineFor(withEncounter), QStringLiteral("progress • OUTPATIENT"));
}

// The cards as the clinician uses them, offscreen in the theme's style.
class EditorCards : public ::testing::Test {
protected:
    // The style is applied to the window and the engine before any card is loaded, so that the
    // controls in the card are created with it.
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        theme->applyMaterialStyle(&window, &engine);
        window.resize(480, 600);
        window.show();
    }
    void TearDown() override
    {
        // The card goes first, while its window and engine still exist; they are members and are
        // destroyed after TearDown. Deleting is harmless if no card was loaded. The theme was
        // given a pointer to a member of this fixture, so that pointer is withdrawn before the
        // member is gone.
        delete card;
        theme->setSystemAppearance(nullptr);
    }

    // Meant for one call per test, as TearDown deletes just the item that card points to.
    QQuickItem *load(const char *file, const QVariantMap &properties)
    {
        card = loadIntoWindow(engine, window,
                              QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/") + QLatin1String(file)),
                              properties, false);
        return card;
    }
    // Gives null when there is no such object or when it is not a visual item.
    QQuickItem *named(const char *name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(card, QString::fromLatin1(name)));
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *card = nullptr;
};

// The narrative keeps the cursor where the clinician types while the note
// echoes every keystroke back, and an edit from a section card lands with
// the cursor still inside the text.
TEST_F(EditorCards, NarrativeKeepsTheCursorWhileTypingAndAcrossOutsideChanges)
{
    const QString start = QStringLiteral("SUBJECTIVE:\nCough.\n\nPLAN:\nRest.");
    ASSERT_NE(load("NoteTextViewEditor.qml", {{QStringLiteral("text"), start},
                                              {QStringLiteral("isEditing"), true},
                                              {QStringLiteral("hasUnsavedChanges"), false}}),
              nullptr);
    // The signal is declared in QML and has no C++ member to point to, so the string form is
    // needed.
    QSignalSpy edited(card, SIGNAL(textEdited(QString)));
    QQuickItem *field = named("noteNarrativeField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), start);
    EXPECT_FALSE(named("noteUnsavedChip")->isVisible());

    // Key events sent to the window go to the item with active focus, so without this the typing
    // would not reach the field.
    field->forceActiveFocus();
    // "SUBJECTIVE:" and its line break take 12 characters and "Cough." takes 6, which gives 18.
    field->setProperty("cursorPosition", 18); // after "Cough."
    for (const char key : std::string(" Dry"))
        QTest::keyClick(&window, key);
    ASSERT_EQ(edited.size(), 4);
    const QString typed = edited.back().at(0).toString();
    EXPECT_EQ(typed, QStringLiteral("SUBJECTIVE:\nCough. Dry\n\nPLAN:\nRest."));
    // The owner echoes the text back, as the editor state does.
    card->setProperty("text", typed);
    card->setProperty("hasUnsavedChanges", true);
    // 18 plus the four typed characters. Writing the echoed text into the field must not move the
    // cursor to the start or the end.
    EXPECT_EQ(field->property("cursorPosition").toInt(), 22);
    EXPECT_TRUE(named("noteUnsavedChip")->isVisible());

    // A section card shortened the note under the cursor.
    card->setProperty("text", QStringLiteral("SUBJECTIVE:\nCough."));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("SUBJECTIVE:\nCough."));
    // The new text is 18 characters long, so the cursor at 22 no longer fits and is brought back
    // to the end of the text.
    EXPECT_EQ(field->property("cursorPosition").toInt(), 18);
    EXPECT_EQ(edited.size(), 4) << "a change from outside is not reported back";

    card->setProperty("isEditing", false);
    EXPECT_EQ(named("noteNarrativeHeading")->property("text").toString(), QStringLiteral("Note Narrative"));
    EXPECT_TRUE(named("noteNarrativeText")->isVisible());
    // In reading mode an empty narrative is replaced by a message instead of leaving a blank area.
    card->setProperty("text", QString());
    EXPECT_TRUE(named("noteNarrativeEmpty")->isVisible());
    EXPECT_EQ(named("noteNarrativeEmpty")->property("text").toString(),
              QStringLiteral("No content available"));
}

// Clearing empties the field and removes the section, yet the card stays
// in edit mode with an empty field and no clear button.
TEST_F(EditorCards, ClearSectionIsOfferedOnlyWithContentAndLeavesAnEmptyCard)
{
    ASSERT_NE(load("NoteSectionEditor.qml", {{QStringLiteral("sectionKey"), QStringLiteral("medications")},
                                             {QStringLiteral("value"), lines({"Aspirin", "Metformin"})},
                                             {QStringLiteral("isEditing"), true},
                                             {QStringLiteral("displayName"), QStringLiteral("Medications")},
                                             {QStringLiteral("listSection"), true}}),
              nullptr);
    QSignalSpy reported(card, SIGNAL(valueEdited(QVariant)));
    QQuickItem *field = named("noteSectionField");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Aspirin\nMetformin"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Enter one item per line"));
    EXPECT_EQ(named("noteSectionLabel")->property("text").toString(), QStringLiteral("MEDICATIONS"));
    QQuickItem *clear = named("noteSectionClear");
    ASSERT_TRUE(clear->isVisible());

    // The button is pressed by keyboard, which also shows that it can take focus and responds to
    // Space.
    clear->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Space);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(reported.at(0).at(0).isValid());
    // The field is already empty before the owner answers, so clearing does not depend on the
    // echo.
    EXPECT_EQ(field->property("text").toString(), QString());
    // The owner's echo of the removal. It must not hide the card during editing, and it must not
    // cause a second report.
    card->setProperty("value", QVariant());
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(reported.size(), 1);

    // Outside edit mode a section without content shows nothing at all.
    card->setProperty("isEditing", false);
    EXPECT_FALSE(card->isVisible());
    // Once there is content again the card reappears by itself, now in its read-only form with a
    // bullet.
    card->setProperty("value", lines({"Aspirin"}));
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(named("noteSectionText")->property("text").toString(), QStringLiteral("• Aspirin"));
}

} // namespace
} // namespace np::test
