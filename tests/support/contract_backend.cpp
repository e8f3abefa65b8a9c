/*
 * Serves HTTPS on loopback and plays back routes and faults that a test has set up. handleRequest
 * copies a request into a ContractRequest and records it, then asks takeFault for a matching
 * fault; if there is one, play carries it out, otherwise answerFor finds the route and writeReply
 * sends its answer. Faults that still need the real answer call answerFor themselves, at once,
 * after a delay or on release. Held requests wait in m_held with their sockets until a releaseHeld
 * call. The waitFor methods watch the recorded state while an event loop keeps running.
 */
#include "tests/support/contract_backend.h"

#include "foundation/timer_factory.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHttpServerRequest>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace np::test {

namespace {

// Routes and faults compare this text exactly, so they must be registered in upper case, as "GET".
QByteArray methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return "GET";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Post:
        return "POST";
    case M::Head:
        return "HEAD";
    case M::Options:
        return "OPTIONS";
    case M::Patch:
        return "PATCH";
    case M::Connect:
        return "CONNECT";
    case M::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// Empty parts are dropped, so "/items//42/" and "items/42" both give the two segments "items" and
// "42".
QStringList segmentsOf(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// A request's segments as a server routes them: split where the path has a
// "/", then decoded, so an encoded "/" stays inside its segment.
QStringList requestSegmentsOf(const ContractRequest &request)
{
    // "/items/a%2Fb" gives "items" and "a/b", which "/items/{id}" matches. Decoding before the
    // split would give three segments and no match.
    QStringList segments = segmentsOf(request.encodedPath);
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

// A part in braces takes whatever segment stands in its place: "/items/{id}" against "/items/42"
// yields id = "42". Other parts must be equal, case included, and the counts must agree.
bool matches(const QStringList &pattern, const QStringList &path, QMap<QString, QString> *parameters)
{
    if (pattern.size() != path.size())
        return false;
    // Collected apart and handed over only on a full match, so a pattern that fails halfway leaves
    // the caller's parameters as they were.
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString &part = pattern[i];
        if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}')))
            found.insert(part.mid(1, part.size() - 2), path[i]);
        else if (part != path[i])
            return false;
    }
    if (parameters)
        *parameters = found;
    return true;
}

// The QPointer turns null once the socket is deleted, which can happen while an answer is delayed
// or held. A socket that is already closing counts as not open.
bool isOpen(const QPointer<QTcpSocket> &socket)
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

// Answers are framed by hand so any status, length or framing can be played.
QByteArray head(int status, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // The blank line that ends the headers is left out, so callers can still add framing headers
    // and must then write the blank line themselves.
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    return text;
}

// Content-Length is added here from the body's size, so reply.headers should not carry one. If the
// client has gone, the answer is dropped silently.
void writeReply(const QPointer<QTcpSocket> &socket, const ContractReply &reply)
{
    if (!isOpen(socket))
        return;
    socket->write(head(reply.status, reply.headers)
                  + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
}

// The close is queued, so it runs from the event loop after the current handler has returned. A
// graceful close sends the bytes already written first; an abortive one discards them. The socket
// must not be null here, as it is the target of the queued call.
void closeLater(const QPointer<QTcpSocket> &socket, bool abortive)
{
    QMetaObject::invokeMethod(
        socket.data(),
        [socket, abortive] {
            if (!socket)
                return;
            if (abortive)
                socket->abort();
            else
                socket->disconnectFromHost();
        },
        Qt::QueuedConnection);
}

constexpr qint64 kFillerChunk = 64 * 1024;
// The pump stops adding filler once 256 KiB wait in the socket, so a huge announced size never
// sits in memory as a whole.
constexpr qint64 kFillerQueued = 4 * kFillerChunk;

qint64 pendingBytes(QTcpSocket *socket)
{
    // A TLS socket hands plain bytes to its encrypted buffer at once.
    if (const auto *tls = qobject_cast<QSslSocket *>(socket))
        return tls->bytesToWrite() + tls->encryptedBytesToWrite();
    return socket->bytesToWrite();
}

// The filler goes out as the socket drains, so a client that gives up at the
// announced length or at its cap costs the backend nothing more.
void writeOversized(const QPointer<QTcpSocket> &socket, qint64 size, bool chunked)
{
    if (!isOpen(socket))
        return;
    const QByteArray type = "Content-Type: application/octet-stream\r\n";
    socket->write(head(200, {}) + type
                  + (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n")
                             : "Content-Length: " + QByteArray::number(size) + "\r\n\r\n"));
    // Both values are shared because the pump outlives this function. The connection can be made
    // only once the pump exists, yet the pump needs it to disconnect itself, so it is filled in
    // afterwards.
    auto left = std::make_shared<qint64>(size);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto pump = [socket, left, chunked, connection] {
        // A size of 150000 goes out as 65536, 65536 and 18928 bytes. When chunked, each piece is
        // preceded by its length in hex, "10000" for a full one.
        while (isOpen(socket) && *left > 0 && pendingBytes(socket) < kFillerQueued) {
            const QByteArray chunk(std::min(*left, kFillerChunk), 'x');
            *left -= chunk.size();
            socket->write(chunked ? QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n" : chunk);
        }
        if (!isOpen(socket) || *left == 0) {
            // The zero-length chunk ends a chunked body. Disconnecting right after it keeps later
            // write signals from sending it again.
            if (isOpen(socket) && chunked)
                socket->write("0\r\n\r\n");
            QObject::disconnect(*connection);
        }
    };
    // On TLS the encrypted buffer is what drains to the network, so its signal is the one that
    // tells when there is room for more.
    const auto *tls = qobject_cast<QSslSocket *>(socket.data());
    *connection = tls ? QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket.data(), pump)
                      : QObject::connect(socket.data(), &QIODevice::bytesWritten, socket.data(), pump);
    // The first fill starts the flow, and write signals continue it. It comes after the connect so
    // that a small body, finished in this one call, has a connection to disconnect.
    pump();
}

} // namespace

ContractBackend::ContractBackend()
    : ContractBackend(Options{})
{
}

// Throws std::runtime_error when the port can't be opened, so a constructed backend is already
// listening.
ContractBackend::ContractBackend(Options options)
    : m_identity(options.identity ? *options.identity : TestCertificates::selfSigned())
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(m_identity.certificate);
    // The server's own certificate goes first, followed by the intermediates, the order in which
    // TLS presents a chain.
    ssl.setLocalCertificateChain(QList<QSslCertificate>{m_identity.certificate} + m_identity.intermediates);
    ssl.setPrivateKey(m_identity.key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);

