// Messages of the host channels, as the other side of a channel may send
// them: a value, a method call or a reply envelope. Whatever decodes must
// encode again, and what that gives must decode to the same bytes once more:
// a value that crossed a channel once can cross it again unchanged.

#include "foundation/message_codec_exception.h"
#include "foundation/standard_message_codec.h"
#include "foundation/standard_method_codec.h"
#include "fuzz/reader_fuzzing.h"

#include <exception>
#include <string>

using namespace np;
using namespace np::fuzzing;

namespace {

// Decodes, and on success checks that the encoded form is stable: encoding
// what decoded, decoding that and encoding again gives the same bytes.
// Bytes, not values, are compared so that a NaN still counts as itself.
template<typename Decode, typename Encode>
void checkRoundTrip(const char *reader, QByteArrayView message, const Decode &decode, const Encode &encode)
{
    QByteArray first;
    try {
        first = encode(decode(message));
    } catch (const MessageCodecException &) {
        return; // refused, as any malformed message must be
    } catch (const std::exception &error) {
        fail(reader, std::string("unexpected exception escaped: ") + error.what());
    }
    QByteArray second;
    try {
        second = encode(decode(first));
    } catch (const std::exception &error) {
        fail(reader, std::string("its own encoding does not decode: ") + error.what());
    }
    if (first != second)
        fail(reader, "its own encoding does not read back to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data), qsizetype(size));
    checkRoundTrip("StandardMessageCodec::decode", message, &StandardMessageCodec::decode,
                   &StandardMessageCodec::encode);
    checkRoundTrip("StandardMethodCodec::decodeMethodCall", message, &StandardMethodCodec::decodeMethodCall,
                   &StandardMethodCodec::encodeMethodCall);
    checkRoundTrip("StandardMethodCodec::decodeEnvelope", message, &StandardMethodCodec::decodeEnvelope,
                   [](const MethodReply &reply) {
                       switch (reply.kind()) {
                       case MethodReply::Kind::Success:
                           return StandardMethodCodec::encodeSuccessEnvelope(reply.value());
                       case MethodReply::Kind::Error:
                           return StandardMethodCodec::encodeErrorEnvelope(reply.error());
                       case MethodReply::Kind::NotImplemented:
                           return StandardMethodCodec::encodeNotImplemented();
                       case MethodReply::Kind::Undecodable:
                           break;
                       }
                       fail("StandardMethodCodec::decodeEnvelope",
                            "an undecodable reply instead of an exception");
                   });
    return 0;
}
