/*
 * Checks that a write to the keychain-backed store fails with the missing-part error when no
 * Secret Service can be reached. The two outer tests each prepare a broken D-Bus environment and
 * start this same test program again, filtered to the one test that does the write. An environment
 * variable tells that test it is in a child; in an ordinary run it skips itself. The outer tests
 * then judge the child by its exit code and printed summary.
 */
#include "platform/keychain_secure_store.h"
#include "platform/secure_store_exception.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace np {
namespace {

// The keychain library keeps its D-Bus connection for the life of the
// process, so each environment without a working Secret Service runs in a
// child copy of this test program.
const char *const kChildMarker = "NP_SECURE_STORE_CHILD";
// Must match the suite and test name below exactly, since it becomes the child's filter. A stale
// name would select no test.
const char *const kChildTest = "PlatformSecureStoreChild.WriteFailsForMissingNativePart";

TEST(PlatformSecureStoreChild, WriteFailsForMissingNativePart)
{
    if (qEnvironmentVariableIsEmpty(kChildMarker))
        GTEST_SKIP() << "runs only inside the child processes of PlatformStoreWithoutNativeParts";
    KeychainSecureStore store;
    try {
        test::runTask(store.write(QStringLiteral("np_child_probe"), QStringLiteral("value")));
        FAIL() << "the write succeeded";
    } catch (const SecureStoreException &error) {
        EXPECT_EQ(error.kind(), SecureStoreException::Kind::MissingNativePart) << error.what();
        EXPECT_FALSE(error.timedOut());
    }
}

struct ChildRun {
    // Stays -1 for a child that crashed, which no normal success can be mistaken for.
    int exitCode = -1;
    QString output;
};

// The environment is taken by value, so adding the marker leaves the caller's copy alone.
ChildRun runChild(const QString &program, const QStringList &arguments, QProcessEnvironment environment)
{
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Puts both output streams into one text, so a failed expectation can show everything the
    // child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    child.waitForFinished(60000);
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            QString::fromLocal8Bit(child.readAll())};
}

QStringList childTestArguments()
{
    return {QStringLiteral("--gtest_filter=%1").arg(QString::fromLatin1(kChildTest))};
}

TEST(PlatformStoreWithoutNativeParts, NoSessionBusIsAMissingNativePart)
{
    QTemporaryDir nowhere;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The socket path lies in a new, empty folder, so nothing can be listening there.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=%1/no-bus").arg(nowhere.path()));
    const auto run = runChild(QCoreApplication::applicationFilePath(), childTestArguments(), environment);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // An exit code of 0 is not enough: a skipped test, or a filter that matches nothing, can also
    // end with 0. The summary proves that one test ran and passed.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

TEST(PlatformStoreWithoutNativeParts, SessionBusWithoutSecretServiceIsAMissingNativePart)
{
    const QString dbusRunSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (dbusRunSession.isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    // A private session bus that knows no services at all.
    QTemporaryDir work;
    const QString config = work.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The configuration names no service directory, so the bus cannot start a Secret Service on
    // demand.
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // Closing flushes the configuration to disk before the bus reads it.
    file.close();
    // Everything after "--" is the command run inside the new bus: this program, followed by the
    // filter appended next.
    QStringList arguments{QStringLiteral("--config-file=%1").arg(config), QStringLiteral("--"),
                          QCoreApplication::applicationFilePath()};
    arguments += childTestArguments();
    const auto run = runChild(dbusRunSession, arguments, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

} // namespace
} // namespace np
