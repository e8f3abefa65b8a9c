#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

// Signs out whatever session an earlier run left behind, without opening the
// hosted sign-out page for it, so every launch begins signed out on a shared
// device. Start-up waits for it; a failure is logged and start-up goes on.
using SharedDeviceSignOut = std::function<QCoro::Task<void>()>;

// A sign-out without the hosted page, on a new sign-in service whose
// credential store starts getting ready as soon as the provider is read.
extern const Provider<SharedDeviceSignOut> sharedDeviceSignOutProvider;

} // namespace np
