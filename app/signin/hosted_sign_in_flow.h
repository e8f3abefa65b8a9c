#pragma once

#include "app/signin/login_screen_state.h"

#include <QCoro/QCoroTask>

namespace np {

// Starts a hosted sign-in (or sign-up) from the sign-in screen: opens the
// page, then waits for it. `relaunch`: the instructions dialog's button
// opened the page again for a flow already under way.
QCoro::Task<void> startHostedUiFlow(LoginScreenStatePtr state, bool signUp, bool relaunch);

} // namespace np
