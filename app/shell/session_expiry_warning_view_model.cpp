#include "app/shell/session_expiry_warning_view_model.h"

#include "app/session/auth_session_manager.h"
#include "app/shell/app_navigator_observer.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"

#include <optional>

namespace np {
namespace {

const QString kDialogRouteName = QString::fromLatin1(kIdleWarningDialogRouteName);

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

SessionExpiryWarningViewModel::SessionExpiryWarningViewModel(QObject *parent)
    : QObject(parent)
{
}

SessionExpiryWarningViewModel::~SessionExpiryWarningViewModel() = default;

void SessionExpiryWarningViewModel::setDialog(QQmlComponent *component)
{
    if (m_component == component)
        return;
    m_component = component;
    emit dialogChanged();
}

void SessionExpiryWarningViewModel::classBegin() {}

void SessionExpiryWarningViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void SessionExpiryWarningViewModel::attach(ProviderContainer &container)
{
    m_container = &container;
    m_subscription = container.listen(
        authSessionManagerProvider,
        [this](const AuthSessionState &, const AuthSessionState &next) { sessionStateChanged(next); });
    // What the state says now is shown once the current frame is done, as
    // long as it still says so then.
    if (warningDue() && !m_flag) {
        m_flag = true;
        scheduleMicrotask([self = QPointer<SessionExpiryWarningViewModel>(this)] {
            if (!self || !self->m_flag || self->m_dialog)
                return;
            if (!self->warningDue()) {
                self->m_flag = false;
                return;
            }
            self->showDialog();
        });
    }
}

bool SessionExpiryWarningViewModel::warningDue() const
{
    if (m_container == nullptr)
        return false;
    return m_container->read(authSessionManagerProvider)->state().idleWarningVisible;
}

void SessionExpiryWarningViewModel::sessionStateChanged(const AuthSessionState &next)
{
    if (next.idleWarningVisible && !m_flag) {
        m_flag = true;
        showDialog();
    } else if (!next.idleWarningVisible && m_dialog) {
        closeDialog();
    }
}

void SessionExpiryWarningViewModel::showDialog()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || m_component.isNull()) {
        m_flag = false;
        return;
    }
    std::optional<QCoro::Task<QVariant>> closed;
    try {
        const QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(this)}};
        closed.emplace(navigator->showDialog(m_component.data(), properties, kDialogRouteName));
    } catch (...) {
        debugPrint(QStringLiteral("Session expiry warning: the dialog could not be shown → ")
                   + errorTypeName(std::current_exception()));
        m_flag = false;
        return;
    }
    const Route *top = navigator->currentRoute();
    if (top != nullptr && top->isDialog() && top->name() == kDialogRouteName) {
        m_dialog = top->item();
        emit dialogOpenChanged();
    }
    // A dialog that failed to build completes at once and resets the flag.
    spawn(watchDialog(std::move(*closed), QPointer<SessionExpiryWarningViewModel>(this), m_dialog));
}

QCoro::Task<> SessionExpiryWarningViewModel::watchDialog(QCoro::Task<QVariant> closed,
                                                         QPointer<SessionExpiryWarningViewModel> self,
                                                         QPointer<QObject> dialog)
{
    QObject *const shown = dialog.data();
    try {
        co_await std::move(closed);
    } catch (...) {
        // Failures while showing the warning are not the user's concern.
    }
    if (self)
        self->dialogClosed(shown);
}

void SessionExpiryWarningViewModel::dialogClosed(QObject *dialog)
{
    // Closed by the user (a click outside, Escape) or by the navigator; a
    // dialog this object already let go of changes nothing.
    if (m_dialog.data() != dialog)
        return;
    const bool wasOpen = !m_dialog.isNull();
    m_dialog.clear();
    m_flag = false;
    if (wasOpen)
        emit dialogOpenChanged();
}

// Forgets the dialog first, so that closing it is not mistaken for a
// dismissal, then closes it where it is: normally on top, but a route pushed
// above it must not be the one that goes.
void SessionExpiryWarningViewModel::closeDialog()
{
    QPointer<QObject> dialog = m_dialog;
    const bool wasOpen = !m_dialog.isNull();
    m_dialog.clear();
    m_flag = false;
    if (wasOpen)
        emit dialogOpenChanged();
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

void SessionExpiryWarningViewModel::stayLoggedIn()
{
    closeDialog();
    if (m_container == nullptr)
        return;
    invokeReportingErrors([this] { m_container->read(authSessionManagerProvider)->recordActivity(); });
}

void SessionExpiryWarningViewModel::logOut()
{
    closeDialog();
    if (m_container == nullptr)
        return;
    const auto manager = m_container->read(authSessionManagerProvider);
    spawn(manager->forceLogout());
}

} // namespace np
