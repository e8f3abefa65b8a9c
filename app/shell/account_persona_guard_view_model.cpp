/*
 * Boils the signed-in state and the list of allowed personas down to one outcome, then derives the
 * page-allowed flag, title, message and route from it. The outcome is worked out afresh on every
 * read, so a new list only has to be stored and announced. When the page is allowed, the three
 * fallback texts are empty. The navigation class at the end is separate and resets the route stack
 * to a given route.
 */
#include "app/shell/account_persona_guard_view_model.h"

#include "app/identity/account_persona_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/spawn.h"

namespace np {

AccountPersonaGuardViewModel::AccountPersonaGuardViewModel(QObject *parent)
    : AuthStateViewModel(parent)
{
}

void AccountPersonaGuardViewModel::setAllowedPersonas(const QStringList &personas)
{
    if (m_allowed == personas)
        return;
    m_allowed = personas;
    emit changed();
}

AccountPersonaGuardViewModel::Outcome AccountPersonaGuardViewModel::outcome() const
{
    const AuthState &state = authState();
    if (!state.isAuthenticated())
        return Outcome::signInRequired;
    const auto &persona = state.personaState();
    if (!persona)
        return Outcome::personaMissing;
    // A text that does not parse matches no persona, so it never opens the page, and an empty list
    // allows nobody. With only "hcp" allowed and patient active, the loop finds no match and the
    // result is otherPersona.
    for (const QString &allowed : m_allowed) {
        if (AccountPersonaDisplay::tryParse(allowed) == persona->activePersona)
            return Outcome::allowed;
    }
    return Outcome::otherPersona;
}

bool AccountPersonaGuardViewModel::pageAllowed() const
{
    return outcome() == Outcome::allowed;
}

QString AccountPersonaGuardViewModel::unavailableTitle() const
{
    switch (outcome()) {
    case Outcome::signInRequired:
        return tr("Sign-in required");
    case Outcome::personaMissing:
        return tr("Account mode unavailable");
    case Outcome::otherPersona:
        return tr("Different account mode required");
    case Outcome::allowed:
        break;
    }
    return {};
}

QString AccountPersonaGuardViewModel::unavailableMessage() const
{
    switch (outcome()) {
    case Outcome::signInRequired:
        return tr("Sign in again to continue.");
    case Outcome::personaMissing:
        return tr("The current server session could not be verified.");
    case Outcome::otherPersona:
        // Reading the persona unchecked relies on outcome() testing for a missing persona before
        // it can return otherPersona; keep that order.
        return tr("This page is not available in %1. Return home or use the mode switcher.")
            .arg(AccountPersonaDisplay::label(authState().personaState()->activePersona));
    case Outcome::allowed:
        break;
    }
    return {};
}

QString AccountPersonaGuardViewModel::unavailableRoute() const
{
    switch (outcome()) {
    case Outcome::signInRequired:
    case Outcome::personaMissing:
        return QString(route::login);
    case Outcome::otherPersona:
        return QString(route::home);
    case Outcome::allowed:
        break;
    }
    return {};
}

void AccountPersonaNavigation::replaceRouteStack(const QString &route) const
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    invokeReportingErrors(
        [&] { spawn(navigator->pushNamedAndRemoveUntil(route, AppNavigator::removeAll())); });
}

} // namespace np
