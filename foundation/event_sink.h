#pragma once

#include "foundation/binary_messenger.h"
#include "foundation/encodable_value.h"
#include "foundation/method_error.h"

#include <QString>

#include <memory>

namespace np {

// Where the serving side of an event channel sends its events. A sink goes
// quiet when the stream ends, is cancelled or is listened to afresh, so a
// source that reports late cannot reach a listener that has moved on.
class EventSink {
public:
    void success(const EncodableValue &event);
    void error(const MethodError &error);
    void endOfStream();

    bool isActive() const { return *m_active; }

private:
    friend class EventChannel;
    EventSink(BinaryMessenger &messenger, QString channel, std::shared_ptr<bool> active);

    void send(const QByteArray &message);

    BinaryMessenger *m_messenger;
    QString m_channel;
    std::shared_ptr<bool> m_active;
};

} // namespace np
