#include "platform/local_deep_link_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace np {

Q_DECLARE_LOGGING_CATEGORY(lcDeepLinks)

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

const QString kSocketName = QStringLiteral("nolderparvex-links");

#if defined(Q_OS_UNIX)
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a folder may not hold the socket, or nothing when only this user can
// reach it. The folder itself is examined, not what a symbolic link in its
// place points to: a link planted there could lead anywhere.
QString untrustedBecause(const QString &folder)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0) {
        return QStringLiteral("cannot be examined (%1)").arg(systemError(errno));
    }
    if (S_ISLNK(status.st_mode)) {
        return QStringLiteral("is a symbolic link");
    }
    if (!S_ISDIR(status.st_mode)) {
        return QStringLiteral("is not a folder");
    }
    if (status.st_uid != ::geteuid()) {
        return QStringLiteral("belongs to user id %1, not to this user").arg(status.st_uid);
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral("can be reached by other users (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}

// Whether a socket path fits into a socket address; a longer one would be
// cut short or refused by the system.
bool fitsSocketAddress(const QString &path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Makes the private folder when it is missing. Its parent is created as the
// user's cache directory would be; the folder itself gets mode 0700 from the
// start, so there is no moment in which others may enter.
QString createdOrFailure(const QString &folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent)) {
        return QStringLiteral("its parent folder cannot be created");
    }
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return QStringLiteral("cannot be created (%1)").arg(systemError(errno));
    }
    return {};
}
#endif

} // namespace

LocalDeepLinkSource::LocalDeepLinkSource(SocketLocation location, QObject *parent)
    : DeepLinkSource(parent)
    , m_location(std::move(location))
{
}

LocalDeepLinkSource::LocalDeepLinkSource(const QString &serverName, QObject *parent)
    : LocalDeepLinkSource(SocketLocation{serverName, {}}, parent)
{
}

LocalDeepLinkSource::~LocalDeepLinkSource() = default;

LocalDeepLinkSource::SocketLocation LocalDeepLinkSource::defaultSocketLocation()
{
#if defined(Q_OS_UNIX)
    return socketLocationIn(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
#else
    // Named pipes created with the user access option admit only this user.
    return {kSocketName + u'-' + qEnvironmentVariable("USERNAME"), {}};
#endif
}

LocalDeepLinkSource::SocketLocation LocalDeepLinkSource::socketLocationIn(const QString &runtimeDirectory,
                                                                          const QString &cacheDirectory)
{
    SocketLocation location;
#if defined(Q_OS_UNIX)
    // A desktop's runtime directory is the user's alone (mode 0700), but the
    // variable can name anything: it is checked like our own folder.
    if (runtimeDirectory.isEmpty()) {
        location.passedOver << QStringLiteral("there is no runtime directory (XDG_RUNTIME_DIR)");
    } else if (const QString why = untrustedBecause(runtimeDirectory); !why.isEmpty()) {
        location.passedOver << QStringLiteral("the runtime directory %1 %2").arg(runtimeDirectory, why);
    } else if (const QString path = QDir(runtimeDirectory).filePath(kSocketName); !fitsSocketAddress(path)) {
        location.passedOver
            << QStringLiteral("the runtime directory %1 has too long a path").arg(runtimeDirectory);
    } else {
        location.serverName = path;
        return location;
    }

    // Never the shared temporary folder: another user could take the name
    // there before us and be handed the links.
    if (cacheDirectory.isEmpty()) {
        location.passedOver << QStringLiteral("there is no cache directory");
        return location;
    }
    const QString folder = QDir(cacheDirectory).filePath(kSocketName);
    QString why = createdOrFailure(folder);
    if (why.isEmpty()) {
        why = untrustedBecause(folder);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("socket"));
    if (why.isEmpty() && !fitsSocketAddress(path)) {
        why = QStringLiteral("has too long a path");
    }
    if (!why.isEmpty()) {
        location.passedOver << QStringLiteral("the private folder %1 %2").arg(folder, why);
        return location;
    }
    location.serverName = path;
#else
    Q_UNUSED(runtimeDirectory);
    Q_UNUSED(cacheDirectory);
    location = defaultSocketLocation();
#endif
    return location;
}

QUrl LocalDeepLinkSource::linkFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (!isLinkArgument(argument)) {
            continue;
        }
        // Read back from its encoded form, as a listener reads a link handed
        // over: Qt decodes some raw text (noncharacters) otherwise than its
        // percent-encoded form, and a link must mean the same either way.
        const QUrl link(argument, QUrl::StrictMode);
        return link.isValid() ? QUrl::fromEncoded(link.toEncoded(), QUrl::StrictMode) : link;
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
    if (m_location.serverName.isEmpty()) {
        // Without a place that only this user reaches, a socket could be
        // another user's: links are neither taken from nor given to anyone.
        for (const QString &reason : std::as_const(m_location.passedOver)) {
            qCWarning(lcDeepLinks, "Links are not shared with other windows: %ls", qUtf16Printable(reason));
        }
        if (hasLink) {
            deliver(link);
        }
        return StartOutcome::Alone;
    }
    for (const QString &reason : std::as_const(m_location.passedOver)) {
        qCInfo(lcDeepLinks, "Link socket at %ls instead: %ls", qUtf16Printable(m_location.serverName),
               qUtf16Printable(reason));
    }
    if (hasLink) {
        switch (handOver(m_location.serverName, link)) {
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
    return handOver(m_location.serverName, link) == HandOverResult::Delivered ? StartOutcome::HandedOver
                                                                              : StartOutcome::Refused;
}

bool LocalDeepLinkSource::listen()
{
    if (isListening()) {
        return true;
    }
    if (m_location.serverName.isEmpty()) {
        return false;
    }
    // A live listener keeps its name; only a socket nobody answers on is
    // left over from a process that ended without cleaning up.
    {
        QLocalSocket probe;
        probe.connectToServer(m_location.serverName);
        if (probe.waitForConnected(kConnectMilliseconds)) {
            probe.abort();
            return false;
        }
    }
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(8);
    if (!server->listen(m_location.serverName)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError
            || !QLocalServer::removeServer(m_location.serverName) || !server->listen(m_location.serverName)) {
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

std::optional<QUrl> LocalDeepLinkSource::linkFromLine(QByteArrayView received)
{
    const qsizetype end = received.indexOf('\n');
    if (end < 0) {
        // The rest of the line may still be on its way, unless it is already
        // longer than any link we take.
        return received.size() <= kMaxLinkBytes ? std::nullopt : std::optional<QUrl>(QUrl());
    }
    if (end > kMaxLinkBytes) {
        return QUrl();
    }
    // The encoded form is ASCII. Raw bytes beyond it are not what a sender of
    // ours writes, and Qt may read them as a link whose encoded form means
    // something else.
    const QByteArrayView line = received.first(end);
    if (std::any_of(line.begin(), line.end(), [](char c) { return uchar(c) > 0x7f; })) {
        return QUrl();
    }
    return QUrl::fromEncoded(line.toByteArray(), QUrl::StrictMode);
}

void LocalDeepLinkSource::readFrom(QLocalSocket *socket)
{
    if (socket->property("np_answered").toBool()) {
        socket->readAll();
        return;
    }
    const std::optional<QUrl> received = linkFromLine(socket->peek(kMaxLinkBytes + 2));
    if (!received) {
        return;
    }
    socket->readAll();
    const QUrl &link = *received;
    socket->setProperty("np_answered", true);
    bool accepted = isAcceptable(link);
    // A full queue refuses the link here, so its sender can say it was not taken.
    if (accepted && !canTake()) {
        reportDropped();
        accepted = false;
    }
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
