#pragma once

#include "platform/app_lifecycle.h"

#include <QWindow>

namespace np {

// Derives the lifecycle from the application's activation state, the main
// window's visibility and the start of shut-down. The three inputs are public
// so they can be fed by hand where no real window or activation exists.
class NP_PLATFORM_EXPORT QtAppLifecycle : public AppLifecycle {
    Q_OBJECT
public:
    // Follows the running QGuiApplication and, when given, the window.
    explicit QtAppLifecycle(QWindow *window = nullptr, QObject *parent = nullptr);
    ~QtAppLifecycle() override;

    State state() const override { return m_state; }

    void setApplicationState(Qt::ApplicationState applicationState);
    void setWindowVisibility(QWindow::Visibility visibility);
    void markQuitting();

private:
    void update();
    State derive() const;

    Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
    QWindow::Visibility m_visibility = QWindow::Windowed;
    bool m_quitting = false;
    State m_state = State::Resumed;
};

} // namespace np
