/*
 * Qt's signals land in setters that store one input each and call update(), which works the state
 * out afresh from all three and emits only when the result differs. The constructor takes the
 * current values before it derives, so the starting state is set without a signal.
 */
#include "platform/qt_app_lifecycle.h"

#include <QGuiApplication>

namespace np {

QtAppLifecycle::QtAppLifecycle(QWindow *window, QObject *parent)
    : AppLifecycle(parent)
{
    // The cast gives null when there is no application object or only a QCoreApplication; the
    // activation state then keeps its default, active.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_applicationState = QGuiApplication::applicationState();
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &QtAppLifecycle::setApplicationState);
        connect(application, &QCoreApplication::aboutToQuit, this, &QtAppLifecycle::markQuitting);
    }
    if (window != nullptr) {
        m_visibility = window->visibility();
        connect(window, &QWindow::visibilityChanged, this, &QtAppLifecycle::setWindowVisibility);
    }
    m_state = derive();
}

QtAppLifecycle::~QtAppLifecycle() = default;

void QtAppLifecycle::setApplicationState(Qt::ApplicationState applicationState)
{
    m_applicationState = applicationState;
    update();
}

void QtAppLifecycle::setWindowVisibility(QWindow::Visibility visibility)
{
    m_visibility = visibility;
    update();
}

void QtAppLifecycle::markQuitting()
{
    m_quitting = true;
    update();
}

void QtAppLifecycle::update()
{
    // Nothing comes back from Detached: the session has been told to end.
    if (m_state == State::Detached)
        return;
    const State next = derive();
    if (next == m_state)
        return;
    // Stored before the signal, so a slot that asks state() gets the new value.
    m_state = next;
    emit stateChanged(m_state);
}

AppLifecycle::State QtAppLifecycle::derive() const
{
    // The order ranks the inputs: suspended with a minimised window gives Paused, inactive with a
    // minimised window gives Hidden.
    if (m_quitting)
        return State::Detached;
    if (m_applicationState == Qt::ApplicationSuspended)
        return State::Paused;
    // A minimised window stays "visible" to Qt, but nobody can see it.
    if (m_applicationState == Qt::ApplicationHidden || m_visibility == QWindow::Hidden
        || m_visibility == QWindow::Minimized)
        return State::Hidden;
    if (m_applicationState == Qt::ApplicationInactive)
        return State::Inactive;
    return State::Resumed;
}

} // namespace np
