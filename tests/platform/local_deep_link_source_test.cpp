/*
 * Exercises the passing of nolderparvex: links between processes over a local socket, both with a
 * helper program run as a second process and with raw bytes written by exchange(). DeepLinkTest
 * gives each test its own socket path, while SocketPlaceTest builds folder layouts and checks
 * which path socketLocationIn() picks. Where listener and client share this thread, the waiting is
 * done through QSignalSpy, whose event loop lets the listener answer meanwhile. Links are observed
 * through linkReceived; a link delivered before a receiver is connected waits in the source, so
 * the point at which a spy is created matters.
 */
#include "platform/local_deep_link_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace np {
namespace {

constexpr int kWaitMilliseconds = 10000;

// The escapes %2F and %3D make a decoding step along the way visible: the link would then no
// longer match its encoded form.
const QString kStartLink = QStringLiteral("nolderparvex://auth-success?code=a%2Fb%3D&state=s-1");

// Sends raw bytes as a client would and returns the listener's answer, while
// this process keeps serving its own listener.
QByteArray exchange(const QString &name, const QByteArray &message)
{
    QLocalSocket client;
    // Waiting on this spy runs the event loop that the listener in this thread needs. A blocking
    // wait on the client would keep the listener from answering.
    QSignalSpy disconnected(&client, &QLocalSocket::disconnected);
    client.connectToServer(name);
    client.write(message);
    // QSignalSpy::wait() only notices signals emitted while it runs. A connection that failed or
    // ended earlier is therefore recognised by its state, and would otherwise cost the full
    // timeout.
    if (client.state() != QLocalSocket::UnconnectedState && !disconnected.wait(kWaitMilliseconds)) {
        return "timeout";
    }
    // The listener closes the connection after its answer, so the disconnect marks the answer as
    // complete. A connection that never came about gives an empty array, which equals neither
    // "ok\n" nor "no\n".
    return client.readAll();
}

// A socket name of its own for every test, in a private directory.
class DeepLinkTest : public ::testing::Test {
protected:
    QString serverName() const { return m_directory.filePath(QStringLiteral("links")); }

    // Runs the helper as a second process with these arguments and waits for
    // it to end while this process keeps serving its own listener.
    struct Finished {
        // Stays -1 when the helper had to be killed, which matches none of the exit codes the
        // tests expect.
        int exitCode = -1;
        QString output;
    };
    Finished runHelper(const QStringList &arguments)
    {
        QProcess process;
        // QProcess::waitForFinished() would block this thread, and a helper waiting for our
        // listener's answer would never get it. The spy's event loop serves both.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(NP_DEEP_LINK_HELPER), QStringList{serverName()} + arguments);
        if (!finished.wait(kWaitMilliseconds)) {
            // Killed and waited for, so that the QProcess is not destroyed while its program still
            // runs.
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
    }

    // Belongs to the fixture, so it outlives the sources local to a test body and is removed with
    // its contents after each test.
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

    // The link comes second, so the helper has to look past an argument that is no link.
    const auto result = runHelper({QStringLiteral("--some-flag"), kStartLink});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, QStringLiteral("outcome handed-over"));
    ASSERT_EQ(received.size(), 1);
    const QUrl link = received.at(0).at(0).toUrl();
    // Compares encoded bytes, so %2F and %3D must arrive as they were sent and not as a slash and
    // an equals sign.
    EXPECT_EQ(link.toEncoded(), kStartLink.toUtf8());
    EXPECT_EQ(link.host(), QStringLiteral("auth-success"));
}

TEST_F(DeepLinkTest, StartArgumentsThatAreNotAcceptableLinksAreNotHandedOver)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);

    // 33 characters of prefix and 5000 letters make 5033 characters, all of them valid, so only
    // the length can be the reason for a refusal.
    const QString oversized = QStringLiteral("nolderparvex://auth-success?code=") + QString(5000, u'a');
    // An argument with our scheme that is not acceptable ends in "refused" with code 2. One with
    // another scheme is no link at all, and the helper ends with code 3 because the name already
    // has a listener.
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
        // Cut to 60 characters, or the oversized link would fill the failure message.
        SCOPED_TRACE(each.arguments.join(u' ').left(60).toStdString());
        const auto result = runHelper(each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode);
        EXPECT_EQ(result.output, each.output);
    }
    // The event loop ran during each helper call, so a link that had slipped through would have
    // been counted by now.
    EXPECT_EQ(received.size(), 0);
    EXPECT_TRUE(source.isListening());
}

