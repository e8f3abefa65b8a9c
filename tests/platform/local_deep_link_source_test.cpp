#include "platform/local_deep_link_source.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace np {
namespace {

constexpr int kWaitMilliseconds = 10000;

const QString kStartLink = QStringLiteral("nolderparvex://auth-success?code=a%2Fb%3D&state=s-1");

// A socket name of its own for every test, in a private directory.
class DeepLinkTest : public ::testing::Test {
protected:
    QString serverName() const { return m_directory.filePath(QStringLiteral("links")); }

    // Runs the helper as a second process with these arguments and waits for
    // it to end while this process keeps serving its own listener.
    struct Finished {
        int exitCode = -1;
        QString output;
    };
    Finished runHelper(const QStringList &arguments)
    {
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(NP_DEEP_LINK_HELPER), QStringList{serverName()} + arguments);
        if (!finished.wait(kWaitMilliseconds)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
    }

    // Sends raw bytes as a client would and returns the listener's answer.
    static QByteArray exchange(const QString &name, const QByteArray &message)
    {
        QLocalSocket client;
        QSignalSpy disconnected(&client, &QLocalSocket::disconnected);
        client.connectToServer(name);
        client.write(message);
        if (client.state() != QLocalSocket::UnconnectedState && !disconnected.wait(kWaitMilliseconds)) {
            return "timeout";
        }
        return client.readAll();
    }

    QTemporaryDir m_directory;
};

TEST_F(DeepLinkTest, ASecondProcessHandsItsLinkToTheListener)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);
    // Nobody but the user can connect to the socket.
    const auto permissions = QFileInfo(serverName()).permissions();
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    const auto result = runHelper({QStringLiteral("--some-flag"), kStartLink});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, QStringLiteral("outcome handed-over"));
    ASSERT_EQ(received.size(), 1);
    const QUrl link = received.at(0).at(0).toUrl();
    EXPECT_EQ(link.toEncoded(), kStartLink.toUtf8());
    EXPECT_EQ(link.host(), QStringLiteral("auth-success"));
}

TEST_F(DeepLinkTest, StartArgumentsThatAreNotAcceptableLinksAreNotHandedOver)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);

    const QString oversized = QStringLiteral("nolderparvex://auth-success?code=") + QString(5000, u'a');
    const struct {
        QStringList arguments;
        int exitCode;
        QString output;
    } cases[] = {
        // Not our scheme: an ordinary argument, so the process starts on its own.
        {{QStringLiteral("https://example.com/auth-success?code=1")},
         3,
         QStringLiteral("outcome not-listening")},
        {{oversized}, 2, QStringLiteral("outcome refused")},
        {{QStringLiteral("nolderparvex://auth-success?code=%zz")}, 2, QStringLiteral("outcome refused")},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.arguments.join(u' ').left(60).toStdString());
        const auto result = runHelper(each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode);
        EXPECT_EQ(result.output, each.output);
    }
    EXPECT_EQ(received.size(), 0);
    EXPECT_TRUE(source.isListening());
}

TEST_F(DeepLinkTest, TheListenerRefusesMessagesThatAreNotAcceptableLinks)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);

    const QByteArray longLink = "nolderparvex://auth-success?code=" + QByteArray(5000, 'a');
    const struct {
        const char *name;
        QByteArray message;
    } cases[] = {
        {"another scheme", "https://example.com/auth-success?code=1\n"},
        {"oversized link", longLink + '\n'},
        {"oversized without end", longLink},
        {"malformed", "nolderparvex://auth-success?code=%zz\n"},
        {"empty line", "\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(exchange(serverName(), each.message), QByteArray("no\n"));
    }
    EXPECT_EQ(received.size(), 0);

    // The listener still serves after the refusals.
    EXPECT_EQ(exchange(serverName(), "nolderparvex://auth-error?message=Denied\n"), QByteArray("ok\n"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toUrl(), QUrl(QStringLiteral("nolderparvex://auth-error?message=Denied")));
}

TEST_F(DeepLinkTest, WithoutAListenerTheSecondProcessListensAndDeliversItsStartLink)
{
    QProcess process;
    QSignalSpy output(&process, &QProcess::readyReadStandardOutput);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(NP_DEEP_LINK_HELPER), {serverName(), kStartLink});

    QByteArray seen;
    while (!seen.contains("link ") && output.wait(kWaitMilliseconds)) {
        seen += process.readAllStandardOutput();
    }
    EXPECT_EQ(seen, "outcome listening\nlink " + kStartLink.toUtf8() + '\n');

    // The process now takes the links of later processes.
    const QUrl later(QStringLiteral("nolderparvex://auth-error?message=Expired"));
    EXPECT_EQ(LocalDeepLinkSource::handOver(serverName(), later),
              LocalDeepLinkSource::HandOverResult::Delivered);
    ASSERT_TRUE(finished.size() > 0 || finished.wait(kWaitMilliseconds));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), "link " + later.toEncoded() + '\n');
}

TEST_F(DeepLinkTest, ALiveListenerKeepsItsNameAndALeftOverSocketIsReplaced)
{
    // A socket file whose process is gone, as a crash leaves it.
    const QByteArray path = QFile::encodeName(serverName());
    const int leftOver = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(leftOver, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(leftOver, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(leftOver);
    ASSERT_TRUE(QFile::exists(serverName()));
    EXPECT_EQ(LocalDeepLinkSource::handOver(serverName(), QUrl(kStartLink)),
              LocalDeepLinkSource::HandOverResult::NoListener);

    LocalDeepLinkSource first(serverName());
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &DeepLinkSource::linkReceived);

    LocalDeepLinkSource second(serverName());
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.isListening());

    EXPECT_EQ(exchange(serverName(), kStartLink.toUtf8() + '\n'), QByteArray("ok\n"));
    EXPECT_EQ(received.size(), 1);
}

TEST(DeepLinkSource, KeepsLinksUntilSomebodyListens)
{
    LocalDeepLinkSource source(QStringLiteral("unused"));
    const QUrl first(QStringLiteral("nolderparvex://auth-success?code=1&state=2"));
    const QUrl second(QStringLiteral("nolderparvex://auth-error"));
    source.deliver(first);
    source.deliver(QUrl(QStringLiteral("https://example.com/")));
    source.deliver(second);

    QSignalSpy received(&source, &DeepLinkSource::linkReceived);
    ASSERT_TRUE(received.wait(kWaitMilliseconds));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0).at(0).toUrl(), first);
    EXPECT_EQ(received.at(1).at(0).toUrl(), second);
}

} // namespace
} // namespace np
