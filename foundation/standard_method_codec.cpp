/*
 * Translates method calls and their replies to and from bytes, leaving the encoding of single
 * values to StandardMessageCodec. Encoders append to one buffer in a fixed field order, and
 * decoders walk the same order with a shared offset that each readValue call moves past the value
 * it read. A reply is told apart by its first byte, or by having no bytes at all. Both decoders
 * finish with the same check that nothing is left over.
 */
#include "foundation/standard_method_codec.h"

#include "foundation/message_codec_exception.h"
#include "foundation/standard_message_codec.h"

namespace np {
namespace {

constexpr char successTag = 0;
constexpr char errorTag = 1;

// Needed because readValue stops after one value and does not look at what follows it.
void expectEnd(QByteArrayView message, qsizetype offset)
{
    if (offset != message.size())
        throw MessageCodecException("message has trailing bytes");
}

} // namespace

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call)
{
    QByteArray buffer;
    StandardMessageCodec::writeValue(buffer, call.method);
    StandardMessageCodec::writeValue(buffer, call.arguments);
    return buffer;
}

MethodCall StandardMethodCodec::decodeMethodCall(QByteArrayView message)
{
    qsizetype offset = 0;
    EncodableValue method = StandardMessageCodec::readValue(message, offset);
    // The pointer refers into `method`, so that value must stay alive until the call below has
    // copied the text.
    const auto *name = method.getIf<QString>();
    if (name == nullptr)
        throw MessageCodecException("method name is not text");
    MethodCall call{*name, StandardMessageCodec::readValue(message, offset)};
    expectEnd(message, offset);
    return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue &value)
{
    // The tag must be in the buffer before the value, since alignment counts from the buffer's
    // start: for a double, the tag is byte 0, the type byte is 1, and the payload is padded to
    // begin at 8.
    QByteArray buffer(1, successTag);
    StandardMessageCodec::writeValue(buffer, value);
    return buffer;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError &error)
{
    QByteArray buffer(1, errorTag);
    StandardMessageCodec::writeValue(buffer, error.code);
    // A missing message still takes its place as null, otherwise the decoder would read the
    // details as the message.
    StandardMessageCodec::writeValue(buffer,
                                     error.message ? EncodableValue(*error.message) : EncodableValue());
    StandardMessageCodec::writeValue(buffer, error.details);
    return buffer;
}

MethodReply StandardMethodCodec::decodeEnvelope(QByteArrayView message)
{
    // This must come before front(), which needs at least one byte.
    if (message.isEmpty())
        return MethodReply::notImplemented();
    // Skips the tag by offset instead of slicing it off, so that doubles stay aligned to the start
    // of the whole message, as the encoder wrote them.
    qsizetype offset = 1;
    if (message.front() == successTag) {
        EncodableValue value = StandardMessageCodec::readValue(message, offset);
        expectEnd(message, offset);
        return MethodReply::success(std::move(value));
    }
    if (message.front() != errorTag)
        throw MessageCodecException("unknown envelope");
    const EncodableValue code = StandardMessageCodec::readValue(message, offset);
    const EncodableValue text = StandardMessageCodec::readValue(message, offset);
    EncodableValue details = StandardMessageCodec::readValue(message, offset);
    // Some engines append a stack trace (text or null) after the details.
    if (offset < message.size()) {
        // The trace is read to move the offset and to check its type, then dropped; MethodError is
        // built without it.
        const EncodableValue trace = StandardMessageCodec::readValue(message, offset);
        if (!trace.isNull() && trace.getIf<QString>() == nullptr)
            throw MessageCodecException("error stack trace is not text");
    }
    expectEnd(message, offset);
    // The dereference of the code's text further down relies on this check.
    if (code.getIf<QString>() == nullptr)
        throw MessageCodecException("error code is not text");
    if (!text.isNull() && text.getIf<QString>() == nullptr)
        throw MessageCodecException("error message is not text");
    MethodError error{*code.getIf<QString>(), std::nullopt, std::move(details)};
    if (const auto *messageText = text.getIf<QString>())
        error.message = *messageText;
    return MethodReply::failure(std::move(error));
}

} // namespace np
