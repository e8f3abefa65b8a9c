/*
 * Translates between method calls and the byte messages of a messenger. Outgoing calls are encoded
 * and their reply bytes decoded for the caller; incoming messages are decoded and handed to the
 * handler with a result object that carries the answer back. The registered callbacks capture no
 * channel, so they outlive the handle that set them.
 */
#include "foundation/method_channel.h"

#include "foundation/message_codec_exception.h"
#include "foundation/standard_method_codec.h"

namespace np {

MethodChannel::MethodChannel(BinaryMessenger &messenger, QString name)
    : m_messenger(&messenger)
    , m_name(std::move(name))
{
}

void MethodChannel::invokeMethod(const QString &method, const EncodableValue &arguments, ReplyHandler onReply)
{
    const QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    if (!onReply) {
        m_messenger->send(m_name, message);
        return;
    }
    m_messenger->send(m_name, message, [onReply = std::move(onReply)](const QByteArray &reply) {
        MethodReply decoded = MethodReply::undecodable();
        try {
            decoded = StandardMethodCodec::decodeEnvelope(reply);
        } catch (const MessageCodecException &) {
            // Stays undecodable: a garbled answer is a failed call, not a crash.
        }
        // Called outside the try block, so a codec exception thrown by the caller's own handler is
        // not taken for a garbled reply.
        onReply(decoded);
    });
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const MessageCodecException &) {
                // The messenger may pass an empty reply, which cannot be called.
                if (reply)
                    reply(StandardMethodCodec::encodeNotImplemented());
                return;
            }
            handler(call, MethodResult(std::move(reply)));
        });
}

} // namespace np
