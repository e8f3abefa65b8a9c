/*
 * Covers the window's content with a start-up page, compiles the first pages behind it and goes
 * away once the home page's gate has resolved. show() creates the object and arms the first-frame
 * signal that runs the postponed work. leaveWhenHomeResolves() looks for the gate in the
 * navigator's first page, so that page must exist by then; with no gate found it leaves at once.
 * Leaving deletes the object together with the page item and the compiled components.
 */
#include "app/shell/startup_page.h"

#include "app/shell/my_app.h"
#include "app/shell/startup_auth_gate_state.h"
#include "app/ui/app_navigator.h"
#include "app/ui/page_build_exception.h"
#include "foundation/error_scope.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <exception>
#include <utility>

namespace np {

namespace {

const QUrl kStartupPageUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/StartupPage.qml"));
const QString kStartupPageName = QStringLiteral("StartupPage");

} // namespace

StartupPage::StartupPage(QQmlEngine &engine)
    : QObject(&engine)
{
}

StartupPage::~StartupPage()
{
    // The window's content item is only the visual parent and the engine was told not to own the
    // page, so it is deleted here.
    delete m_page.data();
}

StartupPage *StartupPage::show(QQmlEngine &engine, QQuickWindow &window, const std::vector<QUrl> &firstPages,
                               std::function<void()> afterFirstFrame)
{
    auto *startup = new StartupPage(engine);
    startup->m_afterFirstFrame = std::move(afterFirstFrame);
    // A frame swapped on the render thread arrives here queued.
    startup->m_firstFrame =
        connect(&window, &QQuickWindow::frameSwapped, startup, &StartupPage::finishWaitingWork);
    try {
        QQmlComponent component(&engine, kStartupPageUrl, QQmlComponent::PreferSynchronous);
        QObject *object = component.beginCreate(engine.rootContext());
        auto *page = qobject_cast<QQuickItem *>(object);
        // An object that is no QQuickItem has no owner yet, so it is deleted before the failure is
        // thrown.
        if (page == nullptr) {
            delete object;
            throw PageBuildException(kStartupPageName, component.errorString().trimmed());
        }
        QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
        // Above the root, which is put into the window after it.
        page->setParentItem(window.contentItem());
        page->setZ(1);
        // Completed only after it has its parent and z, so the page's completion handlers run with
        // it already in the window.
        component.completeCreate();
        startup->m_page = page;
    } catch (...) {
        reportToolkitError(std::current_exception(), QStringLiteral("building ") + kStartupPageName);
    }
    for (const QUrl &url : firstPages)
        startup->m_prepared.push_back(new QQmlComponent(&engine, url, QQmlComponent::Asynchronous, startup));
    return startup;
}

void StartupPage::finishWaitingWork()
{
    QObject::disconnect(m_firstFrame);
    // The member is emptied before the call, so a second arrival, even from inside the work
    // itself, finds nothing to run.
    if (const auto work = std::exchange(m_afterFirstFrame, {}))
        work();
}

void StartupPage::leaveWhenHomeResolves(MyApp &app)
{
    const AppNavigator *navigator = app.navigator();
    QQuickItem *home =
        navigator != nullptr && !navigator->pageItems().empty() ? navigator->pageItems().front() : nullptr;
    auto *gate = home != nullptr ? home->findChild<StartupAuthGateState *>() : nullptr;
    if (gate == nullptr || !gate->resolving()) {
        leave();
        return;
    }
    connect(gate, &StartupAuthGateState::stateChanged, this, [this, gate] {
        if (!gate->resolving())
            leave();
    });
}

void StartupPage::leave()
{
    // Not from inside the gate's own notification.
    deleteLater();
}

} // namespace np
