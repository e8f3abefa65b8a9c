/*
 * Provides the start-up step that deletes stale temporary exports, by forwarding to
 * TemporaryExports::cleanupStale().
 */
#include "app/shell/stale_export_cleanup.h"

#include "app/exports/temporary_exports.h"

namespace np {

const Provider<StaleExportCleanup> staleExportCleanupProvider([](Ref &) {
    return StaleExportCleanup(
        [](ApplicationSupportDirectory &directory) { return TemporaryExports::cleanupStale(directory); });
});

} // namespace np
