/*
 * Turns audio payloads into binary event-stream frames and takes received frames apart into string
 * headers and payload. A frame is two 4-byte lengths, a checksum over those 8 bytes, the headers,
 * the payload and a checksum over everything before it, with all integers big-endian. Both
 * directions use the same checksum and mirrored byte helpers, so a change of layout must be made
 * in encodeFrame and decode together. Apart from the constant checksum table nothing is kept
 * between calls.
 */
#include "app/dictation/aws_event_stream_codec.h"

#include "foundation/format_exception.h"
#include "foundation/utf8.h"

#include <array>
#include <cstring>
#include <span>
#include <string_view>

using namespace Qt::StringLiterals;

namespace np {

namespace {

constexpr quint8 kStringHeaderType = 7;
// The encoder writes a name's length in one byte, so 255 is the longest that fits; the two-byte
// value length gives the 65535 below.
constexpr qsizetype kMaxHeaderNameLength = 255;
constexpr qsizetype kMaxHeaderValueLength = 65535;
constexpr qsizetype kPreludeLength = 12;

struct HeaderBytes {
    std::string_view name;
    std::string_view value;
};

// Every audio event carries these, in this order.
constexpr std::array<HeaderBytes, 3> kAudioEventHeaders{{
    {":content-type", "application/octet-stream"},
    {":event-type", "AudioEvent"},
    {":message-type", "event"},
}};

// Entry n is what byte n becomes after eight steps through the reflected polynomial. For n = 128,
// seven shifts bring the bit down to 1 and the eighth step yields 0xEDB88320.
const std::array<quint32, 256> &crc32Table()
{
    // Built by the first checksum and never changed afterwards.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

// Takes one table step for each byte. An empty range gives 0, since the two inversions cancel.
quint32 crc32Of(const char *data, qsizetype size)
{
    const auto &table = crc32Table();
    const auto *at = reinterpret_cast<const unsigned char *>(data);
    const auto *const end = at + size;
    quint32 crc = 0xFFFFFFFFU;
    while (at != end)
        crc = table[(crc ^ *at++) & 0xFFU] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

void put32(char *at, quint32 value)
{
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

void put16(char *at, quint16 value)
{
    at[0] = char(value >> 8);
    at[1] = char(value);
}

quint32 get32(const char *at)
{
    // Read as unsigned, because a plain char of 0x80 or more may be negative and would spread its
    // sign over the higher bytes.
    const auto *bytes = reinterpret_cast<const unsigned char *>(at);
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

quint16 get16(const char *at)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(at);
    return quint16(quint16(bytes[0]) << 8 | bytes[1]);
}

// Checks before converting, because QString::fromUtf8 would replace bad bytes instead of reporting
// them.
QString strictUtf8(const char *data, qsizetype size)
{
    const QByteArrayView bytes(data, size);
    if (!isValidUtf8(bytes))
        throw FormatException(u"AWS EventStream header is not valid UTF-8"_s);
    return QString::fromUtf8(bytes);
}

// Works in two passes: the first checks the headers and adds up their size, the second fills a
// buffer of exactly the resulting size. The three audio headers take 41 + 25 + 22 = 88 bytes, so
// an audio frame is 104 bytes plus its payload.
QByteArray encodeFrame(std::span<const HeaderBytes> headers, QByteArrayView payload)
{
    qsizetype headersLength = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto &header = headers[i];
        bool repeated = false;
        for (std::size_t j = 0; j < i; ++j)
            repeated = repeated || headers[j].name == header.name;
        if (header.name.empty() || qsizetype(header.name.size()) > kMaxHeaderNameLength
            || qsizetype(header.value.size()) > kMaxHeaderValueLength || repeated)
            throw FormatException(u"Invalid AWS EventStream header"_s);
        // Name length byte, name, type byte, two-byte value length, value.
        headersLength += 1 + qsizetype(header.name.size()) + 1 + 2 + qsizetype(header.value.size());
    }
    if (headersLength > AwsEventStreamCodec::kMaxHeadersLength)
        throw FormatException(u"AWS EventStream headers are too large"_s);
    // Compared this way round so that no sum can overflow.
    if (payload.size()
        > AwsEventStreamCodec::kMaxFrameLength - AwsEventStreamCodec::kFrameOverhead - headersLength)
        throw FormatException(u"AWS EventStream message is too large"_s);

    const qsizetype total = AwsEventStreamCodec::kFrameOverhead + headersLength + payload.size();
    QByteArray frame(total, Qt::Uninitialized);
    char *const begin = frame.data();
    put32(begin, quint32(total));
    put32(begin + 4, quint32(headersLength));
    put32(begin + 8, crc32Of(begin, 8));
    char *at = begin + kPreludeLength;
    for (const auto &header : headers) {
        *at++ = char(header.name.size());
        std::memcpy(at, header.name.data(), header.name.size());
        at += header.name.size();
        *at++ = char(kStringHeaderType);
        put16(at, quint16(header.value.size()));
        at += 2;
        std::memcpy(at, header.value.data(), header.value.size());
        at += header.value.size();
    }
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.isEmpty())
        std::memcpy(at, payload.data(), payload.size());
    // Comes last because it covers all earlier bytes, the prelude checksum included.
    put32(begin + total - 4, crc32Of(begin, total - 4));
    return frame;
}

} // namespace

// Compares names exactly, case included. A header with an empty value is returned as an empty
// string, not as none.
std::optional<QString> AwsEventStreamMessage::header(QStringView name) const
{
    for (const auto &[headerName, value] : headers) {
        if (headerName == name)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> AwsEventStreamMessage::messageType() const
{
    return header(u":message-type");
}

std::optional<QString> AwsEventStreamMessage::eventType() const
{
    return header(u":event-type");
}

std::optional<QString> AwsEventStreamMessage::exceptionType() const
{
    if (auto type = header(u":exception-type"))
        return type;
    if (messageType() == u"exception"_s)
        return eventType();
    return std::nullopt;
}

QByteArray AwsEventStreamCodec::encode(QByteArrayView payload) const
{
    return encodeFrame(kAudioEventHeaders, payload);
}

QByteArray AwsEventStreamCodec::encodeEndEvent() const
{
    return encode({});
}

AwsEventStreamMessage AwsEventStreamCodec::decode(QByteArrayView frame) const
{
    // Length and prelude are checked before any checksum is computed, so a
    // wrong size costs nothing.
    if (frame.size() < kFrameOverhead || frame.size() > kMaxFrameLength)
        throw FormatException(u"Invalid AWS EventStream message length"_s);
    const char *const begin = frame.data();
    const qsizetype total = get32(begin);
    const qsizetype headersLength = get32(begin + 4);
    // The view must hold exactly one frame. Four bytes stay reserved for the message checksum: in
    // a frame of 104 bytes the headers may take at most 88.
    if (total != frame.size() || headersLength > kMaxHeadersLength
        || kPreludeLength + headersLength > total - 4)
        throw FormatException(u"Invalid AWS EventStream prelude"_s);
    if (get32(begin + 8) != crc32Of(begin, 8))
        throw FormatException(u"AWS EventStream prelude CRC mismatch"_s);
    if (get32(begin + total - 4) != crc32Of(begin, total - 4))
        throw FormatException(u"AWS EventStream message CRC mismatch"_s);

    AwsEventStreamMessage message;
    const qsizetype headersEnd = kPreludeLength + headersLength;
    qsizetype at = kPreludeLength;
    while (at < headersEnd) {
        const qsizetype nameLength = quint8(begin[at]);
        // Name, type byte and value length must all fit before the payload.
        if (nameLength == 0 || at + 1 + nameLength + 1 + 2 > headersEnd)
            throw FormatException(u"Invalid AWS EventStream header name"_s);
        QString name = strictUtf8(begin + at + 1, nameLength);
        at += 1 + nameLength;
        const quint8 type = quint8(begin[at]);
        if (type != kStringHeaderType)
            throw FormatException(u"Unsupported AWS EventStream header type "_s + QString::number(type));
        const qsizetype valueLength = get16(begin + at + 1);
        at += 3;
        // Also refuses a repeated name, which keeps names unique; header() returns an optional, so
        // an earlier header with an empty value counts too.
        if (at + valueLength > headersEnd || message.header(name))
            throw FormatException(u"Invalid AWS EventStream header value"_s);
        QString value = strictUtf8(begin + at, valueLength);
        at += valueLength;
        message.headers.append({std::move(name), std::move(value)});
    }
    if (at != headersEnd)
        throw FormatException(u"AWS EventStream headers are truncated"_s);
    // Constructing from pointer and length copies the bytes, so the message may outlive the frame.
    message.payload = QByteArray(begin + headersEnd, total - 4 - headersEnd);
    return message;
}

quint32 awsEventStreamCrc32(QByteArrayView bytes)
{
    return crc32Of(bytes.data(), bytes.size());
}

} // namespace np
