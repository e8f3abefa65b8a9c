#pragma once

namespace np {

struct PlatformServices;

// The platform facilities the host constructed, for the services that the
// application creates without arguments (the sign-in service, its token
// storage). Start-up sets them before anything runs; tests set their own.
// Asking before they are set is a programming error and throws.
PlatformServices &appPlatformServices();
bool hasAppPlatformServices();
// Null clears them.
void setAppPlatformServices(PlatformServices *services);

} // namespace np
