/*
 * Plays a scripted speech-to-text service to a client over a real TLS WebSocket, entirely on the
 * loopback. A client sends CONNECT to the tunnel, which relays its bytes to the WebSocket server;
 * acceptSocket() then opens a Stream record for the test to read and a Client that holds the
 * playing state. Incoming audio frames drive everything: onBinary() counts their bytes, and
 * sendDue() sends the scripted results those bytes cover. The script's fault can change this at
 * connect, at the first audio or at the end of audio. Set the script before the client connects,
 * because parts of it are read at that moment. It all runs on signals, so a waiting test must keep
 * the event loop turning, as waitUntil() does.
 */
#include "tests/support/speech_contract.h"

#include "tests/support/contract_backend.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// 16 samples per millisecond at 2 bytes each; a result ending at 1.5 s is therefore due after 1500
// * 32 = 48000 bytes.
constexpr qint64 kBytesPerMs = 32; // PCM16 mono at 16 kHz

std::string text(const QString &value)
{
    return value.toStdString();
}

// Builds one entry of "Results" with a single alternative. Optional values that are unset leave
// their key out altogether instead of sending null.
Json resultJson(const SpeechResult &result)
{
    Json alternative = {{"Transcript", text(result.transcript)}};
    Json items = Json::array();
    for (const SpeechResult::Word &word : result.words) {
        Json item = {{"Type", text(word.type)}, {"Content", text(word.content)}};
        // Punctuation holds zeros for its times, so the keys are left out rather than sent as a
        // word at 0 s.
        if (word.type != QLatin1String("punctuation")) {
            item["StartTime"] = word.start;
            item["EndTime"] = word.end;
        }
        if (word.confidence)
            item["Confidence"] = *word.confidence;
        if (word.speaker)
            item["Speaker"] = text(*word.speaker);
        items.push_back(item);
    }
    Json entities = Json::array();
    for (const SpeechResult::Entity &entity : result.entities) {
        // A list of string-keyed pairs becomes a JSON object, so each entity is pushed as one
        // object and not as nested arrays.
        entities.push_back({{"Content", text(entity.content)},
                            {"Category", text(entity.category)},
                            {"StartTime", entity.start},
                            {"EndTime", entity.end}});
    }
    alternative["Items"] = items;
    alternative["Entities"] = entities;
    return {{"ResultId", text(result.resultId)},
            {"IsPartial", result.partial},
            {"StartTime", result.start},
            {"EndTime", result.end},
            {"Alternatives", Json::array({alternative})}};
}

qint64 endBytes(const SpeechResult &result)
{
    // Rounds to whole milliseconds first: a subtraction in shifted() can land a hair below the
    // exact value, and plain truncation would then make the result due one millisecond early.
    return qint64(std::llround(result.end * 1000.0)) * kBytesPerMs;
}

// The result with its times counted from `base` seconds; punctuation has no times.
SpeechResult shifted(SpeechResult result, double base)
{
    // The clamp keeps untimed punctuation at 0: with a base of 3.6 its start would otherwise
    // become -3.6.
    const auto from = [base](double seconds) { return std::max(0.0, seconds - base); };
    result.start = from(result.start);
    result.end = from(result.end);
    for (SpeechResult::Word &word : result.words) {
        word.start = from(word.start);
        word.end = from(word.end);
    }
    for (SpeechResult::Entity &entity : result.entities) {
        entity.start = from(entity.start);
        entity.end = from(entity.end);
    }
    return result;
}

// One utterance of the demo: a partial result over its first words, then the
// final one. Words are {content, confidence}; they share the utterance's time
// evenly, and "." and "," are punctuation.
struct Spoken {
    const char *id;
    double start;
    double end;
    QList<std::pair<QString, double>> words;
};

