#pragma once

#include "app/account/user_profile.h"
#include "app/identity/account_persona.h"
#include "app/shell/home_inputs.h"

#include <QString>

#include <optional>

namespace np {

// The pages "/home" can show.
enum class HomePage {
    loading,             // HomeLoadingPage
    error,               // HomeErrorPage
    signIn,              // LoginScreen, in place of the home
    patientHome,         // PatientHomeScreen inside SecondPasskeyPromptHost
    pendingAccess,       // PendingAccessScreen
    clinicianHome,       // HCPDashboardScreen inside SecondPasskeyPromptHost
    clinicianEnrollment, // ClinicianEnrollmentScreen, then the clinician home
};

// The pages "/pending-access" can show.
enum class PendingAccessPage { progress, roleBasedHome, pendingAccess };

// The home for an available profile.
HomePage buildRoleBasedHome(const UserProfile &profile, std::optional<AccountPersona> persona);
// The home for any state of the inputs. An empty profile of a signed-in
// user shows loading: the profile is being fetched again.
HomePage chooseHomePage(const HomeInputs &inputs);
PendingAccessPage choosePendingAccessPage(const HomeInputs &inputs);

// The component name of the page (the first one shown, for wrapped pages).
QString homePageName(HomePage page);
QString pendingAccessPageName(PendingAccessPage page);

} // namespace np
