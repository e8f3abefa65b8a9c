/*
 * Carries dictation audio over a WebSocket, one connection at a time: connect() checks the session
 * and opens the socket, sendPcm() passes on encoded audio, endAudio() sends the end event and
 * waits for the stream to finish, and close() drops what remains. Incoming frames go through
 * handleFrame(), which broadcasts transcripts or gives a failure to terminate(), so at most one
 * terminal event leaves each connection. A generation number ties callbacks to the connection they
 * were registered for. The public class forwards to a shared Core, which running coroutines keep
 * alive.
 */
#include "app/dictation/dictation_stream_transport.h"

#include "app/dictation/aws_medical_stream_endpoint.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/one_shot.h"
#include "foundation/timer_factory.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace np {

namespace {

DictationTransportEvent eventOf(DictationTransportEventType type)
{
    DictationTransportEvent event;
    event.type = type;
    return event;
}

DictationTransportEvent errorEvent(const QString &safeCode)
{
    DictationTransportEvent event = eventOf(DictationTransportEventType::error);
    event.safeCode = safeCode;
    return event;
}

// The service's exception type becomes part of a machine code that screens
// and reports carry; only a plain type name may, anything else stays generic.
bool isPlainExceptionType(const QString &type)
{
    // One letter plus up to 63 more characters, so 64 at most. \z matches only at the very end;
    // "$" would also accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z][A-Za-z0-9_]{0,63}\\z"));
    return pattern.match(type).hasMatch();
}

DictationTransportEvent exceptionEvent(const std::optional<QString> &type, bool audioSent)
{
    using Type = DictationTransportEventType;
    // A missing type and one that fails the pattern both end in the same generic code, so the raw
    // text never reaches the event.
    if (!type || !isPlainExceptionType(*type))
        return errorEvent(QStringLiteral("aws_stream_exception"));
    // The service closes a stream that never received audio as a bad request:
    // that is an idle stream, not a failure.
    if (*type == QLatin1String("BadRequestException") && !audioSent)
        return eventOf(Type::idleClose);
    // A BadRequestException that comes after audio was sent matches none of these cases and ends
    // as "aws_stream_exception_BadRequestException".
    if (*type == QLatin1String("AccessDeniedException"))
        return eventOf(Type::authorizationFailure);
    if (*type == QLatin1String("UnrecognizedClientException")
        || *type == QLatin1String("InvalidSignatureException"))
        return eventOf(Type::signingFailure);
    if (*type == QLatin1String("LimitExceededException"))
        return eventOf(Type::limitExceeded);
    return errorEvent(QStringLiteral("aws_stream_exception_") + *type);
}

} // namespace

void AwsWebSocketEventStreamAudioFramer::initialize(const DictationStreamSession &session) const
{
    if (session.url.scheme() != QLatin1String("wss"))
        throw FormatException(QStringLiteral("AWS Transcribe Medical streaming requires WSS"));
}

DictationStreamTimeoutException::DictationStreamTimeoutException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

DictationStreamTransport::~DictationStreamTransport() = default;

// The transport's state lives here, shared with its running coroutines and
// held weakly by the socket's callbacks, so a transport destroyed while a
// wait is pending leaves nothing dangling.
class WebSocketDictationStreamTransport::Core : public std::enable_shared_from_this<Core> {
public:
    // Fills the two callables that may be empty, so the rest of Core can call them without
    // checking.
    explicit Core(Options options)
        : m_options(std::move(options))
    {
        if (!m_options.connectionFactory)
            m_options.connectionFactory = &WebSocketDictationStreamConnection::open;
        if (!m_options.now)
            m_options.now = [] { return Clock::current().now(); };
    }

    // Each coroutine of Core holds a shared pointer to it, so this runs only once none of them is
    // suspended. The socket is cancelled here because no close() may have been called.
    ~Core()
    {
        if (m_connection)
            m_connection->cancel();
        if (m_endCompleter)
            m_endCompleter->complete();
    }

    DictationTransportEvents &events() { return m_events; }

