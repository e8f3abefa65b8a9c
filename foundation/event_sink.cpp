/*
 * Encodes events and errors into envelopes and sends them on the channel while the shared flag is
 * true. Ending the stream clears that flag, so every copy of the sink falls silent with it.
 */
#include "foundation/event_sink.h"

#include "foundation/standard_method_codec.h"

namespace np {

EventSink::EventSink(BinaryMessenger &messenger, QString channel, std::shared_ptr<bool> active)
    : m_messenger(&messenger)
    , m_channel(std::move(channel))
    , m_active(std::move(active))
{
}

void EventSink::success(const EncodableValue &event)
{
    send(StandardMethodCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const MethodError &error)
{
    send(StandardMethodCodec::encodeErrorEnvelope(error));
}

void EventSink::endOfStream()
{
    // A second call finds the flag false and sends no further end marker.
    if (!*m_active)
        return;
    *m_active = false;
    // The empty message is the end of the stream.
    m_messenger->send(m_channel, QByteArray());
}

void EventSink::send(const QByteArray &message)
{
    if (*m_active)
        m_messenger->send(m_channel, message);
}

} // namespace np