// Two passes: the first counts the pronounced words to get the time step, the second lays them
// out. For "demo-1", four words over 1.6 s give a step of 0.4 s; the partial is "Next section",
// ending at 0.8 s, and the final is "Next section chief complaint.", ending at 1.6 s.
QList<SpeechResult> utterance(const Spoken &spoken)
{
    QList<SpeechResult::Word> words;
    QStringList spokenWords;
    int pronounced = 0;
    for (const auto &[content, confidence] : spoken.words)
        pronounced += (content == u"." || content == u",") ? 0 : 1;
    // The lower bound of 1 avoids a division by zero for an utterance made only of punctuation.
    const double step = (spoken.end - spoken.start) / std::max(1, pronounced);
    double at = spoken.start;
    QString transcript;
    for (const auto &[content, confidence] : spoken.words) {
        if (content == u"." || content == u",") {
            // The table's confidence of 0 for punctuation is dropped here, so no "Confidence" is
            // sent for it. It takes no share of the time either: `at` stays where it is.
            words.append({content, 0, 0, std::nullopt, QStringLiteral("punctuation"), std::nullopt});
            transcript += content;
            continue;
        }
        words.append({content, at, at + step, confidence, QStringLiteral("pronunciation"), std::nullopt});
        at += step;
        // The space goes before each word but the first, which leaves punctuation attached to the
        // word before it, as in "John Smith, 54, reports".
        transcript += (transcript.isEmpty() ? QString() : QStringLiteral(" ")) + content;
        spokenWords.append(content);
    }
    const QString id = QString::fromLatin1(spoken.id);
    // Half the words, rounded down, but at least one, so that an utterance of a single word still
    // has text in its partial result.
    const qsizetype heard = std::max<qsizetype>(1, spokenWords.size() / 2);
    SpeechResult partial{
        id, true, spoken.start, spoken.start + heard * step, spokenWords.mid(0, heard).join(QLatin1Char(' ')),
        {}, {}};
    SpeechResult complete{id, false, spoken.start, spoken.end, transcript, words, {}};
    // The order matters: sendDue() walks the list from the front, and the partial never ends later
    // than the final. Both carry the same id, which marks them as versions of one utterance.
    return {partial, complete};
}

} // namespace

SpeechScript SpeechScript::dictation(bool speakerLabels)
{
    // An empty label makes resultJson() leave out "Speaker", so the same script serves both cases.
    const auto label = [speakerLabels](const char *speaker) -> std::optional<QString> {
        if (!speakerLabels)
            return std::nullopt;
        return QString::fromLatin1(speaker);
    };
    using Word = SpeechResult::Word;
    SpeechScript script;
    // The end times rise from 0.5 to 2.5 s in steps of half a second, so one more result falls due
    // with every 16000 bytes of audio. Keep them rising: a result with a late end holds back those
    // listed after it.
    script.results = {
        {QStringLiteral("r1"), true, 0.0, 0.5, QStringLiteral("Patient"), {}, {}},
        {QStringLiteral("r1"), true, 0.0, 1.0, QStringLiteral("Patient reports chest"), {}, {}},
        {QStringLiteral("r1"),
         false,
         0.0,
         1.5,
         QStringLiteral("Patient reports chest pain."),
         {Word{QStringLiteral("Patient"), 0.0, 0.4, 0.98, QStringLiteral("pronunciation"), label("spk_0")},
          Word{QStringLiteral("reports"), 0.4, 0.8, 0.95, QStringLiteral("pronunciation"), label("spk_0")},
          Word{QStringLiteral("chest"), 0.8, 1.1, 0.91, QStringLiteral("pronunciation"), label("spk_0")},
          Word{QStringLiteral("pain"), 1.1, 1.5, 0.93, QStringLiteral("pronunciation"), label("spk_0")},
          Word{QStringLiteral("."), 0, 0, std::nullopt, QStringLiteral("punctuation"), std::nullopt}},
         {}},
        {QStringLiteral("r2"), true, 1.5, 2.0, QStringLiteral("John"), {}, {}},
        {QStringLiteral("r2"),
         false,
         1.5,
         2.5,
         QStringLiteral("John Smith is 54."),
         {Word{QStringLiteral("John"), 1.6, 1.9, 0.97, QStringLiteral("pronunciation"), label("spk_1")},
          Word{QStringLiteral("Smith"), 1.9, 2.2, 0.96, QStringLiteral("pronunciation"), label("spk_1")},
          Word{QStringLiteral("is"), 2.2, 2.3, 0.99, QStringLiteral("pronunciation"), label("spk_1")},
          Word{QStringLiteral("54"), 2.3, 2.5, 0.9, QStringLiteral("pronunciation"), label("spk_1")},
          Word{QStringLiteral("."), 0, 0, std::nullopt, QStringLiteral("punctuation"), std::nullopt}},
         {SpeechResult::Entity{QStringLiteral("John Smith"), QStringLiteral("name"), 1.6, 2.2}}},
    };
    return script;
}

