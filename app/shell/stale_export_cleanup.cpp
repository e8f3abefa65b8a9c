#include "app/shell/stale_export_cleanup.h"

#include "app/notes/export_service.h"

namespace np {

const Provider<StaleExportCleanup> staleExportCleanupProvider([](Ref &) {
    return StaleExportCleanup(
        [](ApplicationSupportDirectory &directory) { return ExportService::cleanupStaleExports(directory); });
});

} // namespace np
