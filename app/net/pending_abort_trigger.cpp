/*
 * Ties a trigger's set membership to a scope, with ownership shared between both.
 */
#include "app/net/pending_abort_trigger.h"

#include <utility>

namespace np {

PendingAbortTrigger::PendingAbortTrigger(Set &pending)
    : m_pending(pending)
    , m_trigger(std::make_shared<HttpAbortTrigger>())
{
    m_pending.insert(m_trigger);
}

PendingAbortTrigger::~PendingAbortTrigger()
{
    m_pending.erase(m_trigger);
    if (!m_trigger->isAborted())
        m_trigger->abort();
}

void PendingAbortTrigger::abortAll(Set &pending)
{
    // Iterating a local set stays valid even if an abort destroys a member's guard, whose
    // destructor erases from `pending`.
    const Set triggers = std::exchange(pending, {});
    for (const auto &trigger : triggers) {
        if (!trigger->isAborted())
            trigger->abort();
    }
}

} // namespace np
