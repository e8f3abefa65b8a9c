/*
 * Leads from the legal stop screen either to the consent route or, through a sign-out, back to
 * sign-in.
 */
#include "app/signin/legal_acceptance_required_view_model.h"

#include "app/signin/legal_screen_sign_out.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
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
        spawn(navigator->pushNamed(route::legalConsent));
}

void LegalAcceptanceRequiredViewModel::backToLogin()
{
    if (m_signingOut)
        return;
    // Set before the sign-out is spawned, so a second press returns at the check above instead of
    // starting another one.
    m_signingOut = true;
    emit signingOutChanged();
    spawn(landAfter(signOutFromLegalScreen(qmlProviderContainer(this), QPointer<QObject>(this))));
}

} // namespace np
