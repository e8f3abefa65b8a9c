/*
 * Builds and parses binary event-stream frames: two lengths, a checksum of those eight bytes, the
 * headers, the payload, and a checksum of all that precedes it. Encoder and decoder share the CRC
 * routine and the big-endian helpers. The decoder checks the lengths before it reads at offsets
 * derived from them, and both checksums before it walks the headers.
 */
#include "tests/support/speech_event_frames.h"

#include <QtEndian>

#include <array>

namespace np::test {

namespace {

std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

void appendBigEndian32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Does no bounds check: four bytes must exist from `at`. The decoder's 16-byte minimum ensures
// that for offsets 0, 4 and 8.
quint32 readBigEndian32(const QByteArray &in, qsizetype at)
{
    return qFromBigEndian<quint32>(in.constData() + at);
}

} // namespace

QByteArray EventStreamFrame::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

quint32 eventStreamCrc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = makeTable();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray encodeEventStreamFrame(const EventStreamHeaders &headers, const QByteArray &payload)
{
    QByteArray encodedHeaders;
    for (const auto &[name, value] : headers) {
        // The length is one byte, so a name must have 1 to 255 bytes; the decoder rejects 0.
        encodedHeaders.append(char(quint8(name.size())));
        encodedHeaders.append(name);
        encodedHeaders.append(char(7));
        encodedHeaders.append(char((value.size() >> 8) & 0xFF));
        encodedHeaders.append(char(value.size() & 0xFF));
        encodedHeaders.append(value);
    }
    QByteArray frame;
    appendBigEndian32(frame, quint32(16 + encodedHeaders.size() + payload.size()));
    appendBigEndian32(frame, quint32(encodedHeaders.size()));
    // The frame holds just the two lengths here, so this checksum covers only them.
    appendBigEndian32(frame, eventStreamCrc32(frame));
    frame.append(encodedHeaders);
    frame.append(payload);
    appendBigEndian32(frame, eventStreamCrc32(frame));
    return frame;
}

std::optional<EventStreamFrame> decodeEventStreamFrame(const QByteArray &frame)
{
    if (frame.size() < 16)
        return std::nullopt;
    const quint32 total = readBigEndian32(frame, 0);
    const quint32 headersLength = readBigEndian32(frame, 4);
    // Widening to 64 bits keeps a huge headers length from wrapping past the check. With a total
    // of 41, headers may take at most 25 bytes: 12 + 25 = 37 = 41 - 4.
    if (total != quint32(frame.size()) || 12 + qint64(headersLength) > qint64(total) - 4)
        return std::nullopt;
    if (readBigEndian32(frame, 8) != eventStreamCrc32(frame.first(8))
        || readBigEndian32(frame, total - 4) != eventStreamCrc32(frame.first(total - 4)))
        return std::nullopt;
    EventStreamFrame decoded;
    qsizetype at = 12;
    const qsizetype end = 12 + headersLength;
    while (at < end) {
        const int nameLength = quint8(frame[at]);
        // The 3 covers the type byte and the two length bytes read below.
        if (nameLength == 0 || at + 1 + nameLength + 3 > end || frame[at + 1 + nameLength] != char(7))
            return std::nullopt;
        const QByteArray name = frame.mid(at + 1, nameLength);
        at += 1 + nameLength + 1;
        const int valueLength = (quint8(frame[at]) << 8) | quint8(frame[at + 1]);
        at += 2;
        if (at + valueLength > end)
            return std::nullopt;
        decoded.headers.append({name, frame.mid(at, valueLength)});
        at += valueLength;
    }
    decoded.payload = frame.mid(end, total - 4 - end);
    return decoded;
}

} // namespace np::test
