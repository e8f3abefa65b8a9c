/*
 * Turns the host's text-scale event channel into a broadcast to registered listeners. The state
 * sits in a Shared block owned by WindowsTextScaleEvents; subscriptions and the channel's
 * listening callbacks hold it weakly, so they may outlive it. The first listener starts the
 * channel and the last one to leave cancels it. Incoming events pass through usableFactor() to
 * emitValue(), which calls the listeners.
 */
#include "app/shell/windows_text_scale_events.h"

#include "app/net/platform_services_provider.h"
#include "foundation/channel_event.h"
#include "foundation/event_channel.h"
#include "foundation/host_channel_names.h"
#include "foundation/method_reply.h"

#include <map>
#include <vector>

namespace np {

struct WindowsTextScaleEvents::Subscription::Shared : std::enable_shared_from_this<Shared> {
    BinaryMessenger *messenger = nullptr;
    quint64 generation = 0;
    quint64 nextId = 1;
    std::map<quint64, Listener> listeners;

    void start()
    {
        // The callbacks below remember the number of their own listening. With one listener that
        // joins, leaves and joins again, the number goes 1, 2, 3: a late event of the first
        // listening remembers 1, finds 3 and is dropped, although there is a listener again.
        const quint64 remembered = ++generation;
        if (messenger == nullptr)
            return;
        const std::weak_ptr<Shared> weak = weak_from_this();
        // Anything of an earlier listening, or after the last listener left, is dropped.
        const auto current = [weak, remembered]() -> std::shared_ptr<Shared> {
            auto shared = weak.lock();
            if (!shared || shared->generation != remembered || shared->listeners.empty())
                return nullptr;
            return shared;
        };
        EventChannel(*messenger, QString(windowsTextScaleChannel))
            .listen(
                [current](const ChannelEvent &event) {
                    if (const auto shared = current())
                        shared->emitValue(usableFactor(event));
                },
                {},
                [current](const MethodReply &reply) {
                    if (reply.isSuccess())
                        return;
                    // A refused listen is passed on as no factor, so listeners do not wait for a
                    // value that will not come.
                    if (const auto shared = current())
                        shared->emitValue(std::nullopt);
                });
    }

    void stop()
    {
        ++generation;
        if (messenger == nullptr)
            return;
        // The host may be gone or have nothing to cancel; either is fine.
        EventChannel(*messenger, QString(windowsTextScaleChannel)).cancel({}, [](const MethodReply &) {});
    }

    void emitValue(std::optional<double> factor)
    {
        // Copied: a listener may leave, or another join, while it hears this.
        std::vector<std::pair<quint64, Listener>> snapshot(listeners.begin(), listeners.end());
        for (const auto &[id, listener] : snapshot) {
            // A listener that an earlier one removed during this round is skipped; one that joined
            // during it is not in the snapshot and first hears the next value.
            if (listeners.contains(id))
                listener(factor);
        }
    }

    void leave(quint64 id)
    {
        // erase() gives 0 for an id that has already left, so a repeated leave does not stop the
        // channel twice.
        if (listeners.erase(id) != 0 && listeners.empty())
            stop();
    }
};

WindowsTextScaleEvents::Subscription::Subscription(std::weak_ptr<Shared> shared, quint64 id)
    : m_shared(std::move(shared))
    , m_id(id)
{
}

WindowsTextScaleEvents::Subscription::~Subscription()
{
    close();
}

// The source is left with id 0, which belongs to no listener because ids start at 1, so its own
// close() does nothing.
WindowsTextScaleEvents::Subscription::Subscription(Subscription &&other) noexcept
    : m_shared(std::move(other.m_shared))
    , m_id(std::exchange(other.m_id, 0))
{
}

WindowsTextScaleEvents::Subscription &
WindowsTextScaleEvents::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        close();
        m_shared = std::move(other.m_shared);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void WindowsTextScaleEvents::Subscription::close()
{
    // The local pointer keeps the block alive while leave() runs, even if its owner lets go of it
    // meanwhile.
    const auto shared = m_shared.lock();
    m_shared.reset();
    if (shared && m_id != 0)
        shared->leave(m_id);
    m_id = 0;
}

WindowsTextScaleEvents::WindowsTextScaleEvents(BinaryMessenger *messenger)
    : m_shared(std::make_shared<Subscription::Shared>())
{
    m_shared->messenger = messenger;
}

WindowsTextScaleEvents::~WindowsTextScaleEvents()
{
    if (!m_shared->listeners.empty()) {
        m_shared->listeners.clear();
        m_shared->stop();
    }
}

WindowsTextScaleEvents::Subscription WindowsTextScaleEvents::listen(Listener listener)
{
    const quint64 id = m_shared->nextId++;
    // Read before the insertion, while start() comes after it, because the callbacks drop whatever
    // arrives while there are no listeners. A later joiner does not get the last factor replayed.
    const bool first = m_shared->listeners.empty();
    m_shared->listeners.emplace(id, std::move(listener));
    if (first)
        m_shared->start();
    return Subscription(m_shared, id);
}

quint64 WindowsTextScaleEvents::listenGeneration() const
{
    return m_shared->generation;
}

std::optional<double> WindowsTextScaleEvents::usableFactor(const ChannelEvent &event)
{
    if (event.kind != ChannelEvent::Kind::Event)
        return std::nullopt;
    const auto number = event.value.toNumber();
    if (!number || !isUsableTextScaleFactor(*number))
        return std::nullopt;
    return number;
}

const Provider<WindowsTextScaleEvents> windowsTextScaleEventsProvider([](Ref &ref) {
    // The host's messenger outlives the container's values.
    return std::make_shared<WindowsTextScaleEvents>(ref.read(hostMessengerProvider)->messenger);
});

} // namespace np
