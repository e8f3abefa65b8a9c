/*
 * Turns the home inputs into a page in two steps: the profile's load state decides first, and an
 * available profile is then sorted by persona and active role. The result depends on the arguments
 * alone, so the view-model can ask again on each property read. The two name functions translate
 * the chosen values into the strings the view-model exposes.
 */
#include "app/shell/home_page_choice.h"

#include "app/account/account_home_experience.h"

namespace np {

HomePage buildRoleBasedHome(const UserProfile &profile, std::optional<AccountPersona> persona)
{
    switch (resolveAccountHomeExperience(persona, profile.activeRole)) {
    case AccountHomeExperience::patient:
        return HomePage::patientHome;
    case AccountHomeExperience::pending:
        return HomePage::pendingAccess;
    case AccountHomeExperience::clinical:
        // Only the clinical persona passes through enrollment; an
        // administrator, or a clinician from before personas, goes straight in.
        return persona == AccountPersona::hcp ? HomePage::clinicianEnrollment : HomePage::clinicianHome;
    }
    // Any answer outside the listed cases ends at pending access, so an unknown experience opens
    // no clinical or patient page.
    return HomePage::pendingAccess;
}

HomePage chooseHomePage(const HomeInputs &inputs)
{
    switch (inputs.profileState) {
    case ProfileLoadState::loading:
        return HomePage::loading;
    case ProfileLoadState::failed:
        return HomePage::error;
    case ProfileLoadState::available:
        if (inputs.profile)
            return buildRoleBasedHome(*inputs.profile, inputs.persona);
        break;
    case ProfileLoadState::empty:
        break;
    }
    // Reached with an empty profile, or an available state that carries no profile. Loading and
    // failed have returned by now, so a signed-out user whose profile failed gets the error page,
    // not sign-in.
    return inputs.authenticated ? HomePage::loading : HomePage::signIn;
}

PendingAccessPage choosePendingAccessPage(const HomeInputs &inputs)
{
    if (inputs.profileState != ProfileLoadState::available || !inputs.profile)
        return PendingAccessPage::progress;
    // Only the role counts here, not the persona as in buildRoleBasedHome().
    return inputs.profile->activeRole == UserRole::pending ? PendingAccessPage::pendingAccess
                                                           : PendingAccessPage::roleBasedHome;
}

QString homePageName(HomePage page)
{
    switch (page) {
    case HomePage::loading:
        return QStringLiteral("HomeLoadingPage");
    case HomePage::error:
        return QStringLiteral("HomeErrorPage");
    case HomePage::signIn:
        return QStringLiteral("LoginScreen");
    case HomePage::patientHome:
        return QStringLiteral("PatientHomeScreen");
    case HomePage::pendingAccess:
        return QStringLiteral("PendingAccessScreen");
    case HomePage::clinicianHome:
        return QStringLiteral("HCPDashboardScreen");
    case HomePage::clinicianEnrollment:
        return QStringLiteral("ClinicianEnrollmentScreen");
    }
    return {};
}

QString pendingAccessPageName(PendingAccessPage page)
{
    switch (page) {
    case PendingAccessPage::progress:
        return QStringLiteral("progress");
    case PendingAccessPage::roleBasedHome:
        return QStringLiteral("RoleBasedHomeScreen");
    case PendingAccessPage::pendingAccess:
        return QStringLiteral("PendingAccessScreen");
    }
    return {};
}

} // namespace np
