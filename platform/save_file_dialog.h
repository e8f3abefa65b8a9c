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

// `path` with "." and `extension` appended when its file name has no
// extension, unless a file of that longer name already exists: the dialog
// asked about replacing the name the user chose, never the longer one, so an
// existing file is not replaced unasked (the path then goes back as chosen).
NP_PLATFORM_EXPORT QString withDefaultSuffix(const QString &path, const QString &extension);

} // namespace np
