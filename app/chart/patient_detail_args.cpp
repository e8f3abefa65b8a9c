#include "app/chart/patient_detail_args.h"

namespace np {

bool PatientDetailArgs::operator==(const PatientDetailArgs &other) const
{
    return patient == other.patient && token == other.token && user == other.user;
}

} // namespace np
