#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace np {

// What the save dialog offers: its title, the file name it suggests, and the
// one extension (without the dot) its filter shows.
struct SaveFileRequest {
    QString title;
    QString suggestedName;
    QString extension;
};

// The desktop's dialog for choosing where a file is saved. The application
// window stays locked while it is open.
class NP_PLATFORM_EXPORT SaveFileDialog {
public:
    virtual ~SaveFileDialog();
    // The chosen local path, or none when the user dismissed the dialog.
    // Throws PlatformException when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) = 0;
};

} // namespace np