    m_server = new QSslServer(this);
    m_server->setSslConfiguration(ssl);
    // Counted as the handshake starts, so clients that then reject the certificate are included.
    connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connections; });
    // Port 0 lets the system pick a free one, which is why the real port is read back below.
    if (!m_server->listen(QHostAddress::LocalHost, options.port))
        throw std::runtime_error("the contract backend could not listen on 127.0.0.1");
    m_port = m_server->serverPort();
    bind(m_server);
}

ContractBackend::~ContractBackend() = default;

QUrl ContractBackend::origin() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

// The text is appended as it stands, so it needs its leading "/", as in "/items?page=2".
QUrl ContractBackend::url(const QString &pathAndQuery) const
{
    return QUrl(origin().toString() + pathAndQuery);
}

// Registering the same method and pattern again replaces the handler in its old position.
// Parameter names count: "/items/{id}" and "/items/{key}" are two routes, and the earlier one
// answers.
void ContractBackend::route(const QByteArray &method, const QString &pattern, Handler handler)
{
    const QStringList segments = segmentsOf(pattern);
    for (Route &existing : m_routes) {
        if (existing.method == method && existing.segments == segments) {
            existing.handler = std::move(handler);
            return;
        }
    }
    m_routes.push_back({method, segments, std::move(handler)});
}

// Faults are tried in the order they were added, so two on the same route play one after the
// other, provided the first has a positive times.
void ContractBackend::injectFault(const QByteArray &method, const QString &pattern, ContractFault fault)
{
    m_faults.push_back({method, segmentsOf(pattern), std::move(fault)});
}

void ContractBackend::clearFaults()
{
    m_faults.clear();
}

