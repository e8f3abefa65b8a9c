/*
 * Translates required setup steps to and from the server's names through one table, and builds the
 * failure that carries a step only when its kind calls for one.
 */
#include "app/clinician/clinician_enrollment_failure.h"

#include <array>
#include <utility>

namespace np {

namespace {

// Both directions read this table, so a new step needs a row here and a larger array size.
const std::array<std::pair<ClinicianEnrollmentRequiredStep, const char *>, 6> kSteps{{
    {ClinicianEnrollmentRequiredStep::details, "details"},
    {ClinicianEnrollmentRequiredStep::agreements, "agreements"},
    {ClinicianEnrollmentRequiredStep::email, "email"},
    {ClinicianEnrollmentRequiredStep::phone, "phone"},
    {ClinicianEnrollmentRequiredStep::signIn, "sign_in"},
    {ClinicianEnrollmentRequiredStep::support, "support"},
}};

} // namespace

QString wireValueOf(ClinicianEnrollmentRequiredStep step)
{
    for (const auto &[known, wire] : kSteps) {
        if (known == step)
            return QString::fromLatin1(wire);
    }
    return {};
}

std::optional<ClinicianEnrollmentRequiredStep> requiredStepFromWire(const QString &value)
{
    // The match is exact and case-sensitive: "sign_in" gives signIn, while "signIn" gives nullopt.
    for (const auto &[known, wire] : kSteps) {
        if (value == QLatin1String(wire))
            return known;
    }
    return std::nullopt;
}

// A step passed with another kind is dropped, so temporary with phone leaves requiredStep() empty.
ClinicianEnrollmentFailure::ClinicianEnrollmentFailure(
    ClinicianEnrollmentFailureKind kind, std::optional<ClinicianEnrollmentRequiredStep> requiredStep)
    : std::runtime_error("Account setup could not be completed.")
    , m_kind(kind)
    , m_requiredStep(kind == ClinicianEnrollmentFailureKind::requiredStep ? requiredStep : std::nullopt)
{
}

} // namespace np
