#include "app/signin/legal_acceptance_required_view_model.h"

#include "app/signin/legal_screen_sign_out.h"
#include "app/ui/app_navigator.h"
#include "foundation/spawn.h"

#include <QPointer>

namespace np {

LegalAcceptanceRequiredViewModel::LegalAcceptanceRequiredViewModel(QObject *parent)
    : QObject(parent)
{
}

void LegalAcceptanceRequiredViewModel::reviewAndAccept()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(QStringLiteral("/legal-consent")));
}

void LegalAcceptanceRequiredViewModel::backToLogin()
{
    if (m_signingOut)
        return;
    m_signingOut = true;
    emit signingOutChanged();
    spawn(signOutFromLegalScreen(QPointer<QObject>(this)));
}

} // namespace np