// The pattern is compared as text, not matched: clearing "/items/42" leaves a fault on
// "/items/{id}" in place.
void ContractBackend::clearFaults(const QByteArray &method, const QString &pattern)
{
    const QStringList segments = segmentsOf(pattern);
    std::erase_if(m_faults,
                  [&](const Fault &fault) { return fault.method == method && fault.segments == segments; });
}

int ContractBackend::heldCount() const
{
    return int(m_held.size());
}

// Answers are worked out now, not when the requests arrived, so they reflect the current state.
// Handlers run even for clients that have gone.
void ContractBackend::releaseHeld()
{
    // The list is emptied before handlers run, so whatever they do to m_held can't disturb the
    // loop.
    auto held = std::move(m_held);
    m_held.clear();
    for (Held &entry : held)
        writeReply(entry.socket, answerFor(entry.request));
}

void ContractBackend::releaseHeld(const ContractReply &reply)
{
    auto held = std::move(m_held);
    m_held.clear();
    for (Held &entry : held)
        writeReply(entry.socket, reply);
}

int ContractBackend::releaseHeld(const QByteArray &method, const QString &pattern)
{
    const QStringList segments = segmentsOf(pattern);
    std::vector<Held> released;
    std::vector<Held> kept;
    for (Held &entry : m_held) {
        const bool ofRoute =
            entry.request.method == method && matches(segments, requestSegmentsOf(entry.request), nullptr);
        (ofRoute ? released : kept).push_back(std::move(entry));
    }
    // Put back before answering, since the loop above has moved the entries out of m_held.
    m_held = std::move(kept);
    for (Held &entry : released)
        writeReply(entry.socket, answerFor(entry.request));
    return int(released.size());
}

// The count is compared with the whole of m_requests, not with what arrives after the call.
bool ContractBackend::waitForRequests(int count, std::chrono::milliseconds deadline)
{
    return spinUntil([this, count] { return m_requests.size() >= count; }, deadline);
}

bool ContractBackend::waitForHeld(int count, std::chrono::milliseconds deadline)
{
    return spinUntil([this, count] { return int(m_held.size()) >= count; }, deadline);
}

bool ContractBackend::waitForConnections(int count, std::chrono::milliseconds deadline)
{
    return spinUntil([this, count] { return m_connections >= count; }, deadline);
}

// Runs a nested event loop instead of sleeping, so that sockets on this thread are still served
// while the test waits. The condition is checked every 2 ms and once more at the end, so success
// on the last tick still counts.
bool ContractBackend::spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    if (condition())
        return true;
    const QDeadlineTimer expiry(deadline);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || expiry.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

bool ContractBackend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    ContractRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    recorded.encodedPath = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.query();
    for (const auto &[name, value] : request.headers())
        recorded.headers.append({name, value});
    recorded.body = request.body();
    // Recorded before any fault or handler, so a test also sees requests that are held or dropped.
    // The stored copy has no pathParameters, as answerFor fills them in later on the other one.
    m_requests.append(recorded);

    const QPointer<QTcpSocket> guard(socket);
    if (const auto fault = takeFault(recorded)) {
        play(*fault, std::move(recorded), guard);
        return true;
    }
    writeReply(guard, answerFor(recorded));
    // True tells the HTTP server that the request is taken, even if its answer comes later or not
    // at all.
    return true;
}

void ContractBackend::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    writeReply(QPointer<QTcpSocket>(socket), ContractReply::json(404, {{"error", {{"code", "NOT_FOUND"}}}}));
}

void ContractBackend::setBearerGate(std::function<bool(const QString &token)> refuses)
{
    m_bearerRefused = std::move(refuses);
}

ContractReply ContractBackend::answerFor(ContractRequest &request)
{
    // The gate stands before the routes, so a refused token gets 401 even on an unknown path.
    // Requests without a bearer token pass on to their handler.
    if (m_bearerRefused) {
        const QByteArray authorization = request.header("authorization").value_or(QByteArray());
        if (authorization.startsWith("Bearer ")
            && m_bearerRefused(QString::fromUtf8(authorization.mid(7)).trimmed()))
            return ContractReply::json(
                401, {{"error", {{"code", "unauthorized"}, {"message", "The access token is not valid"}}}});
    }
    const QStringList path = requestSegmentsOf(request);
    // The first registered match wins: "/items/{id}" added before "/items/new" takes both.
    for (const Route &route : m_routes) {
        if (route.method == request.method && matches(route.segments, path, &request.pathParameters))
            return route.handler(request);
    }
    return ContractReply::json(404, {{"error", {{"code", "NOT_FOUND"}, {"message", "No such route"}}}});
}

