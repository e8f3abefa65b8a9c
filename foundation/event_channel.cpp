/*
 * Carries both ends of an event stream over one named messenger channel. The serving side answers
 * the method calls listen and cancel, and hands the source a sink tied to the current stream by a
 * shared flag. Clearing that flag silences the sinks of a stream that was cancelled, refused or
 * replaced. The listening side installs a message handler under the same name, and incoming
 * messages are decoded into channel events before the callback sees them.
 */
#include "foundation/event_channel.h"

#include "foundation/message_codec_exception.h"
#include "foundation/standard_method_codec.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace np {
namespace {

// The empty message is tested before decoding, since it marks the end and is no envelope. A
// MessageCodecException becomes an Undecodable event, so the listener still hears of a malformed
// message.
ChannelEvent decodeEvent(const QByteArray &message)
{
    ChannelEvent event;
    if (message.isEmpty()) {
        event.kind = ChannelEvent::Kind::EndOfStream;
        return event;
    }
    try {
        MethodReply envelope = StandardMethodCodec::decodeEnvelope(message);
        if (envelope.kind() == MethodReply::Kind::Success) {
            event.kind = ChannelEvent::Kind::Event;
            event.value = envelope.value();
        } else {
            event.kind = ChannelEvent::Kind::Error;
            event.error = envelope.error();
        }
    } catch (const MessageCodecException &) {
        event.kind = ChannelEvent::Kind::Undecodable;
    }
    return event;
}

} // namespace

EventChannel::EventChannel(BinaryMessenger &messenger, QString name)
    : m_messenger(&messenger)
    , m_name(std::move(name))
{
}

void EventChannel::setStreamHandler(StreamHandler handler)
{
    if (!handler.onListen) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    struct Stream {
        StreamHandler handler;
        std::shared_ptr<bool> active;
    };
    // Shared because the call handler and stop work on the same state, which must outlast this
    // method and persist between calls.
    auto stream = std::make_shared<Stream>(Stream{std::move(handler), nullptr});
    BinaryMessenger *messenger = m_messenger;
    const QString name = m_name;

    // Needs an active stream, as it dereferences the flag. The flag is cleared before onCancel
    // runs, so events sent from there are dropped.
    auto stop = [stream](const EncodableValue &arguments) -> std::optional<MethodError> {
        *stream->active = false;
        stream->active.reset();
        return stream->handler.onCancel ? stream->handler.onCancel(arguments) : std::nullopt;
    };

    MethodChannel(*m_messenger, m_name)
        .setMethodCallHandler([stream, messenger, name, stop](const MethodCall &call, MethodResult result) {
            if (call.method == u"listen"_s) {
                // A second listen replaces the first stream, which is cancelled.
                if (stream->active)
                    stop(EncodableValue());
                // Each listen gets its own flag, so sinks of an earlier stream stay silent instead
                // of coming back to life.
                stream->active = std::make_shared<bool>(true);
                auto active = stream->active;
                const auto refused =
                    stream->handler.onListen(call.arguments, EventSink(*messenger, name, active));
                if (refused) {
                    *active = false;
                    // onListen may have led to another listen or a cancel meanwhile; only this
                    // call's own flag may be taken down.
                    if (stream->active == active)
                        stream->active.reset();
                    result.error(*refused);
                } else {
                    result.success();
                }
            } else if (call.method == u"cancel"_s) {
                if (!stream->active) {
                    result.error({u"error"_s, u"No active stream to cancel"_s, {}});
                    return;
                }
                const auto refused = stop(call.arguments);
                if (refused)
                    result.error(*refused);
                else
                    result.success();
            } else {
                result.notImplemented();
            }
        });
}

void EventChannel::listen(EventHandler onEvent, const EncodableValue &arguments,
                          MethodChannel::ReplyHandler onListenReply)
{
    // The handler goes in before the call, or events sent while listen is being answered would be
    // lost.
    m_messenger->setMessageHandler(
        m_name, [onEvent = std::move(onEvent)](const QByteArray &message, BinaryReply reply) {
            if (reply)
                reply(QByteArray());
            onEvent(decodeEvent(message));
        });
    MethodChannel(*m_messenger, m_name).invokeMethod(u"listen"_s, arguments, std::move(onListenReply));
}

void EventChannel::cancel(const EncodableValue &arguments, MethodChannel::ReplyHandler onCancelReply)
{
    m_messenger->setMessageHandler(m_name, {});
    MethodChannel(*m_messenger, m_name).invokeMethod(u"cancel"_s, arguments, std::move(onCancelReply));
}

} // namespace np
