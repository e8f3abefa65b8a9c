#pragma once

#include <functional>
#include <map>

namespace np {

// Lets the owner of a request cancel it from outside, for example when the
// screen that asked for it closes. Fires once; later listeners run at once.
class HttpAbortTrigger {
public:
    using ListenerId = int;

    void abort();
    bool isAborted() const { return m_aborted; }

    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

private:
    bool m_aborted = false;
    ListenerId m_nextId = 1;
    std::map<ListenerId, std::function<void()>> m_listeners;
};

} // namespace np
