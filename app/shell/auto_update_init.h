#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

// Starts automatic updates at launch. Start-up waits for it only until the
// update feed is resolved from the client policy (which the backend is asked
// for, within 15 seconds) and the facility configured; version governance
// then goes on after the first screen. It absorbs its own failures.
using AutoUpdateInit = std::function<QCoro::Task<void>()>;

extern const Provider<AutoUpdateInit> autoUpdateInitProvider;

} // namespace np