TEST_F(DeepLinkTest, TheListenerRefusesMessagesThatAreNotAcceptableLinks)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);

    const QByteArray longLink = "nolderparvex://auth-success?code=" + QByteArray(5000, 'a');
    // The long link is sent with and without its newline. Without one the listener must not wait
    // for the end of the line: it has to refuse once too much has arrived, or exchange() returns
    // "timeout". The raw bytes F2 BF BF BF are valid UTF-8 for U+BFFFF, but only the
    // percent-encoded form may cross the socket.
    const struct {
        const char *name;
        QByteArray message;
    } cases[] = {
        {"another scheme", "https://example.com/auth-success?code=1\n"},
        {"oversized link", longLink + '\n'},
        {"oversized without end", longLink},
        {"malformed", "nolderparvex://auth-success?code=%zz\n"},
        {"raw text, not the encoded form", "nolderparvex://auth-success?state=\xf2\xbf\xbf\xbf\n"},
        {"empty line", "\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        // Expects an explicit "no" each time, so that a sender can tell a refusal from a lost
        // connection.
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
    // Started directly and not through runHelper(), which waits for the end: this helper has to
    // stay alive as the listener.
    process.start(QStringLiteral(NP_DEEP_LINK_HELPER), {serverName(), kStartLink});

    QByteArray seen;
    // Output may arrive in several pieces, so it is collected until the link line shows up or a
    // wait times out.
    while (!seen.contains("link ") && output.wait(kWaitMilliseconds)) {
        seen += process.readAllStandardOutput();
    }
    // The order counts too: the helper reports that it listens before its own start link is
    // delivered.
    EXPECT_EQ(seen, "outcome listening\nlink " + kStartLink.toUtf8() + '\n');

    // The process now takes the links of later processes.
    const QUrl later(QStringLiteral("nolderparvex://auth-error?message=Expired"));
    // The listener lives in the other process here, so this call needs no event loop on our side
    // to be answered.
    EXPECT_EQ(LocalDeepLinkSource::handOver(serverName(), later),
              LocalDeepLinkSource::HandOverResult::Delivered);
    // The helper ends by itself after the second link. An end that was already recorded must be
    // checked first, since wait() would not see it again.
    ASSERT_TRUE(finished.size() > 0 || finished.wait(kWaitMilliseconds));
    EXPECT_EQ(process.exitCode(), 0);
    // The loop above has already read the first two lines, so just the later link is left.
    EXPECT_EQ(process.readAllStandardOutput(), "link " + later.toEncoded() + '\n');
}

TEST_F(DeepLinkTest, ALiveListenerKeepsItsNameAndALeftOverSocketIsReplaced)
{
    // A socket file whose process is gone, as a crash leaves it.
    const QByteArray path = QFile::encodeName(serverName());
    // A plain socket is used because QLocalServer removes its file when it closes, and the file
    // has to stay behind here.
    const int leftOver = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(leftOver, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left alone, so the path stays terminated. A path
    // too long for sun_path would be cut, and the check for the file below would then fail.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    // bind() creates the socket file and close() does not remove it.
    ASSERT_EQ(::bind(leftOver, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(leftOver);
    ASSERT_TRUE(QFile::exists(serverName()));
    // A file with no process behind it counts as no listener, so a starting process may go on to
    // take the name.
    EXPECT_EQ(LocalDeepLinkSource::handOver(serverName(), QUrl(kStartLink)),
              LocalDeepLinkSource::HandOverResult::NoListener);

    LocalDeepLinkSource first(serverName());
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &DeepLinkSource::linkReceived);

    LocalDeepLinkSource second(serverName());
    // The second source finds a live listener behind the file, unlike the left-over above, and
    // must not replace it.
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.isListening());

    // Proves that the failed attempt did not remove or take over the first listener's socket.
    EXPECT_EQ(exchange(serverName(), kStartLink.toUtf8() + '\n'), QByteArray("ok\n"));
    EXPECT_EQ(received.size(), 1);
}

// Qt's message handler is a plain function without a context argument, so it finds its list
// through this pointer. Null means that messages are dropped.
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedMessages)
        capturedMessages->append(message);
}

