#pragma once

#include "foundation/provider.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class BinaryMessenger;
struct ChannelEvent;

// The desktop's text-scale factor as the host reports it on the event
// channel "nolderparvex/windows_text_scale", as a broadcast of optional
// factors (`values`): a usable factor (finite, 1.0 to 2.25), or none while
// no usable factor is known. The first listener starts listening on the
// channel, the last one to leave stops it. One per process, owned by the
// application's container; everything runs on the UI event loop.
class WindowsTextScaleEvents {
public:
    using Listener = std::function<void(std::optional<double> factor)>;

    // Keeps its listener registered while held; closing or destroying it
    // leaves, and is safe after the events are gone.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

        void close();

    private:
        friend class WindowsTextScaleEvents;
        struct Shared;
        Subscription(std::weak_ptr<Shared> shared, quint64 id);

        std::weak_ptr<Shared> m_shared;
        quint64 m_id = 0;
    };

    // With no messenger there is no host to ask: nothing is ever emitted.
    explicit WindowsTextScaleEvents(BinaryMessenger *messenger);
    ~WindowsTextScaleEvents();
    WindowsTextScaleEvents(const WindowsTextScaleEvents &) = delete;
    WindowsTextScaleEvents &operator=(const WindowsTextScaleEvents &) = delete;

    // `values`: the listener hears every factor from now on.
    Subscription listen(Listener listener);

    // Raised at every start and every stop of listening on the channel.
    quint64 listenGeneration() const;

    // The factor an incoming event stands for: a success carrying a number
    // in the usable range; anything else is none.
    static std::optional<double> usableFactor(const ChannelEvent &event);

private:
    std::shared_ptr<Subscription::Shared> m_shared;
};

extern const Provider<WindowsTextScaleEvents> windowsTextScaleEventsProvider;

} // namespace np
