/*
 * Completes a chosen save path with its default extension.
 */
#include "platform/save_file_dialog.h"

#include <QFileInfo>

namespace np {

SaveFileDialog::~SaveFileDialog() = default;

QString withDefaultSuffix(const QString &path, const QString &extension)
{
    // Any suffix counts: "notes.txt" stays as it is even when `extension` is "pdf".
    if (extension.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    const QString extended = path + QLatin1Char('.') + extension;
    return QFileInfo::exists(extended) ? path : extended;
}

} // namespace np
