#include "app/patients/patient_demographics_form_args.h"

#include <tuple>

namespace np {

bool PatientDemographicsFormArgs::operator==(const PatientDemographicsFormArgs &other) const
{
    return patient.id == other.patient.id && token == other.token;
}

bool PatientDemographicsFormArgs::operator<(const PatientDemographicsFormArgs &other) const
{
    return std::tie(patient.id, token) < std::tie(other.patient.id, other.token);
}

size_t qHash(const PatientDemographicsFormArgs &args, size_t seed) noexcept
{
    return qHashMulti(seed, args.patient.id, args.token);
}

} // namespace np
