/*
 * Defines the provider with a builder that returns a QtConnectivityStatus through its interface
 * type.
 */
#include "app/net/connectivity_status_provider.h"

namespace np {

const Provider<ConnectivityStatus> connectivityStatusProvider(
    [](Ref &) -> std::shared_ptr<ConnectivityStatus> { return std::make_shared<QtConnectivityStatus>(); });

} // namespace np
