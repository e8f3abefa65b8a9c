/*
 * Builds binary event-stream frames byte by byte for tests. RawEventFrame::bytes() packs the
 * headers into a block, then writes lengths, checksums, block and payload in order, deriving each
 * length or CRC unless the test has set its own value. transcriptFrame() fills in such a frame
 * around a JSON payload.
 */
#include "tests/dictation/event_stream_frames.h"

#ifdef NP_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

namespace np::test {

namespace {

void append32(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

} // namespace

quint32 referenceCrc32(const QByteArray &bytes)
{
#ifdef NP_TEST_HAVE_ZLIB
    return quint32(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
#else
    // Bit by bit, with no table: slow and plainly the textbook CRC-32.
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // 0U - (crc & 1U) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
#endif
}

QByteArray RawEventFrame::bytes() const
{
    QByteArray block;
    for (const auto &header : headers) {
        block.append(char(header.nameLength.value_or(int(header.name.size()))));
        block.append(header.name);
        block.append(char(header.type));
        const int valueLength = header.valueLength.value_or(int(header.value.size()));
        block.append(char(valueLength >> 8)).append(char(valueLength));
        block.append(header.value);
    }
    QByteArray frame;
    // The 16 is the four 32-bit fields, two lengths and two CRCs, so a frame with no headers or
    // payload is 16 bytes long.
    append32(frame, totalLength.value_or(quint32(16 + block.size() + payload.size())));
    append32(frame, headersLength.value_or(quint32(block.size())));
    append32(frame, preludeCrc.value_or(referenceCrc32(frame)));
    frame.append(block).append(payload);
    // Taken over everything written so far, prelude CRC included, so a frame with a wrong
    // preludeCrc still gets a matching message CRC.
    append32(frame, messageCrc.value_or(referenceCrc32(frame)));
    return frame;
}

QList<RawEventHeader> audioEventHeaders()
{
    return {{":content-type", "application/octet-stream"},
            {":event-type", "AudioEvent"},
            {":message-type", "event"}};
}

QByteArray transcriptFrame(const QByteArray &json)
{
    return RawEventFrame{{{":content-type", "application/json"},
                          {":event-type", "TranscriptEvent"},
                          {":message-type", "event"}},
                         json}
        .bytes();
}

} // namespace np::test
