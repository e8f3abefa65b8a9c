#pragma once

#include "foundation/binary_messenger.h"

#include <functional>
#include <memory>

namespace np {

// A messenger whose other side lives in the same process: two instances are
// connected and each delivers to the other's handlers. No QObject and no
// global state, so it can sit in both the host and the application.
//
// Delivery and replies go through the dispatcher of the side that receives
// them; the default runs them at once, inside send(). The host passes one that
// queues onto its event loop. Single-threaded: use both sides from one thread.
//
// A handler that drops its reply without answering (including by throwing)
// answers empty, so a caller never waits for an answer that cannot come.
class InProcessBinaryMessenger final : public BinaryMessenger {
public:
    using Task = std::function<void()>;
    using Dispatcher = std::function<void(Task task)>;

    explicit InProcessBinaryMessenger(Dispatcher dispatcher = {});
    ~InProcessBinaryMessenger() override;
    InProcessBinaryMessenger(const InProcessBinaryMessenger &) = delete;
    InProcessBinaryMessenger &operator=(const InProcessBinaryMessenger &) = delete;

    // Links two sides; either may be destroyed first, after which sends to it
    // answer empty and late replies from it are dropped.
    static void connect(InProcessBinaryMessenger &first, InProcessBinaryMessenger &second);

    void send(const QString &channel, const QByteArray &message, BinaryReply reply = {}) override;
    void setMessageHandler(const QString &channel, BinaryMessageHandler handler) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace np