    QCoro::Task<void> connect(DictationStreamSession session)
    {
        // Keeps Core alive across the awaits below, even if the transport that started the call is
        // destroyed meanwhile.
        const std::shared_ptr<Core> self = shared_from_this();
        // Every precondition down to the framer's check throws before a member is changed, so a
        // refused session leaves the transport ready for another connect().
        if (m_connection)
            throw std::logic_error("A dictation WebSocket is already connected");
        if (!isTrustedAwsMedicalStreamEndpoint(session.url, session.region))
            throw FormatException(QString::fromLatin1("Dictation stream destination is unsafe"));
        const QDateTime now = m_options.now().toUTC();
        // An expiry equal to the current time already counts as expired: a URL valid until
        // 12:00:00 is refused at exactly 12:00:00.
        if (!(session.urlExpiresAt.toUTC() > now))
            throw std::logic_error("Dictation presigned URL has expired");
        if (!(session.streamExpiresAt.toUTC() > now))
            throw std::logic_error("Dictation stream session has expired");
        m_options.framer.initialize(session);

        // The local pointer keeps this connection alive while ready() is pending and is later
        // compared with m_connection to tell whether close() or a newer connect() has replaced it.
        const DictationStreamConnectionPtr connection = m_options.connectionFactory(session.url);
        m_connection = connection;
        // Each connection gets a new end signal; the previous one may already be complete and
        // would let endAudio() return at once.
        m_endCompleter = OneShot();
        m_connectedAt.reset();
        m_endSent = m_audioSent = m_terminated = m_closing = false;
        const quint64 generation = ++m_generation;

        // Callbacks are registered before the handshake is awaited, so an error or end reported
        // during it has a receiver.
        listenTo(*connection, generation);

        // C++ does not allow co_await inside a catch block, so the exception is carried out and
        // handled after it.
        std::exception_ptr failure;
        try {
            co_await connection->ready();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A close that overtook the handshake already reset the transport.
            if (m_connection == connection)
                co_await close();
            std::rethrow_exception(failure);
        }
        // The handshake can succeed for a connection that is no longer the current one; reporting
        // it as connected would describe the wrong socket.
        if (m_connection != connection)
            throw std::logic_error("Dictation WebSocket was closed while connecting");
        // Start of the latency clock. It is set when the handshake is done, so connection time
        // does not count towards a result's latency.
        m_connectedAt = m_options.now();
        m_events.add(eventOf(DictationTransportEventType::connected));
    }

    QCoro::Task<void> sendPcm(QByteArray pcm)
    {
        const std::shared_ptr<Core> self = shared_from_this();
        // Checked before the empty case, so even an empty chunk throws once the stream has ended
        // or was never opened.
        if (!m_connection || m_endSent || m_terminated)
            throw std::logic_error("Dictation WebSocket is not writable");
        if (pcm.isEmpty())
            co_return;
        const QByteArray frame = m_options.codec.encode(pcm);
        // Set only after encoding has succeeded and never for an empty chunk, because
        // exceptionEvent() uses it to tell an idle stream from a failed one.
        m_audioSent = true;
        m_connection->add(frame);
    }

    QCoro::Task<void> endAudio()
    {
        const std::shared_ptr<Core> self = shared_from_this();
        if (!m_connection || !m_endCompleter)
            co_return;
        // A handle of its own for the wait: close() empties m_endCompleter while this coroutine is
        // suspended.
        const OneShot finished = *m_endCompleter;
        // The end event goes out once per connection. A second call skips it and waits for the
        // same signal.
        if (!m_endSent) {
            m_endSent = true;
            // After a terminal event the stream is over (the socket may be
            // gone): there is nothing left to end, only the wait below.
            if (!m_terminated)
                m_connection->add(m_options.codec.encodeEndEvent());
        }
        // The signal comes from terminate() or close(). A timeout only throws: the connection
        // stays in place and m_endSent stays true, so another call would simply wait again.
        const bool done = co_await finished.wait(m_options.endTimeout);
        if (!done)
            throw DictationStreamTimeoutException(
                QString::fromLatin1("Dictation stream did not end in time"));
    }

