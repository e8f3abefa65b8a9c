#include "platform/file_opener.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace np {
namespace {

using test::runTask;

// The opener runs a real program: a stand-in for xdg-open that records its
// arguments and exits with the status it is told, so no desktop is needed.
class DesktopOpener : public ::testing::Test {
protected:
    QString opener(int exitCode)
    {
        const QString path = dir.filePath(QStringLiteral("opener-%1").arg(exitCode));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\nexit %2\n")
                         .arg(dir.filePath(QStringLiteral("arguments")))
                         .arg(exitCode)
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path;
    }
    QString file(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile created(path);
        EXPECT_TRUE(created.open(QIODevice::WriteOnly));
        return path;
    }
    QByteArray arguments()
    {
        QFile recorded(dir.filePath(QStringLiteral("arguments")));
        return recorded.open(QIODevice::ReadOnly) ? recorded.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(DesktopOpener, ThePathTravelsAsOneArgumentThatNoShellReads)
{
    const QString path = file(QStringLiteral("note view; rm -rf $HOME `x`.pdf"));
    const FileOpenResult result = runTask(DesktopFileOpener(opener(0)).open(path));
    EXPECT_TRUE(result.opened);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(arguments(), "1|" + path.toUtf8());
}

TEST_F(DesktopOpener, RefusalsComeBackAsMessages)
{
    const QString path = file(QStringLiteral("summary.pdf"));
    struct Case {
        QString program;
        QString path;
        const char *message;
    };
    const Case cases[] = {
        {opener(3), path, "No application is set up to open this kind of file."},
        {opener(4), path, "The application for this kind of file could not open it."},
        {dir.filePath(QStringLiteral("no-such-opener")), path, "The desktop's file opener is not available."},
        {opener(0), dir.filePath(QStringLiteral("gone.pdf")), "The file to open was not found."},
    };
    for (const Case &c : cases) {
        const FileOpenResult result = runTask(DesktopFileOpener(c.program).open(c.path));
        EXPECT_FALSE(result.opened) << c.message;
        EXPECT_EQ(result.message.toStdString(), c.message);
    }
}

} // namespace
} // namespace np
