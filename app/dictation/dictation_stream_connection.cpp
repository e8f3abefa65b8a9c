/*
 * Wraps one QWebSocket as a connection that can be awaited, listened to and written to. Socket
 * signals become changes in a shared State: the handshake is settled once, by success or by the
 * first failure, and ready() reports it, while later frames, errors and the end go to the
 * listener. Frames that arrive while nobody listens are dropped, so listen() has to be in place
 * before the first frame that matters.
 */
#include "app/dictation/dictation_stream_connection.h"

#include "app/dictation/dictation_stream_tunnel.h"
#include "app/net/pinned_http_client.h"
#include "foundation/one_shot.h"
#include "foundation/timer_factory.h"

#include <QWebSocket>

namespace np {

namespace {

// A frame of the event-stream format is at most 4 MiB; the socket refuses
// anything larger before it is buffered whole.
constexpr quint64 kMaxFrameBytes = 4 * 1024 * 1024;

// Uses only the number of the error, so RemoteHostClosedError gives "socket error 1" and no text
// from the socket gets into the message.
QString failureText(QAbstractSocket::SocketError error)
{
    return QStringLiteral("Dictation WebSocket failed (socket error %1)").arg(int(error));
}

} // namespace

DictationWebSocketException::DictationWebSocketException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

DictationStreamConnection::~DictationStreamConnection() = default;

// Kept apart from the connection so that it can outlive it: signal handlers hold it weakly,
// waiting coroutines hold it strongly.
struct WebSocketDictationStreamConnection::State {
    QWebSocket *socket = nullptr;
    OneShot handshakeDone;
    std::optional<QString> handshakeFailure;
    OneShot disconnected;
    Listener listener;
    bool listening = false;
    bool ended = false; // the listener heard an error or the end

    void failHandshake(const QString &text)
    {
        // The first outcome wins, so a later failure cannot turn a completed handshake into a
        // failed one.
        if (handshakeDone.isComplete())
            return;
        // Stored before the one-shot completes, because whoever wakes on it reads the reason next.
        handshakeFailure = text;
        handshakeDone.complete();
    }

    void deliverError()
    {
        if (!listening || ended)
            return;
        // Shared with deliverDone(): when a failing socket also disconnects, the listener hears
        // onError and no onDone after it. It is set before the call, so a signal raised from
        // inside the callback is not delivered.
        ended = true;
        // A copy: the listener may cancel itself (and so drop this function)
        // while it runs.
        if (const auto onError = listener.onError)
            onError();
    }

    void deliverDone()
    {
        if (!listening || ended)
            return;
        ended = true;
        if (const auto onDone = listener.onDone)
            onDone();
    }

