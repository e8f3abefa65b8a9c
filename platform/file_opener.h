#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

// What the desktop said when asked to open a file: opened, or why not.
struct FileOpenResult {
    bool opened = false;
    QString message; // empty when opened
};

// Opens local files with the desktop's default application for their type.
class NP_PLATFORM_EXPORT FileOpener {
public:
    virtual ~FileOpener();
    // Never throws: every refusal is a result with a message.
    virtual QCoro::Task<FileOpenResult> open(QString path) = 0;
};

// Hands the file to the desktop's opener program (xdg-open here, the shell's
// default verb on Windows). The path travels as one argument, never through
// a shell, so no file name can become a command.
class NP_PLATFORM_EXPORT DesktopFileOpener : public FileOpener {
public:
    // The program is a seam for tests; the desktop's own opener by default.
    explicit DesktopFileOpener(QString program = defaultProgram());
    QCoro::Task<FileOpenResult> open(QString path) override;

    static QString defaultProgram();

private:
    QString m_program;
};

} // namespace np
