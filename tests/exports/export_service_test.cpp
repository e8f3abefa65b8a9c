/*
 * Checks which files ExportService's clean-up calls delete and when a failure reaches the caller.
 * Each test writes files whose modification times are set relative to a fixed moment, installs a
 * manual clock standing at that moment and runs a clean-up on a temporary support directory. The
 * tests show that only files directly in the exports folder are removed, by age, and that
 * subfolders and links are left alone. Problems are swallowed by default and thrown only when the
 * last argument is true, so several tests run the same call both ways.
 */
#include "app/exports/export_cleanup_exception.h"
#include "app/exports/export_service.h"
#include "foundation/manual_clock.h"
#include "platform/platform_exception.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <unistd.h>

namespace np {
namespace {

using namespace std::chrono_literals;

// Fixed, so that ages come out exact and don't depend on when the tests run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

class ExportCleanup : public ::testing::Test {
protected:
    ExportCleanup()
        : m_clock(kNow)
        , m_support(m_root.filePath(QStringLiteral("support")))
    {
        // Makes this the clock the static clean-up calls read, as nothing is passed to them for
        // the time.
        m_clock.makeCurrent();
    }

    QString exportsPath() { return ExportService::exportsFolderPath(m_support); }
    QString outsidePath() { return m_root.filePath(QStringLiteral("outside")); }

    // A file last modified `age` before the test's now (negative: in the future).
    static QString writeFile(const QString &path, std::chrono::milliseconds age)
    {
        // Creates missing folders on the way, which lets a test name a nested file such as
        // batch/old.pdf directly.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("encrypted export");
        file.flush(); // a flush at close would stamp the real time again
        // An age of 2h stamps the file 10:00 and an age of -1h stamps it 13:00, against a now of
        // 12:00.
        EXPECT_TRUE(file.setFileTime(kNow.addMSecs(-age.count()), QFileDevice::FileModificationTime));
        return path;
    }
    QString writeExport(const QString &name, std::chrono::milliseconds age)
    {
        return writeFile(QDir(exportsPath()).filePath(name), age);
    }

