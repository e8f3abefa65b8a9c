/*
 * Switches the home page from waiting to the sign-in page when the window swaps its first frame.
 * setWindow() connects that signal to resolve(), which runs setLoginState() once. The page is
 * built through the navigator at that moment, so the navigator has to be set by then. Page and
 * holder may arrive in either order, because setPageHolder() and setLoginState() both call
 * placeSignInPage().
 */
#include "app/shell/startup_auth_gate_state.h"

#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/error_scope.h"

#include <QQmlProperty>

#include <exception>

namespace np {

StartupAuthGateState::StartupAuthGateState(QObject *parent)
    : QObject(parent)
{
}

StartupAuthGateState::~StartupAuthGateState() = default;

AppNavigator *StartupAuthGateState::navigator() const
{
    return m_navigator;
}

void StartupAuthGateState::setNavigator(AppNavigator *navigator)
{
    if (m_navigator == navigator)
        return;
    m_navigator = navigator;
    emit navigatorChanged();
}

void StartupAuthGateState::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    QObject::disconnect(m_firstFrame);
    m_window = window;
    // A frame swapped on the render thread arrives here queued, on this
    // object's thread.
    if (m_window && m_resolving)
        m_firstFrame = connect(m_window, &QQuickWindow::frameSwapped, this, &StartupAuthGateState::resolve);
    emit windowChanged();
}

void StartupAuthGateState::setPageHolder(QQuickItem *holder)
{
    if (m_pageHolder == holder)
        return;
    m_pageHolder = holder;
    placeSignInPage();
    emit pageHolderChanged();
}

void StartupAuthGateState::resolve()
{
    QObject::disconnect(m_firstFrame);
    // A frame already queued when the connection was cut can still arrive, so the flag has the
    // last word.
    if (!m_resolving)
        return;
    setLoginState();
}

void StartupAuthGateState::setLoginState()
{
    // Both flags change before the build, so a page that fails to build still ends the waiting,
    // with signInPage null.
    m_resolving = false;
    m_showSignIn = true;
    if (m_navigator) {
        try {
            if (QQuickItem *page = m_navigator->buildPage(QString(route::login))) {
                page->setParent(this);
                m_signInPage = page;
                placeSignInPage();
            }
        } catch (...) {
            reportToolkitError(std::current_exception(),
                               QStringLiteral("building route ") + QString(route::login));
        }
    }
    emit stateChanged();
}

void StartupAuthGateState::placeSignInPage()
{
    if (!m_signInPage || !m_pageHolder || m_signInPage->parentItem() == m_pageHolder)
        return;
    m_signInPage->setParentItem(m_pageHolder);
    // QQuickItem has no public C++ setter for anchors, so the property is written by name.
    QQmlProperty(m_signInPage, QStringLiteral("anchors.fill"))
        .write(QVariant::fromValue(m_pageHolder.data()));
}

} // namespace np
