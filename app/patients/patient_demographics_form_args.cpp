/*
 * Equality, order and hash of the editor key read the patient's id alone, so keys whose other
 * patient fields differ still count as one.
 */
#include "app/patients/patient_demographics_form_args.h"

namespace np {

bool PatientDemographicsFormArgs::operator==(const PatientDemographicsFormArgs &other) const
{
    return patient.id == other.patient.id;
}

bool PatientDemographicsFormArgs::operator<(const PatientDemographicsFormArgs &other) const
{
    return patient.id < other.patient.id;
}

size_t qHash(const PatientDemographicsFormArgs &args, size_t seed) noexcept
{
    return qHash(args.patient.id, seed);
}

} // namespace np