// Each utterance becomes a partial and a final result, and each starts 0.2 s after the one before
// it ends. Keep the utterances in order of time, since a new stream takes its time base from the
// next result in the list.
SpeechScript SpeechScript::demoDictation()
{
    // Words below 0.95 are marked for review in the draft.
    const QList<Spoken> spoken = {
        {"demo-1",
         0.0,
         1.6,
         {{"Next", 0.99}, {"section", 0.98}, {"chief", 0.97}, {"complaint", 0.98}, {".", 0}}},
        {"demo-2",
         1.8,
         3.4,
         {{"Substernal", 0.62},
          {"chest", 0.98},
          {"pain", 0.99},
          {"since", 0.97},
          {"Monday", 0.88},
          {".", 0}}},
        {"demo-3",
         3.6,
         5.4,
         {{"Next", 0.99},
          {"section", 0.99},
          {"history", 0.97},
          {"present", 0.96},
          {"illness", 0.97},
          {".", 0}}},
        {"demo-4",
         5.6,
         8.6,
         {{"John", 0.98},
          {"Smith", 0.97},
          {",", 0},
          {"54", 0.96},
          {",", 0},
          {"reports", 0.99},
          {"pressure", 0.97},
          {"on", 0.99},
          {"exertion", 0.81},
          {".", 0}}},
        {"demo-5", 8.8, 9.6, {{"New", 0.99}, {"paragraph", 0.98}, {".", 0}}},
        {"demo-6",
         9.8,
         11.8,
         {{"He", 0.99}, {"denies", 0.97}, {"shortness", 0.96}, {"of", 0.99}, {"breath", 0.98}, {".", 0}}},
        {"demo-7",
         12.0,
         13.8,
         {{"Next", 0.99}, {"section", 0.99}, {"assessment", 0.98}, {"and", 0.99}, {"plan", 0.98}, {".", 0}}},
        {"demo-8",
         14.0,
         17.5,
         {{"Likely", 0.97},
          {"stable", 0.96},
          {"angina", 0.9},
          {",", 0},
          {"start", 0.98},
          {"aspirin", 0.97},
          {"and", 0.99},
          {"order", 0.98},
          {"a", 0.99},
          {"stress", 0.97},
          {"test", 0.98},
          {".", 0}}},
        {"demo-9", 17.7, 18.3, {{"New", 0.99}, {"line", 0.98}, {".", 0}}},
        {"demo-10",
         18.5,
         20.0,
         {{"Follow", 0.98}, {"up", 0.99}, {"in", 0.99}, {"two", 0.97}, {"weeks", 0.98}, {".", 0}}},
    };
    SpeechScript script;
    script.continuing = true;
    for (const Spoken &each : spoken)
        script.results += utterance(each);
    // The patient's name, which the draft must treat as protected.
    for (SpeechResult &result : script.results) {
        // Only the final result gets the entity; the partial with the same id keeps an empty list.
        if (result.resultId == u"demo-4" && !result.partial)
            result.entities = {{QStringLiteral("John Smith"), QStringLiteral("NAME"), 5.6, 6.2}};
    }
    return script;
}

