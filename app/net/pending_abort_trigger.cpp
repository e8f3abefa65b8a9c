#include "app/net/pending_abort_trigger.h"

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

} // namespace np
