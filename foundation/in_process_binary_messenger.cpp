#include "foundation/in_process_binary_messenger.h"

#include <QHash>

namespace np {

struct InProcessBinaryMessenger::State {
    Dispatcher dispatch;
    QHash<QString, BinaryMessageHandler> handlers;
    std::weak_ptr<State> peer;
};

namespace {

using State = InProcessBinaryMessenger::State;

// Carries the sender's callback to the receiving handler. It answers at most
// once, and answers empty when the last copy goes away unanswered.
class PendingReply {
public:
    PendingReply(BinaryReply callback, std::weak_ptr<State> sender)
        : m_callback(std::move(callback))
        , m_sender(std::move(sender))
    {
    }
    PendingReply(const PendingReply &) = delete;
    PendingReply &operator=(const PendingReply &) = delete;

    ~PendingReply()
    {
        try {
            answer({});
        } catch (...) {
            // A destructor cannot report; the caller at least is not left waiting.
        }
    }

    void answer(const QByteArray &reply)
    {
        if (!m_callback)
            return;
        BinaryReply callback = std::move(m_callback);
        m_callback = nullptr;
        auto sender = m_sender.lock();
        if (!sender)
            return;
        // Checked again when the reply runs: a side destroyed in between takes
        // its callers with it, and their callbacks may refer to them.
        sender->dispatch([callback = std::move(callback), reply, weakSender = m_sender]() {
            if (weakSender.lock())
                callback(reply);
        });
    }

private:
    BinaryReply m_callback;
    std::weak_ptr<State> m_sender;
};

} // namespace

InProcessBinaryMessenger::InProcessBinaryMessenger(Dispatcher dispatcher)
    : m_state(std::make_shared<State>())
{
    m_state->dispatch = dispatcher ? std::move(dispatcher) : Dispatcher([](Task task) { task(); });
}

InProcessBinaryMessenger::~InProcessBinaryMessenger() = default;

void InProcessBinaryMessenger::connect(InProcessBinaryMessenger &first, InProcessBinaryMessenger &second)
{
    first.m_state->peer = second.m_state;
    second.m_state->peer = first.m_state;
}

void InProcessBinaryMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    auto pending = std::make_shared<PendingReply>(std::move(reply), m_state);
    auto receiver = m_state->peer.lock();
    if (!receiver)
        return; // `pending` answers empty as it goes
    std::weak_ptr<State> weakReceiver = receiver;
    receiver->dispatch([weakReceiver, channel, message, pending = std::move(pending)]() mutable {
        auto target = weakReceiver.lock();
        if (!target)
            return;
        // Looked up at delivery, so a handler removed meanwhile receives nothing,
        // and copied, so the handler may replace itself while it runs.
        const BinaryMessageHandler handler = target->handlers.value(channel);
        if (!handler)
            return;
        handler(message,
                [pending = std::move(pending)](const QByteArray &answer) { pending->answer(answer); });
    });
}

void InProcessBinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
{
    if (handler)
        m_state->handlers.insert(channel, std::move(handler));
    else
        m_state->handlers.remove(channel);
}

} // namespace np
