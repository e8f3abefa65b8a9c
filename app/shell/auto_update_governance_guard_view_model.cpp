#include "app/shell/auto_update_governance_guard_view_model.h"

#include "app/diagnostics/auto_update_service.h"
#include "app/net/platform_services_provider.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"

#include <QCoreApplication>

#include <optional>

namespace np {
namespace {

const QString kDialogRouteName = QString::fromLatin1(AutoUpdateGovernanceGuardViewModel::dialogRouteName);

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

AutoUpdateGovernanceGuardViewModel::AutoUpdateGovernanceGuardViewModel(QObject *parent)
    : QObject(parent)
{
}

AutoUpdateGovernanceGuardViewModel::~AutoUpdateGovernanceGuardViewModel() = default;

void AutoUpdateGovernanceGuardViewModel::setDialog(QQmlComponent *component)
{
    if (m_component == component)
        return;
    m_component = component;
    emit dialogChanged();
}

bool AutoUpdateGovernanceGuardViewModel::blocked() const
{
    return m_notifier && m_notifier->state().severity == AutoUpdateGovernanceSeverity::blocked;
}

bool AutoUpdateGovernanceGuardViewModel::bannerVisible() const
{
    if (!m_notifier)
        return false;
    const AutoUpdateGovernanceState &state = m_notifier->state();
    return state.severity == AutoUpdateGovernanceSeverity::warning && state.message
           && !state.message->isEmpty();
}

QString AutoUpdateGovernanceGuardViewModel::message() const
{
    return m_notifier ? m_notifier->state().message.value_or(QString()) : QString();
}

QString AutoUpdateGovernanceGuardViewModel::dialogMessage() const
{
    const QString text = message();
    return text.isEmpty() ? tr("This app version is blocked and cannot continue.") : text;
}

void AutoUpdateGovernanceGuardViewModel::classBegin() {}

void AutoUpdateGovernanceGuardViewModel::componentComplete()
{
    m_container = qmlProviderContainer(this);
    if (m_container == nullptr)
        return;
    try {
        m_runtime = m_container->read(autoUpdateServiceProvider)->runtime();
    } catch (...) {
        // A window with no platform behind it governs nothing.
        debugPrint(QStringLiteral("Update governance: no update service → ")
                   + errorTypeName(std::current_exception()));
        return;
    }
    m_notifier = &m_runtime->governanceStateNotifier();
    connect(m_notifier, &AutoUpdateGovernanceNotifier::stateChanged, this,
            &AutoUpdateGovernanceGuardViewModel::governanceChanged);
    governanceChanged();
}

void AutoUpdateGovernanceGuardViewModel::governanceChanged()
{
    emit stateChanged();
    if (blocked()) {
        if (!m_flag)
            scheduleShow();
    } else if (m_flag) {
        scheduleClose();
    }
}

// Once the current frame is done, and only if the version is still blocked
// then and no dialog has been shown meanwhile.
void AutoUpdateGovernanceGuardViewModel::scheduleShow()
{
    m_flag = true;
    scheduleMicrotask([self = QPointer<AutoUpdateGovernanceGuardViewModel>(this)] {
        if (!self || self->m_dialog)
            return;
        if (!self->blocked()) {
            self->m_flag = false;
            return;
        }
        self->showDialog();
    });
}

void AutoUpdateGovernanceGuardViewModel::scheduleClose()
{
    scheduleMicrotask([self = QPointer<AutoUpdateGovernanceGuardViewModel>(this)] {
        if (!self || self->blocked())
            return;
        self->closeDialog();
    });
}

void AutoUpdateGovernanceGuardViewModel::showDialog()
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
        debugPrint(QStringLiteral("Update governance: the dialog could not be shown → ")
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
    spawn(watchDialog(std::move(*closed), QPointer<AutoUpdateGovernanceGuardViewModel>(this), m_dialog));
}

QCoro::Task<> AutoUpdateGovernanceGuardViewModel::watchDialog(
    QCoro::Task<QVariant> closed, QPointer<AutoUpdateGovernanceGuardViewModel> self, QPointer<QObject> dialog)
{
    QObject *const shown = dialog.data();
    try {
        co_await std::move(closed);
    } catch (...) {
        // Failures while showing the dialog are not the user's concern.
    }
    if (self)
        self->dialogClosed(shown);
}

void AutoUpdateGovernanceGuardViewModel::dialogClosed(QObject *dialog)
{
    if (dialog == nullptr) {
        // It never opened: nothing to bring back, or it would fail again.
        if (!m_dialog)
            m_flag = false;
        return;
    }
    // A dialog this object already let go of changes nothing.
    if (m_dialog.data() != dialog)
        return;
    m_dialog.clear();
    m_flag = false;
    emit dialogOpenChanged();
    // Taken away by navigation (a reset of the page stack) while the version
    // is still blocked: the application must stay blocked.
    if (blocked())
        scheduleShow();
}

// Forgets the dialog first, so that closing it is not taken for a removal,
// then closes it where it is: on top, or under a route pushed above it.
void AutoUpdateGovernanceGuardViewModel::closeDialog()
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

void AutoUpdateGovernanceGuardViewModel::checkNow()
{
    if (m_runtime)
        spawn(m_runtime->checkForUpdates(true));
}

void AutoUpdateGovernanceGuardViewModel::checkForUpdates()
{
    checkNow();
}

void AutoUpdateGovernanceGuardViewModel::exitApp()
{
    AppLifecycle *lifecycle = nullptr;
    if (m_container != nullptr) {
        try {
            lifecycle = m_container->read(platformServicesProvider)->lifecycle.get();
        } catch (...) {
            lifecycle = nullptr;
        }
    }
    if (lifecycle != nullptr)
        lifecycle->requestExit();
    else
        QCoreApplication::quit();
}

} // namespace np
