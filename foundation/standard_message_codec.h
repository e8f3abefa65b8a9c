#pragma once

#include "foundation/encodable_value.h"

#include <QByteArray>
#include <QByteArrayView>

namespace np {

// The binary standard message codec of the host channels. Each value is a type
// byte and its payload; numbers are little-endian; sizes take one byte below
// 254, else 254 and two bytes, else 255 and four bytes; a double is aligned to
// 8 bytes from the start of the message. Stateless.
class StandardMessageCodec {
public:
    // Nested lists and maps deeper than this are refused when decoding.
    static constexpr int MaxDepth = 64;

    static QByteArray encode(const EncodableValue &value);
    // The whole message must be exactly one value; throws MessageCodecException.
    static EncodableValue decode(QByteArrayView message);

    // Building blocks for composite messages (method calls and envelopes).
    // Alignment is relative to the start of `buffer` and of `message`.
    static void writeValue(QByteArray &buffer, const EncodableValue &value);
    static EncodableValue readValue(QByteArrayView message, qsizetype &offset);
};

} // namespace np
