/*
 * Offers the account's other personas, holds the user's selection and runs the switch as a
 * coroutine. The selection comes from choose(), or from authStateChanged() when just one mode is
 * on offer, and startSwitch() hands a copy of it to runSwitch(). That calls the persona controller
 * and then either puts an error text in the dialog or replaces the route stack with home and shows
 * a snack bar. Both endings are skipped if the view model or its dialog has gone during the wait.
 */
#include "app/shell/account_persona_switch_dialog_view_model.h"

#include "app/auth/auth_exceptions.h"
#include "app/identity/account_persona_display.h"
#include "app/persona/account_persona_controller.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QUrl>

namespace np {
namespace {

const char kDialogRouteName[] = "account-persona-switch-dialog";

bool clearsClinicalWork(AccountPersona active, AccountPersona target)
{
    // Direction matters: hcp to patient gives true, while patient to hcp and hcp to admin give
    // false.
    return (active == AccountPersona::hcp || active == AccountPersona::admin)
           && target == AccountPersona::patient;
}

QString failureText(std::exception_ptr failure)
{
    try {
        // Rethrowing is how the stored exception's type is recovered, so the pointer must not be
        // null. Two exception types supply their own message; everything else, including the
        // missing-container error from runSwitch(), gets the general text.
        std::rethrow_exception(failure);
    } catch (const AccountPersonaApiException &api) {
        return api.message();
    } catch (const AccountPersonaSwitchBlockedException &blocked) {
        return blocked.message();
    } catch (...) {
        return QObject::tr("Account mode is temporarily unavailable. Please try again.");
    }
}

} // namespace

AccountPersonaSwitchDialogViewModel::AccountPersonaSwitchDialogViewModel(QObject *parent)
    : AuthStateViewModel(parent)
{
}

AccountPersonaSwitchDialogViewModel::~AccountPersonaSwitchDialogViewModel() = default;

void AccountPersonaSwitchDialogViewModel::setDialog(QObject *dialog)
{
    if (m_dialog == dialog)
        return;
    m_dialog = dialog;
    emit dialogChanged();
}

bool AccountPersonaSwitchDialogViewModel::hasPersonaState() const
{
    return authState().personaState().has_value();
}

QString AccountPersonaSwitchDialogViewModel::currentModeText() const
{
    const auto &persona = authState().personaState();
    if (!persona)
        return {};
    return tr("You are currently in %1. Choose one mode for the new server session.")
        .arg(AccountPersonaDisplay::label(persona->activePersona));
}

QList<AccountPersona> AccountPersonaSwitchDialogViewModel::choiceList() const
{
    const auto &persona = authState().personaState();
    QList<AccountPersona> result;
    if (!persona)
        return result;
    for (AccountPersona available : persona->availablePersonas) {
        // Drops the active mode and repeats while keeping the order of first appearance: with hcp
        // active, a list of hcp, patient, patient yields just patient.
        if (available != persona->activePersona && !result.contains(available))
            result << available;
    }
    return result;
}

QVariantList AccountPersonaSwitchDialogViewModel::choices() const
{
    QVariantList result;
    for (AccountPersona choice : choiceList()) {
        result << QVariantMap{{QStringLiteral("persona"), AccountPersonaDisplay::wireText(choice)},
                              {QStringLiteral("label"), AccountPersonaDisplay::label(choice)},
                              {QStringLiteral("description"), AccountPersonaDisplay::description(choice)}};
    }
    return result;
}

QString AccountPersonaSwitchDialogViewModel::selectedPersona() const
{
    return m_selected ? AccountPersonaDisplay::wireText(*m_selected) : QString();
}

bool AccountPersonaSwitchDialogViewModel::clinicalWarningShown() const
{
    const auto &persona = authState().personaState();
    // Stays false until there is both a persona state and a selection, since the warning depends
    // on the pair.
    return persona && m_selected && clearsClinicalWork(persona->activePersona, *m_selected);
}

bool AccountPersonaSwitchDialogViewModel::switching() const
{
    return authState().isPersonaSwitching();
}

bool AccountPersonaSwitchDialogViewModel::switchEnabled() const
{
    return !switching() && m_selected.has_value();
}

void AccountPersonaSwitchDialogViewModel::authStateChanged()
{
    // A single choice needs no choosing.
    if (m_selected)
        return;
    const QList<AccountPersona> available = choiceList();
    // With two or more modes nothing is preselected, so switchEnabled() stays false until choose()
    // accepts one.
    if (available.size() == 1)
        m_selected = available.front();
}

void AccountPersonaSwitchDialogViewModel::choose(const QString &persona)
{
    if (switching())
        return;
    const auto chosen = AccountPersonaDisplay::tryParse(persona);
    // The text comes from QML, so it is checked against the current choices; the active mode or
    // one not on offer leaves the selection and error as they were.
    if (!chosen || !choiceList().contains(*chosen))
        return;
    m_selected = chosen;
    m_errorText.clear();
    emit changed();
}

void AccountPersonaSwitchDialogViewModel::startSwitch()
{
    // Repeats the switchEnabled() conditions because QML can invoke this whatever state the button
    // is in.
    if (!m_selected || switching())
        return;
    m_errorText.clear();
    emit changed();
    spawn(runSwitch(QPointer<AccountPersonaSwitchDialogViewModel>(this), *m_selected));
}

bool AccountPersonaSwitchDialogViewModel::dialogShown() const
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || m_dialog.isNull())
        return false;
    // The dialog counts as shown if its item belongs to a route anywhere in the stack, not just
    // the top one.
    for (const Route *route : navigator->routes()) {
        if (route->item() == m_dialog.data())
            return true;
    }
    return false;
}

QCoro::Task<>
AccountPersonaSwitchDialogViewModel::runSwitch(QPointer<AccountPersonaSwitchDialogViewModel> self,
                                               AccountPersona target)
{
    // Fetched before the first wait, while self is known to be alive. After the co_await the view
    // model may have been destroyed, so self has to be tested again before use.
    ProviderContainer *container = self->container();
    std::exception_ptr failure;
    std::optional<AccountPersonaState> next;
    if (container == nullptr) {
        failure = std::make_exception_ptr(std::runtime_error("no signed-in state to switch"));
    } else {
        try {
            const auto controller = container->read(accountPersonaControllerProvider);
            auto switched = controller->switchTo(target);
            next = co_await std::move(switched);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // This covers success as well: if the dialog was closed meanwhile, the stack is not reset and
    // no snack bar appears, even though the switch itself went through.
    if (!self || !self->dialogShown())
        co_return;
    if (failure) {
        self->m_errorText = failureText(failure);
        emit self->changed();
        co_return;
    }
    // With no failure recorded, next has been assigned, so it can be dereferenced. From here on
    // self is left alone, because replacing the stack may destroy the dialog and its view model.
    const QString label = AccountPersonaDisplay::label(next->activePersona);
    // Not null here: dialogShown() has just found a navigator, and nothing has suspended since.
    AppNavigator *navigator = appNavigatorKey();
    // Replacing the whole stack takes the dialog with it.
    spawn(navigator->pushNamedAndRemoveUntil(QString(route::home), AppNavigator::removeAll()));
    if (AppNavigator *mounted = appNavigatorKey())
        mounted->showSnackBar(tr("Now using %1.").arg(label));
}

QCoro::Task<QVariant> showAccountPersonaSwitchDialog(AppNavigator &navigator)
{
    return navigator.showDialog(
        QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/AccountPersonaSwitchDialog.qml")), {},
        QString::fromLatin1(kDialogRouteName));
}

} // namespace np
