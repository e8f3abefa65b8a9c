#include "app/chart/patient_detail_args.h"

#include <tuple>

namespace np {
namespace {

// The records have no order of their own. Their written forms hold every
// field but the patient's two organisation scopes, which are added here, so
// records that differ anywhere order apart.
std::tuple<QString, QString, std::string, QString, QString, std::string>
orderKey(const PatientDetailArgs &args)
{
    return {args.patient.id,
            args.user.id,
            args.patient.toJson().dump(),
            args.patient.managingOrganizationId.value_or(QString()),
            args.patient.workspaceOrganizationId.value_or(QString()),
            args.user.toJson().dump()};
}

} // namespace

bool PatientDetailArgs::operator==(const PatientDetailArgs &other) const
{
    return patient == other.patient && user == other.user;
}

bool PatientDetailArgs::operator<(const PatientDetailArgs &other) const
{
    return orderKey(*this) < orderKey(other);
}

} // namespace np
