#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace np {

// Answers one message. An empty reply means nobody handled the message (no
// handler, or a method the other side does not implement).
using BinaryReply = std::function<void(const QByteArray &reply)>;

// Handles one incoming message on a channel; may answer later, but only once.
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// One side of the named-channel link between the host and the application.
// Messages sent here arrive at the other side's handler for the same channel name.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger();

    // `reply` may be empty when no answer is wanted.
    virtual void send(const QString &channel, const QByteArray &message, BinaryReply reply = {}) = 0;

    // Replaces the handler of a channel; an empty handler removes it.
    virtual void setMessageHandler(const QString &channel, BinaryMessageHandler handler) = 0;
};

} // namespace np
