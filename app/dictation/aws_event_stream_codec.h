#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace np {

// One decoded event-stream frame: its string headers in frame order (names
// are unique within a frame) and a copy of its payload.
struct AwsEventStreamMessage {
    QList<std::pair<QString, QString>> headers;
    QByteArray payload;

    std::optional<QString> header(QStringView name) const;
    std::optional<QString> messageType() const; // ":message-type"
    std::optional<QString> eventType() const;   // ":event-type"
    // ":exception-type"; an exception message without one names its kind
    // in ":event-type".
    std::optional<QString> exceptionType() const;

    bool operator==(const AwsEventStreamMessage &) const = default;
};

// Writes audio events and reads the frames of the streaming speech service.
// Holds no state: one constant instance serves every stream. Every refusal
// is a FormatException.
class AwsEventStreamCodec {
public:
    // Headers at most, and a whole frame at most, in bytes.
    static constexpr qsizetype kMaxHeadersLength = 131072;
    static constexpr qsizetype kMaxFrameLength = 4194304;
    // The prelude, its checksum and the message checksum.
    static constexpr qsizetype kFrameOverhead = 16;

    // One audio event carrying `payload` (PCM16 audio).
    QByteArray encode(QByteArrayView payload) const;
    // The empty audio event that tells the service the audio has ended.
    QByteArray encodeEndEvent() const;
    AwsEventStreamMessage decode(QByteArrayView frame) const;
};

// CRC-32 as zlib computes it (reflected, initial value and final XOR all ones).
quint32 awsEventStreamCrc32(QByteArrayView bytes);

} // namespace np
