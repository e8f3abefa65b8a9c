#include "platform/presented_save_file_dialog.h"

#include "platform/platform_exception.h"
#include "platform/portal_save_file_dialog.h"
#include "platform/quick_save_file_dialog.h"

#include <utility>

namespace np {

void PresentedSaveFileDialog::setEngine(QQmlEngine *engine)
{
    m_engine = engine;
}

QCoro::Task<std::optional<QString>> PresentedSaveFileDialog::pickSavePath(SaveFileRequest request)
{
    QQmlEngine *engine = m_engine.data();
    if (engine == nullptr)
        throw PlatformException(PlatformException::Kind::Unsupported,
                                QStringLiteral("No window shows the save dialog."));
    // Made for each save: each is over whichever window is active then (the
    // dialog is application-modal anyway).
    QuickSaveFileDialog fallback(*engine);
    PortalSaveFileDialog dialog(fallback);
    QCoro::Task<std::optional<QString>> picking = dialog.pickSavePath(std::move(request));
    co_return co_await std::move(picking);
}

} // namespace np
