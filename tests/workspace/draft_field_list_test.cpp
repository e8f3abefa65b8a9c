/*
 * Drives the field list model without a screen. Rows go in through showRows, typing through edit,
 * and the draft's own text through a callback that the model asks by path. The tests then read
 * back what an editor would show (editorText) and how often that text was replaced from outside
 * (textGeneration). The callbacks capture a local string by reference, so assigning to it plays
 * the part of the draft changing between two calls. A model tester in Fatal mode aborts the run on
 * inconsistent row signals.
 */
#include "app/workspace/draft_field_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Row = DraftFieldListModel::Row;

Row row(const char *path, bool writable = true)
{
    return Row{QString::fromLatin1(path), QString::fromLatin1(path), false, writable,
               QStringLiteral("Not documented")};
}

TEST(DraftFieldList, AnEditorTakesTheDraftsTextOnlyWhenItDiffersAlsoTrimmed)
{
    const struct {
        const char *name;
        QString typed;
        QString saved;
        bool replaced;
    } cases[] = {
        {"a blank typed after the word", QStringLiteral("Viral "), QStringLiteral("Viral"), false},
        {"blanks typed around the text", QStringLiteral("\n Viral\t"), QStringLiteral("Viral"), false},
        {"the same text", QStringLiteral("Viral"), QStringLiteral("Viral"), false},
        {"another text", QStringLiteral("Viral "), QStringLiteral("Bacterial"), true},
        {"text taken back by an undo", QStringLiteral("Viral cough"), QStringLiteral("Viral"), true},
        {"a field emptied", QStringLiteral("Viral"), QString(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DraftFieldListModel fields;
        QAbstractItemModelTester tester(&fields, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QString draft = QStringLiteral("Before");
        const auto text = [&draft](const QString &) { return draft; };
        fields.showRows({row("a"), row("b")}, text);
        fields.edit(0, c.typed);
        // Changes what the callback returns after the typing, so the next refresh sees a draft
        // that moved on.
        draft = c.saved;
        // Created after showRows and edit, so it counts the signals of the refresh alone.
        QSignalSpy changed(&fields, &QAbstractItemModel::dataChanged);

        // Row b gets the text it already had, so a change can come from row a alone. "Viral "
        // against a saved "Viral" gives no signal, while "Viral cough" against "Viral" gives one.
        fields.refreshTexts({QStringLiteral("a"), QStringLiteral("b")}, [&](const QString &path) {
            return path == QLatin1String("a") ? draft : QStringLiteral("Before");
        });
        EXPECT_EQ(fields.editorText(QStringLiteral("a")), c.replaced ? c.saved : c.typed);
        EXPECT_EQ(fields.textGeneration(QStringLiteral("a")), c.replaced ? 1 : 0);
        EXPECT_EQ(changed.size(), c.replaced ? 1 : 0) << "the untouched editor is not told anything";
    }
}

TEST(DraftFieldList, RowsComeAndGoOneByOneAndEditorsOutliveHiding)
{
    DraftFieldListModel fields;
    QAbstractItemModelTester tester(&fields, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&fields, &QAbstractItemModel::modelReset);
    QSignalSpy edited(&fields, &DraftFieldListModel::edited);
    QString saved = QStringLiteral("120/80");
    const auto text = [&saved](const QString &) { return saved; };

    fields.showRows({row("a"), row("c")}, text);
    fields.edit(1, QStringLiteral("typed "));
    fields.showRows({row("a"), row("b"), row("c")}, text);
    // Drops b and swaps the other two in one call. Row c keeps "typed " although the callback
    // still answers 120/80.
    fields.showRows({row("c"), row("a")}, text);
    EXPECT_EQ(fields.shownPaths(), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(fields.editorText(QStringLiteral("c")), QStringLiteral("typed "));
    EXPECT_TRUE(fields.hasEditor(QStringLiteral("b"))) << "a hidden field keeps its editor";
    // Views rebuild their delegates on a model reset, so rows must be inserted, moved and removed
    // instead.
    EXPECT_EQ(reset.size(), 0);

    // Shown again after the draft changed meanwhile: it follows the draft.
    fields.edit(1, QStringLiteral("mine"));
    // Hiding a ends its claim on "mine": once shown again it takes 130/85.
    fields.showRows({row("c")}, text);
    saved = QStringLiteral("130/85");
    fields.showRows({row("c"), row("a")}, text);
    EXPECT_EQ(fields.editorText(QStringLiteral("a")), QStringLiteral("130/85"));

    // Only a writable field hands its text on, and never more than the limit.
    fields.showRows({row("c"), row("a", false)}, text);
    edited.clear();
    fields.edit(1, QStringLiteral("read only"));
    EXPECT_TRUE(edited.isEmpty());
    const QString longText(DraftFieldListModel::maxTextLength + 10, QLatin1Char('x'));
    fields.edit(0, longText);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.first().at(1).toString().size(), DraftFieldListModel::maxTextLength);
    EXPECT_EQ(fields.editorText(QStringLiteral("c")).size(), DraftFieldListModel::maxTextLength);
    // Row c stayed shown while the draft went from 120/80 to 130/85, and that did not count. The
    // one replacement is the cut.
    EXPECT_EQ(fields.textGeneration(QStringLiteral("c")), 1) << "the editor shows the cut text";

    fields.clearTexts();
    EXPECT_EQ(fields.editorText(QStringLiteral("b")), QString());
    EXPECT_EQ(fields.editorText(QStringLiteral("c")), QString());
}

} // namespace
} // namespace np::test
