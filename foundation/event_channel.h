#pragma once

#include "foundation/binary_messenger.h"
#include "foundation/channel_event.h"
#include "foundation/encodable_value.h"
#include "foundation/event_sink.h"
#include "foundation/method_channel.h"
#include "foundation/method_error.h"

#include <QString>

#include <functional>
#include <optional>

namespace np {

// A stream of events over a messenger. The listening side sends the method
// calls "listen" and "cancel" and receives envelopes: a success envelope is an
// event, an error envelope an error event, the empty message the end of the
// stream. The serving side answers those calls and sends through an EventSink.
// A light handle like MethodChannel; the messenger must outlive it.
class EventChannel {
public:
    struct StreamHandler {
        // Starts the stream; returning an error refuses the listen.
        std::function<std::optional<MethodError>(const EncodableValue &arguments, EventSink sink)> onListen;
        // Stops it; may be empty.
        std::function<std::optional<MethodError>(const EncodableValue &arguments)> onCancel;
    };
    using EventHandler = std::function<void(const ChannelEvent &event)>;

    EventChannel(BinaryMessenger &messenger, QString name);

    const QString &name() const { return m_name; }

    // Serving side. A handler without onListen removes it.
    void setStreamHandler(StreamHandler handler);

    // Listening side: installs `onEvent` for the channel, then calls "listen".
    void listen(EventHandler onEvent, const EncodableValue &arguments = {},
                MethodChannel::ReplyHandler onListenReply = {});
    // Removes the event handler first, so nothing arrives after this, then calls "cancel".
    void cancel(const EncodableValue &arguments = {}, MethodChannel::ReplyHandler onCancelReply = {});

private:
    BinaryMessenger *m_messenger;
    QString m_name;
};

} // namespace np
