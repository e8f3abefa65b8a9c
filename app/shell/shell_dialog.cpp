/*
 * Opens a dialog as a route of the application's navigator and follows it with a coroutine until
 * that route completes. m_dialog is the state they share: open() takes it from the top route,
 * follow() carries the same item across its wait, and ended() reports a closing only while that
 * item is still the one held. close() clears m_dialog before it touches the navigator, so the
 * follower that resumes afterwards finds nothing left to report.
 */
#include "app/shell/shell_dialog.h"

#include "app/ui/app_navigator.h"
#include "app/ui/route.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/spawn.h"

#include <QQmlComponent>

#include <optional>
#include <utility>

namespace np {
namespace {

const Route *routeShowing(const AppNavigator &navigator, const QObject *dialog)
{
    if (dialog == nullptr)
        return nullptr;
    for (const Route *route : navigator.routes()) {
        if (route->item() == dialog)
            return route;
    }
    return nullptr;
}

} // namespace

ShellDialog::ShellDialog(QString routeName, QString what, QObject *parent)
    : QObject(parent)
    , m_routeName(std::move(routeName))
    , m_what(std::move(what))
{
}

ShellDialog::~ShellDialog() = default;

bool ShellDialog::open(QQmlComponent *component, const QVariantMap &properties)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || component == nullptr)
        return false;
    std::optional<QCoro::Task<QVariant>> closing;
    try {
        closing.emplace(navigator->showDialog(component, properties, m_routeName));
    } catch (...) {
        debugPrint(m_what + QStringLiteral(": the dialog could not be shown → ")
                   + errorTypeName(std::current_exception()));
        return false;
    }
    // The route counts as opened only when it is on top, is a dialog and has this name.
    const Route *top = navigator->currentRoute();
    if (top != nullptr && top->isDialog() && top->name() == m_routeName) {
        m_dialog = top->item();
        emit openChanged();
    }
    spawn(follow(std::move(*closing), QPointer<ShellDialog>(this), m_dialog));
    return true;
}

QCoro::Task<> ShellDialog::follow(QCoro::Task<QVariant> closing, QPointer<ShellDialog> self,
                                  QPointer<QObject> dialog)
{
    // Taken before the wait, because the QPointer turns null once the item is destroyed and
    // ended() would read that as a dialog that never opened. Afterwards it serves only as an
    // address to compare.
    QObject *const shown = dialog.data();
    try {
        co_await std::move(closing);
    } catch (...) {
        // Failures while showing a prompt are not the user's concern.
    }
    if (self)
        self->ended(shown);
}

void ShellDialog::ended(QObject *dialog)
{
    if (dialog == nullptr) {
        // It never opened (its build failed).
        if (m_dialog.isNull())
            emit closed(false);
        return;
    }
    // A dialog already let go of changes nothing.
    if (m_dialog.data() != dialog)
        return;
    m_dialog.clear();
    emit openChanged();
    emit closed(true);
}

void ShellDialog::close()
{
    // Copied before the member is cleared, since the route is looked up by its item.
    QPointer<QObject> dialog = m_dialog;
    if (m_dialog.isNull())
        return;
    m_dialog.clear();
    emit openChanged();
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    const Route *route = routeShowing(*navigator, dialog.data());
    if (route == nullptr)
        return;
    if (route == navigator->currentRoute())
        navigator->pop();
    else
        navigator->removeRoute(*route);
}

} // namespace np
