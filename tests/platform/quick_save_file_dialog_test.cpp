/*
 * Opens the save dialog inside a real window and works it by mouse, keyboard, properties and
 * accessibility calls, then checks the path or empty result that comes back. A test starts a pick,
 * which returns a pending task, and waits for the dialog to show; that wait also stores the dialog
 * pointer the other helpers read, so it must come before them. After acting on the dialog, the
 * test hands the task to runTask for its result. Dialog parts are found by class name, object name
 * or visible text.
 */
#include "platform/quick_save_file_dialog.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/run_task.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace np {
namespace {

using test::runTask;

// Compares names along the whole meta-object chain, so a subclass matches too, and private Qt
// types can be recognised without their headers.
bool isA(const QObject *object, const char *className)
{
    for (const QMetaObject *meta = object->metaObject(); meta != nullptr; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

// Qt Quick Dialogs' own dialog on a real window, as a user meets it where
// the desktop offers no native one.
class QuickSaveDialog : public ::testing::Test {
protected:
    QuickSaveDialog()
    {
        window.resize(900, 700);
        window.show();
        // Input is sent only once the window is exposed. EXPECT is used because the ASSERT macros
        // return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The task is returned unfinished; the caller has to keep it and pass it to runTask after
    // acting on the dialog.
    QCoro::Task<std::optional<QString>> pick(const QString &suggestedName = QStringLiteral("note.pdf"))
    {
        return saveDialog.pickSavePath({QStringLiteral("Save note"), suggestedName, QStringLiteral("pdf")});
    }

    // The dialog shown over the window, once it is there.
    QQuickItem *shownDialog()
    {
        QElapsedTimer timer;
        timer.start();
        // Events must be processed here or the dialog would never appear. Each turn is capped at
        // 20 ms, and after 5 seconds the result is null, which callers assert against.
        while (timer.elapsed() < 5000) {
            for (QObject *child : window.children()) {
                // The visibility test matters when one test opens several dialogs in turn: one
                // that is closed but still a child of the window is passed over.
                if (isA(child, "QQuickFileDialogImpl") && child->property("visible").toBool()) {
                    m_dialog = child;
                    // The popup is a plain QObject, not an item, so its content item is what gets
                    // returned.
                    return qobject_cast<QQuickItem *>(child->property("contentItem").value<QObject *>());
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return nullptr;
    }

    QObject *dialog() const { return m_dialog; }

    struct Node {
        QAccessible::Role role;
        QString name;
        // Not owned; it points into the live scene and is only good while the dialog's controls
        // exist.
        QObject *object;
    };
    // What a screen reader finds in the window: every control's role and name.
    QList<Node> accessibleNodes()
    {
        QList<Node> nodes;
        collect(QAccessible::queryAccessibleInterface(&window), nodes, 0);
        return nodes;
    }
    // Walks the tree afresh on each call and returns the first match from the top, or null. Tests
    // use the null result too, to prove that a control is not exposed.
    QObject *namedControl(QAccessible::Role role, const QString &name)
    {
        for (const Node &node : accessibleNodes()) {
            if (node.role == role && node.name == name)
                return node.object;
        }
        return nullptr;
    }

    QQuickItem *nameField() const
    {
        // Needs the pointer stored by shownDialog(); calling this before the dialog has been found
        // would dereference null.
        return m_dialog->findChild<QQuickItem *>(QStringLiteral("fileNameTextField"));
    }

    void typeIntoNameField(const std::string &text)
    {
        QQuickItem *field = nameField();
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(field, nullptr);
        field->forceActiveFocus();
        // Selects the suggested name so that the first typed character replaces it instead of
        // adding to it.
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        for (const char key : text)
            QTest::keyClick(&window, key);
    }

    QQuickItem *button(const QString &text) const
    {
        for (QQuickItem *item : m_dialog->findChildren<QQuickItem *>()) {
            // Hidden buttons are skipped, since one with the same text could not be clicked. The
            // text must match exactly.
            if (isA(item, "QQuickAbstractButton") && item->property("text").toString() == text
                && item->isVisible())
                return item;
        }

        return nullptr;
    }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        // Mouse events take window coordinates, so the item's centre is mapped to the scene first.
        // An unscaled 80 by 40 button at (700, 600) has its centre at (40, 20) and is clicked at
        // (740, 620).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Order matters: saveDialog is built from the engine and the window, so both must be
    // constructed before it and destroyed after it.
    QQmlEngine engine;
    QQuickWindow window;
    QuickSaveFileDialog saveDialog{engine, &window};
    QTemporaryDir folder;

private:
    static void collect(QAccessibleInterface *node, QList<Node> &nodes, int depth)
    {
        // The depth limit ends the recursion even if the accessibility tree loops back on itself.
        // Children can also be null, which is checked here and not at the call.
        if (node == nullptr || depth > 64)
            return;
        nodes << Node{node->role(), node->text(QAccessible::Name), node->object()};
        for (int i = 0; i < node->childCount(); ++i)
            collect(node->child(i), nodes, depth + 1);
    }

    // Set by shownDialog() to the latest visible dialog and not owned; null until the first one is
    // found.
    QObject *m_dialog = nullptr;
};

TEST_F(QuickSaveDialog, OffersTheRequestsTitleNameAndFilter)
{
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Save note"));
    // The bare extension "pdf" from the request has to arrive as the pattern "*.pdf", which also
    // serves as its own label.
    EXPECT_EQ(dialog()->property("nameFilters").toStringList(), QStringList{QStringLiteral("*.pdf (*.pdf)")});
    auto *nameField = dialog()->findChild<QQuickItem *>(QStringLiteral("fileNameTextField"));
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->property("text").toString(), QStringLiteral("note.pdf"));

    // Saved as suggested: the name in the folder the dialog shows, never a
    // path relative to wherever the process happens to run.
    const QString shownFolder = dialog()->property("currentFolder").toUrl().toLocalFile();
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
    // The task is moved in, so picked must not be used afterwards. The click has already been
    // delivered; this waits for the answer to reach the caller.
    const std::optional<QString> path = runTask(std::move(picked));
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(QDir::isAbsolutePath(*path)) << path->toStdString();
    EXPECT_EQ(*path, QDir(shownFolder).filePath(QStringLiteral("note.pdf")));
}

TEST_F(QuickSaveDialog, AChosenFileComesBackAsItsLocalPath)
{
    ASSERT_TRUE(folder.isValid());
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    // The space in the name shows that the URL is turned back into a local path: an encoded "%20"
    // would fail the comparison.
    const QString chosen = folder.filePath(QStringLiteral("visit summary.pdf"));
    dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    dialog()->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
    EXPECT_EQ(runTask(std::move(picked)), std::optional<QString>(chosen));
    // Once the result has been delivered the dialog must also have closed.
    EXPECT_FALSE(dialog()->property("visible").toBool());
}

// The name comes back from Qt's dialog as a bare path without the
// extension the filter shows.
TEST_F(QuickSaveDialog, ANameTypedInTheFolderShownIsSavedThereWithTheExtension)
{
    ASSERT_TRUE(folder.isValid());
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    auto *nameField = dialog()->findChild<QQuickItem *>(QStringLiteral("fileNameTextField"));
    ASSERT_NE(nameField, nullptr);
    // Keys sent to the window go to the item with active focus, so the field needs it before the
    // typing starts.
    nameField->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    for (const char key : std::string("summary"))
        QTest::keyClick(&window, key);
    // Qt's dialog takes a typed name once Return commits it.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
    // Typed as "summary", returned as "summary.pdf" inside the temporary folder: both the folder
    // and the extension have to be added.
    EXPECT_EQ(runTask(std::move(picked)),
              std::optional<QString>(folder.filePath(QStringLiteral("summary.pdf"))));
}

TEST_F(QuickSaveDialog, DismissingItChoosesNothing)
{
    auto cancelled = pick();
    ASSERT_NE(shownDialog(), nullptr);
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Cancel"))));
    EXPECT_EQ(runTask(std::move(cancelled)), std::nullopt);

    // A second pick on the same object also shows that a cancelled one leaves it ready for use.
    auto escaped = pick();
    ASSERT_NE(shownDialog(), nullptr);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(escaped)), std::nullopt);
}

TEST_F(QuickSaveDialog, AScreenReaderHearsEveryControlByItsName)
{
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_NE(namedControl(QAccessible::Button, QStringLiteral("Parent folder")), nullptr);
    // Compares pointers, so the accessible control with this name has to be the very text field
    // the other tests type into, not a wrapper around it.
    EXPECT_EQ(namedControl(QAccessible::EditableText, QStringLiteral("File name")), nameField())
        << "the field is named by its label";
    EXPECT_EQ(namedControl(QAccessible::StaticText, QStringLiteral("File name")), nullptr)
        << "and the label is not read a second time";
    for (const char *name : {"Save", "Cancel"})
        EXPECT_EQ(test::accessibleName(button(QString::fromLatin1(name))), QString::fromLatin1(name));
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Cancel"))));
    EXPECT_EQ(runTask(std::move(picked)), std::nullopt);
}

TEST_F(QuickSaveDialog, ALongSuggestedNameIsShownFromItsStart)
{
    const QString suggested = QStringLiteral("clinical-note-1780000000000-652f0a7c0a600.pdf");
    auto picked = pick(suggested);
    ASSERT_NE(shownDialog(), nullptr);
    QQuickItem *field = nameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), suggested);
    window.grabWindow(); // laid out and drawn, as the user sees it
    QRectF start;
    // The method is called by name because the field's type is not available here. The return and
    // argument types must match exactly, or invokeMethod returns false. Position 0 is the left
    // edge of the first character.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, start), Q_ARG(int, 0)));
    QRectF end;
    // The suggested name has 45 characters, so position 45 is the edge just after the last one.
    // Together the two rectangles show whether the whole name fits.
    ASSERT_TRUE(QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                                          Q_ARG(int, static_cast<int>(suggested.size()))));
    EXPECT_GE(start.x(), 0.0) << "the name's start is in view";
    EXPECT_LE(end.x(), field->width()) << "and, with the room the row has, its end too";
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Cancel"))));
    // The result doesn't matter here, but the task is still run to its end before the fixture is
    // torn down.
    runTask(std::move(picked));
}

TEST_F(QuickSaveDialog, ReturnOnTheFocusedButtonPressesIt)
{
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char *button;
        // Qt tells the main Return key from the keypad's Enter key, and Save is tried with both.
        Qt::Key key;
        bool saved;
    };
    const Case cases[] = {
        {"Save", Qt::Key_Return, true},
        {"Save", Qt::Key_Enter, true},
        {"Cancel", Qt::Key_Return, false},
    };
    // Each round opens a new dialog, so no focus or selection carries over from the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.key == Qt::Key_Return ? " with Return" : " with Enter"));
        auto picked = pick();
        ASSERT_NE(shownDialog(), nullptr);
        dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
        // A file is selected even in the Cancel case, so its empty result shows that the button
        // decides, not the lack of a choice.
        dialog()->setProperty("selectedFile",
                              QUrl::fromLocalFile(folder.filePath(QStringLiteral("visit.pdf"))));
        QQuickItem *focused = button(QString::fromLatin1(c.button));
        ASSERT_NE(focused, nullptr);
        // Takes focus as the Tab key would give it, so the next key press goes to this button and
        // not to the name field.
        focused->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, c.key);
        EXPECT_EQ(runTask(std::move(picked)),
                  c.saved ? std::optional<QString>(folder.filePath(QStringLiteral("visit.pdf")))
                          : std::nullopt);
    }
}

