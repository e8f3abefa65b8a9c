/*
 * Keeps one dialog in step with the session state's idle warning. attach listens for state changes
 * and also looks at the present state, which no change would announce. m_flag is set from the
 * decision to show the warning until the dialog closes, and it keeps repeated states from opening
 * it twice. The user's two answers close the dialog first and then go to the session manager.
 */
#include "app/shell/session_expiry_warning_view_model.h"

#include "app/session/auth_session_manager.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/shell_dialog.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"

namespace np {

SessionExpiryWarningViewModel::SessionExpiryWarningViewModel(QObject *parent)
    : QObject(parent)
    , m_dialog(new ShellDialog(QString::fromLatin1(kIdleWarningDialogRouteName),
                               QStringLiteral("Session expiry warning"), this))
{
    connect(m_dialog, &ShellDialog::openChanged, this, &SessionExpiryWarningViewModel::dialogOpenChanged);
    // Closed by the user (a click outside, Escape) or by the navigator.
    connect(m_dialog, &ShellDialog::closed, this, [this] { m_flag = false; });
}

bool SessionExpiryWarningViewModel::dialogOpen() const
{
    return m_dialog->isOpen();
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
    // The callback captures this, so the subscription must not outlast the model.
    m_subscription = container.listen(
        authSessionManagerProvider,
        [this](const AuthSessionState &, const AuthSessionState &next) { sessionStateChanged(next); });
    // What the state says now is shown once the current frame is done, as
    // long as it still says so then.
    if (warningDue() && !m_flag) {
        // Claimed before the microtask runs, so a state change arriving in between does not open
        // the dialog as well.
        m_flag = true;
        scheduleMicrotask([self = QPointer<SessionExpiryWarningViewModel>(this)] {
            if (!self || !self->m_flag || self->m_dialog->isOpen())
                return;
            // The claim has to be given up here, or sessionStateChanged would ignore the next
            // warning.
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
    // Two states in a row with the warning visible open one dialog. If the user dismisses it, the
    // flag drops, and a further state that still has the warning opens it again.
    if (next.idleWarningVisible && !m_flag) {
        m_flag = true;
        showDialog();
    } else if (!next.idleWarningVisible && m_dialog->isOpen()) {
        closeDialog();
    }
}

void SessionExpiryWarningViewModel::showDialog()
{
    // Gives the dialog's QML this object, through which its buttons can reach stayLoggedIn and
    // logOut.
    const QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(this)}};
    // A dialog that failed to open must not keep the claim, or no later state could try again.
    if (!m_dialog->open(m_component.data(), properties))
        m_flag = false;
}

void SessionExpiryWarningViewModel::closeDialog()
{
    m_flag = false;
    m_dialog->close();
}

void SessionExpiryWarningViewModel::stayLoggedIn()
{
    // Closed before the activity is recorded, so the state change that may follow finds no open
    // dialog to close.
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
