#pragma once

#include "foundation/one_shot.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace np {

// The stop button of one export or exchange request. The request layer
// listens for it and ends its transfer at once instead of after its
// time-out. Copies share one completion; cancelling completes it once,
// later calls do nothing.
class CanonicalExportCancellation {
public:
    using ListenerId = int;

    CanonicalExportCancellation() = default;

    bool isCancelled() const { return m_completer.isComplete(); }
    // Marks it cancelled, resumes the waiters, then runs each listener once.
    void cancel();

    // Completes when the request is cancelled; waiters resume inside cancel().
    QCoro::Task<void> cancelled() const { return m_completer.wait(); }
    const OneShot &trigger() const { return m_completer; }

    // Runs `listener` inside cancel(), or at once (returning 0) when already
    // cancelled. A request removes its listener however it ends.
    ListenerId addListener(std::function<void()> listener) const;
    void removeListener(ListenerId id) const;
    // Copies of one cancellation are the same request.
    bool operator==(const CanonicalExportCancellation &other) const
    {
        return m_listeners == other.m_listeners;
    }

    // Listeners still registered.
    std::size_t listenerCount() const { return m_listeners->entries.size(); }

private:
    struct Listeners {
        ListenerId nextId = 1;
        std::map<ListenerId, std::function<void()>> entries;
    };

    OneShot m_completer;
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
};

} // namespace np
