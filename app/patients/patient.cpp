#include "app/patients/patient.h"

namespace np {

bool Patient::operator==(const Patient &other) const
{
    return id == other.id && name == other.name;
}

} // namespace np
