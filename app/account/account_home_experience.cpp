/*
 * Picks one of three homes from a persona or a role and names each home as text; both functions
 * are plain switches that keep no state.
 */
#include "app/account/account_home_experience.h"

namespace np {

QString toString(AccountHomeExperience experience)
{
    switch (experience) {
    case AccountHomeExperience::pending:
        return QStringLiteral("AccountHomeExperience.pending");
    case AccountHomeExperience::clinical:
        return QStringLiteral("AccountHomeExperience.clinical");
    case AccountHomeExperience::patient:
        return QStringLiteral("AccountHomeExperience.patient");
    }
    // Only a value outside the enumerators gets here, and its text is empty.
    return {};
}

AccountHomeExperience resolveAccountHomeExperience(std::optional<AccountPersona> persona, UserRole role)
{
    // A persona that is present settles it, even a pending one: persona pending with role
    // physician gives pending, not clinical.
    if (persona) {
        switch (*persona) {
        case AccountPersona::patient:
            return AccountHomeExperience::patient;
        case AccountPersona::hcp:
        case AccountPersona::admin:
            return AccountHomeExperience::clinical;
        case AccountPersona::pending:
            return AccountHomeExperience::pending;
        }
    }
    switch (role) {
    case UserRole::patient:
        return AccountHomeExperience::patient;
    case UserRole::hcp:
    case UserRole::physician:
        return AccountHomeExperience::clinical;
    case UserRole::pending:
        // Leaves the switch for the last return, which also catches a role outside the
        // enumerators.
        break;
    }
    return AccountHomeExperience::pending;
}

} // namespace np
