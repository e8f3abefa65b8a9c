/*
 * Provides the export service for workspace downloads, wired to a save dialog for choosing the
 * target and a rename for committing the finished file. Opening a file through this service is
 * refused with an exception.
 */
#include "app/workspace/canonical_workspace_download_service.h"

#include "app/ui/app_navigator.h"
#include "platform/private_files.h"
#include "platform/quick_save_file_dialog.h"

#include <QString>

#include <optional>
#include <utility>

namespace np {

namespace {

// Over whichever window is active: the dialog is application-modal anyway.
QCoro::Task<std::optional<QString>> pickWithSaveDialog(SaveFileRequest request)
{
    AppNavigator *navigator = appNavigatorKey();
    QQmlEngine *engine = navigator != nullptr ? navigator->engine() : nullptr;
    if (engine == nullptr)
        throw PreparedExportUnavailable();
    // The dialog lives in this coroutine's frame, so it outlasts the suspended pick that uses it.
    QuickSaveFileDialog dialog(*engine);
    QCoro::Task<std::optional<QString>> picking = dialog.pickSavePath(std::move(request));
    co_return co_await std::move(picking);
}

QCoro::Task<FileOpenResult> neverOpens(QString)
{
    // The co_return after the throw makes this function a coroutine, so the exception is held in
    // the task and surfaces when it is awaited.
    throw PreparedExportUnavailable();
    co_return FileOpenResult{};
}

} // namespace

const Provider<ExportService> canonicalWorkspaceDownloadServiceProvider([](Ref &) {
    ExportService::Platform platform{
        &neverOpens,
        &pickWithSaveDialog,
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [] { return QString(); },
    };
    return std::make_shared<ExportService>(ExportService::prepared(std::move(platform)));
});

} // namespace np
