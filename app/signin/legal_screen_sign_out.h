#pragma once

#include "app/ui/landing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

namespace np {

class ProviderContainer;

// Leaves a legal screen for the sign-in screen without a live session behind
// it: the stored session is ended (without the hosted sign-out page), and,
// while `screen` is still shown, the signed-in state is cleared and the
// screen is told where to land: the sign-in screen in place of every route.
// A failed sign-out still clears the local session and says so, as the
// device may be offline. None once the screen is gone. The container (the
// screen's) outlives the sign-out.
QCoro::Task<std::optional<Landing>> signOutFromLegalScreen(ProviderContainer *container,
                                                           QPointer<QObject> screen);

} // namespace np
