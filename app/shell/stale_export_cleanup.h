#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

class ApplicationSupportDirectory;

// Deletes decrypted exports a previous run left behind. Start-up waits for it.
using StaleExportCleanup = std::function<QCoro::Task<void>(ApplicationSupportDirectory &)>;

// The temporary exports' stale cleanup with its defaults: older than an hour,
// failures absorbed.
extern const Provider<StaleExportCleanup> staleExportCleanupProvider;

} // namespace np
