/*
 * Turns a session's state into the drawer's two menu flags; with neither a user nor a reported
 * persona the role is empty, so both flags stay false.
 */
#include "app/clinician/app_drawer_menu.h"

#include "app/identity/auth_state.h"

namespace np {

AppDrawerMenu appDrawerMenuFor(const AuthState &state)
{
    const QString role = state.user() ? state.user()->role : QString();
    AppDrawerMenu menu;
    menu.patientForm = state.personaState() ? state.personaState()->activePersona == AccountPersona::patient
                                            : role == QLatin1String("patient");
    menu.showsCalendar =
        !menu.patientForm && (role == QLatin1String("hcp") || role == QLatin1String("physician"));
    return menu;
}

} // namespace np
