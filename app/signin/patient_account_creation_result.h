#pragma once

#include "app/signin/patient_registration_continuation_store.h"

#include <QMetaType>

#include <optional>

namespace np {

enum class PatientAccountCreationOutcome {
    // The user is to sign in; nothing is left to complete.
    secureSignIn,
    // The eligibility step must be done again.
    restartEligibility,
    // The e-mail address is confirmed; activation begins after sign-in.
    emailConfirmed,
};

// What the account creation screen closes with.
struct PatientAccountCreationResult {
    PatientAccountCreationOutcome outcome = PatientAccountCreationOutcome::secureSignIn;
    // For emailConfirmed: the registration to complete after sign-in.
    std::optional<PatientRegistrationContinuation> continuation;
};

} // namespace np

// Travels through a route's result.
Q_DECLARE_METATYPE(np::PatientAccountCreationResult)