// Collects what the code under test logs while it lives.
class CapturedLog {
public:
    CapturedLog()
        : m_previous(qInstallMessageHandler(captureMessage))
    {
        capturedMessages = &m_messages;
    }
    ~CapturedLog()
    {
        // The old handler is put back before the pointer is cleared, so later messages are printed
        // again and not swallowed.
        qInstallMessageHandler(m_previous);
        capturedMessages = nullptr;
    }
    const QStringList &messages() const { return m_messages; }

private:
    QStringList m_messages;
    QtMessageHandler m_previous;
};

// Uses lstat(), so a symbolic link is judged itself and not its target. A missing path gives 0,
// which lets a before-and-after comparison work where nothing exists.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// mkdir() is subject to the umask, so chmod() sets the exact mode afterwards; 0770 could otherwise
// end up as 0750. Fails if the folder exists or its parent is missing.
bool makeFolder(const QString &path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The place the socket must end up in, per environment.
class SocketPlaceTest : public ::testing::Test {
public:
    // The expected choice: the runtime directory first, then the private folder in the cache, then
    // no socket at all.
    enum class Place { Runtime, Cache, Nowhere };

    QString runtime() const { return m_root.filePath(QStringLiteral("runtime")); }
    QString cache() const { return m_root.filePath(QStringLiteral("cache")); }
    QString privateFolder() const { return cache() + QStringLiteral("/nolderparvex-links"); }
    // Target of the symbolic links that the cases plant.
    QString elsewhere() const { return m_root.filePath(QStringLiteral("elsewhere")); }

protected:
    QTemporaryDir m_root;
};

TEST_F(SocketPlaceTest, TheSocketLivesOnlyInAFolderThatThisUserAloneReaches)
{
    // Only the superuser can give a folder to somebody else.
    const bool canGiveAway = ::geteuid() == 0;
    // Works for the superuser only, so the cases that call it are marked needsSuperuser.
    const auto giveAway = [](const QString &path) {
        return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    // prepare builds a layout and tells whether that worked; runtimeSet decides whether the
    // runtime path is passed at all. A bad runtime directory falls back to the cache, whereas a
    // bad private folder leaves nowhere to go. A single bit for others is enough to reject a
    // folder: 0701 only lets them pass through, and still does not qualify.
    const struct {
        const char *name;
        std::function<bool(SocketPlaceTest &)> prepare;
        bool runtimeSet;
        Place place;
        bool needsSuperuser = false;
    } cases[] = {
        {"runtime directory of this user, mode 0700",
         [](SocketPlaceTest &t) { return makeFolder(t.runtime(), 0700); }, true, Place::Runtime},
        {"no runtime directory", [](SocketPlaceTest &) { return true; }, false, Place::Cache},
        {"runtime directory missing", [](SocketPlaceTest &) { return true; }, true, Place::Cache},
        {"runtime directory readable by everybody",
         [](SocketPlaceTest &t) { return makeFolder(t.runtime(), 0755); }, true, Place::Cache},
        {"runtime directory open to the group",
         [](SocketPlaceTest &t) { return makeFolder(t.runtime(), 0770); }, true, Place::Cache},
        {"runtime directory others may pass through",
         [](SocketPlaceTest &t) { return makeFolder(t.runtime(), 0701); }, true, Place::Cache},
        {"runtime directory of another user",
         [giveAway](SocketPlaceTest &t) { return makeFolder(t.runtime(), 0700) && giveAway(t.runtime()); },
         true, Place::Cache, true},
        {"runtime directory is a symbolic link to a private folder",
         [](SocketPlaceTest &t) {
             // The target alone would qualify, with mode 0700 and the right owner, so it is the
             // link that rules this place out.
             return makeFolder(t.elsewhere(), 0700) && QFile::link(t.elsewhere(), t.runtime());
         },
         true, Place::Cache},
        {"private folder made earlier",
         [](SocketPlaceTest &t) { return makeFolder(t.privateFolder(), 0700); }, false, Place::Cache},
        {"no cache directory yet", [](SocketPlaceTest &t) { return QDir(t.cache()).removeRecursively(); },
         false, Place::Cache},
        {"private folder readable by everybody",
         [](SocketPlaceTest &t) { return makeFolder(t.privateFolder(), 0755); }, false, Place::Nowhere},
        {"private folder open to the group",
         [](SocketPlaceTest &t) { return makeFolder(t.privateFolder(), 0730); }, false, Place::Nowhere},
        {"private folder of another user",
         [giveAway](SocketPlaceTest &t) {
             return makeFolder(t.privateFolder(), 0700) && giveAway(t.privateFolder());
         },
         false, Place::Nowhere, true},
        {"private folder is a symbolic link to a private folder",
         [](SocketPlaceTest &t) {
             return makeFolder(t.elsewhere(), 0700) && QFile::link(t.elsewhere(), t.privateFolder());
         },
         false, Place::Nowhere},
        {"private folder is a dangling symbolic link",
         [](SocketPlaceTest &t) { return QFile::link(t.elsewhere(), t.privateFolder()); }, false,
         Place::Nowhere},
        {"private folder is a file",
         [](SocketPlaceTest &t) {
             // The file is closed when this function returns and stays behind empty.
             QFile file(t.privateFolder());
             return file.open(QIODevice::WriteOnly);
         },
         false, Place::Nowhere},
        {"a foreign runtime directory and a planted private folder",
         [](SocketPlaceTest &t) {
             return makeFolder(t.runtime(), 0777) && makeFolder(t.elsewhere(), 0700)
                    && QFile::link(t.elsewhere(), t.privateFolder());
         },
         true, Place::Nowhere},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        if (each.needsSuperuser && !canGiveAway) {
            std::printf("skipped without superuser rights: %s\n", each.name);
            // Skips just this case; GTEST_SKIP() would end the whole test.
            continue;
        }
        // The cases share one root, so each starts by clearing what the last one left.
        // removeRecursively() handles a real folder, and remove() a symbolic link or plain file in
        // its place.
        QDir(runtime()).removeRecursively();
        QFile::remove(runtime());
        QDir(privateFolder()).removeRecursively();
        QFile::remove(privateFolder());
        QDir(elsewhere()).removeRecursively();
        // The cache folder exists unless the case removes it again; then socketLocationIn() has to
        // create it together with the private folder.
        ASSERT_TRUE(QDir().mkpath(cache()));
        ASSERT_TRUE(each.prepare(*this));
        const mode_t modeBefore = modeOf(privateFolder());

        const auto location =
            LocalDeepLinkSource::socketLocationIn(each.runtimeSet ? runtime() : QString(), cache());

        switch (each.place) {
        case Place::Runtime:
            // In the runtime directory the socket itself carries this name. In the cache the name
            // belongs to a folder with the socket inside.
            EXPECT_EQ(location.serverName, runtime() + QStringLiteral("/nolderparvex-links"));
            EXPECT_TRUE(location.passedOver.isEmpty()) << location.passedOver.join(u'\n').toStdString();
            break;
        case Place::Cache:
            EXPECT_EQ(location.serverName, privateFolder() + QStringLiteral("/socket"));
            EXPECT_EQ(modeOf(privateFolder()), mode_t(0700));
            // The one entry is for the runtime directory, and it is there even when none was set.
            EXPECT_EQ(location.passedOver.size(), 1);
            break;
        case Place::Nowhere:
            EXPECT_EQ(location.serverName, QString());
            EXPECT_EQ(location.passedOver.size(), 2) << location.passedOver.join(u'\n').toStdString();
            // What somebody else left there is neither changed nor entered.
            EXPECT_EQ(modeOf(privateFolder()), modeBefore);
            // No socket was placed through a planted link. The check also holds where this folder
            // was not made.
            EXPECT_TRUE(QDir(elsewhere()).isEmpty());
            break;
        }
        if (location.serverName.isEmpty())
            continue;
        // The name works: a listener there takes a link.
        LocalDeepLinkSource source(location);
        // The source is local to this round, so it is gone before the next one clears the folders.
        ASSERT_TRUE(source.listen());
        QSignalSpy received(&source, &DeepLinkSource::linkReceived);
        EXPECT_EQ(exchange(location.serverName, kStartLink.toUtf8() + '\n'), QByteArray("ok\n"));
        EXPECT_EQ(received.size(), 1);
    }
}

TEST_F(SocketPlaceTest, WithoutATrustedPlaceTheStartLinkStaysInThisProcessAndTheReasonIsLogged)
{
    ASSERT_TRUE(QDir().mkpath(cache()));
    // With mode 0777 the private folder is ruled out, and the empty runtime path leaves no other
    // choice.
    ASSERT_TRUE(makeFolder(privateFolder(), 0777));
    const auto location = LocalDeepLinkSource::socketLocationIn(QString(), cache());
    ASSERT_TRUE(location.serverName.isEmpty());

    LocalDeepLinkSource source(location);
    // Installed after the source was built, so the reason has to be logged by start() or a later
    // call to be found here.
    CapturedLog log;
    EXPECT_EQ(source.start({kStartLink}), LocalDeepLinkSource::StartOutcome::Alone);
    EXPECT_FALSE(source.isListening());
    EXPECT_FALSE(source.listen());
    EXPECT_TRUE(QDir(privateFolder()).isEmpty());
    const QString logged = log.messages().join(u'\n');
    EXPECT_TRUE(logged.contains(QStringLiteral("can be reached by other users (mode 0777)")))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(privateFolder())) << logged.toStdString();
    // The link carries a sign-in code, so no part of it may appear in the log.
    EXPECT_FALSE(logged.contains(QStringLiteral("auth-success"))) << logged.toStdString();

    // The start link has waited in the source until now. Connecting the spy releases it, but only
    // through the event loop, hence the wait.
    QSignalSpy received(&source, &DeepLinkSource::linkReceived);
    ASSERT_TRUE(received.wait(kWaitMilliseconds));
    EXPECT_EQ(received.at(0).at(0).toUrl(), QUrl(kStartLink));
}

// Takes each argument along both routes: linkFromArguments() gives the link that stays, and its
// encoded form plus a newline, read by linkFromLine(), gives the one that crosses. Both the
// encoded bytes and the decoded query items must agree, or a receiver would see other values
// depending on which process was started first.
TEST(DeepLinkSource, AStartLinkReadsTheSameWhetherItStaysOrCrossesTheSocket)
{
    // Raw text as a desktop may pass it, and its encoded forms.
    for (const QString &argument : {QStringLiteral("nolderparvex://auth-success?state=\u2713&code=\u00e9"),
                                    QStringLiteral("nolderparvex://auth-success?state=%E2%9C%93&code=a%20b"),
                                    QStringLiteral("nolderparvex:?") + QString::fromUcs4(U"\U000BFFFF"),
                                    QStringLiteral("nolderparvex://auth-success?state=%F2%BF%BF%BF")}) {
        SCOPED_TRACE(argument.toStdString());
        const QUrl kept = LocalDeepLinkSource::linkFromArguments({argument});
        ASSERT_TRUE(DeepLinkSource::isAcceptable(kept));
        const auto received = LocalDeepLinkSource::linkFromLine(kept.toEncoded() + '\n');
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->toEncoded(), kept.toEncoded());
        EXPECT_EQ(QUrlQuery(*received).queryItems(QUrl::FullyDecoded),
                  QUrlQuery(kept).queryItems(QUrl::FullyDecoded));
    }
}

