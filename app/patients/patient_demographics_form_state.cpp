/*
 * Builds the state a demographics screen starts from and the changed copies that follow it,
 * leaving the source state untouched.
 */
#include "app/patients/patient_demographics_form_state.h"

#include "app/patients/patient_profile_mapper.h"

namespace np {

PatientDemographicsFormState PatientDemographicsFormState::initial(const Patient &patient)
{
    PatientDemographicsFormState state;
    state.data = PatientProfileMapper::fromPatient(patient);
    return state;
}

PatientDemographicsFormState
PatientDemographicsFormState::copyWith(const PatientDemographicsFormStateChanges &changes) const
{
    PatientDemographicsFormState next = *this;
    if (changes.data)
        next.data = *changes.data;
    if (changes.isLoading)
        next.isLoading = *changes.isLoading;
    if (changes.isSaving)
        next.isSaving = *changes.isSaving;
    // An empty list that is given removes the rows; only an absent one keeps them.
    if (changes.guardians)
        next.guardians = *changes.guardians;
    if (changes.advanceDirectives)
        next.advanceDirectives = *changes.advanceDirectives;
    // Assigned without a test: {.isSaving = true} alone also drops the last error text.
    next.errorMessage = changes.errorMessage;
    return next;
}

} // namespace np
