#pragma once

#include "app/net/http_abort_trigger.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"

#include <memory>
#include <optional>
#include <set>

namespace np {

// One request of a session-bound gateway while it runs: a pinned client and
// an abort trigger of its own, each a member of its gateway's set (which the
// gateway empties, aborting and closing, when it closes), and let go however
// the request ends: the trigger fired and forgotten, then the client closed
// unless the gateway's close already did.
class GatewayRequestSlot {
public:
    // Both sets must outlive this object.
    GatewayRequestSlot(std::set<HttpClientPtr> &clients, PendingAbortTrigger::Set &triggers);
    ~GatewayRequestSlot();
    GatewayRequestSlot(const GatewayRequestSlot &) = delete;
    GatewayRequestSlot &operator=(const GatewayRequestSlot &) = delete;

    const HttpClientPtr &client() const { return m_client; }
    const std::shared_ptr<HttpAbortTrigger> &trigger() const { return m_trigger->trigger(); }

private:
    std::set<HttpClientPtr> &m_clients;
    HttpClientPtr m_client;
    std::optional<PendingAbortTrigger> m_trigger;
};

} // namespace np