    QCoro::Task<void> close()
    {
        const std::shared_ptr<Core> self = shared_from_this();
        // Both flags are set before anything is cancelled, so whatever the cancellation triggers
        // is kept from being broadcast as an event.
        m_closing = true;
        m_terminated = true;
        // The member is emptied before the first await, so sendPcm() is refused while the old
        // socket is still closing.
        const DictationStreamConnectionPtr connection = std::exchange(m_connection, nullptr);
        m_connectedAt.reset();
        m_endSent = false;
        m_audioSent = false;
        // Nothing the old socket still delivers belongs to anyone now.
        ++m_generation;
        if (connection)
            connection->cancel();

        // A failed socket close is held back until the end signal is complete and m_closing is
        // cleared; otherwise an endAudio() in progress would wait for its timeout.
        std::exception_ptr failure;
        if (connection) {
            try {
                co_await connection->close();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (m_endCompleter) {
            // The member is emptied before the signal completes, so code that runs in response
            // finds no stream left to end.
            OneShot finished = *m_endCompleter;
            m_endCompleter.reset();
            finished.complete();
        }
        m_closing = false;
        if (failure)
            std::rethrow_exception(failure);
    }

    QCoro::Task<void> dispose()
    {
        const std::shared_ptr<Core> self = shared_from_this();
        co_await close();
        // Comes last; terminate() checks isClosed() before it adds an event.
        m_events.close();
    }

private:
    // Frames, failures and the end of one connection; anything that arrives
    // after a close or a newer connect belongs to nobody and is dropped.
    void listenTo(DictationStreamConnection &connection, quint64 generation)
    {
        // Core owns the connection, and the connection holds these callbacks. A shared pointer
        // here would form a cycle that keeps both alive; the locked pointer in each callback keeps
        // Core alive just for that call.
        const std::weak_ptr<Core> weak = weak_from_this();
        DictationStreamConnection::Listener listener;
        listener.onFrame = [weak, generation](const DictationStreamFrame &frame) {
            if (const auto core = weak.lock(); core && core->m_generation == generation)
                core->handleFrame(frame, generation);
        };
        listener.onError = [weak, generation] {
            if (const auto core = weak.lock(); core && core->m_generation == generation)
                core->terminate(errorEvent(QStringLiteral("websocket_error")));
        };
        listener.onDone = [weak, generation] {
            if (const auto core = weak.lock(); core && core->m_generation == generation)
                core->terminate(eventOf(DictationTransportEventType::closed));
        };
        connection.listen(std::move(listener));
    }

    void handleFrame(const DictationStreamFrame &frame, quint64 generation)
    {
        // Decoding and parsing come first and whole: a listener's own failure
        // must not turn into a verdict on the frame.
        std::optional<DictationTransportEvent> exception;
        QList<DictationTranscriptEvent> results;
        try {
            const QByteArray *bytes = std::get_if<QByteArray>(&frame);
            // Thrown inside the try on purpose: a text frame ends the stream with the same
            // "invalid_aws_event" code as bytes that cannot be decoded.
            if (bytes == nullptr)
                throw FormatException(QStringLiteral("AWS WebSocket returned a non-binary frame"));
            const AwsEventStreamMessage message = m_options.codec.decode(*bytes);
            if (message.messageType() == QStringLiteral("exception"))
                exception = exceptionEvent(message.exceptionType(), m_audioSent);
            else
                results = m_options.parser.parse(message);
        } catch (...) {
            terminate(errorEvent(QStringLiteral("invalid_aws_event")));
            return;
        }
        if (exception) {
            terminate(*exception);
            return;
        }
        for (DictationTranscriptEvent &result : results) {
            // A listener may have closed the transport on an earlier result.
            if (m_generation != generation)
                return;
            DictationTransportEvent event = eventOf(DictationTransportEventType::transcript);
            // Partial results go out as parsed; only final ones are given a latency.
            event.transcript = result.isPartial ? std::move(result) : withLatency(std::move(result));
            m_events.add(event);
        }
    }

    // Latency is the time since the connection was ready minus the result's end in the stream.
    // Ready 5,400 ms ago with a result ending at 5,000 ms gives 400 ms. A result ending at 6,000
    // ms would give -600 and is clamped to 0; the upper limit is maxLatencyMs.
    DictationTranscriptEvent withLatency(DictationTranscriptEvent result) const
    {
        result.latencyMs.reset();
        if (!m_connectedAt)
            return result;
        const qint64 sinceReady = m_connectedAt->msecsTo(m_options.now());
        result.latencyMs = std::clamp<qint64>(sinceReady - result.endMs, 0, maxLatencyMs);
        return result;
    }

    // The first terminal event wins: when an error is followed by the end of the socket, only the
    // error is broadcast. During close() nothing is broadcast, but a waiting endAudio() is still
    // released.
    void terminate(const DictationTransportEvent &event)
    {
        if (m_closing) {
            completeEnd();
            return;
        }
        if (m_terminated)
            return;
        // Set before the broadcast, so a listener that calls back into the transport already finds
        // it terminated.
        m_terminated = true;
        if (!m_events.isClosed())
            m_events.add(event);
        // Completed after the broadcast, so listeners have received the terminal event before
        // endAudio() is released.
        completeEnd();
    }

    void completeEnd()
    {
        if (m_endCompleter && !m_endCompleter->isComplete())
            m_endCompleter->complete();
    }

    Options m_options;
    DictationTransportEvents m_events;
    // Null whenever no connection is current; sendPcm(), endAudio() and connect() all decide by
    // it.
    DictationStreamConnectionPtr m_connection;
    std::optional<OneShot> m_endCompleter;
    std::optional<QDateTime> m_connectedAt;
    // Raised by connect() and by close(). Callbacks compare it with the number they captured and
    // do nothing when the two differ.
    quint64 m_generation = 0;
    bool m_endSent = false;
    bool m_audioSent = false;
    bool m_terminated = false;
    bool m_closing = false;
};

WebSocketDictationStreamTransport::WebSocketDictationStreamTransport()
    : WebSocketDictationStreamTransport(Options{})
{
}

WebSocketDictationStreamTransport::WebSocketDictationStreamTransport(Options options)
    : m_core(std::make_shared<Core>(std::move(options)))
{
}

// Releases only this reference to Core; a coroutine still suspended keeps its own until it
// finishes.
WebSocketDictationStreamTransport::~WebSocketDictationStreamTransport() = default;

DictationTransportEvents &WebSocketDictationStreamTransport::events()
{
    return m_core->events();
}

QCoro::Task<void> WebSocketDictationStreamTransport::connect(DictationStreamSession session)
{
    return m_core->connect(std::move(session));
}

QCoro::Task<void> WebSocketDictationStreamTransport::sendPcm(QByteArray pcm)
{
    return m_core->sendPcm(std::move(pcm));
}

QCoro::Task<void> WebSocketDictationStreamTransport::endAudio()
{
    return m_core->endAudio();
}

QCoro::Task<void> WebSocketDictationStreamTransport::close()
{
    return m_core->close();
}

QCoro::Task<void> WebSocketDictationStreamTransport::dispose()
{
    return m_core->dispose();
}

} // namespace np
