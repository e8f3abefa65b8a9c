#pragma once

#include "foundation/encodable_value.h"
#include "foundation/method_call.h"
#include "foundation/method_error.h"
#include "foundation/method_reply.h"

#include <QByteArray>
#include <QByteArrayView>

namespace np {

// Method calls and reply envelopes over the standard message codec:
//   call:            method name (text), then the argument value
//   success:         0, then the value
//   error:           1, then code (text), message (text or null), details
//   not implemented: the empty message
// Decoding throws MessageCodecException on anything else. Stateless.
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall &call);
    static MethodCall decodeMethodCall(QByteArrayView message);

    static QByteArray encodeSuccessEnvelope(const EncodableValue &value);
    static QByteArray encodeErrorEnvelope(const MethodError &error);
    static QByteArray encodeNotImplemented() { return {}; }

    // Success, Error or NotImplemented; never Undecodable (that is an exception here).
    static MethodReply decodeEnvelope(QByteArrayView message);
};

} // namespace np
