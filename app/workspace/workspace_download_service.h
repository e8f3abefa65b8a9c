#pragma once

#include "app/exports/export_service.h"
#include "foundation/provider.h"

namespace np {

// The exporter that only saves prepared note files: the workspace's preview
// and downloads hand it the bytes they received, and it asks the clinician
// where to put them with the desktop's save dialog over the main window.
extern const Provider<ExportService> canonicalWorkspaceDownloadServiceProvider;

} // namespace np
