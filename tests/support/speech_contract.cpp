#include "tests/support/speech_contract.h"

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

#include <cmath>
#include <stdexcept>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kBytesPerMs = 32; // PCM16 mono at 16 kHz

std::string text(const QString &value)
{
    return value.toStdString();
}

Json resultJson(const SpeechResult &result)
{
    Json alternative = {{"Transcript", text(result.transcript)}};
    Json items = Json::array();
    for (const SpeechResult::Word &word : result.words) {
        Json item = {{"Type", text(word.type)}, {"Content", text(word.content)}};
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
    return qint64(std::llround(result.end * 1000.0)) * kBytesPerMs;
}

} // namespace

SpeechScript SpeechScript::dictation(bool speakerLabels)
{
    const auto label = [speakerLabels](const char *speaker) -> std::optional<QString> {
        if (!speakerLabels)
            return std::nullopt;
        return QString::fromLatin1(speaker);
    };
    using Word = SpeechResult::Word;
    SpeechScript script;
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

struct SpeechContract::Client {
    QPointer<QWebSocket> socket;
    qsizetype stream = 0;
    qsizetype nextResult = 0;
    bool faultPlayed = false;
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
    ssl.setLocalCertificateChain(QList<QSslCertificate>{m_identity.certificate} + m_identity.intermediates);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(ssl);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("speech contract: cannot listen");
    connect(m_server, &QWebSocketServer::newConnection, this, &SpeechContract::acceptSocket);

    m_tunnel = new QTcpServer(this);
    if (!m_tunnel->listen(QHostAddress::LocalHost, tunnelPort))
        throw std::runtime_error("speech contract: cannot listen for the tunnel");
    connect(m_tunnel, &QTcpServer::newConnection, this, &SpeechContract::acceptTunnel);
}

SpeechContract::~SpeechContract()
{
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
        if (client->socket && client->socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void SpeechContract::acceptTunnel()
{
    while (QTcpSocket *downstream = m_tunnel->nextPendingConnection()) {
        downstream->setParent(this);
        auto *upstream = new QTcpSocket(this);
        auto request = std::make_shared<QByteArray>();
        auto established = std::make_shared<bool>(false);

        connect(downstream, &QTcpSocket::readyRead, this, [=, this] {
            if (*established) {
                upstream->write(downstream->readAll());
                return;
            }
            request->append(downstream->readAll());
            const qsizetype headerEnd = request->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> requestLine = request->left(request->indexOf("\r\n")).split(' ');
            if (requestLine.size() != 3 || requestLine[0] != "CONNECT") {
                downstream->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                downstream->disconnectFromHost();
                return;
            }
            m_tunnelTargets.append(QString::fromLatin1(requestLine[1]));
            *established = true;
            const QByteArray early = request->mid(headerEnd + 4);
            connect(upstream, &QTcpSocket::connected, this, [=] {
                downstream->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!early.isEmpty())
                    upstream->write(early);
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        });
        connect(upstream, &QTcpSocket::readyRead, this, [=] { downstream->write(upstream->readAll()); });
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
        client->stream = m_streams.size();
        client->held = m_script.fault == SpeechFault::slow;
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
    if (!frame || frame->header(":event-type") != "AudioEvent" || frame->header(":message-type") != "event") {
        ++stream.badFrames;
        return;
    }
    if (frame->payload.isEmpty()) {
        stream.endOfAudio = true;
        if (client.held) {
            client.endPending = true;
            return;
        }
        sendDue(client, /*all=*/true);
        if (m_script.fault != SpeechFault::noCloseAfterEnd)
            finish(client);
        return;
    }
    stream.audioChunks.append(frame->payload);
    stream.audioBytes += frame->payload.size();

    if (!client.faultPlayed) {
        client.faultPlayed = true;
        switch (m_script.fault) {
        case SpeechFault::dropMidStream:
            client.finished = true;
            client.socket->abort();
            return;
        case SpeechFault::badChecksum: {
            QByteArray broken = encodeEventStreamFrame({{":message-type", "event"},
                                                        {":event-type", "TranscriptEvent"},
                                                        {":content-type", "application/json"}},
                                                       R"({"Transcript":{"Results":[]}})");
            broken[broken.size() - 1] = char(broken[broken.size() - 1] ^ 0x5A);
            client.socket->sendBinaryMessage(broken);
            return;
        }
        case SpeechFault::textFrame:
            client.socket->sendTextMessage(QStringLiteral(R"({"Transcript":{"Results":[]}})"));
            return;
        case SpeechFault::exceptionAfterAudio:
            sendException(client);
            return;
        default:
            break;
        }
    }
    if (!client.held)
        sendDue(client, /*all=*/false);
}

void SpeechContract::sendDue(Client &client, bool all)
{
    const qint64 received = m_streams[client.stream].audioBytes;
    while (client.nextResult < m_script.results.size()) {
        const SpeechResult &result = m_script.results[client.nextResult];
        if (!all && endBytes(result) > received)
            return;
        ++client.nextResult;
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
    if (m_script.exceptionType) {
        if (m_script.exceptionTypeAsEventType)
            headers.append({QByteArray(":event-type"), m_script.exceptionType->toUtf8()});
        else
            headers.append({QByteArray(":exception-type"), m_script.exceptionType->toUtf8()});
    }
    headers.append({QByteArray(":content-type"), QByteArray("application/json")});
    send(client, headers, R"({"Message":"The stream was refused."})");
    finish(client);
}

void SpeechContract::send(Client &client, const EventStreamHeaders &headers, const QByteArray &payload)
{
    if (!client.socket || client.finished)
        return;
    m_sent.append(EventStreamFrame{headers, payload});
    client.socket->sendBinaryMessage(encodeEventStreamFrame(headers, payload));
}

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
        client->held = false;
        sendDue(*client, client->endPending);
        if (client->endPending)
            finish(*client);
    }
}

bool SpeechContract::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    if (condition())
        return true;
    const QDeadlineTimer expiry(deadline);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || expiry.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

} // namespace np::test