TEST(DeepLinkSource, KeepsLinksUntilSomebodyListens)
{
    // listen() is not called, so the name is never used; deliver() alone feeds the source.
    LocalDeepLinkSource source(QStringLiteral("unused"));
    const QUrl first(QStringLiteral("nolderparvex://auth-success?code=1&state=2"));
    const QUrl second(QStringLiteral("nolderparvex://auth-error"));
    source.deliver(first);
    // Another scheme is dropped and takes no place in the queue, so three links arrive below and
    // not four.
    source.deliver(QUrl(QStringLiteral("https://example.com/")));
    source.deliver(second);

    QSignalSpy received(&source, &DeepLinkSource::linkReceived);
    // Comes after a receiver connected but before the waiting links reached
    // it: it still comes after them.
    const QUrl third(QStringLiteral("nolderparvex://auth-success?state=3"));
    // Were this link emitted at once because a receiver exists, the order would be third, first,
    // second.
    source.deliver(third);
    ASSERT_TRUE(received.wait(kWaitMilliseconds));
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received.at(0).at(0).toUrl(), first);
    EXPECT_EQ(received.at(1).at(0).toUrl(), second);
    EXPECT_EQ(received.at(2).at(0).toUrl(), third);
}

// No receiver is connected while the queue fills, so each accepted link takes up one of the
// kMaxPendingLinks places. The number in a link shows later which ones were kept and in what
// order.
TEST_F(DeepLinkTest, KeepsTheFirstLinksWhenTooManyWaitAndRefusesTheRest)
{
    LocalDeepLinkSource source(serverName());
    ASSERT_TRUE(source.listen());
    const auto linkNumber = [](int number) {
        return QUrl(QStringLiteral("nolderparvex://auth-success?code=secret-%1&state=s").arg(number));
    };
    CapturedLog log;
    for (int number = 0; number < DeepLinkSource::kMaxPendingLinks; ++number) {
        EXPECT_TRUE(source.deliver(linkNumber(number)));
    }
    EXPECT_FALSE(source.canTake());
    EXPECT_FALSE(source.deliver(linkNumber(100)));
    // A sender learns that its link was not taken.
    EXPECT_EQ(exchange(serverName(), linkNumber(101).toEncoded() + '\n'), QByteArray("no\n"));
    // One message for each refused link, from deliver() and from the socket; the accepted ones log
    // nothing. Neither message may quote the link.
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_FALSE(log.messages().join(u'\n').contains(QStringLiteral("secret")));

    QSignalSpy received(&source, &DeepLinkSource::linkReceived);
    ASSERT_TRUE(received.wait(kWaitMilliseconds));
    QList<QUrl> links;
    for (const auto &arguments : received) {
        links.append(arguments.at(0).toUrl());
    }
    QList<QUrl> expected;
    for (int number = 0; number < DeepLinkSource::kMaxPendingLinks; ++number) {
        expected.append(linkNumber(number));
    }
    // The oldest links survive in their order, and the refused 100 and 101 did not push any of
    // them out.
    EXPECT_EQ(links, expected);

    // With the queue drained, links are taken again.
    EXPECT_TRUE(source.canTake());
    EXPECT_EQ(exchange(serverName(), linkNumber(300).toEncoded() + '\n'), QByteArray("ok\n"));
    EXPECT_EQ(received.size(), DeepLinkSource::kMaxPendingLinks + 1);
}

} // namespace
} // namespace np
