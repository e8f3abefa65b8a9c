#pragma once

#include "foundation/provider.h"
#include "platform/platform_services.h"

namespace np {

class BinaryMessenger;

// The platform facilities the host constructed, for the providers that build
// services on them. The application's container is given the host's (the
// shell overrides this provider); a test gives its own. Reading it from a
// container that was given none is a programming error and throws.
extern const Provider<PlatformServices> platformServicesProvider;

// The override that hands `services` (owned elsewhere, outliving the
// container) to a container.
ProviderOverride providePlatformServices(PlatformServices &services);

// The application's side of the host channels. A container given none has
// no host to talk to (null).
extern const Provider<BinaryMessenger> hostMessengerProvider;

// The override that hands the host's messenger (owned by the host,
// outliving the container) to a container.
ProviderOverride provideHostMessenger(BinaryMessenger &messenger);

} // namespace np
