#pragma once

#include "platform/platform_export.h"

#include <QString>

namespace np {

// "localhost" (any case) or a loopback address (127.0.0.0/8, ::1): a host
// that never leaves this machine.
NP_PLATFORM_EXPORT bool isLoopbackHost(const QString &host);

} // namespace np
