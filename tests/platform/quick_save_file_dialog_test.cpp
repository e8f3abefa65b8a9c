#include "platform/quick_save_file_dialog.h"
#include "tests/support/run_task.h"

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
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QCoro::Task<std::optional<QString>> pick(const QString &suggestedName = QStringLiteral("note.pdf"))
    {
        return saveDialog.pickSavePath({QStringLiteral("Save note"), suggestedName, QStringLiteral("pdf")});
    }

    // The dialog shown over the window, once it is there.
    QQuickItem *shownDialog()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            for (QObject *child : window.children()) {
                if (isA(child, "QQuickFileDialogImpl") && child->property("visible").toBool()) {
                    m_dialog = child;
                    return qobject_cast<QQuickItem *>(child->property("contentItem").value<QObject *>());
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return nullptr;
    }

    QObject *dialog() const { return m_dialog; }

    QQuickItem *button(const QString &text) const
    {
        for (QQuickItem *item : m_dialog->findChildren<QQuickItem *>()) {
            if (isA(item, "QQuickAbstractButton") && item->property("text").toString() == text
                && item->isVisible())
                return item;
        }

        return nullptr;
    }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

    QQmlEngine engine;
    QQuickWindow window;
    QuickSaveFileDialog saveDialog{engine, &window};
    QTemporaryDir folder;

private:
    QObject *m_dialog = nullptr;
};

TEST_F(QuickSaveDialog, OffersTheRequestsTitleNameAndFilter)
{
    auto picked = pick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Save note"));
    EXPECT_EQ(dialog()->property("nameFilters").toStringList(), QStringList{QStringLiteral("*.pdf (*.pdf)")});
    auto *nameField = dialog()->findChild<QQuickItem *>(QStringLiteral("fileNameTextField"));
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->property("text").toString(), QStringLiteral("note.pdf"));

    // Saved as suggested: the name in the folder the dialog shows, never a
    // path relative to wherever the process happens to run.
    const QString shownFolder = dialog()->property("currentFolder").toUrl().toLocalFile();
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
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
    const QString chosen = folder.filePath(QStringLiteral("visit summary.pdf"));
    dialog()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    dialog()->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
    EXPECT_EQ(runTask(std::move(picked)), std::optional<QString>(chosen));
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
    nameField->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    for (const char key : std::string("summary"))
        QTest::keyClick(&window, key);
    // Qt's dialog takes a typed name once Return commits it.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Save"))));
    EXPECT_EQ(runTask(std::move(picked)),
              std::optional<QString>(folder.filePath(QStringLiteral("summary.pdf"))));
}

TEST_F(QuickSaveDialog, DismissingItChoosesNothing)
{
    auto cancelled = pick();
    ASSERT_NE(shownDialog(), nullptr);
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Cancel"))));
    EXPECT_EQ(runTask(std::move(cancelled)), std::nullopt);

    auto escaped = pick();
    ASSERT_NE(shownDialog(), nullptr);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(escaped)), std::nullopt);
}

} // namespace
} // namespace np
