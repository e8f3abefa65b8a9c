#pragma once

namespace np {

class CleanUpEvent;
class ProviderContainer;

// What ambient capture does when the account persona changes: a switch
// waits while a recording is not yet uploaded or a capture is left in the
// recovery journal; once it goes ahead, the local recordings and the journal
// are deleted, and the dashboard's pending upload list is read again for the
// new persona. `container` is the application's and outlives the event.
void subscribeAmbientToPersonaSwitch(CleanUpEvent &event, ProviderContainer &container);

} // namespace np
