#pragma once

#include "tests/support/speech_event_frames.h"
#include "tests/support/test_certificates.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace np::test {

class ContractBackend;

// One result the speech service sends: partial results carry their text,
// final ones also words and entities (times in seconds within the stream).
struct SpeechResult {
    struct Word {
        QString content;
        double start = 0;
        double end = 0;
        std::optional<double> confidence;
        QString type = QStringLiteral("pronunciation");
        std::optional<QString> speaker;
    };
    struct Entity {
        QString content;
        QString category;
        double start = 0;
        double end = 0;
    };

    QString resultId;
    bool partial = false;
    double start = 0;
    double end = 0;
    QString transcript;
    QList<Word> words;
    QList<Entity> entities;
};

enum class SpeechFault {
    none,
    dropMidStream,        // the connection is cut without a close frame at the first audio
    badChecksum,          // a frame whose message checksum is wrong, at the first audio
    textFrame,            // a text frame, at the first audio
    exceptionBeforeAudio, // an exception frame as soon as the socket is open
    exceptionAfterAudio,  // an exception frame at the first audio
    slow,                 // results and the close wait for releaseSlow()
    noCloseAfterEnd,      // the results come, but the socket stays open after the end of audio
};

// How the speech endpoint answers one stream: each result goes out once the
// audio received covers its end time (PCM16 mono at 16 kHz: 32 bytes per
// millisecond); the end of audio sends what is left and closes the socket.
struct SpeechScript {
    QList<SpeechResult> results;
    SpeechFault fault = SpeechFault::none;
    // The exception of the exception faults; none sends no ":exception-type".
    std::optional<QString> exceptionType = QStringLiteral("BadRequestException");
    // With no ":exception-type", the type can still come as ":event-type".
    bool exceptionTypeAsEventType = false;

    // A short dictation: two sentences over 2.5 seconds, partial results
    // first, a name as an entity, speaker labels when asked.
    static SpeechScript dictation(bool speakerLabels = false);

    // One dictation that goes on across streams, as a clinician goes on
    // speaking after a reconnect or a pause: each new stream starts with the
    // first result the last one did not send, its times counted from that
    // result's start, and the end of audio sends only what the audio received
    // covers. Without it every stream plays the whole script and the end of
    // audio sends all that is left.
    bool continuing = false;

    // The demo dictation of the standalone backend, continuing, over 20
    // seconds: spoken section cues and line breaks, words heard with low
    // confidence (below 0.95) and a patient's name as an entity.
    static SpeechScript demoDictation();
};

// The medical streaming endpoint of the speech service as the contract tests
// meet it: a TLS WebSocket server on 127.0.0.1 behind an HTTP CONNECT tunnel
// on 127.0.0.1, which the application's default build uses for the stream's
// socket. The tunnel relays bytes only, so the client's TLS session (server
// name, certificate check) runs end to end with this server, whose default
// certificate names the regional hosts of the build's pattern. Frames are
// written and read with the contract's own event-stream code.
class SpeechContract : public QObject {
    Q_OBJECT
public:
    struct Stream {
        QUrl requestUrl;
        QNetworkRequest request;
        QList<QByteArray> audioChunks; // non-empty audio events, in order
        qint64 audioBytes = 0;
        bool endOfAudio = false;
        int badFrames = 0; // frames the contract could not read, text frames included
    };

    // None: a fresh self-signed certificate naming the loopback and speech
    // hosts. The tunnel listens on `tunnelPort`, or a free port for 0.
    explicit SpeechContract(std::optional<ServerIdentity> identity = std::nullopt, quint16 tunnelPort = 0);
    ~SpeechContract() override;

    quint16 tunnelPort() const;
    const ServerIdentity &identity() const { return m_identity; }
    void setScript(SpeechScript script) { m_script = std::move(script); }

    // A presigned-looking stream URL on the region's host, port 8443.
    static QUrl streamUrl(const QString &region = QStringLiteral("us-east-1"));

    // What the tunnel was asked to reach ("host:port"), in order.
    const QStringList &tunnelTargets() const { return m_tunnelTargets; }
    const QList<Stream> &streams() const { return m_streams; }
    int openSockets() const;
    // Frames sent to the client, in order.
    const QList<EventStreamFrame> &sentFrames() const { return m_sent; }

    // Sends a raw binary frame to every open socket.
    void sendRaw(const QByteArray &frame);
    // Cuts every open stream at once, without a close frame, as a lost
    // connection does; how many there were.
    int dropStreams();
    // Under "/contract-control/speech/" for the end-to-end tests:
    //   POST drop      dropStreams(): {"dropped": count}
    //   GET  streams   {"streams": [{"audioBytes", "endOfAudio", "open"}],
    //                  "finalResultsSent": count}
    void installControlRoutes(ContractBackend &backend);
    // Sends one result as a transcript event to every open socket, whatever
    // audio it heard (a result the script does not hold).
    void sendResult(const SpeechResult &result);
    // Releases what the slow fault held back.
    void releaseSlow();

    // Runs the event loop until the condition holds; false at the deadline,
    // which only bounds a broken test.
    static bool waitUntil(const std::function<bool()> &condition,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    struct Client;

    void acceptTunnel();
    void acceptSocket();
    void onBinary(Client &client, const QByteArray &frame);
    void sendDue(Client &client, bool all);
    void sendException(Client &client);
    void send(Client &client, const EventStreamHeaders &headers, const QByteArray &payload);
    void finish(Client &client);
    // Where the next result of a client's stream is taken from.
    qsizetype &cursorOf(Client &client);

    ServerIdentity m_identity;
    SpeechScript m_script;
    QTcpServer *m_tunnel = nullptr;
    QWebSocketServer *m_server = nullptr;
    QStringList m_tunnelTargets;
    QList<Stream> m_streams;
    QList<EventStreamFrame> m_sent;
    std::vector<std::unique_ptr<Client>> m_clients;
    qsizetype m_continuingCursor = 0; // the next result of a continuing script
};

} // namespace np::test