std::optional<ContractFault> ContractBackend::takeFault(const ContractRequest &request)
{
    const QStringList path = requestSegmentsOf(request);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->method != request.method || !matches(it->segments, path, nullptr))
            continue;
        // Copied first, because the entry may be erased below. With times = 2 the count goes to 1,
        // then to 0 and the fault is gone; with times = 0 it stays until cleared.
        ContractFault fault = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void ContractBackend::play(const ContractFault &fault, ContractRequest request, QPointer<QTcpSocket> socket)
{
    using Kind = ContractFault::Kind;
    switch (fault.kind) {
    case Kind::Reply:
        // The route's handler doesn't run, so nothing changes on the server side.
        writeReply(socket, fault.reply);
        return;
    case Kind::Delay:
        if (fault.timers) {
            m_delays.push_back(fault.timers->startSingleShot(
                fault.delay, [this, request = std::move(request), socket]() mutable {
                    writeReply(socket, answerFor(request));
                }));
            return;
        }
        // With this as context, the pending answer is dropped if the backend is destroyed first.
        QTimer::singleShot(fault.delay, this, [this, request = std::move(request), socket]() mutable {
            writeReply(socket, answerFor(request));
        });
        return;
    case Kind::Hold:
        m_held.push_back({socket, std::move(request)});
        return;
    case Kind::MalformedBody:
        // The HTTP framing is complete and only the JSON breaks off, so the client fails in
        // parsing, not in transport.
        writeReply(socket,
                   ContractReply::text(200, "{\"status\": \"ok\", \"items\": [1, 2,", "application/json"));
        return;
    case Kind::OversizedBody:
        writeOversized(socket, fault.size, fault.chunked);
        return;
    case Kind::TruncatedBody:
        if (!isOpen(socket))
            return;
        // Announces 1000 bytes but sends 15, then closes gracefully so that those 15 still arrive
        // before the early end.
        socket->write(head(200, {{"Content-Type", "application/json"}})
                      + "Content-Length: 1000\r\n\r\n{\"status\": \"ok\"");
        closeLater(socket, /*abortive=*/false);
        return;
    case Kind::StalledBody:
        if (!isOpen(socket))
            return;
        // Twice the sent size is announced and the connection stays open: size 10 sends 10 of 20
        // bytes. At least 1 is announced, as 0 would make the answer complete.
        socket->write(head(200, {{"Content-Type", "application/octet-stream"}})
                      + "Content-Length: " + QByteArray::number(std::max<qint64>(fault.size * 2, 1))
                      + "\r\n\r\n" + QByteArray(fault.size, 's'));
        return;
    case Kind::TrickledBody: {
        if (!isOpen(socket) || !fault.timers || fault.size <= 0)
            return;
        // The handler runs once, up front. A 10-byte body with size 4 goes out as 4, 4 and 2
        // bytes, after which the ticks do nothing.
        const ContractReply reply = answerFor(request);
        socket->write(head(reply.status, reply.headers) + "Content-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body.left(fault.size));
        auto sent = std::make_shared<qint64>(fault.size);
        m_delays.push_back(
            fault.timers->startPeriodic(fault.delay, [socket, body = reply.body, sent, size = fault.size] {
                if (*sent >= body.size() || !isOpen(socket))
                    return;
                socket->write(body.mid(*sent, size));
                *sent += size;
            }));
        return;
    }
    case Kind::DropConnection:
        if (socket)
            closeLater(socket, /*abortive=*/true);
        return;
    case Kind::Rewrite: {
        // The handler runs with all its effects and only its answer is altered. writeReply
        // measures the body afterwards, so Content-Length fits the changed one.
        ContractReply reply = answerFor(request);
        fault.rewrite(reply);
        writeReply(socket, reply);
        return;
    }
    }
}

} // namespace np::test
