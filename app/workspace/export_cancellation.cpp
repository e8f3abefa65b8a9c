/*
 * Switches a request from running to cancelled once, through a listener table that copies share.
 */
#include "app/workspace/export_cancellation.h"

#include <utility>

namespace np {

void CanonicalExportCancellation::cancel()
{
    if (m_completer.isComplete())
        return;
    // Taken out first: a listener may remove itself, or another, while it runs.
    auto listeners = std::exchange(m_listeners->entries, {});
    // Completed before the listeners run, so a listener that calls cancel() again returns at the
    // top, and one added meanwhile runs at once.
    m_completer.complete();
    for (auto &[id, listener] : listeners)
        listener();
}

CanonicalExportCancellation::ListenerId
CanonicalExportCancellation::addListener(std::function<void()> listener) const
{
    if (isCancelled()) {
        listener();
        return 0;
    }
    const ListenerId id = m_listeners->nextId++;
    m_listeners->entries.emplace(id, std::move(listener));
    return id;
}

void CanonicalExportCancellation::removeListener(ListenerId id) const
{
    m_listeners->entries.erase(id);
}

} // namespace np
