#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>

#include <functional>
#include <vector>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace np {

class MyApp;

// What the window shows while start-up runs: a light page (the wordmark and
// a progress indicator, themed, named "Starting") put over the window's
// content before the first wait, so the window has content from its first
// frame instead of staying empty until the sign-in page. While start-up
// waits for the network and the credential store, the first pages (the
// root, the start-up gate, the sign-in page) are compiled in the background,
// so building them afterwards only instantiates them. The page stays until
// the root's start-up gate has put the sign-in page up beneath it, so no
// frame between them is empty.
class StartupPage : public QObject {
    Q_OBJECT

public:
    // Shows the page over the window's content and starts compiling
    // `firstPages`; the window's theme must be installed. `afterFirstFrame`
    // is work the page itself does not need, kept from delaying its first
    // frame: it runs once that frame is on screen, or at finishWaitingWork,
    // whichever comes first. A page that cannot be made is reported to the
    // toolkit error hook and start-up goes on without it. Owned by the
    // engine, which the compiled pages need.
    static StartupPage *show(QQmlEngine &engine, QQuickWindow &window, const std::vector<QUrl> &firstPages,
                             std::function<void()> afterFirstFrame);

    ~StartupPage() override;

    // The page item, or null once gone (or never made).
    QQuickItem *page() const { return m_page; }

    // Runs the work kept for after the first frame now, unless it ran.
    void finishWaitingWork();

    // Leaves once the root's home has put the sign-in page up (at once when
    // it already has, or when the root has no start-up gate), taking the
    // compiled pages with it.
    void leaveWhenHomeResolves(MyApp &app);

private:
    explicit StartupPage(QQmlEngine &engine);
    void leave();

    QPointer<QQuickItem> m_page;
    std::function<void()> m_afterFirstFrame;
    QMetaObject::Connection m_firstFrame;
    std::vector<QQmlComponent *> m_prepared;
};

} // namespace np