// The playing state of one connection. The signal handlers keep a plain pointer to it, so it lives
// on the heap and its entry stays in m_clients until the contract is destroyed, even after the
// socket has closed.
struct SpeechContract::Client {
    // Turns null by itself once the socket is deleted, hence the null checks before its use.
    QPointer<QWebSocket> socket;
    // An index into m_streams and not a pointer, because appending to that list can move its
    // elements.
    qsizetype stream = 0;
    // Used only when the script is not continuing; otherwise the cursor is shared, see cursorOf().
    qsizetype nextResult = 0;
    double base = 0; // seconds of a continuing script before this stream
    // Set at the first audio frame whatever the fault is, so a fault at the first audio plays once
    // per stream.
    bool faultPlayed = false;
    // This side has ended the stream: send(), sendRaw() and dropStreams() skip it from then on.
    bool finished = false;
    bool held = false;       // the slow fault holds results and the close
    bool endPending = false; // the end of audio came while held
};

SpeechContract::SpeechContract(std::optional<ServerIdentity> identity, quint16 tunnelPort)
    : m_identity(identity ? std::move(*identity) : TestCertificates::selfSigned())
{
    m_server = new QWebSocketServer(QStringLiteral("speech-contract"), QWebSocketServer::SecureMode, this);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(m_identity.certificate);
    ssl.setPrivateKey(m_identity.key);
    // The chain starts with the server's own certificate, followed by the intermediates that lead
    // towards its issuer.
    ssl.setLocalCertificateChain(QList<QSslCertificate>{m_identity.certificate} + m_identity.intermediates);
    // Concerns only the client's certificate, which this server does not ask for; the client's
    // check of the server is not affected.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(ssl);
    // Port 0 lets the system choose. The number need not be published, because the tunnel reads it
    // from m_server when it connects.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("speech contract: cannot listen");
    connect(m_server, &QWebSocketServer::newConnection, this, &SpeechContract::acceptSocket);

    m_tunnel = new QTcpServer(this);
    // A fixed port that is already taken ends in the exception below; with 0, tunnelPort() tells
    // which one was chosen.
    if (!m_tunnel->listen(QHostAddress::LocalHost, tunnelPort))
        throw std::runtime_error("speech contract: cannot listen for the tunnel");
    connect(m_tunnel, &QTcpServer::newConnection, this, &SpeechContract::acceptTunnel);
}

SpeechContract::~SpeechContract()
{
    // Runs while m_clients still exists. The sockets are children of this object, so QObject
    // deletes them afterwards.
    for (const auto &client : m_clients) {
        if (client->socket)
            client->socket->abort();
    }
}

quint16 SpeechContract::tunnelPort() const
{
    return m_tunnel->serverPort();
}

