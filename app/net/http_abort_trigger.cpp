/*
 * Keeps listeners in a map by rising id, so abort runs them in the order they were added.
 */
#include "app/net/http_abort_trigger.h"

namespace np {

void HttpAbortTrigger::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    // Moved out first, so a listener that calls removeListener on this trigger does not change the
    // map being walked.
    auto listeners = std::move(m_listeners);
    m_listeners.clear();
    for (auto &[id, listener] : listeners)
        listener();
}

HttpAbortTrigger::ListenerId HttpAbortTrigger::addListener(std::function<void()> listener)
{
    if (m_aborted) {
        listener();
        // Stored ids start at 1, so handing this 0 to removeListener does nothing.
        return 0;
    }
    const ListenerId id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void HttpAbortTrigger::removeListener(ListenerId id)
{
    m_listeners.erase(id);
}

} // namespace np
