#include "app/workspace/workspace_download_service.h"

#include "platform/private_files.h"

#include <QString>

#include <optional>
#include <utility>

namespace np {

namespace {

QCoro::Task<FileOpenResult> neverOpens(QString)
{
    throw PreparedExportUnavailable();
    co_return FileOpenResult{};
}

} // namespace

const Provider<ExportService> canonicalWorkspaceDownloadServiceProvider([](Ref &) {
    ExportService::Platform platform{
        &neverOpens,
        &ExportService::pickSavePathOverActiveWindow,
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [] { return QString(); },
    };
    return std::make_shared<ExportService>(ExportService::prepared(std::move(platform)));
});

} // namespace np
