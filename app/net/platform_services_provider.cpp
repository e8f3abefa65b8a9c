/*
 * Hands the host's platform services and messenger to a container through two overridable
 * providers. Left alone, the first throws when read and the second yields null.
 */
#include "app/net/platform_services_provider.h"

#include <stdexcept>

namespace np {

const Provider<PlatformServices> platformServicesProvider([](Ref &) -> std::shared_ptr<PlatformServices> {
    throw std::logic_error("this container was given no platform services");
});

ProviderOverride providePlatformServices(PlatformServices &services)
{
    // Not owned: the host keeps its services until the process ends.
    return platformServicesProvider.overrideWithValue(
        std::shared_ptr<PlatformServices>(&services, [](PlatformServices *) {}));
}

const Provider<BinaryMessenger> hostMessengerProvider([](Ref &) -> std::shared_ptr<BinaryMessenger> {
    return nullptr;
});

ProviderOverride provideHostMessenger(BinaryMessenger &messenger)
{
    // The deleter does nothing, so the container dropping its pointer never destroys the host's
    // messenger.
    return hostMessengerProvider.overrideWithValue(
        std::shared_ptr<BinaryMessenger>(&messenger, [](BinaryMessenger *) {}));
}

} // namespace np
