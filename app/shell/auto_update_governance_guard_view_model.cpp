/*
 * Turns the update governance state into a banner, a message and a blocking dialog. On completion
 * the object takes the update runtime from its container and follows the runtime's notifier;
 * governanceChanged() then announces the properties and schedules the dialog's opening or closing
 * as a microtask. m_flag ties these steps together: it is set as soon as a showing is scheduled
 * and cleared when that showing is dropped, fails or ends. The microtasks ask blocked() again,
 * since the state can change before they run.
 */
#include "app/shell/auto_update_governance_guard_view_model.h"

#include "app/net/platform_services_provider.h"
#include "app/shell/shell_dialog.h"
#include "app/ui/qml_provider_container.h"
#include "app/updates/auto_update_service.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"

#include <QCoreApplication>

namespace np {

AutoUpdateGovernanceGuardViewModel::AutoUpdateGovernanceGuardViewModel(QObject *parent)
    : QObject(parent)
    , m_dialog(
          new ShellDialog(QString::fromLatin1(dialogRouteName), QStringLiteral("Update governance"), this))
{
    connect(m_dialog, &ShellDialog::openChanged, this,
            &AutoUpdateGovernanceGuardViewModel::dialogOpenChanged);
    connect(m_dialog, &ShellDialog::closed, this, &AutoUpdateGovernanceGuardViewModel::dialogClosed);
}

bool AutoUpdateGovernanceGuardViewModel::dialogOpen() const
{
    return m_dialog->isOpen();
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
    // The notifier is null before completion and without an update service; both count as not
    // blocked.
    return m_notifier && m_notifier->state().severity == AutoUpdateGovernanceSeverity::blocked;
}

bool AutoUpdateGovernanceGuardViewModel::bannerVisible() const
{
    if (!m_notifier)
        return false;
    const AutoUpdateGovernanceState &state = m_notifier->state();
    // A warning with a missing or empty message shows no banner, as there would be nothing to read
    // in it.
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
    // The version may have been blocked before the connection above existed, so the current state
    // is handled once by hand.
    governanceChanged();
}

void AutoUpdateGovernanceGuardViewModel::governanceChanged()
{
    emit stateChanged();
    // A blocked state with m_flag already set needs nothing: a dialog is due or open. For example,
    // two blocked changes in a row schedule one showing.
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
    // Set before the microtask is queued, so a further change arriving in between does not queue a
    // second one.
    m_flag = true;
    scheduleMicrotask([self = QPointer<AutoUpdateGovernanceGuardViewModel>(this)] {
        // The QPointer turns null if the object is destroyed before the microtask runs. An open
        // dialog keeps m_flag set.
        if (!self || self->m_dialog->isOpen())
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
        // If the version has become blocked again since this was scheduled, the dialog stays and
        // m_flag stays set with it.
        if (!self || self->blocked())
            return;
        self->m_flag = false;
        self->m_dialog->close();
    });
}

void AutoUpdateGovernanceGuardViewModel::showDialog()
{
    const QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(this)}};
    // After a failed open the cleared flag lets the next blocked state change schedule another
    // attempt.
    if (!m_dialog->open(m_component.data(), properties))
        m_flag = false;
}

void AutoUpdateGovernanceGuardViewModel::dialogClosed(bool wasOpen)
{
    m_flag = false;
    // Taken away by navigation (a reset of the page stack) while the version
    // is still blocked: the application must stay blocked. One that never
    // opened is not tried again, or it would fail again.
    if (wasOpen && blocked())
        scheduleShow();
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
    // Null covers three cases: no container, a read that threw, and platform services without a
    // lifecycle. In each of them Qt's own quit ends the application.
    if (lifecycle != nullptr)
        lifecycle->requestExit();
    else
        QCoreApplication::quit();
}

} // namespace np
