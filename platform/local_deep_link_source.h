#pragma once

#include "platform/deep_link_source.h"

#include <QString>
#include <QStringList>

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
class NP_PLATFORM_EXPORT LocalDeepLinkSource : public DeepLinkSource {
    Q_OBJECT
public:
    enum class StartOutcome {
        Listening,    // this process receives the links; its start link, if any, is delivered
        HandedOver,   // a running process took the start link; this one should end
        Refused,      // the start link is not acceptable, or the running process refused it
        NotListening, // another process listens but there was no link to hand over
    };
    enum class HandOverResult { Delivered, Refused, NoListener };

    explicit LocalDeepLinkSource(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~LocalDeepLinkSource() override;

    // A name private to the current user: a path in the user's runtime
    // directory when the desktop provides one, else a name with the user id.
    static QString defaultServerName();

    // The first argument that names a link of our scheme, acceptable or not;
    // an empty URL when there is none.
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
    QString serverName() const { return m_serverName; }

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};

} // namespace np
