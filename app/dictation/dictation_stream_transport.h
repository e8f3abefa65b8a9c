#pragma once

#include "app/dictation/aws_event_stream_codec.h"
#include "app/dictation/aws_medical_transcript_parser.h"
#include "app/dictation/dictation_stream_connection.h"
#include "app/dictation/dictation_stream_session.h"
#include "foundation/sync_broadcast.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace np {

// Checks a stream window before its socket is opened. It holds no state.
class AwsWebSocketEventStreamAudioFramer {
public:
    // Raises a format error unless the URL's scheme is "wss".
    void initialize(const DictationStreamSession &session) const;
};

// The end of audio was not followed by the end of the stream in time.
class DictationStreamTimeoutException : public std::runtime_error {
public:
    explicit DictationStreamTimeoutException(const QString &message);
};

using DictationTransportEvents = SyncBroadcast<DictationTransportEvent>;

// One stream window of live speech recognition at a time: PCM audio out as
// event-stream audio events, transcript results and everything that happens
// to the socket back as one ordered broadcast of events. The same transport
// closes and connects again for each new window.
class DictationStreamTransport {
public:
    virtual ~DictationStreamTransport();

    // The same broadcast for every connection; listen before connect().
    virtual DictationTransportEvents &events() = 0;
    virtual QCoro::Task<void> connect(DictationStreamSession session) = 0;
    virtual QCoro::Task<void> sendPcm(QByteArray pcm) = 0;
    virtual QCoro::Task<void> endAudio() = 0;
    // Drops the connection without emitting an event.
    virtual QCoro::Task<void> close() = 0;
};

struct WebSocketDictationStreamTransportOptions {
    AwsWebSocketEventStreamAudioFramer framer{};
    AwsEventStreamCodec codec{};
    AwsMedicalTranscriptParser parser{};
    // Empty: a WebSocket with the pinned TLS settings (and the build's tunnel).
    DictationStreamConnectionFactory connectionFactory{};
    std::chrono::milliseconds endTimeout = std::chrono::seconds(30);
    // Empty: the process clock.
    std::function<QDateTime()> now{};
};

class WebSocketDictationStreamTransport final : public DictationStreamTransport {
public:
    using Options = WebSocketDictationStreamTransportOptions;

    WebSocketDictationStreamTransport();
    explicit WebSocketDictationStreamTransport(Options options);
    ~WebSocketDictationStreamTransport() override;
    WebSocketDictationStreamTransport(const WebSocketDictationStreamTransport &) = delete;
    WebSocketDictationStreamTransport &operator=(const WebSocketDictationStreamTransport &) = delete;

    DictationTransportEvents &events() override;
    QCoro::Task<void> connect(DictationStreamSession session) override;
    QCoro::Task<void> sendPcm(QByteArray pcm) override;
    QCoro::Task<void> endAudio() override;
    QCoro::Task<void> close() override;
    // close(), then the end of the event broadcast.
    QCoro::Task<void> dispose();

    // The latency ceiling of a final result, in milliseconds.
    static constexpr qint64 maxLatencyMs = qint64(1) << 31;

private:
    class Core;
    std::shared_ptr<Core> m_core;
};

} // namespace np
