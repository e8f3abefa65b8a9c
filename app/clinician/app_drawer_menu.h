#pragma once

namespace np {

class AuthState;

// Which navigation the drawer offers whoever is signed in.
struct AppDrawerMenu {
    // The patient portal's navigation instead of the clinician's.
    bool patientForm = false;
    // The clinician's calendar.
    bool showsCalendar = false;

    bool operator==(const AppDrawerMenu &other) const = default;
};

// The session's account persona decides the form; a session that has not
// reported one yet falls back to the user record's role. The calendar goes
// by the role alone: it belongs to clinicians, whatever mode the account is
// in, and never shows in the patient form.
AppDrawerMenu appDrawerMenuFor(const AuthState &state);

} // namespace np
