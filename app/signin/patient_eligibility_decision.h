#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace np {

// The eligibility screen's answer: whether the adult patient portal is
// available for what the user stated, and with which token and accepted
// document versions account creation may go on.
struct PatientEligibilityDecision {
    bool eligible = false;
    std::optional<QString> eligibilityToken; // empty reads as none
    std::optional<QString> termsVersion;
    std::optional<QString> privacyVersion;
};

} // namespace np

// Travels through a route's result.
Q_DECLARE_METATYPE(np::PatientEligibilityDecision)
