/*
 * Provides an export service that can save but not open: its open hook throws, the save path comes
 * from the desktop dialog, and a partial file is renamed onto its target.
 */
#include "app/workspace/workspace_download_service.h"

#include "app/net/platform_services_provider.h"
#include "platform/private_files.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace np {

namespace {

QCoro::Task<FileOpenResult> neverOpens(QString)
{
    // The co_return below makes this a coroutine, so the exception is delivered through the task.
    throw PreparedExportUnavailable();
    co_return FileOpenResult{};
}

} // namespace

const Provider<ExportService> canonicalWorkspaceDownloadServiceProvider([](Ref &ref) {
    const std::shared_ptr<PlatformServices> services = ref.watch(platformServicesProvider);
    ExportService::Platform platform{
        &neverOpens,
        ExportService::pickSavePathWith(services->saveFileDialog.get()),
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [] { return QString(); },
    };
    return std::make_shared<ExportService>(ExportService::prepared(std::move(platform)));
});

} // namespace np
