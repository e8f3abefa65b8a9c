#pragma once

#include "platform/platform_export.h"
#include "platform/save_file_dialog.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QWindow;

namespace np {

// Qt Quick Dialogs' FileDialog in save mode, application-modal, over the
// given window (none: over whichever window is active).
class NP_PLATFORM_EXPORT QuickSaveFileDialog : public SaveFileDialog {
public:
    explicit QuickSaveFileDialog(QQmlEngine &engine, QWindow *parentWindow = nullptr);
    QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QWindow> m_parentWindow;
};

// Turns the dialog's two endings into one signal a coroutine can await.
class SaveFileDialogOutcome : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public Q_SLOTS:
    void accept() { Q_EMIT finished(true); }
    void reject() { Q_EMIT finished(false); }
Q_SIGNALS:
    void finished(bool accepted);
};

} // namespace np