    QTemporaryDir m_root;
    ManualClock m_clock;
    StandardApplicationSupportDirectory m_support;
};

struct AgeCase {
    std::chrono::milliseconds maxAge;
    std::chrono::milliseconds age;
    bool removed;
};

// GoogleTest finds this by argument lookup and uses it to describe a failing case in words instead
// of raw bytes.
void PrintTo(const AgeCase &c, std::ostream *os)
{
    *os << "maxAge " << c.maxAge.count() << " ms, age " << c.age.count() << " ms";
}

class StaleExportCleanup : public ExportCleanup, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(StaleExportCleanup, RemovesFilesModifiedMoreThanMaxAgeAgo)
{
    const AgeCase &c = GetParam();
    const QString path = writeExport(QStringLiteral("note.pdf"), c.age);
    test::runTask(ExportService::cleanupStaleExports(m_support, c.maxAge));
    EXPECT_EQ(!QFileInfo::exists(path), c.removed);
}

// The limit is strict: a file exactly one hour old stays and one a second older goes. A time in
// the future counts as not old, so it stays as well.
INSTANTIATE_TEST_SUITE_P(Ages, StaleExportCleanup,
                         ::testing::Values(AgeCase{ExportService::kDefaultMaxAge, 2h, true},
                                           AgeCase{ExportService::kDefaultMaxAge, 1h + 1s, true},
                                           AgeCase{ExportService::kDefaultMaxAge, 1h, false},
                                           AgeCase{ExportService::kDefaultMaxAge, 59min, false},
                                           AgeCase{ExportService::kDefaultMaxAge, -1h, false},
                                           AgeCase{10min, 11min, true}, AgeCase{10min, 9min, false}));

TEST_F(ExportCleanup, DefaultsToOneHour)
{
    const QString stale = writeExport(QStringLiteral("stale.pdf"), 61min);
    const QString fresh = writeExport(QStringLiteral("fresh.pdf"), 59min);
    test::runTask(ExportService::cleanupStaleExports(m_support));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
}

TEST_F(ExportCleanup, CleanupAllRemovesEverythingModifiedBeforeNow)
{
    const QString old = writeExport(QStringLiteral("old.pdf"), 3h);
    const QString recent = writeExport(QStringLiteral("recent.pdf"), 1s);
    // A leading dot must not shield a file, as a partly written export may hold the same data.
    const QString hidden = writeExport(QStringLiteral(".partial"), 1min);
    const QString ahead = writeExport(QStringLiteral("ahead.pdf"), -1min); // written after the call began
    test::runTask(ExportService::cleanupAllExports(m_support));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(recent));
    EXPECT_FALSE(QFileInfo::exists(hidden));
    EXPECT_TRUE(QFileInfo::exists(ahead));
}

TEST_F(ExportCleanup, UsesTheInstalledClock)
{
    const QString path = writeExport(QStringLiteral("note.pdf"), 30min);
    test::runTask(ExportService::cleanupStaleExports(m_support));
    EXPECT_TRUE(QFileInfo::exists(path));
    // The file isn't touched; 30 + 31 = 61 minutes now exceeds the default hour because the
    // installed clock moved.
    m_clock.advance(31min);
    test::runTask(ExportService::cleanupStaleExports(m_support));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(ExportCleanup, MissingFolderIsNothingToDo)
{
    // Passing true shows that a missing folder is a normal state and not an error that was
    // swallowed.
    EXPECT_NO_THROW(test::runTask(ExportService::cleanupStaleExports(m_support, 0ms, true)));
    EXPECT_NO_THROW(test::runTask(ExportService::cleanupAllExports(m_support, true)));
    EXPECT_FALSE(QFileInfo::exists(exportsPath())) << "cleaning up creates no folder";
}

TEST_F(ExportCleanup, LeavesSubfoldersAndLinksAndWhatTheyPointAt)
{
    // This file and the link targets are five hours old, so age can't be the reason they survive.
    const QString nested = writeExport(QStringLiteral("batch/old.pdf"), 5h);
    const QString outsideFile = writeFile(QDir(outsidePath()).filePath(QStringLiteral("record.pdf")), 5h);
    const QString outsideDirFile =
        writeFile(QDir(outsidePath()).filePath(QStringLiteral("dir/record.pdf")), 5h);
    const QString fileLink = QDir(exportsPath()).filePath(QStringLiteral("link.pdf"));
    const QString dirLink = QDir(exportsPath()).filePath(QStringLiteral("dir-link"));
    ASSERT_TRUE(QFile::link(outsideFile, fileLink));
    ASSERT_TRUE(QFile::link(QFileInfo(outsideDirFile).absolutePath(), dirLink));
    // An ordinary file of the same age as the control: it must go, or the test would pass with a
    // clean-up that did nothing.
    const QString plain = writeExport(QStringLiteral("old.pdf"), 5h);

    test::runTask(ExportService::cleanupAllExports(m_support, true));

    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_TRUE(QFileInfo::exists(nested));
    // Asks about the link itself, since exists() follows a link and would report on its target.
    EXPECT_TRUE(QFileInfo(fileLink).isSymLink());
    EXPECT_TRUE(QFileInfo(dirLink).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    EXPECT_TRUE(QFileInfo::exists(outsideDirFile));
}

TEST_F(ExportCleanup, ExportsFolderThatIsALinkIsRefused)
{
    const QString outsideFile = writeFile(QDir(outsidePath()).filePath(QStringLiteral("record.pdf")), 5h);
    // Only the support directory is created, so the name of the exports folder is free for the
    // link.
    QDir().mkpath(m_support.path());
    ASSERT_TRUE(QFile::link(outsidePath(), exportsPath()));

    EXPECT_NO_THROW(test::runTask(ExportService::cleanupAllExports(m_support)));
    EXPECT_THROW(test::runTask(ExportService::cleanupAllExports(m_support, true)), ExportCleanupException);
    EXPECT_THROW(test::runTask(ExportService::cleanupStaleExports(m_support, 0ms, true)),
                 ExportCleanupException);
    // Checked after all three calls, so neither the tolerant nor the strict ones deleted through
    // the link.
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
}

TEST_F(ExportCleanup, UnusableSupportDirectoryFailsOnlyWhenFailingClosed)
{
    // A plain file where the support directory's parent should be: the
    // directory can never be created, whoever runs the test.
    writeFile(m_root.filePath(QStringLiteral("blocked")), 0ms);
    StandardApplicationSupportDirectory blocked(m_root.filePath(QStringLiteral("blocked/support")));

    EXPECT_NO_THROW(test::runTask(ExportService::cleanupStaleExports(blocked)));
    EXPECT_NO_THROW(test::runTask(ExportService::cleanupAllExports(blocked)));
    // The error here is the platform's and not an ExportCleanupException, because the support
    // directory fails before there is a folder to clean.
    EXPECT_THROW(test::runTask(ExportService::cleanupAllExports(blocked, true)), PlatformException);
}

TEST_F(ExportCleanup, UnreadableFolderFailsOnlyWhenFailingClosed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const QString path = writeExport(QStringLiteral("old.pdf"), 5h);
    // With no permissions left, the folder exists but can't be listed, unlike the missing folder
    // that counts as nothing to do.
    ASSERT_TRUE(QFile::setPermissions(exportsPath(), QFileDevice::Permissions()));

    EXPECT_NO_THROW(test::runTask(ExportService::cleanupAllExports(m_support)));
    EXPECT_THROW(test::runTask(ExportService::cleanupAllExports(m_support, true)), ExportCleanupException);

    // Has to come before the last check: without search permission on the folder, exists() would
    // report false for a file that is there. It also lets the temporary directory be removed.
    QFile::setPermissions(exportsPath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QFileInfo::exists(path));
}

} // namespace
} // namespace np
