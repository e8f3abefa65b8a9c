#include "platform/diagnostics_deny_signal.h"

#include "platform/user_session.h"
#include "sharing_helper_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace np {
namespace {

using Handle = DiagnosticsDenySignals::Handle;

class DiagnosticsDenySignalsTest : public ::testing::Test {
protected:
    QString folder() const { return m_folder.path(); }
    QString name() const
    {
        return diagnosticsDenyFlagName(currentUserKey(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    }
    test::SharingHelperProcess *otherProcess()
    {
        m_other = std::make_unique<test::SharingHelperProcess>(
            QStringList{QStringLiteral("flag"), folder(), name()});
        EXPECT_EQ(m_other->nextLine(), QStringLiteral("opened"));
        return m_other.get();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<test::SharingHelperProcess> m_other;
};

TEST_F(DiagnosticsDenySignalsTest, TheNameBindsTheUserAndTheEpoch)
{
    EXPECT_EQ(diagnosticsDenyFlagName(QStringLiteral("1000"), QStringLiteral("ab12")),
              QStringLiteral("NolderParvex.DiagnosticsDeny.1000.ab12"));
}

TEST_F(DiagnosticsDenySignalsTest, AFlagSetOrResetInOneProcessIsSeenAtOnceInAnother)
{
    DiagnosticsDenySignals flags(folder());
    const Handle handle = flags.open(name());
    ASSERT_GT(handle, 0);
    EXPECT_FALSE(flags.isSet(handle)) << "a new flag starts clear";

    auto *other = otherProcess();
    EXPECT_EQ(other->ask(QStringLiteral("state")), QStringLiteral("clear"));
    EXPECT_EQ(other->ask(QStringLiteral("set")), QStringLiteral("set"));
    EXPECT_TRUE(flags.isSet(handle));
    EXPECT_TRUE(flags.set(handle)) << "setting a set flag keeps it set";

    EXPECT_TRUE(flags.reset(handle));
    EXPECT_FALSE(flags.isSet(handle));
    EXPECT_EQ(other->ask(QStringLiteral("state")), QStringLiteral("clear"));

    EXPECT_TRUE(flags.set(handle));
    EXPECT_EQ(other->ask(QStringLiteral("state")), QStringLiteral("set"));
}

TEST_F(DiagnosticsDenySignalsTest, AFlagKeepsItsStateWhileAnyoneHoldsItAndStartsClearOnceNobodyDoes)
{
    auto *other = otherProcess();
    ASSERT_EQ(other->ask(QStringLiteral("set")), QStringLiteral("set"));

    {
        DiagnosticsDenySignals flags(folder());
        const Handle joined = flags.open(name());
        EXPECT_TRUE(flags.isSet(joined)) << "a copy that joins sees the current state";
        // Another handle of this process counts as a holder as well.
        const Handle second = flags.open(name());
        EXPECT_NE(second, joined);
        EXPECT_TRUE(flags.isSet(second));

        m_other->finish();
        flags.close(joined);
        const Handle third = flags.open(name());
        EXPECT_TRUE(flags.isSet(third)) << "the second handle still holds the flag";
    }

    DiagnosticsDenySignals later(folder());
    const Handle reopened = later.open(name());
    ASSERT_GT(reopened, 0);
    EXPECT_FALSE(later.isSet(reopened)) << "everyone who held it has gone";
}

TEST_F(DiagnosticsDenySignalsTest, AnUnknownOrClosedHandleReadsAsDeniedAndCannotBeChanged)
{
    DiagnosticsDenySignals flags(folder());
    const Handle open = flags.open(name());
    ASSERT_GT(open, 0);
    Handle closed = flags.open(name());
    flags.close(closed);
    flags.close(closed);

    for (const Handle handle : {Handle(0), Handle(-1), closed, open + 100}) {
        SCOPED_TRACE(handle);
        EXPECT_TRUE(flags.isSet(handle));
        EXPECT_FALSE(flags.set(handle));
        EXPECT_FALSE(flags.reset(handle));
    }
    EXPECT_GT(flags.open(name()), closed) << "handles are never reused";
    EXPECT_FALSE(flags.isSet(open)) << "the other handles are untouched";
}

struct UntrustedPlace {
    const char *what;
    // Changes the folder (or the flag in it) so it is no longer the user's alone.
    void (*spoil)(const QString &folder, const QString &flag);
};

void PrintTo(const UntrustedPlace &place, std::ostream *out)
{
    *out << place.what;
}

class UntrustedPlaceTest : public DiagnosticsDenySignalsTest,
                           public ::testing::WithParamInterface<UntrustedPlace> {};

// Some other account than this process's own (the tests run as root as well as not).
uid_t someoneElse()
{
    return ::geteuid() == 65534 ? 65533 : 65534;
}

TEST_P(UntrustedPlaceTest, AFlagInAPlaceOthersCanChangeCannotBeOpenedAndReadsAsDenied)
{
    const QString flag = m_folder.filePath(name());
    GetParam().spoil(folder(), flag);
    DiagnosticsDenySignals flags(folder());
    const Handle handle = flags.open(name());
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(flags.isSet(handle));
    EXPECT_FALSE(flags.reset(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Places, UntrustedPlaceTest,
    ::testing::Values(
        UntrustedPlace{"folder writable by others",
                       [](const QString &folder, const QString &) {
                           ::chmod(QFile::encodeName(folder).constData(), 0777);
                       }},
        UntrustedPlace{"folder writable by the group",
                       [](const QString &folder, const QString &) {
                           ::chmod(QFile::encodeName(folder).constData(), 0770);
                       }},
        UntrustedPlace{"folder of another user",
                       [](const QString &folder, const QString &) {
                           if (::geteuid() != 0) {
                               GTEST_SKIP() << "only root can give a folder away";
                           }
                           ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), someoneElse(), gid_t(-1)),
                                     0);
                       }},
        UntrustedPlace{"flag of another user",
                       [](const QString &, const QString &flag) {
                           if (::geteuid() != 0) {
                               GTEST_SKIP() << "only root can give a file away";
                           }
                           QFile file(flag);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.close();
                           ASSERT_EQ(::chown(QFile::encodeName(flag).constData(), someoneElse(), gid_t(-1)),
                                     0);
                       }},
        UntrustedPlace{"flag writable by others",
                       [](const QString &, const QString &flag) {
                           QFile file(flag);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.close();
                           ::chmod(QFile::encodeName(flag).constData(), 0666);
                       }},
        UntrustedPlace{"flag that is a link",
                       [](const QString &folder, const QString &flag) {
                           ASSERT_EQ(
                               ::symlink(QFile::encodeName(folder + QStringLiteral("/elsewhere")).constData(),
                                         QFile::encodeName(flag).constData()),
                               0);
                       }},
        UntrustedPlace{"folder that does not exist",
                       [](const QString &folder, const QString &) { QDir(folder).removeRecursively(); }}));

TEST_F(DiagnosticsDenySignalsTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    DiagnosticsDenySignals flags(folder());
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                               QStringLiteral("a/b")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(flags.open(bad), 0);
    }
    EXPECT_EQ(DiagnosticsDenySignals(QString()).open(name()), 0) << "no runtime folder";
}

} // namespace
} // namespace np