QUrl SpeechContract::streamUrl(const QString &region)
{
    QString host = QStringLiteral(NP_DICTATION_STREAM_HOST_PATTERN);
    host.replace(QStringLiteral("{region}"), region);
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(host);
    // Seen only in the CONNECT request: the tunnel records it as part of the target but connects
    // to the local server's own port.
    url.setPort(8443);
    url.setPath(QStringLiteral("/medical-stream-transcription-websocket"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("language-code"), QStringLiteral("en-US"));
    query.addQueryItem(QStringLiteral("media-encoding"), QStringLiteral("pcm"));
    query.addQueryItem(QStringLiteral("sample-rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("X-Amz-Signature"), QStringLiteral("0123456789abcdef"));
    url.setQuery(query);
    return url;
}

int SpeechContract::openSockets() const
{
    int open = 0;
    for (const auto &client : m_clients) {
        // Goes by the socket's own state, so a socket whose closing handshake has begun no longer
        // counts, whichever side started it.
        if (client->socket && client->socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void SpeechContract::acceptTunnel()
{
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket *downstream = m_tunnel->nextPendingConnection()) {
        downstream->setParent(this);
        auto *upstream = new QTcpSocket(this);
        // Shared pointers, because the handlers outlive this function and must see the same buffer
        // and flag on each call.
        auto request = std::make_shared<QByteArray>();
        auto established = std::make_shared<bool>(false);

        connect(downstream, &QTcpSocket::readyRead, this, [=, this] {
            if (*established) {
                upstream->write(downstream->readAll());
                return;
            }
            // The request may arrive in pieces, so it is collected until the blank line that ends
            // its headers.
            request->append(downstream->readAll());
            const qsizetype headerEnd = request->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // A line such as "CONNECT host:8443 HTTP/1.1" splits into three parts, of which the
            // second is the target.
            const QList<QByteArray> requestLine = request->left(request->indexOf("\r\n")).split(' ');
            if (requestLine.size() != 3 || requestLine[0] != "CONNECT") {
                downstream->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                downstream->disconnectFromHost();
                return;
            }
            // The target is only recorded. Whatever host was asked for, the connection goes to the
            // local server, so no name is looked up.
            m_tunnelTargets.append(QString::fromLatin1(requestLine[1]));
            *established = true;
            // Skips the four bytes of the blank line. What follows already belongs to the
            // tunnelled connection and would be lost if it were not passed on.
            const QByteArray early = request->mid(headerEnd + 4);
            // The 200 waits until the server side is connected, so the client starts its TLS
            // handshake only when there is a peer to answer it.
            connect(upstream, &QTcpSocket::connected, this, [=] {
                downstream->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!early.isEmpty())
                    upstream->write(early);
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        });
        connect(upstream, &QTcpSocket::readyRead, this, [=] { downstream->write(upstream->readAll()); });
        // Either end closing closes the other. disconnectFromHost() first writes out what is still
        // buffered, so the last bytes get through, and each handler deletes only its own socket.
        connect(downstream, &QTcpSocket::disconnected, this, [=] {
            upstream->disconnectFromHost();
            downstream->deleteLater();
        });
        connect(upstream, &QTcpSocket::disconnected, this, [=] {
            downstream->disconnectFromHost();
            upstream->deleteLater();
        });
    }
}

void SpeechContract::acceptSocket()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        // Read before the append below, so it is the index the new Stream will get.
        client->stream = m_streams.size();
        // Fixed at connect time: changing the script later neither holds nor releases this stream.
        client->held = m_script.fault == SpeechFault::slow;
        // For example, when "demo-3" is next, the base is 3.6 s. Its partial ends at 4.32 s in the
        // script, so it goes out at 0.72 s of this stream, after 23040 bytes. With the script used
        // up, the base stays 0 and nothing is left to send.
        if (m_script.continuing && m_continuingCursor < m_script.results.size())
            client->base = m_script.results[m_continuingCursor].start;
        Stream stream;
        stream.requestUrl = socket->requestUrl();
        stream.request = socket->request();
        m_streams.append(stream);
        Client *raw = client.get();
        m_clients.push_back(std::move(client));
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray &frame) { onBinary(*raw, frame); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &) { ++m_streams[raw->stream].badFrames; });
        // Comes after the record and the handlers are in place, since sendException() sends and
        // then closes at once.
        if (m_script.fault == SpeechFault::exceptionBeforeAudio) {
            raw->faultPlayed = true;
            sendException(*raw);
        }
    }
}

void SpeechContract::onBinary(Client &client, const QByteArray &bytes)
{
    Stream &stream = m_streams[client.stream];
    const std::optional<EventStreamFrame> frame = decodeEventStreamFrame(bytes);
    // A frame that cannot be decoded, or is no audio event, is counted and dropped; the stream
    // itself goes on.
    if (!frame || frame->header(":event-type") != "AudioEvent" || frame->header(":message-type") != "event") {
        ++stream.badFrames;
        return;
    }
    // An audio event without payload is how the client marks the end of its audio.
    if (frame->payload.isEmpty()) {
        stream.endOfAudio = true;
        if (client.held) {
            // Nothing is sent or closed yet; releaseSlow() reads this flag and completes the end.
            client.endPending = true;
            return;
        }
        sendDue(client, /*all=*/!m_script.continuing);
        if (m_script.fault != SpeechFault::noCloseAfterEnd)
            finish(client);
        return;
    }
    // Recorded before any fault plays, so the chunk that sets off the fault is counted too.
    stream.audioChunks.append(frame->payload);
    stream.audioBytes += frame->payload.size();

    if (!client.faultPlayed) {
        client.faultPlayed = true;
        switch (m_script.fault) {
        case SpeechFault::dropMidStream:
            // Set before the abort, so that nothing more is written to this socket and
            // dropStreams() does not count it again.
            client.finished = true;
            client.socket->abort();
            return;
        case SpeechFault::badChecksum: {
            QByteArray broken = encodeEventStreamFrame({{":message-type", "event"},
                                                        {":event-type", "TranscriptEvent"},
                                                        {":content-type", "application/json"}},
                                                       R"({"Transcript":{"Results":[]}})");
            // XOR with a non-zero value always changes the byte, and the last byte of a frame
            // belongs to its message checksum. Headers and payload stay intact, so only the
            // checksum check can reject the frame.
            broken[broken.size() - 1] = char(broken[broken.size() - 1] ^ 0x5A);
            // Goes straight to the socket and is not added to m_sent. The stream stays open:
            // results already due go out with the next audio frame.
            client.socket->sendBinaryMessage(broken);
            return;
        }
        case SpeechFault::textFrame:
            client.socket->sendTextMessage(QStringLiteral(R"({"Transcript":{"Results":[]}})"));
            return;
        case SpeechFault::exceptionAfterAudio:
            sendException(client);
            return;
        // The other faults act elsewhere: at connect, through `held`, or at the end of audio.
        default:
            break;
        }
    }
    if (!client.held)
        sendDue(client, /*all=*/false);
}

// Sends results in script order up to the first one the audio does not cover yet, or all that
// remain when `all` is set. With dictation() and 48000 bytes received, the results ending at 0.5,
// 1.0 and 1.5 s are out, and the one ending at 2.0 s waits for 64000.
void SpeechContract::sendDue(Client &client, bool all)
{
    const qint64 received = m_streams[client.stream].audioBytes;
    // A reference, so advancing it moves the stream's own cursor or the one shared by all streams.
    qsizetype &next = cursorOf(client);
    while (next < m_script.results.size()) {
        const SpeechResult result = shifted(m_script.results[next], client.base);
        if (!all && endBytes(result) > received)
            return;
        ++next;
        const Json payload = {{"Transcript", {{"Results", Json::array({resultJson(result)})}}}};
        send(client,
             {{":message-type", "event"},
              {":event-type", "TranscriptEvent"},
              {":content-type", "application/json"}},
             QByteArray::fromStdString(payload.dump()));
    }
}

void SpeechContract::sendException(Client &client)
{
    EventStreamHeaders headers{{":message-type", "exception"}};
    // With no type set, the frame says only that it is an exception, in ":message-type".
    if (m_script.exceptionType) {
        if (m_script.exceptionTypeAsEventType)
            headers.append({QByteArray(":event-type"), m_script.exceptionType->toUtf8()});
        else
            headers.append({QByteArray(":exception-type"), m_script.exceptionType->toUtf8()});
    }
    headers.append({QByteArray(":content-type"), QByteArray("application/json")});
    send(client, headers, R"({"Message":"The stream was refused."})");
    // Must follow the send, because send() drops everything once the client is finished.
    finish(client);
}

void SpeechContract::send(Client &client, const EventStreamHeaders &headers, const QByteArray &payload)
{
    if (!client.socket || client.finished)
        return;
    // Only frames that pass through here are kept. Those from sendRaw() and sendResult() go around
    // it, so they do not show up in sentFrames() or in "finalResultsSent".
    m_sent.append(EventStreamFrame{headers, payload});
    client.socket->sendBinaryMessage(encodeEventStreamFrame(headers, payload));
}

// Ends the stream with a WebSocket close, unlike abort(), which just cuts the connection. A second
// call does nothing.
void SpeechContract::finish(Client &client)
{
    if (!client.socket || client.finished)
        return;
    client.finished = true;
    client.socket->close();
}

void SpeechContract::sendRaw(const QByteArray &frame)
{
    for (const auto &client : m_clients) {
        if (client->socket && !client->finished)
            client->socket->sendBinaryMessage(frame);
    }
}

// Leaves the script's cursor alone and sends the times as given, without taking off a stream's
// base.
void SpeechContract::sendResult(const SpeechResult &result)
{
    const Json payload = {{"Transcript", {{"Results", Json::array({resultJson(result)})}}}};
    sendRaw(encodeEventStreamFrame({{":message-type", "event"},
                                    {":event-type", "TranscriptEvent"},
                                    {":content-type", "application/json"}},
                                   QByteArray::fromStdString(payload.dump())));
}

void SpeechContract::releaseSlow()
{
    for (const auto &client : m_clients) {
        if (!client->held)
            continue;
        // Cleared first, so later audio is answered normally and a second call passes this client
        // by. A stream that connects afterwards under the slow fault is held again.
        client->held = false;
        // If the audio has ended, no further frame will trigger the rest, so it all goes now; a
        // continuing script still sends only what the audio covers.
        sendDue(*client, client->endPending && !m_script.continuing);
        if (client->endPending)
            finish(*client);
    }
}

qsizetype &SpeechContract::cursorOf(Client &client)
{
    // The shared cursor is what lets a new stream go on where the last one stopped; otherwise each
    // stream counts from 0 and plays the script from its start.
    return m_script.continuing ? m_continuingCursor : client.nextResult;
}

int SpeechContract::dropStreams()
{
    int dropped = 0;
    for (const auto &client : m_clients) {
        if (!client->socket || client->finished)
            continue;
        // Marked before the abort, so that handlers it may set off already see the stream as
        // ended.
        client->finished = true;
        client->socket->abort();
        ++dropped;
    }
    return dropped;
}

void SpeechContract::installControlRoutes(ContractBackend &backend)
{
    // The routes may outlive this object. The pointer then turns null, and they answer with zero
    // and an empty list instead of touching freed memory.
    const QPointer<SpeechContract> self(this);
    backend.route("POST", QStringLiteral("/contract-control/speech/drop"), [self](const ContractRequest &) {
        return ContractReply::json(200, {{"dropped", self ? self->dropStreams() : 0}});
    });
    backend.route("GET", QStringLiteral("/contract-control/speech/streams"), [self](const ContractRequest &) {
        Json streams = Json::array();
        int finals = 0;
        if (self) {
            for (qsizetype index = 0; index < self->m_streams.size(); ++index) {
                const Stream &stream = self->m_streams[index];
                bool open = false;
                for (const auto &client : self->m_clients)
                    open = open || (client->stream == index && client->socket && !client->finished);
                streams.push_back(
                    {{"audioBytes", stream.audioBytes}, {"endOfAudio", stream.endOfAudio}, {"open", open}});
            }
            for (const EventStreamFrame &frame : self->m_sent) {
                // Parsing without exceptions: a payload that is not JSON gives a discarded value,
                // which fails the object test below. Exception frames hold no "Transcript" and are
                // skipped there too.
                const Json payload = Json::parse(frame.payload.toStdString(), nullptr, false);
                if (!payload.is_object() || !payload.contains("Transcript"))
                    continue;
                // A result without "IsPartial" is taken as partial and not counted. One whole
                // dictation() stream sends five results and adds two here.
                for (const Json &result : payload.at("Transcript").value("Results", Json::array()))
                    finals += result.value("IsPartial", true) ? 0 : 1;
            }
        }
        return ContractReply::json(200, {{"streams", std::move(streams)}, {"finalResultsSent", finals}});
    });
}

bool SpeechContract::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    // Checked up front, so a condition that already holds returns without processing events. It is
    // called again on every tick, so it should be cheap and free of side effects.
    if (condition())
        return true;
    const QDeadlineTimer expiry(deadline);
    // A nested loop on the calling thread: it delivers the socket signals the condition usually
    // waits for, which a plain sleep would block.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || expiry.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Asked once more, because the loop also ends at the deadline and does not say which of the
    // two stopped it.
    return condition();
}

} // namespace np::test
