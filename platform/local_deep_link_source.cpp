#include "platform/local_deep_link_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace np {
namespace {

constexpr int kConnectMilliseconds = 1000;
constexpr int kAnswerMilliseconds = 5000;
constexpr char kAccepted[] = "ok\n";
constexpr char kRefused[] = "no\n";

// Whether the process at the other end of a connected socket runs as the
// current user. A socket that was left for us by somebody else (a name taken
// in a shared temporary directory) must never receive a link, and a stranger
// must never inject one.
bool peerIsSameUser(const QLocalSocket &socket)
{
#if defined(Q_OS_LINUX)
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socket.socketDescriptor()), &uid, &gid) != 0) {
        return false;
    }
    return uid == ::geteuid();
#else
    // Named pipes created with the user access option admit only this user.
    Q_UNUSED(socket);
    return true;
#endif
}

bool isLinkArgument(const QString &argument)
{
    return argument.startsWith(QString::fromLatin1(DeepLinkSource::kScheme) + u':', Qt::CaseInsensitive);
}

} // namespace

LocalDeepLinkSource::LocalDeepLinkSource(QString serverName, QObject *parent)
    : DeepLinkSource(parent)
    , m_serverName(std::move(serverName))
{
}

LocalDeepLinkSource::~LocalDeepLinkSource() = default;

QString LocalDeepLinkSource::defaultServerName()
{
    const QString baseName = QStringLiteral("nolderparvex-links");
#if defined(Q_OS_UNIX)
    // The runtime directory belongs to the user alone (mode 0700), so no one
    // else can take the name before us.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).ownerId() == ::geteuid()) {
        return QDir(runtime).filePath(baseName);
    }
    return baseName + u'-' + QString::number(::geteuid());
#else
    return baseName + u'-' + qEnvironmentVariable("USERNAME");
#endif
}

QUrl LocalDeepLinkSource::linkFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (isLinkArgument(argument)) {
            return QUrl(argument, QUrl::StrictMode);
        }
    }
    return {};
}

LocalDeepLinkSource::HandOverResult LocalDeepLinkSource::handOver(const QString &serverName, const QUrl &link)
{
    if (!isAcceptable(link)) {
        return HandOverResult::Refused;
    }
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(kConnectMilliseconds)) {
        return HandOverResult::NoListener;
    }
    if (!peerIsSameUser(socket)) {
        socket.abort();
        return HandOverResult::Refused;
    }
    socket.write(link.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(kAnswerMilliseconds)) {
        return HandOverResult::Refused;
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 8) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kAnswerMilliseconds)) {
            break;
        }
        answer += socket.read(8);
    }
    socket.disconnectFromServer();
    return answer == kAccepted ? HandOverResult::Delivered : HandOverResult::Refused;
}

LocalDeepLinkSource::StartOutcome LocalDeepLinkSource::start(const QStringList &arguments)
{
    const QUrl link = linkFromArguments(arguments);
    const bool hasLink = !link.isEmpty();
    if (hasLink && !isAcceptable(link)) {
        return StartOutcome::Refused;
    }
    if (hasLink) {
        switch (handOver(m_serverName, link)) {
        case HandOverResult::Delivered:
            return StartOutcome::HandedOver;
        case HandOverResult::Refused:
            return StartOutcome::Refused;
        case HandOverResult::NoListener:
            break;
        }
    }
    if (listen()) {
        if (hasLink) {
            deliver(link);
        }
        return StartOutcome::Listening;
    }
    if (!hasLink) {
        return StartOutcome::NotListening;
    }
    // Another process began listening between our attempts.
    return handOver(m_serverName, link) == HandOverResult::Delivered ? StartOutcome::HandedOver
                                                                     : StartOutcome::Refused;
}

bool LocalDeepLinkSource::listen()
{
    if (isListening()) {
        return true;
    }
    // A live listener keeps its name; only a socket nobody answers on is
    // left over from a process that ended without cleaning up.
    {
        QLocalSocket probe;
        probe.connectToServer(m_serverName);
        if (probe.waitForConnected(kConnectMilliseconds)) {
            probe.abort();
            return false;
        }
    }
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(8);
    if (!server->listen(m_serverName)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError
            || !QLocalServer::removeServer(m_serverName) || !server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    connect(server, &QLocalServer::newConnection, this, &LocalDeepLinkSource::acceptConnections);
    m_server = server;
    return true;
}

bool LocalDeepLinkSource::isListening() const
{
    return m_server != nullptr && m_server->isListening();
}

void LocalDeepLinkSource::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
        // One link and its newline at most: the buffer never grows past it.
        socket->setReadBufferSize(kMaxLinkBytes + 2);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void LocalDeepLinkSource::readFrom(QLocalSocket *socket)
{
    if (socket->property("np_answered").toBool()) {
        socket->readAll();
        return;
    }
    QUrl link;
    if (socket->canReadLine()) {
        QByteArray line = socket->readLine(kMaxLinkBytes + 2);
        if (line.endsWith('\n')) {
            line.chop(1);
            link = QUrl::fromEncoded(line, QUrl::StrictMode);
        }
    } else if (socket->bytesAvailable() <= kMaxLinkBytes) {
        return; // the rest of the line is still on its way
    }
    socket->setProperty("np_answered", true);
    const bool accepted = isAcceptable(link);
    // Written out before the link is delivered: a receiver may end the
    // process, and the sender must still learn that its link arrived.
    socket->write(accepted ? kAccepted : kRefused);
    socket->flush();
    socket->disconnectFromServer();
    if (accepted) {
        deliver(link);
    }
}

} // namespace np
