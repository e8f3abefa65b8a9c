#pragma once

#include "foundation/binary_messenger.h"
#include "foundation/encodable_value.h"
#include "foundation/method_call.h"
#include "foundation/method_reply.h"
#include "foundation/method_result.h"

#include <QString>

#include <functional>

namespace np {

// Named method calls over a messenger with the standard method codec. The
// channel is a light handle: several may name the same channel, and the
// messenger must outlive it.
class MethodChannel {
public:
    using MethodCallHandler = std::function<void(const MethodCall &call, MethodResult result)>;
    using ReplyHandler = std::function<void(const MethodReply &reply)>;

    MethodChannel(BinaryMessenger &messenger, QString name);

    const QString &name() const { return m_name; }

    // Calls the other side. `onReply` gets exactly one reply, unless the other
    // side never answers (a time-out is the caller's business).
    void invokeMethod(const QString &method, const EncodableValue &arguments = {}, ReplyHandler onReply = {});

    // Serves calls from the other side; an empty handler removes it. A call
    // that cannot be decoded is answered as not implemented.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger *m_messenger;
    QString m_name;
};

} // namespace np
