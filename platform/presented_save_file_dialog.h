#pragma once

#include "platform/platform_export.h"
#include "platform/save_file_dialog.h"

#include <QPointer>
#include <QQmlEngine>

namespace np {

// The desktop's save dialog over the application's window: the desktop's own
// chooser through its portal where the session offers one, Qt's dialog (made
// accessible) where it does not. Qt's dialog is drawn by the window's QML
// engine, which this library does not make: the application installs it at
// start-up, once its window shows.
class NP_PLATFORM_EXPORT PresentedSaveFileDialog : public SaveFileDialog {
public:
    // The engine must outlive every dialog it draws; none takes the dialog away.
    void setEngine(QQmlEngine *engine);
    bool hasEngine() const { return !m_engine.isNull(); }

    // Throws PlatformException (unsupported) while no engine is installed:
    // the application shows no window to place the dialog over.
    QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) override;

private:
    QPointer<QQmlEngine> m_engine;
};

} // namespace np
