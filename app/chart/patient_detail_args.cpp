#include "app/chart/patient_detail_args.h"

#include <tuple>

namespace np {
namespace {

// The chart's identity: the patient, the organisations that scope its
// reads, and the clinician. A refreshed or edited record of the same
// patient keeps the same chart.
std::tuple<QString, QString, QString, QString> identityKey(const PatientDetailArgs &args)
{
    return {args.patient.id, args.patient.managingOrganizationId.value_or(QString()),
            args.patient.workspaceOrganizationId.value_or(QString()), args.user.id};
}

} // namespace

bool PatientDetailArgs::operator==(const PatientDetailArgs &other) const
{
    return identityKey(*this) == identityKey(other)
           && patient.managingOrganizationId.has_value() == other.patient.managingOrganizationId.has_value()
           && patient.workspaceOrganizationId.has_value()
                  == other.patient.workspaceOrganizationId.has_value();
}

bool PatientDetailArgs::operator<(const PatientDetailArgs &other) const
{
    const auto presence = [](const PatientDetailArgs &args) {
        return std::pair(args.patient.managingOrganizationId.has_value(),
                         args.patient.workspaceOrganizationId.has_value());
    };
    return std::pair(identityKey(*this), presence(*this)) < std::pair(identityKey(other), presence(other));
}

} // namespace np
