#pragma once

#include "app/ui/app_navigator.h"
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace np {

// The logic of the navigator's home page. Until the window has shown its
// first frame the page shows only a progress indicator; then it switches,
// once, to the sign-in page, built from the "/login" route as a push would
// build it. No stored session is looked at: start-up has signed out already.
class StartupAuthGateState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::AppNavigator *navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool resolving READ resolving NOTIFY stateChanged)
    Q_PROPERTY(bool showSignIn READ showSignIn NOTIFY stateChanged)
    // Where the sign-in page is shown, filling it.
    Q_PROPERTY(QQuickItem *pageHolder READ pageHolder WRITE setPageHolder NOTIFY pageHolderChanged)
    // The sign-in page once built (owned by this object), else null.
    Q_PROPERTY(QQuickItem *signInPage READ signInPage NOTIFY stateChanged)

public:
    explicit StartupAuthGateState(QObject *parent = nullptr);
    ~StartupAuthGateState() override;

    AppNavigator *navigator() const;
    void setNavigator(AppNavigator *navigator);
    QQuickWindow *window() const { return m_window; }
    // The window whose first frame is waited for.
    void setWindow(QQuickWindow *window);
    QQuickItem *pageHolder() const { return m_pageHolder; }
    void setPageHolder(QQuickItem *holder);

    bool resolving() const { return m_resolving; }
    bool showSignIn() const { return m_showSignIn; }
    QQuickItem *signInPage() const { return m_signInPage; }

signals:
    void navigatorChanged();
    void windowChanged();
    void pageHolderChanged();
    void stateChanged();

private:
    void resolve();
    void setLoginState();
    void placeSignInPage();

    QPointer<AppNavigator> m_navigator;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_pageHolder;
    QMetaObject::Connection m_firstFrame;
    bool m_resolving = true;
    bool m_showSignIn = false;
    QPointer<QQuickItem> m_signInPage;
};

} // namespace np
