#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace np {

// What went wrong in clinician setup, as much as the screens may act on.
enum class ClinicianEnrollmentFailureKind { temporary, session, restricted, requiredStep, invalid };

// A step the server says must be completed before setup can go on.
enum class ClinicianEnrollmentRequiredStep { details, agreements, email, phone, signIn, support };

// The server's name of a step ("sign_in", …) and back; none for a name that
// is not one of the steps.
QString wireValueOf(ClinicianEnrollmentRequiredStep step);
std::optional<ClinicianEnrollmentRequiredStep> requiredStepFromWire(const QString &value);

// The one failure of clinician setup's calls. Its text never carries what a
// server said: the screens show their own sentences for each kind.
class ClinicianEnrollmentFailure : public std::runtime_error {
public:
    explicit ClinicianEnrollmentFailure(
        ClinicianEnrollmentFailureKind kind,
        std::optional<ClinicianEnrollmentRequiredStep> requiredStep = std::nullopt);

    ClinicianEnrollmentFailureKind kind() const { return m_kind; }
    // Only for kind `requiredStep`.
    std::optional<ClinicianEnrollmentRequiredStep> requiredStep() const { return m_requiredStep; }

private:
    ClinicianEnrollmentFailureKind m_kind;
    std::optional<ClinicianEnrollmentRequiredStep> m_requiredStep;
};

} // namespace np
