#pragma once

namespace np {

class ProviderContainer;

// The application's state container, for view-models that QML creates and
// that therefore cannot be handed one. Null while there is none.
ProviderContainer *appProviderContainer();
// Set once by start-up (and by tests); null clears it.
void setAppProviderContainer(ProviderContainer *container);

} // namespace np