// Typed and then saved straight away: no Return in the field first.
TEST_F(QuickSaveDialog, ATypedNameCountsWithoutReturn)
{
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char *name;
        bool byKeyboard; // Return on the focused Save, else a click on it
    };
    for (const Case &c : {Case{"clicked", false}, Case{"by keyboard", true}}) {
        // Both rounds share the same assertions, so the trace tells which one failed.
        SCOPED_TRACE(c.name);
        auto picked = pick();
        ASSERT_NE(shownDialog(), nullptr);
        dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
        ASSERT_NO_FATAL_FAILURE(typeIntoNameField("summary"));
        QQuickItem *save = button(QStringLiteral("Save"));
        ASSERT_NE(save, nullptr);
        if (c.byKeyboard) {
            // Focus leaves the field before Return is pressed, so the key reaches the button and
            // the typed text has not been committed by a Return of its own.
            save->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&window, Qt::Key_Return);
        } else {
            ASSERT_NO_FATAL_FAILURE(click(save));
        }
        EXPECT_EQ(runTask(std::move(picked)),
                  std::optional<QString>(folder.filePath(QStringLiteral("summary.pdf"))));
    }
}

TEST_F(QuickSaveDialog, AScreenReaderCanPressSave)
{
    ASSERT_TRUE(folder.isValid());
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    dialog()->setProperty("selectedFile", QUrl::fromLocalFile(folder.filePath(QStringLiteral("visit.pdf"))));
    QQuickItem *save = button(QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    // Goes through the accessibility interface with no mouse or key event, so it passes only if
    // the button offers a press action that really saves.
    ASSERT_TRUE(test::pressAccessibly(save));
    EXPECT_EQ(runTask(std::move(picked)),
              std::optional<QString>(folder.filePath(QStringLiteral("visit.pdf"))));
}

} // namespace
} // namespace np
