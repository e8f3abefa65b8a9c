#pragma once

#include "app/ui/landing.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

class ProviderContainer;

// A person's own sign-out from a screen, in two steps so the screen can check
// in between that it is still wanted.
//
// Ends the stored session through a new sign-in service on the container's
// core, with the hosted sign-out page when asked. True when every step
// finished; false when any failed, making the service included. Nothing is
// raised: the identity in memory is gone either way, and a failed sign-out
// stays pending for the next sign-in attempt to finish.
QCoro::Task<bool> endStoredSession(ProviderContainer *container, bool logoutHostedUi);

// Then: clears the signed-in state (when there is a container) and says
// where the user goes, for the screen to carry out: the sign-in screen alone;
// when the sign-out did not finish, `incompleteMessage` in the snack bar and
// on the sign-in screen, as the device may be offline.
Landing signInAfterSignOut(ProviderContainer *container, bool finished, const QString &incompleteMessage);

} // namespace np
