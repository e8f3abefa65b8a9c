#pragma once

#include "platform/deep_link_source.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace np {

// Deep links on a desktop where every link the user opens starts a new
// process: the first process of the user listens on a local socket that only
// this user can reach, and a later process started for a link hands the link
// over to it and ends instead of opening a second window.
//
// The exchange is one line per connection: the link in its encoded form and a
// newline, answered with "ok\n" when it was taken or "no\n" when it was
// refused. Both sides check that the other end belongs to the same user.
//
// The socket lives only in a folder that this user alone can reach, so no
// one else can take its name first: the runtime directory when the desktop
// provides a private one, else a private folder in the user's cache
// directory. When neither can be trusted, the process shares links with no
// one: it neither listens nor hands over, and says why in the log
// (category "np.deeplinks").
class NP_PLATFORM_EXPORT LocalDeepLinkSource : public DeepLinkSource {
    Q_OBJECT
public:
    enum class StartOutcome {
        Listening,    // this process receives the links; its start link, if any, is delivered
        HandedOver,   // a running process took the start link; this one should end
        Refused,      // the start link is not acceptable, or the running process refused it
        NotListening, // another process listens but there was no link to hand over
        Alone,        // no trusted place for the socket: the start link, if any, stays here
    };
    enum class HandOverResult { Delivered, Refused, NoListener };

    // Where the socket of this user is, or why there may be none.
    struct SocketLocation {
        QString serverName;     // empty when no place can be trusted
        QStringList passedOver; // why each place was not used; paths, never links
    };

    explicit LocalDeepLinkSource(SocketLocation location = defaultSocketLocation(),
                                 QObject *parent = nullptr);
    // A socket at a name the caller chose and vouches for.
    explicit LocalDeepLinkSource(const QString &serverName, QObject *parent = nullptr);
    ~LocalDeepLinkSource() override;

    // The place for this user's socket from the environment: the runtime
    // directory, else the user's cache directory.
    static SocketLocation defaultSocketLocation();

    // The socket in runtimeDirectory when that is a folder of this user that
    // nobody else may enter (not a symbolic link); else in a private folder
    // in cacheDirectory, created with mode 0700 when missing and refused when
    // it is a symbolic link, not a folder, another user's or open to others.
    // Either directory may be empty when the environment has none.
    static SocketLocation socketLocationIn(const QString &runtimeDirectory, const QString &cacheDirectory);

    // The first argument that names a link of our scheme, acceptable or not,
    // read as a listener would read it from its encoded form; an empty URL
    // when there is none.
    static QUrl linkFromArguments(const QStringList &arguments);

    // Sends a link to the process listening on serverName and waits for its
    // answer. Blocks; meant for start-up, before the event loop runs.
    static HandOverResult handOver(const QString &serverName, const QUrl &link);

    // Decides the role of this process from its arguments (without the
    // program name): hand the start link over to a running process, or become
    // the listener and deliver the start link here.
    StartOutcome start(const QStringList &arguments);

    // Starts listening, replacing a socket left behind by a process that
    // ended without removing it. False when another process listens.
    bool listen();

    bool isListening() const;
    QString serverName() const { return m_location.serverName; }

    // The link in what a connection has sent so far: the first line without
    // its newline, decoded strictly. Nothing while the line may still grow;
    // an empty URL when the bytes can never make an acceptable link (too
    // long, or not ASCII as an encoded link is).
    static std::optional<QUrl> linkFromLine(QByteArrayView received);

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    SocketLocation m_location;
    QLocalServer *m_server = nullptr;
};

} // namespace np
