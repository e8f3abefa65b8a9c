#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

// Prepares automatic updates at launch (the update feed comes from the
// client policy, which the backend is asked for). Start-up waits for it
// before anything is shown; it absorbs its own failures.
using AutoUpdateInit = std::function<QCoro::Task<void>()>;

// Resolves the update feed from the client policy: the first screen waits
// until the policy has answered, failed or reached its 15-second limit.
extern const Provider<AutoUpdateInit> autoUpdateInitProvider;

} // namespace np
