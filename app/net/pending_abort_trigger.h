#pragma once

#include "app/net/http_abort_trigger.h"

#include <memory>
#include <set>

namespace np {

// The abort trigger of one request while it runs: a member of its owner's
// set of pending triggers (which the owner fires when it closes or its
// identity goes), taken out of the set and fired when the request ends,
// however it ends, so nothing can still be waiting on it.
class PendingAbortTrigger {
public:
    using Set = std::set<std::shared_ptr<HttpAbortTrigger>>;

    // The set must outlive this object.
    explicit PendingAbortTrigger(Set &pending);
    ~PendingAbortTrigger();
    PendingAbortTrigger(const PendingAbortTrigger &) = delete;
    PendingAbortTrigger &operator=(const PendingAbortTrigger &) = delete;

    const std::shared_ptr<HttpAbortTrigger> &trigger() const { return m_trigger; }

    // Empties `pending` first (an aborted request lets go of its own entry
    // as it ends), then fires every trigger not fired yet.
    static void abortAll(Set &pending);

private:
    Set &m_pending;
    std::shared_ptr<HttpAbortTrigger> m_trigger;
};

} // namespace np
