/*
 * Ties a request's client and abort trigger to one scope by registering both with the gateway and
 * withdrawing them at the end.
 */
#include "app/net/gateway_request_slot.h"

#include "app/net/pinned_http_client.h"

namespace np {

GatewayRequestSlot::GatewayRequestSlot(std::set<HttpClientPtr> &clients, PendingAbortTrigger::Set &triggers)
    : m_clients(clients)
    , m_client(PinnedHttpClient::create())
{
    m_clients.insert(m_client);
    m_trigger.emplace(triggers);
}

GatewayRequestSlot::~GatewayRequestSlot()
{
    // Reset by hand because members are destroyed only after this body, which would put the
    // trigger's release after close().
    m_trigger.reset();
    if (m_clients.erase(m_client) > 0)
        m_client->close();
}

} // namespace np