    void deliverFrame(const DictationStreamFrame &frame)
    {
        // A completed one-shot alone does not mean an open socket, as a failed handshake completes
        // it too.
        if (!listening || ended || !handshakeDone.isComplete() || handshakeFailure)
            return;
        if (const auto onFrame = listener.onFrame)
            onFrame(frame);
    }
};

DictationStreamConnectionPtr WebSocketDictationStreamConnection::open(const QUrl &url)
{
    return std::make_shared<WebSocketDictationStreamConnection>(url, pinnedSslConfiguration(),
                                                                dictationStreamProxy());
}

WebSocketDictationStreamConnection::WebSocketDictationStreamConnection(
    const QUrl &url, const QSslConfiguration &ssl, const std::optional<QNetworkProxy> &proxy)
    : m_state(std::make_shared<State>())
{
    // Has no parent; the connection's destructor hands it to deleteLater().
    auto *socket = new QWebSocket();
    m_state->socket = socket;
    socket->setSslConfiguration(ssl);
    if (proxy)
        socket->setProxy(*proxy);
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    // The message limit is needed besides the frame limit, as many small continuation frames could
    // add up to a larger message.
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    // One audio event is one WebSocket frame, never split into continuations.
    socket->setOutgoingFrameSize(std::min<quint64>(kMaxFrameBytes, QWebSocket::maxOutgoingFrameSize()));

    // The callbacks hold the state weakly: the socket is deleted later than
    // the connection, and its last signals must find nothing to call.
    const std::weak_ptr<State> weak = m_state;
    QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
        if (const auto state = weak.lock())
            state->handshakeDone.complete();
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [weak](QAbstractSocket::SocketError error) {
                         const auto state = weak.lock();
                         if (!state)
                             return;
                         // The same signal serves both phases: before the handshake is settled it
                         // makes ready() throw, afterwards it goes to the listener.
                         if (!state->handshakeDone.isComplete()) {
                             state->failHandshake(failureText(error));
                             return;
                         }
                         state->deliverError();
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [weak] {
        const auto state = weak.lock();
        if (!state)
            return;
        // Does nothing after a settled handshake; otherwise it wakes ready(). The disconnected
        // one-shot comes last, so a waiting close() goes on only after the listener has been told.
        state->failHandshake(QStringLiteral("Dictation WebSocket closed during the handshake"));
        state->deliverDone();
        state->disconnected.complete();
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray &message) {
        if (const auto state = weak.lock())
            state->deliverFrame(message);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString &message) {
        if (const auto state = weak.lock())
            state->deliverFrame(message);
    });
    // The URL goes to the socket as it is: a presigned signature covers it.
    socket->open(url);
}

WebSocketDictationStreamConnection::~WebSocketDictationStreamConnection()
{
    // Cleared first, so that a close() still waiting finds no socket to abort when it resumes.
    QWebSocket *socket = std::exchange(m_state->socket, nullptr);
    m_state->listening = false;
    if (socket) {
        // Cuts the signal handlers before the abort, so the listener hears nothing from a
        // connection being destroyed. The two one-shots must then be completed by hand below, or
        // coroutines waiting on them would not be woken by the socket's signals.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    m_state->failHandshake(QStringLiteral("Dictation WebSocket was closed"));
    m_state->disconnected.complete();
}

QCoro::Task<void> WebSocketDictationStreamConnection::ready()
{
    // A copy of the pointer, since the connection may be destroyed during the wait and m_state
    // with it.
    const std::shared_ptr<State> state = m_state;
    co_await state->handshakeDone.wait();
    if (state->handshakeFailure)
        throw DictationWebSocketException(*state->handshakeFailure);
}

// Replaces an earlier listener and lets the new one hear an end of its own. An error or end that
// came before this call is not repeated.
void WebSocketDictationStreamConnection::listen(Listener listener)
{
    m_state->listener = std::move(listener);
    m_state->listening = true;
    m_state->ended = false;
}

// Stops delivery only. The socket stays open until close() or the destructor.
void WebSocketDictationStreamConnection::cancel()
{
    m_state->listening = false;
    m_state->listener = {};
}

void WebSocketDictationStreamConnection::add(const QByteArray &bytes)
{
    // The pointer and the state are both checked, so a frame sent during the handshake or after
    // the end raises instead of being lost. An empty array passes the count check below as 0 == 0.
    QWebSocket *socket = m_state->socket;
    if (socket == nullptr || socket->state() != QAbstractSocket::ConnectedState)
        throw DictationWebSocketException(QStringLiteral("Dictation WebSocket is not open"));
    // A short count means the socket could not take the frame at all.
    if (socket->sendBinaryMessage(bytes) != bytes.size())
        throw DictationWebSocketException(QStringLiteral("Dictation WebSocket did not take the frame"));
}

QCoro::Task<void> WebSocketDictationStreamConnection::close()
{
    const std::shared_ptr<State> state = m_state;
    QWebSocket *socket = state->socket;
    // A second close, or one after the socket has ended, returns at once.
    if (socket == nullptr || state->disconnected.isComplete())
        co_return;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // Still connecting: there is no WebSocket to close yet.
        socket->abort();
        state->failHandshake(QString::fromLatin1("Dictation WebSocket was closed during the handshake"));
        co_return;
    }
    socket->close();
    const OneShot disconnected = state->disconnected;
    // False means that the 5 seconds of closeGrace passed without a disconnect. The socket is then
    // looked up in the state again, as the destructor may have cleared it during the wait.
    const bool closed = co_await disconnected.wait(closeGrace);
    if (!closed && state->socket != nullptr)
        state->socket->abort();
}

} // namespace np
