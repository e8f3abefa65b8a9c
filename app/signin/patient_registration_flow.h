#pragma once

#include "app/signin/login_screen_state.h"

#include <QCoro/QCoroTask>

namespace np {

// "Create patient account": the portal's registration screens (eligibility,
// then account creation), then the hosted sign-in that completes them. No
// busy flag while the screens are open: they cover the sign-in screen.
QCoro::Task<void> runPatientRegistrationFlow(LoginScreenStatePtr state);

} // namespace np
