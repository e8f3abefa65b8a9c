// The application's own folders are 0700 and its files 0600 whatever the
// umask the process was started with, when they are made and when they are
// written again, and what an earlier run left wider is narrowed.

#include "platform/file_lock.h"
#include "platform/platform_exception.h"
#include "platform/private_files.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace np {
namespace {

// The umask for the length of a test; the process's own comes back after.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};

// The permission bits, or -1 when nothing is there (a link counts as itself).
int modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

class PrivateFilesUnderUmask : public ::testing::TestWithParam<mode_t> {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
};

TEST_P(PrivateFilesUnderUmask, NativePreferenceStoreFolderAndFileStayPrivate)
{
    const ScopedUmask mask(GetParam());
    // Where the native store lives on this system, moved into the test's folder.
    const QString configHome = path(QStringLiteral("config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome);
    const QString folder = configHome + QLatin1Char('/') + SettingsPreferenceStore::kOrganization;
    const QString file =
        folder + QLatin1Char('/') + SettingsPreferenceStore::kApplication + QStringLiteral(".conf");
    {
        SettingsPreferenceStore store;
        store.setString(QStringLiteral("legal_acceptance"), QStringLiteral("terms v3 at 2025-01-01"));
        EXPECT_EQ(modeOf(configHome), 0700) << "a missing parent was created open";
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(file), 0600) << "after creation";
        store.setBool(QStringLiteral("np_logout_pending_v1"), true);
        store.remove(QStringLiteral("np_logout_pending_v1"));
        EXPECT_EQ(modeOf(file), 0600) << "after a rewrite";
        // Removed behind the store's back: written anew, still private.
        ASSERT_TRUE(QFile::remove(file));
        store.setInt(QStringLiteral("count"), 1);
        EXPECT_EQ(modeOf(file), 0600) << "after the file was made anew";
        EXPECT_EQ(store.getInt(QStringLiteral("count")), 1);
    }
    // What an earlier version left readable by others is narrowed at once.
    setMode(folder, 0755);
    setMode(file, 0644);
    {
        SettingsPreferenceStore store;
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(file), 0600);
        EXPECT_EQ(store.getInt(QStringLiteral("count")), 1);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// A store in a file of the caller's choosing: the file is private, a folder
// made for it too, and the folder it was given is left as it is.
TEST_P(PrivateFilesUnderUmask, PreferenceFileGivenByPathStaysPrivate)
{
    const ScopedUmask mask(GetParam());
    const QString given = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(given));
    setMode(given, 0755);
    const QString file = given + QStringLiteral("/made/prefs.ini");
    SettingsPreferenceStore store(file);
    store.setString(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_EQ(modeOf(given), 0755) << "a folder of the caller's was changed";
    EXPECT_EQ(modeOf(given + QStringLiteral("/made")), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    setMode(file, 0666);
    store.setString(QStringLiteral("a"), QStringLiteral("c"));
    EXPECT_EQ(modeOf(file), 0600) << "after a rewrite";
}

TEST_P(PrivateFilesUnderUmask, ApplicationSupportFolderAndItsMissingParentsArePrivate)
{
    const ScopedUmask mask(GetParam());
    const QString parent = path(QStringLiteral("data/Nolder"));
    const QString support = parent + QStringLiteral("/NolderParvex");
    StandardApplicationSupportDirectory directory(support);
    EXPECT_EQ(directory.path(), support);
    EXPECT_EQ(modeOf(path(QStringLiteral("data"))), 0700);
    EXPECT_EQ(modeOf(parent), 0700);
    EXPECT_EQ(modeOf(support), 0700);

    // An earlier run made it with the umask's mode.
    setMode(support, 0755);
    EXPECT_EQ(directory.path(), support);
    EXPECT_EQ(modeOf(support), 0700);
}

TEST_P(PrivateFilesUnderUmask, FoldersAndFilesOfTheHelperArePrivate)
{
    const ScopedUmask mask(GetParam());
    const QString folder = path(QStringLiteral("a/b/c"));
    PrivateFiles::ensureDirectory(folder);
    for (const QString &made : {path(QStringLiteral("a")), path(QStringLiteral("a/b")), folder})
        EXPECT_EQ(modeOf(made), 0700) << made.toStdString();
    setMode(folder, 0777);
    PrivateFiles::ensureDirectory(folder);
    EXPECT_EQ(modeOf(folder), 0700) << "a folder left open was not narrowed";

    const QString file = folder + QStringLiteral("/export.bin");
    ASSERT_EQ(PrivateFiles::createExclusive(file), PrivateFiles::Creation::Created);
    PrivateFiles::writeAll(file, "sealed");
    EXPECT_EQ(modeOf(file), 0600);
    setMode(file, 0644);
    PrivateFiles::restrictFile(file);
    EXPECT_EQ(modeOf(file), 0600);
    PrivateFiles::restrictFile(folder + QStringLiteral("/absent")); // nothing there is no failure

    const QString lock = folder + QStringLiteral("/diagnostics-v2.lock");
    EXPECT_TRUE(HeldFileLock::tryTake(lock).has_value());
    EXPECT_EQ(modeOf(lock), 0600);
    setMode(lock, 0644);
    EXPECT_TRUE(HeldFileLock::tryTake(lock).has_value());
    EXPECT_EQ(modeOf(lock), 0600) << "a lock file left open was not narrowed";
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesUnderUmask, ::testing::Values(mode_t(022), mode_t(000)),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             return info.param == 0 ? std::string("Umask000") : std::string("Umask022");
                         });

// A link or a file in a private folder's place is refused, never followed
// or changed; so is a link in a private file's place.
TEST(PrivateFiles, WhatIsNotAPlainFolderOrFileOfOursIsRefused)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    setMode(elsewhere, 0755);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(elsewhere, link));
    EXPECT_THROW(PrivateFiles::ensureDirectory(link), PlatformException);
    EXPECT_EQ(modeOf(elsewhere), 0755);

    const QString file = dir.filePath(QStringLiteral("file"));
    writeFile(file, "x");
    EXPECT_THROW(PrivateFiles::ensureDirectory(file), PlatformException);

    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "x");
    setMode(target, 0644);
    const QString fileLink = dir.filePath(QStringLiteral("file-link"));
    ASSERT_TRUE(QFile::link(target, fileLink));
    EXPECT_THROW(PrivateFiles::restrictFile(fileLink), PlatformException);
    EXPECT_EQ(modeOf(target), 0644);
}

} // namespace
} // namespace np
